// The engine's optional modules, loaded by a script with `uses "graphics"`, `uses "input"` or
// `uses "audio"`. ferite calls the loaders while it compiles the script, before the engine
// registers its own API, so each module lives in a namespace of its own that the engine's
// registration never touches. Included into OrvoEngine.cpp after the native functions.

struct _OrvoEngine_ModuleFunction
{
    const char *name;
    FeriteNativeFunction function;
    const char *signature;
};

struct _OrvoEngine_ModuleConstant
{
    const char *name;
    int32_t value;
};

static const _OrvoEngine_ModuleFunction _OrvoEngine_GraphicsFunctions[] = {
    { "renderTextureRegion", _OrvoGraphics_FeriteRenderTextureRegion, "onnnnnnnn" },
    { "renderTextureRotated", _OrvoGraphics_FeriteRenderTextureRotated, "onnnnnnnnnn" },
    { "renderTextureRotated", _OrvoGraphics_FeriteRenderTextureRotatedAbout, "onnnnnnnnnnnn" },
    { "setTextureAlpha", _OrvoGraphics_FeriteSetTextureAlpha, "on" },
    { "setTextureColor", _OrvoGraphics_FeriteSetTextureColor, "onnn" },
    { "renderRectangle", _OrvoGraphics_FeriteRenderRectangle, "nnnnnnnn" },
    { "renderRectangleOutline", _OrvoGraphics_FeriteRenderRectangleOutline, "nnnnnnnn" },
    { "renderLine", _OrvoGraphics_FeriteRenderLine, "nnnnnnnn" },
    { "renderPoint", _OrvoGraphics_FeriteRenderPoint, "nnnnnn" },
    { "resetClipRectangle", _OrvoGraphics_FeriteResetClipRectangle, "" },
    { "screenWidth", _OrvoGraphics_FeriteScreenWidth, "" },
    { "screenHeight", _OrvoGraphics_FeriteScreenHeight, "" },
    { "textWidth", _OrvoGraphics_FeriteTextWidth, "os" },
    { "textHeight", _OrvoGraphics_FeriteTextHeight, "os" },
    { "lineHeight", _OrvoGraphics_FeriteLineHeight, "o" },
    { "lastError", _OrvoEngine_FeriteLastError, "" },
};

static const _OrvoEngine_ModuleConstant _OrvoEngine_GraphicsConstants[] = {
    { "FLIP_NONE", SDL_FLIP_NONE },
    { "FLIP_HORIZONTAL", SDL_FLIP_HORIZONTAL },
    { "FLIP_VERTICAL", SDL_FLIP_VERTICAL },
};

static const _OrvoEngine_ModuleFunction _OrvoEngine_InputFunctions[] = {
    { "isKeyDown", _OrvoInput_FeriteIsKeyDown, "n" },
    { "modifiers", _OrvoInput_FeriteModifiers, "" },
    { "gamepads", _OrvoInput_FeriteGamepads, "" },
    { "gamepadName", _OrvoInput_FeriteGamepadName, "n" },
    { "isGamepadButtonDown", _OrvoInput_FeriteIsGamepadButtonDown, "nn" },
    { "gamepadAxis", _OrvoInput_FeriteGamepadAxis, "nn" },
    { "lastError", _OrvoEngine_FeriteLastError, "" },
};

#define _ORVO_KEY(name) { "KEY_" #name, SDLK_##name }
#define _ORVO_LETTER(upper, lower) { "KEY_" #upper, SDLK_##lower }

