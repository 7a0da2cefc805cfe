// The engine's lifecycle and state, the helpers every native function shares, the registration
// of the script API and the script runner. The native functions live in OrvoEngineFerite*.cpp.
#include "OrvoEngine.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_mixer.h>
#include <SDL_ttf.h>
#include <dlfcn.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "OrvoEngineInternal.h"
#include "ferite.h"

namespace orvo {

// ---------------------------------------------------------------------------------------------
// Globals and accessors
// ---------------------------------------------------------------------------------------------

static SDL_Window *_OrvoEngine_Window = nullptr;
static SDL_Renderer *_OrvoEngine_Renderer = nullptr;
Mix_Music *_OrvoEngine_Music = nullptr;

void _OrvoEngine_SetWindow(SDL_Window *window) { _OrvoEngine_Window = window; }
void _OrvoEngine_SetRenderer(SDL_Renderer *renderer) { _OrvoEngine_Renderer = renderer; }
SDL_Window *_OrvoEngine_GetWindow() { return _OrvoEngine_Window; }
SDL_Renderer *_OrvoEngine_GetRenderer() { return _OrvoEngine_Renderer; }

// Whether the running script loaded the "input" module, which takes over building events.
// Without the optional modules the engine behaves exactly as its documented script API says.
bool inputModuleLoaded = false;

std::string lastFailure;

void recordSuccess() { lastFailure.clear(); }
void recordFailure(const std::string &reason) { lastFailure = reason; }
void recordSDLFailure() { lastFailure = SDL_GetError(); }

// SDL failures that reach the player at all are reported on standard output.
void printSDLError() {
    recordSDLFailure();
    printf("[SDL] Error: %s\n", SDL_GetError());
    fflush(stdout);  // out at once, like printLine's lines
}

// ---------------------------------------------------------------------------------------------
// Objects built by the engine
// ---------------------------------------------------------------------------------------------

void setIntegerField(FeriteScript *script, FeriteObject *object, const char *name, int32_t value) {
    ferite_object_set_var(script, object, name, ferite_create_number_long_variable(script, name, value, 1));
}

void setStringField(FeriteScript *script, FeriteObject *object, const char *name, const char *text) {
    ferite_object_set_var(script, object, name,
                          ferite_create_string_variable_from_ptr(script, name, text, 0, 0, 1));
}

FeriteClass *findScriptClass(FeriteScript *script, const char *name) {
    FeriteNamespaceBucket *engine = ferite_find_namespace(script, script->mainns, "Engine", FENS_NS);
    if (engine == nullptr || engine->data == nullptr) return nullptr;
    FeriteNamespaceBucket *klass =
        ferite_find_namespace(script, (FeriteNamespace *)engine->data, name, FENS_CLS);
    return klass != nullptr ? (FeriteClass *)klass->data : nullptr;
}

FeriteVariable *buildScriptObject(FeriteScript *script, const char *className) {
    FeriteClass *klass = findScriptClass(script, className);
    return klass != nullptr ? ferite_build_object(script, klass) : nullptr;
}

FeriteVariable *wrapHandle(FeriteScript *script, const char *classPath, void *handle) {
    FeriteNamespaceBucket *bucket = ferite_find_namespace(script, script->mainns, classPath, FENS_CLS);
    if (bucket == nullptr || bucket->data == nullptr) {
        recordFailure(std::string("The class ") + classPath + " is missing");
        return nullptr;
    }
    FeriteVariable *object = ferite_build_object(script, (FeriteClass *)bucket->data);
    object->data.oval->odata = handle;
    FE_RETURN_VAR(object);
}

// ---------------------------------------------------------------------------------------------
// Ctrl+C and SIGTERM. The first becomes a quit event for the script, as with SDL's own handler;
// a second one while that event is still unread ends the program at once, so that a script
// stuck in a loop that reads no events can still be stopped from the terminal.
// ---------------------------------------------------------------------------------------------

enum { QUIT_SIGNAL_NONE, QUIT_SIGNAL_RECEIVED, QUIT_SIGNAL_QUEUED };
static volatile sig_atomic_t quitSignal = QUIT_SIGNAL_NONE;

static void onQuitSignal(int number) {
    if (quitSignal != QUIT_SIGNAL_NONE) {
        // ended by the signal itself, as the terminal and the process's parent expect
        signal(number, SIG_DFL);
        raise(number);
        return;
    }
    quitSignal = QUIT_SIGNAL_RECEIVED;
}

// Before SDL_Init, which would otherwise install its handlers.
static void catchQuitSignals() {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// The signal handler may not touch SDL's queue: the event is queued when the script next asks.
void queueSignalledQuit() {
    if (quitSignal != QUIT_SIGNAL_RECEIVED) return;
    SDL_Event quit = {};
    quit.type = SDL_QUIT;
    quit.quit.timestamp = SDL_GetTicks();
    if (SDL_PushEvent(&quit) == 1) quitSignal = QUIT_SIGNAL_QUEUED;
}

void quitEventRead() { quitSignal = QUIT_SIGNAL_NONE; }

// ---------------------------------------------------------------------------------------------
// Event-object builders: each returns a new object of the script's own class in Engine with
// the event's fields set by name, or null when the script has not declared that class.
// ---------------------------------------------------------------------------------------------

static FeriteVariable *_OrvoEngine_CreateFeriteKeyboardEvent(FeriteScript *script, const SDL_Event *event) {
    FeriteVariable *object = buildScriptObject(script, "KeyboardEvent");
    if (object != nullptr) {
        setIntegerField(script, object->data.oval, "type", (int32_t)event->type);
        setIntegerField(script, object->data.oval, "key", event->key.keysym.sym);
    }
    return object;
}

static FeriteVariable *_OrvoEngine_CreateFeriteMouseButtonEvent(FeriteScript *script,
                                                                const SDL_Event *event) {
    FeriteVariable *object = buildScriptObject(script, "MouseButtonEvent");
    if (object != nullptr) {
        setIntegerField(script, object->data.oval, "type", (int32_t)event->type);
        setIntegerField(script, object->data.oval, "device", (int32_t)event->button.which);
        setIntegerField(script, object->data.oval, "button", event->button.button);
        setIntegerField(script, object->data.oval, "x", event->button.x);
        setIntegerField(script, object->data.oval, "y", event->button.y);
    }
    return object;
}

static FeriteVariable *_OrvoEngine_CreateFeriteMouseMotionEvent(FeriteScript *script,
                                                                const SDL_Event *event) {
    FeriteVariable *object = buildScriptObject(script, "MouseMotionEvent");
    if (object != nullptr) {
        setIntegerField(script, object->data.oval, "type", (int32_t)event->type);
        setIntegerField(script, object->data.oval, "device", (int32_t)event->motion.which);
        setIntegerField(script, object->data.oval, "x", event->motion.x);
        setIntegerField(script, object->data.oval, "y", event->motion.y);
        setIntegerField(script, object->data.oval, "xRelative", event->motion.xrel);
        setIntegerField(script, object->data.oval, "yRelative", event->motion.yrel);
    }
    return object;
}

// Quit and every event type the engine does not take apart carry only their type.
static FeriteVariable *createTypeOnlyEvent(FeriteScript *script, const char *className,
                                           const SDL_Event *event) {
    FeriteVariable *object = buildScriptObject(script, className);
    if (object != nullptr) setIntegerField(script, object->data.oval, "type", (int32_t)event->type);
    return object;
}

static FeriteVariable *_OrvoEngine_CreateFeriteQuitEvent(FeriteScript *script, const SDL_Event *event) {
    return createTypeOnlyEvent(script, "QuitEvent", event);
}

static FeriteVariable *_OrvoEngine_CreateFeriteUnhandledEvent(FeriteScript *script, const SDL_Event *event) {
    return createTypeOnlyEvent(script, "UnhandledEvent", event);
}

FeriteVariable *createEvent(FeriteScript *script, const SDL_Event *event) {
    switch (event->type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: return _OrvoEngine_CreateFeriteKeyboardEvent(script, event);
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return _OrvoEngine_CreateFeriteMouseButtonEvent(script, event);
    case SDL_MOUSEMOTION: return _OrvoEngine_CreateFeriteMouseMotionEvent(script, event);
    case SDL_QUIT: return _OrvoEngine_CreateFeriteQuitEvent(script, event);
    default: return _OrvoEngine_CreateFeriteUnhandledEvent(script, event);
    }
}

// ---------------------------------------------------------------------------------------------
// Registration of the script API into a compiled script
// ---------------------------------------------------------------------------------------------

enum ClassIndex { CLASS_IMAGE, CLASS_TEXTURE, CLASS_SOUND, CLASS_FONT, CLASS_COUNT };

static const char *const classNames[CLASS_COUNT] = {"Image", "Texture", "Sound", "Font"};

struct Method {
    ClassIndex owner;
    FeriteNativeEntry native;
};

static const FeriteNativeEntry arrayFunctions[] = {
    {"size", _OrvoEngine_FeriteArraySize, "a"},
    {"keyExists", _OrvoEngine_FeriteArrayKeyExists, "as"},
    {"deleteAt", _OrvoEngine_FeriteArrayDeleteAt, "an"},
};

static const FeriteNativeEntry numberFunctions[] = {
    {"round", _OrvoEngine_FeriteNumberRound, "n"},
    {"floor", _OrvoEngine_FeriteNumberFloor, "n"},
    {"numberToByte", _OrvoEngine_FeriteNumberToByte, "n"},
};

static const FeriteNativeEntry stringFunctions[] = {
    {"length", _OrvoEngine_FeriteStringLength, "s"},
    {"byteToNumber", _OrvoEngine_FeriteStringByteToNumber, "s"},
    {"toNumber", _OrvoEngine_FeriteStringToNumber, "s"},
    {"toLower", _OrvoEngine_FeriteStringToLower, "s"},
};

static const Constant engineConstants[] = {
    {"MESSAGEBOX_ERROR", SDL_MESSAGEBOX_ERROR},
    {"MESSAGEBOX_WARNING", SDL_MESSAGEBOX_WARNING},
    {"MESSAGEBOX_INFORMATION", SDL_MESSAGEBOX_INFORMATION},
    {"EVENT_KEYDOWN", SDL_KEYDOWN},
    {"EVENT_KEYUP", SDL_KEYUP},
    {"EVENT_MOUSEBUTTONDOWN", SDL_MOUSEBUTTONDOWN},
    {"EVENT_MOUSEBUTTONUP", SDL_MOUSEBUTTONUP},
    {"EVENT_MOUSEMOTION", SDL_MOUSEMOTION},
    {"EVENT_QUIT", SDL_QUIT},
    {"KEY_RETURN", SDLK_RETURN},
    {"KEY_ESCAPE", SDLK_ESCAPE},
    {"KEY_BACKSPACE", SDLK_BACKSPACE},
    {"KEY_SPACE", SDLK_SPACE},
    {"KEY_TAB", SDLK_TAB},
    {"KEY_CAPSLOCK", SDLK_CAPSLOCK},
    {"KEY_0", SDLK_0},
    {"KEY_1", SDLK_1},
    {"KEY_2", SDLK_2},
    {"KEY_3", SDLK_3},
    {"KEY_4", SDLK_4},
    {"KEY_5", SDLK_5},
    {"KEY_6", SDLK_6},
    {"KEY_7", SDLK_7},
    {"KEY_8", SDLK_8},
    {"KEY_9", SDLK_9},
    {"KEY_RIGHT", SDLK_RIGHT},
    {"KEY_LEFT", SDLK_LEFT},
    {"KEY_UP", SDLK_UP},
    {"KEY_DOWN", SDLK_DOWN},
};

// Kept in the documented order of the script API; each piece adds its lines where they belong.
static const FeriteNativeEntry engineFunctions[] = {
    {"printLine", _OrvoEngine_FeritePrintLine, "s"},
    {"showSimpleMessageBox", _OrvoEngine_FeriteShowSimpleMessageBox, "nss"},
    {"createWindow", _OrvoEngine_FeriteCreateWindow, "snn"},
    {"delay", _OrvoEngine_FeriteDelay, "n"},
    {"clearScreen", _OrvoEngine_FeriteClearScreen, ""},
    {"updateScreen", _OrvoEngine_FeriteUpdateScreen, ""},
    {"nextEvent", _OrvoEngine_FeriteNextEvent, ""},
    {"currentTime", _OrvoEngine_FeriteCurrentTime, ""},
    {"loadImage", _OrvoEngine_FeriteLoadImage, "s"},
    {"loadTexture", _OrvoEngine_FeriteLoadTexture, "s"},
    {"loadFont", _OrvoEngine_FeriteLoadFont, "sn"},
    {"renderRectangle", _OrvoEngine_FeriteRenderRectangle, "nnnnnnn"},
    {"renderTexture", _OrvoEngine_FeriteRenderTexture, "onnnn"},
    {"renderText", _OrvoEngine_FeriteRenderText, "osnnnnn"},
    {"hasIntersection", _OrvoEngine_FeriteHasIntersection, "nnnnnnnn"},
    {"setClipRectangle", _OrvoEngine_FeriteSetClipRectangle, "nnnn"},
    {"parseINI", _OrvoEngine_FeriteParseINI, "s"},
    {"writeToFile", _OrvoEngine_FeriteWriteToFile, "ss"},
    {"playMusic", _OrvoEngine_FeritePlayMusic, "s"},
    {"stopMusic", _OrvoEngine_FeriteStopMusic, ""},
    {"loadSound", _OrvoEngine_FeriteLoadSound, "s"},
    {"playSound", _OrvoEngine_FeritePlaySound, "o"},
    {"setSoundChannels", _OrvoEngine_FeriteSetSoundChannels, "n"},
};

static const Method methods[] = {
    {CLASS_IMAGE, {"destructor", imageDestructor, ""}},
    {CLASS_IMAGE, {"toTexture", imageToTexture, ""}},
    {CLASS_IMAGE, {"getColor", imageGetColor, "nnn"}},
    {CLASS_IMAGE, {"getPixel", imageGetPixel, "nn"}},
    {CLASS_TEXTURE, {"destructor", textureDestructor, ""}},
    {CLASS_SOUND, {"destructor", soundDestructor, ""}},
    {CLASS_FONT, {"destructor", fontDestructor, ""}},
};

// Finds a namespace the script declared itself, or creates it under the main namespace.
static FeriteNamespace *findOrCreateNamespace(FeriteScript *script, const char *name) {
    FeriteNamespaceBucket *bucket = ferite_find_namespace(script, script->mainns, name, FENS_NS);
    if (bucket != nullptr && bucket->data != nullptr) return (FeriteNamespace *)bucket->data;
    return ferite_register_namespace(script, name, script->mainns);
}

template <size_t count> static void registerFunctions(FeriteScript *script, FeriteNamespace *ns,
                                                      const FeriteNativeEntry (&table)[count]) {
    for (const FeriteNativeEntry &native : table)
        ferite_register_ns_function(
            script, ns,
            ferite_create_external_function(script, native.name, (void *)native.function, native.signature));
}

static void _OrvoEngine_RegisterFeriteFunctions(FeriteScript *script) {
    FeriteNamespace *engine = findOrCreateNamespace(script, "Engine");
    FeriteClass *classes[CLASS_COUNT];
    for (int index = 0; index < CLASS_COUNT; ++index)
        classes[index] = ferite_register_inherited_class(script, engine, classNames[index], nullptr);

    FeriteNamespace *array = findOrCreateNamespace(script, "Array");
    FeriteNamespace *number = findOrCreateNamespace(script, "Number");
    FeriteNamespace *string = findOrCreateNamespace(script, "String");
    registerFunctions(script, array, arrayFunctions);
    registerFunctions(script, number, numberFunctions);
    registerFunctions(script, string, stringFunctions);

    for (const Constant &constant : engineConstants)
        ferite_register_ns_variable(
            script, engine, constant.name,
            ferite_create_number_long_variable(script, constant.name, constant.value, 1));

    registerFunctions(script, engine, engineFunctions);

    for (const Method &method : methods)
        ferite_register_class_function(
            script, classes[method.owner],
            ferite_create_external_function(script, method.native.name, (void *)method.native.function,
                                            method.native.signature),
            0);
}

// ---------------------------------------------------------------------------------------------
// Lifecycle
// ---------------------------------------------------------------------------------------------

// No single allocation of SDL or its picture, font and sound libraries may exceed this: a few
// bytes of a corrupt file can declare a size (an XCF layer, say) that would take gigabytes. The
// library then fails with "Out of memory" instead. 256 MiB holds an 8192 x 8192 picture.
static const size_t kLargestLibraryAllocation = (size_t)256 << 20;

static void *libraryMalloc(size_t size) { return size > kLargestLibraryAllocation ? nullptr : malloc(size); }

static void *libraryCalloc(size_t count, size_t size) {
    if (size != 0 && count > kLargestLibraryAllocation / size) return nullptr;
    return calloc(count, size);
}

static void *libraryRealloc(void *memory, size_t size) {
    return size > kLargestLibraryAllocation ? nullptr : realloc(memory, size);
}

static void libraryFree(void *memory) { free(memory); }

// Standard error carries only the script's error log; these keep the libraries' own complaints off it.

// libwayland writes "error: XDG_RUNTIME_DIR is invalid or not set in the environment." when SDL tries
// it where no Wayland connection can be made (no socket named, no runtime folder to look in). SDL then
// tries its other drivers in its own order without that one; a driver chosen with SDL_VIDEODRIVER wins.
static void skipUnreachableWayland() {
    const char *socket = SDL_getenv("WAYLAND_SOCKET");
    const char *display = SDL_getenv("WAYLAND_DISPLAY");
    const char *runtimeFolder = SDL_getenv("XDG_RUNTIME_DIR");
    if ((socket != nullptr && *socket != 0) || (display != nullptr && display[0] == '/') ||
        (runtimeFolder != nullptr && runtimeFolder[0] == '/'))
        return;
    std::string drivers;
    for (int index = 0; index < SDL_GetNumVideoDrivers(); ++index) {
        const std::string name = SDL_GetVideoDriver(index);
        if (name != "wayland") drivers += (drivers.empty() ? "" : ",") + name;
    }
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
}

static void ignoreAlsaMessage(const char *, int, const char *, int, const char *, ...) {}

// ALSA reports every device it fails to open ("ALSA lib pcm.c:...: Unknown PCM default") on standard
// error while SDL looks for a sound device; the mixer's result already says whether there is one.
// SDL loads ALSA itself, so the handler is set on the library it will use, when it is installed.
static void silenceAlsa() {
    void *alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (alsa == nullptr) return;
    using ErrorHandler = void (*)(const char *, int, const char *, int, const char *, ...);
    auto setHandler = reinterpret_cast<int (*)(ErrorHandler)>(dlsym(alsa, "snd_lib_error_set_handler"));
    // the library stays loaded: ALSA keeps the handler for the life of the process
    if (setHandler != nullptr) setHandler(ignoreAlsaMessage);
}

int _OrvoEngine_InitializeSDL() {
    // before SDL allocates anything: memory must be freed by the functions that allocated it
    SDL_SetMemoryFunctions(libraryMalloc, libraryCalloc, libraryRealloc, libraryFree);
    catchQuitSignals();
    skipUnreachableWayland();
    silenceAlsa();
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) < 0) return 0;
    if (TTF_Init() < 0) {
        SDL_Quit();
        return 0;
    }
    // Without decoders or an audio device the game still runs, only silently.
    Mix_Init(0);
    Mix_OpenAudio(22050, AUDIO_S16LSB, 2, 4096);
    return 1;
}

