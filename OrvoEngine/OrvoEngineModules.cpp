// The engine's optional modules, loaded by a script with `uses "graphics"`, `"input"`, `"audio"`
// or `"program"`. ferite calls the loaders while it compiles the script, before the engine
// registers its own API, so each module lives in a namespace of its own that the engine's
// registration never touches.
#include <cstddef>
#include <cstring>
#include <string>

#include "OrvoEngineInternal.h"
#include "OrvoEngineModuleNames.h"

namespace orvo {

// Each row ties a script-visible name to its C++ function and signature, one letter per parameter:
// "annnn" of renderPolygon is an array followed by four numbers. The letters must match what the
// function reads from its parameters, since the compiler cannot check a string against the code.
// renderTextureRegion and renderTextureRotated each have two rows with different functions, so
// only the length of the signature tells the two forms apart.
static const FeriteNativeEntry graphicsFunctions[] = {
    {"renderTextureRegion", graphicsRenderTextureRegion, "onnnnnnnn"},
    {"renderTextureRegion", graphicsRenderTextureRegionTinted, "onnnnnnnnnnnn"},
    {"renderTextureRotated", graphicsRenderTextureRotated, "onnnnnnnnnn"},
    {"renderTextureRotated", graphicsRenderTextureRotatedAbout, "onnnnnnnnnnnn"},
    {"setTextureAlpha", graphicsSetTextureAlpha, "on"},
    {"setTextureColor", graphicsSetTextureColor, "onnn"},
    {"renderRectangle", graphicsRenderRectangle, "nnnnnnnn"},
    {"renderRectangleOutline", graphicsRenderRectangleOutline, "nnnnnnnn"},
    {"renderLine", graphicsRenderLine, "nnnnnnnn"},
    {"renderThickLine", graphicsRenderThickLine, "nnnnnnnnn"},
    {"renderPoint", graphicsRenderPoint, "nnnnnn"},
    {"renderCircle", graphicsRenderCircle, "nnnnnnn"},
    {"renderCircleOutline", graphicsRenderCircleOutline, "nnnnnnn"},
    {"renderPolygon", graphicsRenderPolygon, "annnn"},
    {"renderPolygonOutline", graphicsRenderPolygonOutline, "annnn"},
    {"setBlendMode", graphicsSetBlendMode, "n"},
    {"setTextureBlendMode", graphicsSetTextureBlendMode, "on"},
    {"setTextureFilter", graphicsSetTextureFilter, "on"},
    {"setDefaultFilter", graphicsSetDefaultFilter, "n"},
    {"translate", graphicsTranslate, "nn"},
    {"scale", graphicsScale, "nn"},
    {"rotate", graphicsRotate, "n"},
    {"pushTransform", graphicsPushTransform, ""},
    {"popTransform", graphicsPopTransform, ""},
    {"resetTransform", graphicsResetTransform, ""},
    {"toWorldX", graphicsToWorldX, "nn"},
    {"toWorldY", graphicsToWorldY, "nn"},
    {"toScreenX", graphicsToScreenX, "nn"},
    {"toScreenY", graphicsToScreenY, "nn"},
    {"createCanvas", graphicsCreateCanvas, "nn"},
    {"setCanvas", graphicsSetCanvas, "o"},
    {"resetCanvas", graphicsResetCanvas, ""},
    {"clearCanvas", graphicsClearCanvas, "nnnn"},
    {"resetClipRectangle", graphicsResetClipRectangle, ""},
    {"screenWidth", graphicsScreenWidth, ""},
    {"screenHeight", graphicsScreenHeight, ""},
    {"textWidth", graphicsTextWidth, "os"},
    {"textHeight", graphicsTextHeight, "os"},
    {"lineHeight", graphicsLineHeight, "o"},
    {"defaultFont", graphicsDefaultFont, "n"},
    {"renderText", graphicsRenderText, "osnnnnnn"},
    {"renderTextWrapped", graphicsRenderTextWrapped, "osnnnnnnn"},
    {"textTexture", graphicsTextTexture, "osnnn"},
    {"textTextureWrapped", graphicsTextTextureWrapped, "osnnnn"},
    {"lastError", engineLastError, ""},
};

// Scripts see SDL's own numeric values under these names. The loader hands each value on as an
// int32_t, so an added constant has to fit in 32 signed bits.
static const Constant graphicsConstants[] = {
    {"FLIP_NONE", SDL_FLIP_NONE},           {"FLIP_HORIZONTAL", SDL_FLIP_HORIZONTAL},
    {"FLIP_VERTICAL", SDL_FLIP_VERTICAL},   {"BLEND_NONE", SDL_BLENDMODE_NONE},
    {"BLEND_ALPHA", SDL_BLENDMODE_BLEND},   {"BLEND_ADD", SDL_BLENDMODE_ADD},
    {"BLEND_MULTIPLY", SDL_BLENDMODE_MUL},  {"FILTER_NEAREST", SDL_ScaleModeNearest},
    {"FILTER_SMOOTH", SDL_ScaleModeLinear},
};

static const FeriteNativeEntry inputFunctions[] = {
    {"isKeyDown", inputIsKeyDown, "n"},
    {"modifiers", inputModifiers, ""},
    {"gamepads", inputGamepads, ""},
    {"gamepadName", inputGamepadName, "n"},
    {"isGamepadButtonDown", inputIsGamepadButtonDown, "nn"},
    {"gamepadAxis", inputGamepadAxis, "nn"},
    {"mouseX", inputMouseX, ""},
    {"mouseY", inputMouseY, ""},
    {"isMouseButtonDown", inputIsMouseButtonDown, "n"},
    {"wasMouseButtonPressed", inputWasMouseButtonPressed, "n"},
    {"setCursorVisible", inputSetCursorVisible, "n"},
    {"isCursorVisible", inputIsCursorVisible, ""},
    {"setRelativeMouseMode", inputSetRelativeMouseMode, "n"},
    {"relativeMouseMode", inputRelativeMouseMode, ""},
    {"lastError", engineLastError, ""},
};

// Laid out by hand: the key names read as rows of a keyboard.
// clang-format off
#define ORVO_KEY(name) { "KEY_" #name, SDLK_##name }
// Letters need two spellings because SDL 2 writes its letter key codes in lower case:
// ORVO_LETTER(A, a) gives { "KEY_A", SDLK_a }, while ORVO_KEY(A) would ask for an SDLK_A that does
// not exist. Both macros use their arguments only with # and ##, so an argument that happens to be
// a macro itself is not expanded first.
#define ORVO_LETTER(upper, lower) { "KEY_" #upper, SDLK_##lower }

// Values are unique only within a group: GAMEPAD_BUTTON_A and GAMEPAD_AXIS_LEFTX are both 0. The
// MODIFIER_ values are bit masks, and those for shift, ctrl, alt and gui cover the left and the
// right key together, so a test for one must look for a non-zero result, not for equality with the
// mask. Keys without a character carry SDL's bit 30, as in KEY_F1 = 1073741882, which still fits
// an int32_t. KEY_NUMLOCK is written out because SDL's name for it ends differently.
static const Constant inputConstants[] = {
    { "EVENT_MOUSEWHEEL", SDL_MOUSEWHEEL },
    { "EVENT_GAMEPADADDED", SDL_CONTROLLERDEVICEADDED },
    { "EVENT_GAMEPADREMOVED", SDL_CONTROLLERDEVICEREMOVED },
    { "EVENT_GAMEPADBUTTONDOWN", SDL_CONTROLLERBUTTONDOWN },
    { "EVENT_GAMEPADBUTTONUP", SDL_CONTROLLERBUTTONUP },
    { "EVENT_GAMEPADAXISMOTION", SDL_CONTROLLERAXISMOTION },
    ORVO_LETTER(A, a), ORVO_LETTER(B, b), ORVO_LETTER(C, c), ORVO_LETTER(D, d), ORVO_LETTER(E, e),
    ORVO_LETTER(F, f), ORVO_LETTER(G, g), ORVO_LETTER(H, h), ORVO_LETTER(I, i), ORVO_LETTER(J, j),
    ORVO_LETTER(K, k), ORVO_LETTER(L, l), ORVO_LETTER(M, m), ORVO_LETTER(N, n), ORVO_LETTER(O, o),
    ORVO_LETTER(P, p), ORVO_LETTER(Q, q), ORVO_LETTER(R, r), ORVO_LETTER(S, s), ORVO_LETTER(T, t),
    ORVO_LETTER(U, u), ORVO_LETTER(V, v), ORVO_LETTER(W, w), ORVO_LETTER(X, x), ORVO_LETTER(Y, y),
    ORVO_LETTER(Z, z),
    ORVO_KEY(F1), ORVO_KEY(F2), ORVO_KEY(F3), ORVO_KEY(F4), ORVO_KEY(F5), ORVO_KEY(F6),
    ORVO_KEY(F7), ORVO_KEY(F8), ORVO_KEY(F9), ORVO_KEY(F10), ORVO_KEY(F11), ORVO_KEY(F12),
    ORVO_KEY(LSHIFT), ORVO_KEY(RSHIFT), ORVO_KEY(LCTRL), ORVO_KEY(RCTRL), ORVO_KEY(LALT), ORVO_KEY(RALT),
    ORVO_KEY(LGUI), ORVO_KEY(RGUI),
    ORVO_KEY(INSERT), ORVO_KEY(DELETE), ORVO_KEY(HOME), ORVO_KEY(END), ORVO_KEY(PAGEUP), ORVO_KEY(PAGEDOWN),
    ORVO_KEY(PAUSE), ORVO_KEY(PRINTSCREEN), ORVO_KEY(SCROLLLOCK),
    ORVO_KEY(MINUS), ORVO_KEY(EQUALS), ORVO_KEY(COMMA), ORVO_KEY(PERIOD), ORVO_KEY(SLASH),
    ORVO_KEY(SEMICOLON), ORVO_KEY(QUOTE), ORVO_KEY(LEFTBRACKET), ORVO_KEY(RIGHTBRACKET),
    ORVO_KEY(BACKSLASH), ORVO_KEY(BACKQUOTE),
    ORVO_KEY(KP_ENTER), ORVO_KEY(KP_0), ORVO_KEY(KP_1), ORVO_KEY(KP_2), ORVO_KEY(KP_3), ORVO_KEY(KP_4),
    ORVO_KEY(KP_5), ORVO_KEY(KP_6), ORVO_KEY(KP_7), ORVO_KEY(KP_8), ORVO_KEY(KP_9),
    ORVO_KEY(KP_PLUS), ORVO_KEY(KP_MINUS), ORVO_KEY(KP_MULTIPLY), ORVO_KEY(KP_DIVIDE), ORVO_KEY(KP_PERIOD),
    { "KEY_NUMLOCK", SDLK_NUMLOCKCLEAR },
    { "MODIFIER_SHIFT", KMOD_SHIFT },
    { "MODIFIER_CTRL", KMOD_CTRL },
    { "MODIFIER_ALT", KMOD_ALT },
    { "MODIFIER_GUI", KMOD_GUI },
    { "MODIFIER_CAPS", KMOD_CAPS },
    { "MODIFIER_NUM", KMOD_NUM },
    { "MOUSE_BUTTON_LEFT", SDL_BUTTON_LEFT },
    { "MOUSE_BUTTON_MIDDLE", SDL_BUTTON_MIDDLE },
    { "MOUSE_BUTTON_RIGHT", SDL_BUTTON_RIGHT },
    { "MOUSE_BUTTON_X1", SDL_BUTTON_X1 },
    { "MOUSE_BUTTON_X2", SDL_BUTTON_X2 },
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

#undef ORVO_KEY
#undef ORVO_LETTER
// clang-format on

static const FeriteNativeEntry audioFunctions[] = {
    {"setMusicVolume", audioSetMusicVolume, "n"},
    {"musicVolume", audioMusicVolume, ""},
    {"setSoundVolume", audioSetSoundVolume, "on"},
    {"pauseMusic", audioPauseMusic, ""},
    {"resumeMusic", audioResumeMusic, ""},
    {"fadeOutMusic", audioFadeOutMusic, "n"},
    {"stopSounds", audioStopSounds, ""},
    {"lastError", engineLastError, ""},
    {"setMasterSoundVolume", audioSetMasterSoundVolume, "n"},
    {"masterSoundVolume", audioMasterSoundVolume, ""},
    {"playMusic", audioPlayMusic, "s"},
    {"isMusicPlaying", audioIsMusicPlaying, ""},
};

// lastError stands in the tables of all four modules with the same function behind it, because a
// script may load just one of them and can then reach it through that module's namespace.
static const FeriteNativeEntry programFunctions[] = {
    {"setExitStatus", programSetExitStatus, "n"},
    {"exitStatus", programExitStatus, ""},
    {"lastError", engineLastError, ""},
};

// Modules without constants of their own.
static constexpr std::nullptr_t audioConstants = nullptr, programConstants = nullptr;

// The size is deduced from the array's type, so this overload accepts a real table and not a
// pointer to one; graphicsConstants gives 9.
template <size_t count> static constexpr size_t constantCount(const Constant (&)[count]) { return count; }
// Chosen for modules whose constants are declared as nullptr. C++ has no empty arrays, so a null
// pointer with a count of 0 stands for "no constants", and the loader's loop then never touches
// the pointer.
static constexpr size_t constantCount(std::nullptr_t) { return 0; }

// What each module adds to its namespace, in the order of ORVOENGINE_MODULES, which names them.
struct Module {
    const char *name;  // as `uses` names it
    const FeriteNativeEntry *functions;
    size_t functionCount;
    // Null for a module without constants, so read it only within constantCount.
    const Constant *constants;
    size_t constantCount;
};

// Pastes the prefix onto the table names, so a module's tables must be called exactly
// PREFIXFunctions and PREFIXConstants. The audio line becomes {"audio", audioFunctions, 12,
// audioConstants, 0}. The values must stay in the order of Module's fields. The namespace name is
// left out because OrvoEngine_OpenModuleNamespace looks it up itself.
#define MODULE_CONTENTS(module, namespaceName, prefix)                               \
    {module, prefix##Functions, SDL_arraysize(prefix##Functions), prefix##Constants, \
     constantCount(prefix##Constants)},
// A line added to ORVOENGINE_MODULES does not compile here until both of its tables exist above,
// with nullptr standing in for missing constants.
static const Module moduleList[] = {ORVOENGINE_MODULES(MODULE_CONTENTS)};
#undef MODULE_CONTENTS

// Gamepads come with the input module only: opened earlier, SDL would queue device events that
// a script written for the plain engine would see.
static void startGamepads() {
    // A failure is recorded but does not refuse the module: the script still compiles, and
    // keyboard and mouse functions stay registered on a machine where gamepad support cannot
    // start.
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) < 0) recordSDLFailure();
}

// The one loader behind every module: it finds the row by name and fills a new namespace from it.
// Null means success; any other result is the text of the script's compile error.
static const char *loadModule(FeriteScript *script, const char *name) {
    // Static because the caller gets a pointer into this string, which must stay valid after the
    // return, until the next compile. The next refusal overwrites it.
    static std::string refusal;
    for (const Module &module : moduleList) {
        if (std::strcmp(module.name, name) != 0) continue;
        // Opened before anything is registered, so a name clash leaves the script, the flags and
        // SDL as they were. A script with its own item called Graphics is refused here when it
        // uses "graphics".
        FeriteNamespace *ns = OrvoEngine_OpenModuleNamespace(script, name, refusal);
        if (ns == nullptr) return refusal.c_str();
        for (size_t index = 0; index < module.functionCount; ++index) {
            const FeriteNativeEntry &native = module.functions[index];
            // Registration takes the new function whether it accepts or refuses it, so there is
            // nothing to free here. The cast is needed because ferite takes the code as a plain
            // void pointer.
            ferite_register_ns_function(script, ns,
                                        ferite_create_external_function(
                                            script, native.name, (void *)native.function, native.signature));
        }
        for (size_t index = 0; index < module.constantCount; ++index) {
            const Constant &constant = module.constants[index];
            // The variable is created afresh for each script because registration hands it over,
            // and the script frees it when it is deleted.
            ferite_register_ns_variable(
                script, ns, constant.name,
                ferite_create_number_long_variable(script, constant.name, constant.value, 1));
        }
        // Reached only once the namespace is filled, so the flag is never set for a module that
        // was refused.
        if (std::strcmp(name, "input") == 0) {
            inputModuleLoaded = true;
            startGamepads();
        }
        if (std::strcmp(name, "program") == 0) programModuleLoaded = true;
        return nullptr;
    }
    // registerModules offers only names from moduleList, so this answers a call that passes some
    // other name.
    refusal = std::string("'") + name + "' is not one of the engine's modules";
    return refusal.c_str();
}

// Must run before a script is compiled, since `uses` looks for its loader during compilation.
// Calling it again merely replaces each loader with the same one.
void registerModules() {
    for (const Module &module : moduleList) ferite_register_host_module(module.name, loadModule);
}

}  // namespace orvo
