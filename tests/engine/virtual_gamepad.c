/* Preloaded into the engine by the gamepad tests: a gamepad without hardware, made of SDL's
 * virtual joystick. Every time the engine polls for events, new lines of the file named by
 * ORVO_GAMEPAD_COMMANDS are carried out first:
 *   attach          connects a virtual game controller
 *   button B V      sets button B (SDL's game controller numbering) to V (1 down, 0 up)
 *   axis A V        sets axis A to V (-32768 ... 32767)
 *   detach          disconnects it
 * Failures are reported on standard error as "[gamepad] ...". */
#define _GNU_SOURCE
#include <SDL.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static long commands_done; /* bytes of the command file already carried out */
static int device_index = -1;
static SDL_Joystick *joystick;

static void attach(void) {
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "Virtual Test Pad";
    device_index = SDL_JoystickAttachVirtualEx(&desc);
    joystick = device_index >= 0 ? SDL_JoystickOpen(device_index) : NULL;
    if (joystick == NULL) fprintf(stderr, "[gamepad] attach failed: %s\n", SDL_GetError());
}

static void detach(void) {
    SDL_JoystickClose(joystick);
    joystick = NULL;
    if (SDL_JoystickDetachVirtual(device_index) < 0)
        fprintf(stderr, "[gamepad] detach failed: %s\n", SDL_GetError());
}

static void carry_out(const char *line) {
    int which = 0, value = 0;
    if (strncmp(line, "attach", 6) == 0)
        attach();
    else if (strncmp(line, "detach", 6) == 0)
        detach();
    else if (sscanf(line, "button %d %d", &which, &value) == 2)
        SDL_JoystickSetVirtualButton(joystick, which, (Uint8)value);
    else if (sscanf(line, "axis %d %d", &which, &value) == 2)
        SDL_JoystickSetVirtualAxis(joystick, which, (Sint16)value);
    else
        fprintf(stderr, "[gamepad] unknown command: %s", line);
}

static void read_commands(void) {
    const char *path = getenv("ORVO_GAMEPAD_COMMANDS");
    FILE *file = path != NULL ? fopen(path, "r") : NULL;
    if (file == NULL) return;
    char line[200];
    fseek(file, commands_done, SEEK_SET);
    while (fgets(line, sizeof line, file) != NULL && strchr(line, '\n') != NULL) {
        commands_done = ftell(file);
        carry_out(line);
    }
    fclose(file);
}

int SDL_PollEvent(SDL_Event *event) {
    static int (*poll)(SDL_Event *);
    if (poll == NULL) poll = (int (*)(SDL_Event *))dlsym(RTLD_NEXT, "SDL_PollEvent");
    read_commands();
    return poll(event);
}