static void _OrvoEngine_TerminateSDL() {
    if (_OrvoEngine_Renderer != nullptr) {
        SDL_DestroyRenderer(_OrvoEngine_Renderer);
        _OrvoEngine_Renderer = nullptr;
    }
    if (_OrvoEngine_Window != nullptr) {
        SDL_DestroyWindow(_OrvoEngine_Window);
        _OrvoEngine_Window = nullptr;
    }
    closeGamepads();
    closeDevelopmentMode();
    // The track belongs to the engine, not to any script object: release it while the mixer is open.
    releaseMusic();
    Mix_CloseAudio();
    Mix_Quit();
    TTF_Quit();
    SDL_Quit();
}

static int _OrvoEngine_InitializeFerite() {
    if (!ferite_init(0, nullptr)) return 0;
    registerModules();
    return 1;
}

static void _OrvoEngine_TerminateFerite() { ferite_deinit(); }

}  // namespace orvo

using namespace orvo;

int OrvoEngine_Initialize() {
    const char *development = getenv("ORVO_DEV");
    developmentMode = development != nullptr && development[0] != '\0' && strcmp(development, "0") != 0;
    if (!_OrvoEngine_InitializeSDL()) return 0;
    if (!_OrvoEngine_InitializeFerite()) {
        _OrvoEngine_TerminateSDL();
        return 0;
    }
    return 1;
}

