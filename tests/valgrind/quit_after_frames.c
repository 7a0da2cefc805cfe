/* Preloaded into the engine to run a game that has no frame limit of its own for a fixed
 * number of frames: counts presented frames and, from frame ORVO_QUIT_AFTER_FRAMES on, queues
 * a quit event with every frame, as if the window were being closed. At exit it prints the
 * number of frames on standard error. */
#define _GNU_SOURCE
#include <SDL.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

static long frames;

void SDL_RenderPresent(SDL_Renderer *renderer) {
    static void (*next)(SDL_Renderer *);
    static long limit = -1;
    if (next == NULL) next = (void (*)(SDL_Renderer *))dlsym(RTLD_NEXT, "SDL_RenderPresent");
    if (limit < 0) {
        const char *text = getenv("ORVO_QUIT_AFTER_FRAMES");
        limit = text != NULL ? atol(text) : 0;
    }
    next(renderer);
    if (++frames >= limit && limit > 0) {
        SDL_Event quit = {.type = SDL_QUIT};
        SDL_PushEvent(&quit);
    }
}

__attribute__((destructor)) static void report_frames(void) { fprintf(stderr, "[frames] %ld\n", frames); }
