// The "input" module (namespace Input): key repeat and modifiers on keyboard events, mouse wheel
// events, polling the keyboard and the mouse, the cursor and relative mouse mode, and gamepads
// through SDL's game controller support.
#include <map>
#include <string>

#include "OrvoEngineInternal.h"

namespace orvo {

// Gamepads the engine has opened, by SDL's instance id: the id every gamepad event and
// function uses. Opened as SDL reports them connected, closed as it reports them gone.
static std::map<SDL_JoystickID, SDL_GameController *> openGamepads;

void closeGamepads() {
    for (auto &gamepad : openGamepads) SDL_GameControllerClose(gamepad.second);
    openGamepads.clear();
}

static SDL_GameController *findGamepad(double id) {
    auto found = openGamepads.find(toInt32(id));
    return found != openGamepads.end() ? found->second : nullptr;
}

// An added device is opened here, whether or not the script takes the event, so that polling
// sees it; the event then carries the instance id instead of SDL's device index.
static SDL_JoystickID openGamepad(int device_index) {
    SDL_GameController *controller = SDL_GameControllerOpen(device_index);
    if (controller == nullptr) {
        recordSDLFailure();
        return -1;
    }
    SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
    if (openGamepads.count(id) != 0)
        SDL_GameControllerClose(controller);  // reported twice: keep the handle opened first
    else
        openGamepads[id] = controller;
    return id;
}

static void closeGamepad(SDL_JoystickID id) {
    auto found = openGamepads.find(id);
    if (found != openGamepads.end()) {
        SDL_GameControllerClose(found->second);
        openGamepads.erase(found);
    }
}

// -1 ... 1 from SDL's -32768 ... 32767; triggers give 0 ... 1.
static double axisValue(Sint16 value) { return value < 0 ? value / 32768.0 : value / 32767.0; }

static void setBooleanField(FeriteScript *script, FeriteObject *object, const char *name, bool value) {
    ferite_object_set_var(script, object, name,
                          ferite_create_boolean_variable(script, name, value ? 1 : 0, 1));
}

// Repeat and modifier fields go only into classes that declare them, so a KeyboardEvent written
// for the plain engine gets exactly the fields it got before.
static void addKeyboardDetails(FeriteScript *script, FeriteObject *object, const SDL_KeyboardEvent &key) {
    const struct {
        const char *name;
        bool value;
    } flags[] = {
        {"repeat", key.repeat != 0},
        {"shift", (key.keysym.mod & KMOD_SHIFT) != 0},
        {"control", (key.keysym.mod & KMOD_CTRL) != 0},
        {"alt", (key.keysym.mod & KMOD_ALT) != 0},
    };
    for (const auto &flag : flags)
        if (ferite_object_has_var(object, flag.name)) setBooleanField(script, object, flag.name, flag.value);
    if (ferite_object_has_var(object, "modifiers"))
        setIntegerField(script, object, "modifiers", key.keysym.mod);
}

// A point of the window in the game's coordinates, truncated toward zero as SDL does for the
// button and motion events; unchanged without a renderer.
static SDL_Point windowToGame(int x, int y) {
    SDL_Renderer *renderer = _OrvoEngine_GetRenderer();
    if (renderer == nullptr) return SDL_Point{x, y};
    float gameX = 0, gameY = 0;
    SDL_RenderWindowToLogical(renderer, x, y, &gameX, &gameY);
    return SDL_Point{(int)gameX, (int)gameY};
}

// Scrolling away from the player is a positive scrollY whatever the system's scroll direction.
// SDL hands the wheel's pointer position over in the window's pixels, unlike the other mouse
// events: it is converted here so that all of them agree.
static FeriteVariable *createMouseWheelEvent(FeriteScript *script, const SDL_Event *event) {
    FeriteVariable *object = buildScriptObject(script, "MouseWheelEvent");
    if (object == nullptr) return nullptr;
    const int sign = event->wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
    const SDL_Point position = windowToGame(event->wheel.mouseX, event->wheel.mouseY);
    setIntegerField(script, object->data.oval, "type", (int32_t)event->type);
    setIntegerField(script, object->data.oval, "device", (int32_t)event->wheel.which);
    setIntegerField(script, object->data.oval, "x", position.x);
    setIntegerField(script, object->data.oval, "y", position.y);
    setIntegerField(script, object->data.oval, "scrollX", sign * event->wheel.x);
    setIntegerField(script, object->data.oval, "scrollY", sign * event->wheel.y);
    return object;
}

static FeriteVariable *createGamepadEvent(FeriteScript *script, const SDL_Event *event) {
    switch (event->type) {
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED: {
        SDL_JoystickID id = event->cdevice.which;
        if (event->type == SDL_CONTROLLERDEVICEADDED)
            id = openGamepad(event->cdevice.which);
        else
            closeGamepad(id);
        FeriteVariable *object = buildScriptObject(script, "GamepadDeviceEvent");
        if (object != nullptr) {
            setIntegerField(script, object->data.oval, "type", (int32_t)event->type);
            setIntegerField(script, object->data.oval, "gamepad", id);
        }
        return object;
    }
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
        FeriteVariable *object = buildScriptObject(script, "GamepadButtonEvent");
        if (object != nullptr) {
            setIntegerField(script, object->data.oval, "type", (int32_t)event->type);
            setIntegerField(script, object->data.oval, "gamepad", event->cbutton.which);
            setIntegerField(script, object->data.oval, "button", event->cbutton.button);
        }
        return object;
    }
    default: {
        FeriteVariable *object = buildScriptObject(script, "GamepadAxisEvent");
        if (object != nullptr) {
            setIntegerField(script, object->data.oval, "type", (int32_t)event->type);
            setIntegerField(script, object->data.oval, "gamepad", event->caxis.which);
            setIntegerField(script, object->data.oval, "axis", event->caxis.axis);
            ferite_object_set_var(
                script, object->data.oval, "value",
                ferite_create_number_double_variable(script, "value", axisValue(event->caxis.value), 1));
        }
        return object;
    }
    }
}