static const _OrvoEngine_ModuleConstant _OrvoEngine_InputConstants[] = {
    { "EVENT_MOUSEWHEEL", SDL_MOUSEWHEEL },
    { "EVENT_GAMEPADADDED", SDL_CONTROLLERDEVICEADDED },
    { "EVENT_GAMEPADREMOVED", SDL_CONTROLLERDEVICEREMOVED },
    { "EVENT_GAMEPADBUTTONDOWN", SDL_CONTROLLERBUTTONDOWN },
    { "EVENT_GAMEPADBUTTONUP", SDL_CONTROLLERBUTTONUP },
    { "EVENT_GAMEPADAXISMOTION", SDL_CONTROLLERAXISMOTION },
    _ORVO_LETTER(A, a), _ORVO_LETTER(B, b), _ORVO_LETTER(C, c), _ORVO_LETTER(D, d), _ORVO_LETTER(E, e),
    _ORVO_LETTER(F, f), _ORVO_LETTER(G, g), _ORVO_LETTER(H, h), _ORVO_LETTER(I, i), _ORVO_LETTER(J, j),
    _ORVO_LETTER(K, k), _ORVO_LETTER(L, l), _ORVO_LETTER(M, m), _ORVO_LETTER(N, n), _ORVO_LETTER(O, o),
    _ORVO_LETTER(P, p), _ORVO_LETTER(Q, q), _ORVO_LETTER(R, r), _ORVO_LETTER(S, s), _ORVO_LETTER(T, t),
    _ORVO_LETTER(U, u), _ORVO_LETTER(V, v), _ORVO_LETTER(W, w), _ORVO_LETTER(X, x), _ORVO_LETTER(Y, y),
    _ORVO_LETTER(Z, z),
    _ORVO_KEY(F1), _ORVO_KEY(F2), _ORVO_KEY(F3), _ORVO_KEY(F4), _ORVO_KEY(F5), _ORVO_KEY(F6),
    _ORVO_KEY(F7), _ORVO_KEY(F8), _ORVO_KEY(F9), _ORVO_KEY(F10), _ORVO_KEY(F11), _ORVO_KEY(F12),
    _ORVO_KEY(LSHIFT), _ORVO_KEY(RSHIFT), _ORVO_KEY(LCTRL), _ORVO_KEY(RCTRL), _ORVO_KEY(LALT), _ORVO_KEY(RALT),
    _ORVO_KEY(LGUI), _ORVO_KEY(RGUI),
    _ORVO_KEY(INSERT), _ORVO_KEY(DELETE), _ORVO_KEY(HOME), _ORVO_KEY(END), _ORVO_KEY(PAGEUP), _ORVO_KEY(PAGEDOWN),
    _ORVO_KEY(PAUSE), _ORVO_KEY(PRINTSCREEN), _ORVO_KEY(SCROLLLOCK),
    _ORVO_KEY(MINUS), _ORVO_KEY(EQUALS), _ORVO_KEY(COMMA), _ORVO_KEY(PERIOD), _ORVO_KEY(SLASH),
    _ORVO_KEY(SEMICOLON), _ORVO_KEY(QUOTE), _ORVO_KEY(LEFTBRACKET), _ORVO_KEY(RIGHTBRACKET),
    _ORVO_KEY(BACKSLASH), _ORVO_KEY(BACKQUOTE),
    _ORVO_KEY(KP_ENTER), _ORVO_KEY(KP_0), _ORVO_KEY(KP_1), _ORVO_KEY(KP_2), _ORVO_KEY(KP_3), _ORVO_KEY(KP_4),
    _ORVO_KEY(KP_5), _ORVO_KEY(KP_6), _ORVO_KEY(KP_7), _ORVO_KEY(KP_8), _ORVO_KEY(KP_9),
    _ORVO_KEY(KP_PLUS), _ORVO_KEY(KP_MINUS), _ORVO_KEY(KP_MULTIPLY), _ORVO_KEY(KP_DIVIDE), _ORVO_KEY(KP_PERIOD),
    { "KEY_NUMLOCK", SDLK_NUMLOCKCLEAR },
    { "MODIFIER_SHIFT", KMOD_SHIFT },
    { "MODIFIER_CTRL", KMOD_CTRL },
    { "MODIFIER_ALT", KMOD_ALT },
    { "MODIFIER_GUI", KMOD_GUI },
    { "MODIFIER_CAPS", KMOD_CAPS },
    { "MODIFIER_NUM", KMOD_NUM },
    { "GAMEPAD_BUTTON_A", SDL_CONTROLLER_BUTTON_A },
    { "GAMEPAD_BUTTON_B", SDL_CONTROLLER_BUTTON_B },
    { "GAMEPAD_BUTTON_X", SDL_CONTROLLER_BUTTON_X },
    { "GAMEPAD_BUTTON_Y", SDL_CONTROLLER_BUTTON_Y },
    { "GAMEPAD_BUTTON_BACK", SDL_CONTROLLER_BUTTON_BACK },
    { "GAMEPAD_BUTTON_GUIDE", SDL_CONTROLLER_BUTTON_GUIDE },
    { "GAMEPAD_BUTTON_START", SDL_CONTROLLER_BUTTON_START },
    { "GAMEPAD_BUTTON_LEFTSTICK", SDL_CONTROLLER_BUTTON_LEFTSTICK },
    { "GAMEPAD_BUTTON_RIGHTSTICK", SDL_CONTROLLER_BUTTON_RIGHTSTICK },
    { "GAMEPAD_BUTTON_LEFTSHOULDER", SDL_CONTROLLER_BUTTON_LEFTSHOULDER },
    { "GAMEPAD_BUTTON_RIGHTSHOULDER", SDL_CONTROLLER_BUTTON_RIGHTSHOULDER },
    { "GAMEPAD_BUTTON_DPAD_UP", SDL_CONTROLLER_BUTTON_DPAD_UP },
    { "GAMEPAD_BUTTON_DPAD_DOWN", SDL_CONTROLLER_BUTTON_DPAD_DOWN },
    { "GAMEPAD_BUTTON_DPAD_LEFT", SDL_CONTROLLER_BUTTON_DPAD_LEFT },
    { "GAMEPAD_BUTTON_DPAD_RIGHT", SDL_CONTROLLER_BUTTON_DPAD_RIGHT },
    { "GAMEPAD_AXIS_LEFTX", SDL_CONTROLLER_AXIS_LEFTX },
    { "GAMEPAD_AXIS_LEFTY", SDL_CONTROLLER_AXIS_LEFTY },
    { "GAMEPAD_AXIS_RIGHTX", SDL_CONTROLLER_AXIS_RIGHTX },
    { "GAMEPAD_AXIS_RIGHTY", SDL_CONTROLLER_AXIS_RIGHTY },
    { "GAMEPAD_AXIS_TRIGGERLEFT", SDL_CONTROLLER_AXIS_TRIGGERLEFT },
    { "GAMEPAD_AXIS_TRIGGERRIGHT", SDL_CONTROLLER_AXIS_TRIGGERRIGHT },
};