int OrvoEngine_ExitStatus() { return exitStatus; }

void OrvoEngine_Terminate() {
    _OrvoEngine_TerminateSDL();
    _OrvoEngine_TerminateFerite();
}

// ---------------------------------------------------------------------------------------------
// Script runner
// ---------------------------------------------------------------------------------------------

// Prints ferite's log (warnings first, then errors) behind the prefix; the log's entries end
// in line breaks of their own. Returns the text, which the caller releases.
static char *reportErrorLog(FeriteScript *script, const char *prefix) {
    char *errorMessage = ferite_get_error_log(script);
    fflush(stdout);  // whatever the script wrote before the error shows first
    fprintf(stderr, "%s%s", prefix, errorMessage != nullptr ? errorMessage : "");
    return errorMessage;
}

static const char *profilePath() {
    const char *path = getenv("ORVO_PROFILE");
    return path != nullptr && path[0] != '\0' ? path : nullptr;
}

void orvo::startProfileIfAsked(FeriteScript *script) {
    if (profilePath() != nullptr) ferite_profile_start(script);
}

void orvo::writeProfileIfAsked(FeriteScript *script) {
    const char *path = profilePath();
    if (path == nullptr || ferite_profile_write(script, path)) return;
    const char *reason = strerror(errno);
    fflush(stdout);
    fprintf(stderr, "[orvo] cannot write the profile to %s: %s\n", path, reason);
}