// Presses of each mouse button read from the queue since the script last asked about that
// button: a press and its release read in the same frame still count.
static bool pressedSinceAsked[SDL_BUTTON_X2 + 1];

static void notePress(Uint8 button) {
    if (button < SDL_arraysize(pressedSinceAsked)) pressedSinceAsked[button] = true;
}

static bool isGamepadEvent(Uint32 type) {
    return type == SDL_CONTROLLERDEVICEADDED || type == SDL_CONTROLLERDEVICEREMOVED ||
           type == SDL_CONTROLLERBUTTONDOWN || type == SDL_CONTROLLERBUTTONUP ||
           type == SDL_CONTROLLERAXISMOTION;
}

// The raw joystick events that SDL sends beside every gamepad event are dropped: the gamepad
// events say the same in the gamepad's own layout. A wheel or gamepad event whose class the
// script has not declared still arrives as an UnhandledEvent, as without the module.
FeriteVariable *createInputEvent(FeriteScript *script, const SDL_Event *event) {
    if (event->type == SDL_MOUSEBUTTONDOWN) notePress(event->button.button);
    if (event->type >= SDL_JOYAXISMOTION && event->type < SDL_CONTROLLERAXISMOTION) return nullptr;
    FeriteVariable *object = nullptr;
    if (event->type == SDL_MOUSEWHEEL)
        object = createMouseWheelEvent(script, event);
    else if (isGamepadEvent(event->type))
        object = createGamepadEvent(script, event);
    if (object != nullptr) return object;
    object = createEvent(script, event);
    if (object != nullptr && (event->type == SDL_KEYDOWN || event->type == SDL_KEYUP))
        addKeyboardDetails(script, object->data.oval, event->key);
    return object;
}

// The keyboard as of the events read so far: read the frame's events first.
FE_NATIVE_FUNCTION(inputIsKeyDown) {
    double key = 0;
    ferite_get_parameters(params, 1, &key);
    const SDL_Scancode scancode = SDL_GetScancodeFromKey(toInt32(key));
    int count = 0;
    const Uint8 *state = SDL_GetKeyboardState(&count);
    const bool down = scancode != SDL_SCANCODE_UNKNOWN && scancode < count && state[scancode] != 0;
    FE_RETURN_BOOL(down);
}

FE_NATIVE_FUNCTION(inputModifiers) { FE_RETURN_LONG(SDL_GetModState()); }

// The pointer where it is now, asked of the system: before its first motion event too. In
// relative mode, where the system keeps the pointer still, SDL's own position stands for it.
static SDL_Point mousePosition() {
    SDL_Window *window = _OrvoEngine_GetWindow();
    if (window == nullptr) return SDL_Point{0, 0};
    int x = 0, y = 0;
    if (SDL_GetRelativeMouseMode()) {
        SDL_GetMouseState(&x, &y);
    } else {
        int windowX = 0, windowY = 0;
        SDL_GetGlobalMouseState(&x, &y);
        SDL_GetWindowPosition(window, &windowX, &windowY);
        x -= windowX;
        y -= windowY;
    }
    return windowToGame(x, y);
}