#undef _ORVO_KEY
#undef _ORVO_LETTER

static const _OrvoEngine_ModuleFunction _OrvoEngine_AudioFunctions[] = {
    { "setMusicVolume", _OrvoAudio_FeriteSetMusicVolume, "n" },
    { "musicVolume", _OrvoAudio_FeriteMusicVolume, "" },
    { "setSoundVolume", _OrvoAudio_FeriteSetSoundVolume, "on" },
    { "pauseMusic", _OrvoAudio_FeritePauseMusic, "" },
    { "resumeMusic", _OrvoAudio_FeriteResumeMusic, "" },
    { "fadeOutMusic", _OrvoAudio_FeriteFadeOutMusic, "n" },
    { "stopSounds", _OrvoAudio_FeriteStopSounds, "" },
    { "lastError", _OrvoEngine_FeriteLastError, "" },
};

// What each module adds to its namespace (OrvoEngineModuleNames.h names both).
struct _OrvoEngine_Module
{
    const char *name; // as `uses` names it
    const _OrvoEngine_ModuleFunction *functions;
    size_t function_count;
    const _OrvoEngine_ModuleConstant *constants;
    size_t constant_count;
};

static const _OrvoEngine_Module _OrvoEngine_ModuleList[] = {
    { "graphics", _OrvoEngine_GraphicsFunctions,
      SDL_arraysize(_OrvoEngine_GraphicsFunctions), _OrvoEngine_GraphicsConstants, SDL_arraysize(_OrvoEngine_GraphicsConstants) },
    { "input", _OrvoEngine_InputFunctions,
      SDL_arraysize(_OrvoEngine_InputFunctions), _OrvoEngine_InputConstants, SDL_arraysize(_OrvoEngine_InputConstants) },
    { "audio", _OrvoEngine_AudioFunctions,
      SDL_arraysize(_OrvoEngine_AudioFunctions), nullptr, 0 },
};

// Gamepads come with the input module only: opened earlier, SDL would queue device events that
// a script written for the plain engine would see.
static void _OrvoEngine_StartGamepads()
{
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) < 0)
        _OrvoEngine_RecordSDLFailure();
}

static const char *_OrvoEngine_LoadModule(FeriteScript *script, const char *name)
{
    static std::string refusal;
    for (const _OrvoEngine_Module &module : _OrvoEngine_ModuleList) {
        if (std::strcmp(module.name, name) != 0)
            continue;
        FeriteNamespace *ns = OrvoEngine_OpenModuleNamespace(script, name, refusal);
        if (ns == nullptr)
            return refusal.c_str();
        for (size_t index = 0; index < module.function_count; ++index) {
            const _OrvoEngine_ModuleFunction &native = module.functions[index];
            ferite_register_ns_function(script, ns,
                ferite_create_external_function(script, native.name, (void *)native.function, native.signature));
        }
        for (size_t index = 0; index < module.constant_count; ++index) {
            const _OrvoEngine_ModuleConstant &constant = module.constants[index];
            ferite_register_ns_variable(script, ns, constant.name,
                ferite_create_number_long_variable(script, constant.name, constant.value, 1));
        }
        if (std::strcmp(name, "input") == 0) {
            _OrvoEngine_InputModuleLoaded = true;
            _OrvoEngine_StartGamepads();
        }
        return nullptr;
    }
    refusal = std::string("'") + name + "' is not one of the engine's modules";
    return refusal.c_str();
}

static void _OrvoEngine_RegisterModules()
{
    for (const _OrvoEngine_Module &module : _OrvoEngine_ModuleList)
        ferite_register_host_module(module.name, _OrvoEngine_LoadModule);
}