// What one run of a script starts from; the modules it uses set their flags while it compiles.
static FeriteScript *compileScript(const char *name) {
    inputModuleLoaded = false;
    programModuleLoaded = false;
    exitStatus = 0;
    lastFailure.clear();
    return ferite_script_compile(name);
}

int OrvoEngine_ExecuteScript(int argc, char **argv, const char *name) {
    ferite_set_script_argv(argc, argv);
    if (developmentMode)
        return runInDevelopmentMode(name, compileScript, _OrvoEngine_RegisterFeriteFunctions);

    int success = 1;
    char *errorMessage = nullptr;
    FeriteScript *script = compileScript(name);
    if (ferite_has_compile_error(script)) {
        errorMessage = reportErrorLog(script, "[ferite: compile] ");
        success = 0;
    } else {
        _OrvoEngine_RegisterFeriteFunctions(script);
        startProfileIfAsked(script);
        ferite_script_execute(script);
        writeProfileIfAsked(script);
        if (ferite_has_runtime_error(script)) {
            errorMessage = reportErrorLog(script, "[ferite: execution] ");
            success = 0;
            if (programModuleLoaded) exitStatus = 1;
        }
    }
    ferite_script_delete(script);
    if (errorMessage != nullptr) ferite_free(errorMessage);
    return success;
}