FE_NATIVE_FUNCTION(inputMouseX) { FE_RETURN_LONG(mousePosition().x); }

FE_NATIVE_FUNCTION(inputMouseY) { FE_RETURN_LONG(mousePosition().y); }

// As of the events read so far, like the keyboard.
FE_NATIVE_FUNCTION(inputIsMouseButtonDown) {
    double button = 0;
    ferite_get_parameters(params, 1, &button);
    const int32_t which = toInt32(button);
    const bool down = which >= SDL_BUTTON_LEFT && which <= SDL_BUTTON_X2 &&
                      (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON(which)) != 0;
    FE_RETURN_BOOL(down);
}

FE_NATIVE_FUNCTION(inputWasMouseButtonPressed) {
    double button = 0;
    ferite_get_parameters(params, 1, &button);
    const int32_t which = toInt32(button);
    if (which < SDL_BUTTON_LEFT || which > SDL_BUTTON_X2) FE_RETURN_BOOL(false);
    const bool pressed = pressedSinceAsked[which];
    pressedSinceAsked[which] = false;
    FE_RETURN_BOOL(pressed);
}

FE_NATIVE_FUNCTION(inputSetCursorVisible) {
    double visible = 0;
    ferite_get_parameters(params, 1, &visible);
    recordSuccess();
    if (SDL_ShowCursor(visible != 0 ? SDL_ENABLE : SDL_DISABLE) < 0) {
        recordSDLFailure();
        FE_RETURN_BOOL(false);
    }
    FE_RETURN_BOOL(true);
}

FE_NATIVE_FUNCTION(inputIsCursorVisible) { FE_RETURN_BOOL(SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE); }

// The pointer is hidden and held in the window; motion events keep reporting xRelative and
// yRelative however far the mouse moves.
FE_NATIVE_FUNCTION(inputSetRelativeMouseMode) {
    double relative = 0;
    ferite_get_parameters(params, 1, &relative);
    recordSuccess();
    if (SDL_SetRelativeMouseMode(relative != 0 ? SDL_TRUE : SDL_FALSE) < 0) {
        recordSDLFailure();
        FE_RETURN_BOOL(false);
    }
    FE_RETURN_BOOL(true);
}

FE_NATIVE_FUNCTION(inputRelativeMouseMode) { FE_RETURN_BOOL(SDL_GetRelativeMouseMode() == SDL_TRUE); }

FE_NATIVE_FUNCTION(inputGamepads) {
    FeriteVariable *list = ferite_create_uarray_variable(script, "gamepads", 4, 1);
    for (const auto &gamepad : openGamepads)
        ferite_uarray_add(script, list->data.aval,
                          ferite_create_number_long_variable(script, "gamepad", gamepad.first, 1), nullptr,
                          FE_ARRAY_ADD_AT_END);
    FE_RETURN_VAR(list);
}

FE_NATIVE_FUNCTION(inputGamepadName) {
    double id = 0;
    ferite_get_parameters(params, 1, &id);
    recordSuccess();
    SDL_GameController *gamepad = findGamepad(id);
    const char *name = gamepad != nullptr ? SDL_GameControllerName(gamepad) : nullptr;
    if (gamepad == nullptr) recordFailure("No gamepad " + std::to_string(toInt32(id)) + " is connected");
    FE_RETURN_VAR(ferite_create_string_variable_from_ptr(
        script, "external_function_return_string_", name != nullptr ? name : "", 0, FE_CHARSET_DEFAULT, 1));
}

FE_NATIVE_FUNCTION(inputIsGamepadButtonDown) {
    double id = 0, button = 0;
    ferite_get_parameters(params, 2, &id, &button);
    SDL_GameController *gamepad = findGamepad(id);
    const int32_t which = toInt32(button);
    const bool down = gamepad != nullptr && which >= 0 && which < SDL_CONTROLLER_BUTTON_MAX &&
                      SDL_GameControllerGetButton(gamepad, (SDL_GameControllerButton)which) != 0;
    FE_RETURN_BOOL(down);
}

FE_NATIVE_FUNCTION(inputGamepadAxis) {
    double id = 0, axis = 0;
    ferite_get_parameters(params, 2, &id, &axis);
    SDL_GameController *gamepad = findGamepad(id);
    const int32_t which = toInt32(axis);
    double value = 0;
    if (gamepad != nullptr && which >= 0 && which < SDL_CONTROLLER_AXIS_MAX)
        value = axisValue(SDL_GameControllerGetAxis(gamepad, (SDL_GameControllerAxis)which));
    FE_RETURN_DOUBLE(value);
}

}  // namespace orvo
