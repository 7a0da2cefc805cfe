// The engine as one unit: its lifecycle and globals, the helpers every native function shares,
// the registration of the script API and the script runner. The native-function pieces are
// included textually further down so that they share this unit's file-local state.
#include "OrvoEngine.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_mixer.h>
#include <SDL_ttf.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "OrvoEngineModuleNames.h"
#include "ferite.h"
#include "ini.h"

// ---------------------------------------------------------------------------------------------
// Globals and accessors
// ---------------------------------------------------------------------------------------------

static SDL_Window *_OrvoEngine_Window = nullptr;
static SDL_Renderer *_OrvoEngine_Renderer = nullptr;
static Mix_Music *_OrvoEngine_Music = nullptr;

static void _OrvoEngine_SetWindow(SDL_Window *window) { _OrvoEngine_Window = window; }
static void _OrvoEngine_SetRenderer(SDL_Renderer *renderer) { _OrvoEngine_Renderer = renderer; }
static SDL_Window *_OrvoEngine_GetWindow() { return _OrvoEngine_Window; }
static SDL_Renderer *_OrvoEngine_GetRenderer() { return _OrvoEngine_Renderer; }

// Whether the running script loaded the "input" module, which takes over building events.
// Without the optional modules the engine behaves exactly as its documented script API says.
static bool _OrvoEngine_InputModuleLoaded = false;

// Why the most recent engine call that failed, failed; the modules' lastError() returns it.
static std::string _OrvoEngine_LastFailure;

static void _OrvoEngine_RecordFailure(const std::string &reason) { _OrvoEngine_LastFailure = reason; }
static void _OrvoEngine_RecordSDLFailure() { _OrvoEngine_LastFailure = SDL_GetError(); }

// ---------------------------------------------------------------------------------------------
// Number conversions: always truncation toward zero; a value that does not fit the
// intermediate width (or NaN) becomes that width's most negative value.
// ---------------------------------------------------------------------------------------------

static int32_t _OrvoEngine_ToInt32(double number)
{
    if (!(number > -2147483649.0 && number < 2147483648.0))
        return INT32_MIN;
    return (int32_t)number;
}

// Negative numbers wrap modulo 2^32 (-1 gives 4294967295).
static uint32_t _OrvoEngine_ToUint32(double number)
{
    if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0))
        return 0;
    return (uint32_t)(uint64_t)(int64_t)number;
}

// A colour component: the value modulo 256 (256 gives 0, 300 gives 44, -1 gives 255).
static uint8_t _OrvoEngine_ToColor(double number)
{
    if (!(number > -32769.0 && number < 32768.0))
        return 0;
    return (uint8_t)(uint16_t)(int16_t)number;
}

static SDL_Rect _OrvoEngine_ToRect(double x, double y, double width, double height)
{
    return SDL_Rect{ _OrvoEngine_ToInt32(x), _OrvoEngine_ToInt32(y), _OrvoEngine_ToInt32(width),
                     _OrvoEngine_ToInt32(height) };
}

// ---------------------------------------------------------------------------------------------
// Values handed back to scripts. ferite destroys a disposable result once it has used it.
// ---------------------------------------------------------------------------------------------

static FeriteVariable *_OrvoEngine_Disposable(FeriteVariable *variable)
{
    if (!(variable->flags & FE_FLAG_DISPOSABLE))
        variable->flags |= FE_FLAG_DISPOSABLE;
    return variable;
}

static FeriteVariable *_OrvoEngine_ReturnVoid(FeriteScript *script)
{
    return _OrvoEngine_Disposable(ferite_create_void_variable(script, "external_function_return_void_", 1));
}

static FeriteVariable *_OrvoEngine_ReturnBoolean(FeriteScript *script, bool value)
{
    const char *name = value ? "external_function_return_bool-true_" : "external_function_return_bool-false_";
    return _OrvoEngine_Disposable(ferite_create_boolean_variable(script, name, value ? 1 : 0, 1));
}

static FeriteVariable *_OrvoEngine_ReturnInteger(FeriteScript *script, int32_t value,
                                                 const char *name = "external_function_return_int_")
{
    return _OrvoEngine_Disposable(ferite_create_number_long_variable(script, name, value, 1));
}

static FeriteVariable *_OrvoEngine_ReturnFloat(FeriteScript *script, double value)
{
    return _OrvoEngine_Disposable(ferite_create_number_double_variable(script, "external_function_return_float_", value, 1));
}

static FeriteVariable *_OrvoEngine_ReturnNullObject(FeriteScript *script)
{
    return _OrvoEngine_Disposable(ferite_create_object_variable(script, "external_function_return_null_object_", 1));
}

// SDL failures that reach the player at all are reported on standard output.
static void _OrvoEngine_PrintSDLError()
{
    _OrvoEngine_RecordSDLFailure();
    printf("[SDL] Error: %s\n", SDL_GetError());
}

// ---------------------------------------------------------------------------------------------
// Objects built by the engine
// ---------------------------------------------------------------------------------------------

static void _OrvoEngine_SetIntegerField(FeriteScript *script, FeriteObject *object, const char *name, int32_t value)
{
    ferite_object_set_var(script, object, name, ferite_create_number_long_variable(script, name, value, 1));
}

static void _OrvoEngine_SetStringField(FeriteScript *script, FeriteObject *object, const char *name, const char *text)
{
    ferite_object_set_var(script, object, name, ferite_create_string_variable_from_ptr(script, name, text, 0, 0, 1));
}

// A class the script declares inside its namespace Engine (event classes, INI); null when missing.
static FeriteClass *_OrvoEngine_FindScriptClass(FeriteScript *script, const char *name)
{
    FeriteNamespaceBucket *engine = ferite_find_namespace(script, script->mainns, "Engine", FENS_NS);
    if (engine == nullptr || engine->data == nullptr)
        return nullptr;
    FeriteNamespaceBucket *klass = ferite_find_namespace(script, (FeriteNamespace *)engine->data, name, FENS_CLS);
    return klass != nullptr ? (FeriteClass *)klass->data : nullptr;
}

// A new object of a script-declared class, no constructor run; null when the class is missing.
static FeriteVariable *_OrvoEngine_BuildScriptObject(FeriteScript *script, const char *class_name)
{
    FeriteClass *klass = _OrvoEngine_FindScriptClass(script, class_name);
    return klass != nullptr ? ferite_build_object(script, klass) : nullptr;
}

// Wraps a native handle in an object of one of the engine's classes ("Engine.Image", ...).
// Returns the disposable object variable, or null when the class does not exist (the script
// took its name for something else); the caller then still owns the handle.
static FeriteVariable *_OrvoEngine_WrapHandle(FeriteScript *script, const char *class_path, void *handle)
{
    FeriteNamespaceBucket *bucket = ferite_find_namespace(script, script->mainns, class_path, FENS_CLS);
    if (bucket == nullptr || bucket->data == nullptr) {
        _OrvoEngine_RecordFailure(std::string("The class ") + class_path + " is missing");
        return nullptr;
    }
    FeriteVariable *object = ferite_build_object(script, (FeriteClass *)bucket->data);
    object->data.oval->odata = handle;
    return _OrvoEngine_Disposable(object);
}

// ---------------------------------------------------------------------------------------------
// Ctrl+C and SIGTERM. The first becomes a quit event for the script, as with SDL's own handler;
// a second one while that event is still unread ends the program at once, so that a script
// stuck in a loop that reads no events can still be stopped from the terminal.
// ---------------------------------------------------------------------------------------------

enum { QUIT_SIGNAL_NONE, QUIT_SIGNAL_RECEIVED, QUIT_SIGNAL_QUEUED };
static volatile sig_atomic_t _OrvoEngine_QuitSignal = QUIT_SIGNAL_NONE;

static void _OrvoEngine_OnQuitSignal(int number)
{
    if (_OrvoEngine_QuitSignal != QUIT_SIGNAL_NONE) {
        // ended by the signal itself, as the terminal and the process's parent expect
        signal(number, SIG_DFL);
        raise(number);
        return;
    }
    _OrvoEngine_QuitSignal = QUIT_SIGNAL_RECEIVED;
}

// Before SDL_Init, which would otherwise install its handlers.
static void _OrvoEngine_CatchQuitSignals()
{
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    struct sigaction action = {};
    action.sa_handler = _OrvoEngine_OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// The signal handler may not touch SDL's queue: the event is queued when the script next asks.
static void _OrvoEngine_QueueSignalledQuit()
{
    if (_OrvoEngine_QuitSignal != QUIT_SIGNAL_RECEIVED)
        return;
    SDL_Event quit = {};
    quit.type = SDL_QUIT;
    quit.quit.timestamp = SDL_GetTicks();
    if (SDL_PushEvent(&quit) == 1)
        _OrvoEngine_QuitSignal = QUIT_SIGNAL_QUEUED;
}

// ---------------------------------------------------------------------------------------------
// Event-object builders: each returns a new object of the script's own class in Engine with
// the event's fields set by name, or null when the script has not declared that class.
// ---------------------------------------------------------------------------------------------

static FeriteVariable *_OrvoEngine_CreateFeriteKeyboardEvent(FeriteScript *script, const SDL_Event *event)
{
    FeriteVariable *object = _OrvoEngine_BuildScriptObject(script, "KeyboardEvent");
    if (object != nullptr) {
        _OrvoEngine_SetIntegerField(script, object->data.oval, "type", (int32_t)event->type);
        _OrvoEngine_SetIntegerField(script, object->data.oval, "key", event->key.keysym.sym);
    }
    return object;
}

static FeriteVariable *_OrvoEngine_CreateFeriteMouseButtonEvent(FeriteScript *script, const SDL_Event *event)
{
    FeriteVariable *object = _OrvoEngine_BuildScriptObject(script, "MouseButtonEvent");
    if (object != nullptr) {
        _OrvoEngine_SetIntegerField(script, object->data.oval, "type", (int32_t)event->type);
        _OrvoEngine_SetIntegerField(script, object->data.oval, "device", (int32_t)event->button.which);
        _OrvoEngine_SetIntegerField(script, object->data.oval, "button", event->button.button);
        _OrvoEngine_SetIntegerField(script, object->data.oval, "x", event->button.x);
        _OrvoEngine_SetIntegerField(script, object->data.oval, "y", event->button.y);
    }
    return object;
}

static FeriteVariable *_OrvoEngine_CreateFeriteMouseMotionEvent(FeriteScript *script, const SDL_Event *event)
{
    FeriteVariable *object = _OrvoEngine_BuildScriptObject(script, "MouseMotionEvent");
    if (object != nullptr) {
        _OrvoEngine_SetIntegerField(script, object->data.oval, "type", (int32_t)event->type);
        _OrvoEngine_SetIntegerField(script, object->data.oval, "device", (int32_t)event->motion.which);
        _OrvoEngine_SetIntegerField(script, object->data.oval, "x", event->motion.x);
        _OrvoEngine_SetIntegerField(script, object->data.oval, "y", event->motion.y);
        _OrvoEngine_SetIntegerField(script, object->data.oval, "xRelative", event->motion.xrel);
        _OrvoEngine_SetIntegerField(script, object->data.oval, "yRelative", event->motion.yrel);
    }
    return object;
}

// Quit and every event type the engine does not take apart carry only their type.
static FeriteVariable *_OrvoEngine_CreateFeriteTypeOnlyEvent(FeriteScript *script, const char *class_name,
                                                             const SDL_Event *event)
{
    FeriteVariable *object = _OrvoEngine_BuildScriptObject(script, class_name);
    if (object != nullptr)
        _OrvoEngine_SetIntegerField(script, object->data.oval, "type", (int32_t)event->type);
    return object;
}

static FeriteVariable *_OrvoEngine_CreateFeriteQuitEvent(FeriteScript *script, const SDL_Event *event)
{
    return _OrvoEngine_CreateFeriteTypeOnlyEvent(script, "QuitEvent", event);
}

static FeriteVariable *_OrvoEngine_CreateFeriteUnhandledEvent(FeriteScript *script, const SDL_Event *event)
{
    return _OrvoEngine_CreateFeriteTypeOnlyEvent(script, "UnhandledEvent", event);
}

// With the "input" module loaded, events go through its own builder (OrvoEngineFeriteInput.cpp).
static FeriteVariable *_OrvoEngine_CreateFeriteInputEvent(FeriteScript *script, const SDL_Event *event);

static FeriteVariable *_OrvoEngine_CreateFeriteEvent(FeriteScript *script, const SDL_Event *event)
{
    switch (event->type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        return _OrvoEngine_CreateFeriteKeyboardEvent(script, event);
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        return _OrvoEngine_CreateFeriteMouseButtonEvent(script, event);
    case SDL_MOUSEMOTION:
        return _OrvoEngine_CreateFeriteMouseMotionEvent(script, event);
    case SDL_QUIT:
        return _OrvoEngine_CreateFeriteQuitEvent(script, event);
    default:
        return _OrvoEngine_CreateFeriteUnhandledEvent(script, event);
    }
}

// ---------------------------------------------------------------------------------------------
// INI reading: inih-style callback appending one Engine.INI object per entry
// ---------------------------------------------------------------------------------------------

struct OrvoEngine_ParseINI
{
    FeriteScript *script;
    FeriteUnifiedArray *array;
};

static int _OrvoEngine_ParseINIHandler(void *user, const char *section, const char *name, const char *value)
{
    OrvoEngine_ParseINI *record = (OrvoEngine_ParseINI *)user;
    FeriteScript *script = record->script;
    FeriteVariable *entry = _OrvoEngine_BuildScriptObject(script, "INI");
    if (entry == nullptr)
        return 1;
    _OrvoEngine_SetStringField(script, entry->data.oval, "section", section);
    _OrvoEngine_SetStringField(script, entry->data.oval, "name", name);
    _OrvoEngine_SetStringField(script, entry->data.oval, "value", value);
    ferite_uarray_add(script, record->array, entry, nullptr, FE_ARRAY_ADD_AT_END);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Native functions
// ---------------------------------------------------------------------------------------------

#include "OrvoEngineFerite.cpp"
#include "OrvoEngineFeriteArray.cpp"
#include "OrvoEngineFeriteNumber.cpp"
#include "OrvoEngineFeriteString.cpp"
#include "OrvoEngineFeriteDisplay.cpp"
#include "OrvoEngineFeriteTexture.cpp"
#include "OrvoEngineFeriteImage.cpp"
#include "OrvoEngineFeriteFont.cpp"
#include "OrvoEngineFeriteSound.cpp"
#include "OrvoEngineFeriteGraphics.cpp"
#include "OrvoEngineFeriteInput.cpp"
#include "OrvoEngineFeriteAudio.cpp"
#include "OrvoEngineModules.cpp"

// ---------------------------------------------------------------------------------------------
// Registration of the script API into a compiled script
// ---------------------------------------------------------------------------------------------

struct _OrvoEngine_Native
{
    const char *name;
    FeriteNativeFunction function;
    const char *signature;
};

struct _OrvoEngine_Constant
{
    const char *name;
    int32_t value;
};

enum _OrvoEngine_ClassIndex { _ORVO_IMAGE, _ORVO_TEXTURE, _ORVO_SOUND, _ORVO_FONT, _ORVO_CLASS_COUNT };

static const char *const _OrvoEngine_ClassNames[_ORVO_CLASS_COUNT] = { "Image", "Texture", "Sound", "Font" };

struct _OrvoEngine_Method
{
    _OrvoEngine_ClassIndex owner;
    _OrvoEngine_Native native;
};

static const _OrvoEngine_Native _OrvoEngine_ArrayFunctions[] = {
    { "size", _OrvoEngine_FeriteArraySize, "a" },
    { "keyExists", _OrvoEngine_FeriteArrayKeyExists, "as" },
    { "deleteAt", _OrvoEngine_FeriteArrayDeleteAt, "an" },
};

static const _OrvoEngine_Native _OrvoEngine_NumberFunctions[] = {
    { "round", _OrvoEngine_FeriteNumberRound, "n" },
    { "floor", _OrvoEngine_FeriteNumberFloor, "n" },
    { "numberToByte", _OrvoEngine_FeriteNumberToByte, "n" },
};

static const _OrvoEngine_Native _OrvoEngine_StringFunctions[] = {
    { "length", _OrvoEngine_FeriteStringLength, "s" },
    { "byteToNumber", _OrvoEngine_FeriteStringByteToNumber, "s" },
    { "toNumber", _OrvoEngine_FeriteStringToNumber, "s" },
    { "toLower", _OrvoEngine_FeriteStringToLower, "s" },
};

static const _OrvoEngine_Constant _OrvoEngine_Constants[] = {
    { "MESSAGEBOX_ERROR", SDL_MESSAGEBOX_ERROR },
    { "MESSAGEBOX_WARNING", SDL_MESSAGEBOX_WARNING },
    { "MESSAGEBOX_INFORMATION", SDL_MESSAGEBOX_INFORMATION },
    { "EVENT_KEYDOWN", SDL_KEYDOWN },
    { "EVENT_KEYUP", SDL_KEYUP },
    { "EVENT_MOUSEBUTTONDOWN", SDL_MOUSEBUTTONDOWN },
    { "EVENT_MOUSEBUTTONUP", SDL_MOUSEBUTTONUP },
    { "EVENT_MOUSEMOTION", SDL_MOUSEMOTION },
    { "EVENT_QUIT", SDL_QUIT },
    { "KEY_RETURN", SDLK_RETURN },
    { "KEY_ESCAPE", SDLK_ESCAPE },
    { "KEY_BACKSPACE", SDLK_BACKSPACE },
    { "KEY_SPACE", SDLK_SPACE },
    { "KEY_TAB", SDLK_TAB },
    { "KEY_CAPSLOCK", SDLK_CAPSLOCK },
    { "KEY_0", SDLK_0 },
    { "KEY_1", SDLK_1 },
    { "KEY_2", SDLK_2 },
    { "KEY_3", SDLK_3 },
    { "KEY_4", SDLK_4 },
    { "KEY_5", SDLK_5 },
    { "KEY_6", SDLK_6 },
    { "KEY_7", SDLK_7 },
    { "KEY_8", SDLK_8 },
    { "KEY_9", SDLK_9 },
    { "KEY_RIGHT", SDLK_RIGHT },
    { "KEY_LEFT", SDLK_LEFT },
    { "KEY_UP", SDLK_UP },
    { "KEY_DOWN", SDLK_DOWN },
};

// Kept in the documented order of the script API; each piece adds its lines where they belong.
static const _OrvoEngine_Native _OrvoEngine_EngineFunctions[] = {
    { "printLine", _OrvoEngine_FeritePrintLine, "s" },
    { "showSimpleMessageBox", _OrvoEngine_FeriteShowSimpleMessageBox, "nss" },
    { "createWindow", _OrvoEngine_FeriteCreateWindow, "snn" },
    { "delay", _OrvoEngine_FeriteDelay, "n" },
    { "clearScreen", _OrvoEngine_FeriteClearScreen, "" },
    { "updateScreen", _OrvoEngine_FeriteUpdateScreen, "" },
    { "nextEvent", _OrvoEngine_FeriteNextEvent, "" },
    { "currentTime", _OrvoEngine_FeriteCurrentTime, "" },
    { "loadImage", _OrvoEngine_FeriteLoadImage, "s" },
    { "loadTexture", _OrvoEngine_FeriteLoadTexture, "s" },
    { "loadFont", _OrvoEngine_FeriteLoadFont, "sn" },
    { "renderRectangle", _OrvoEngine_FeriteRenderRectangle, "nnnnnnn" },
    { "renderTexture", _OrvoEngine_FeriteRenderTexture, "onnnn" },
    { "renderText", _OrvoEngine_FeriteRenderText, "osnnnnn" },
    { "hasIntersection", _OrvoEngine_FeriteHasIntersection, "nnnnnnnn" },
    { "setClipRectangle", _OrvoEngine_FeriteSetClipRectangle, "nnnn" },
    { "parseINI", _OrvoEngine_FeriteParseINI, "s" },
    { "writeToFile", _OrvoEngine_FeriteWriteToFile, "ss" },
    { "playMusic", _OrvoEngine_FeritePlayMusic, "s" },
    { "stopMusic", _OrvoEngine_FeriteStopMusic, "" },
    { "loadSound", _OrvoEngine_FeriteLoadSound, "s" },
    { "playSound", _OrvoEngine_FeritePlaySound, "o" },
    { "setSoundChannels", _OrvoEngine_FeriteSetSoundChannels, "n" },
};

static const _OrvoEngine_Method _OrvoEngine_Methods[] = {
    { _ORVO_IMAGE, { "destructor", _OrvoImage_FeriteDestructor, "" } },
    { _ORVO_IMAGE, { "toTexture", _OrvoImage_FeriteToTexture, "" } },
    { _ORVO_IMAGE, { "getColor", _OrvoImage_FeriteGetColor, "nnn" } },
    { _ORVO_IMAGE, { "getPixel", _OrvoImage_FeriteGetPixel, "nn" } },
    { _ORVO_TEXTURE, { "destructor", _OrvoTexture_FeriteDestructor, "" } },
    { _ORVO_SOUND, { "destructor", _OrvoSound_FeriteDestructor, "" } },
    { _ORVO_FONT, { "destructor", _OrvoFont_FeriteDestructor, "" } },
};

// Finds a namespace the script declared itself, or creates it under the main namespace.
static FeriteNamespace *_OrvoEngine_FindOrCreateNamespace(FeriteScript *script, const char *name)
{
    FeriteNamespaceBucket *bucket = ferite_find_namespace(script, script->mainns, name, FENS_NS);
    if (bucket != nullptr && bucket->data != nullptr)
        return (FeriteNamespace *)bucket->data;
    return ferite_register_namespace(script, name, script->mainns);
}

template <size_t count>
static void _OrvoEngine_RegisterFunctions(FeriteScript *script, FeriteNamespace *ns, const _OrvoEngine_Native (&table)[count])
{
    for (const _OrvoEngine_Native &native : table)
        ferite_register_ns_function(script, ns,
            ferite_create_external_function(script, native.name, (void *)native.function, native.signature));
}

static void _OrvoEngine_RegisterFeriteFunctions(FeriteScript *script)
{
    FeriteNamespace *engine = _OrvoEngine_FindOrCreateNamespace(script, "Engine");
    FeriteClass *classes[_ORVO_CLASS_COUNT];
    for (int index = 0; index < _ORVO_CLASS_COUNT; ++index)
        classes[index] = ferite_register_inherited_class(script, engine, _OrvoEngine_ClassNames[index], nullptr);

    FeriteNamespace *array = _OrvoEngine_FindOrCreateNamespace(script, "Array");
    FeriteNamespace *number = _OrvoEngine_FindOrCreateNamespace(script, "Number");
    FeriteNamespace *string = _OrvoEngine_FindOrCreateNamespace(script, "String");
    _OrvoEngine_RegisterFunctions(script, array, _OrvoEngine_ArrayFunctions);
    _OrvoEngine_RegisterFunctions(script, number, _OrvoEngine_NumberFunctions);
    _OrvoEngine_RegisterFunctions(script, string, _OrvoEngine_StringFunctions);

    for (const _OrvoEngine_Constant &constant : _OrvoEngine_Constants)
        ferite_register_ns_variable(script, engine, constant.name,
            ferite_create_number_long_variable(script, constant.name, constant.value, 1));

    _OrvoEngine_RegisterFunctions(script, engine, _OrvoEngine_EngineFunctions);

    for (const _OrvoEngine_Method &method : _OrvoEngine_Methods)
        ferite_register_class_function(script, classes[method.owner],
            ferite_create_external_function(script, method.native.name, (void *)method.native.function,
                                            method.native.signature), 0);
}

// ---------------------------------------------------------------------------------------------
// Lifecycle
// ---------------------------------------------------------------------------------------------

// No single allocation of SDL or its picture, font and sound libraries may exceed this: a few
// bytes of a corrupt file can declare a size (an XCF layer, say) that would take gigabytes. The
// library then fails with "Out of memory" instead. 256 MiB holds an 8192 x 8192 picture.
static const size_t _OrvoEngine_LargestLibraryAllocation = (size_t)256 << 20;

static void *_OrvoEngine_LibraryMalloc(size_t size)
{
    return size > _OrvoEngine_LargestLibraryAllocation ? nullptr : malloc(size);
}

static void *_OrvoEngine_LibraryCalloc(size_t count, size_t size)
{
    if (size != 0 && count > _OrvoEngine_LargestLibraryAllocation / size)
        return nullptr;
    return calloc(count, size);
}

static void *_OrvoEngine_LibraryRealloc(void *memory, size_t size)
{
    return size > _OrvoEngine_LargestLibraryAllocation ? nullptr : realloc(memory, size);
}

static void _OrvoEngine_LibraryFree(void *memory)
{
    free(memory);
}

static int _OrvoEngine_InitializeSDL()
{
    // before SDL allocates anything: memory must be freed by the functions that allocated it
    SDL_SetMemoryFunctions(_OrvoEngine_LibraryMalloc, _OrvoEngine_LibraryCalloc, _OrvoEngine_LibraryRealloc,
                           _OrvoEngine_LibraryFree);
    _OrvoEngine_CatchQuitSignals();
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) < 0)
        return 0;
    if (TTF_Init() < 0) {
        SDL_Quit();
        return 0;
    }
    // Without decoders or an audio device the game still runs, only silently.
    Mix_Init(0);
    Mix_OpenAudio(22050, AUDIO_S16LSB, 2, 4096);
    return 1;
}

static void _OrvoEngine_TerminateSDL()
{
    if (_OrvoEngine_Renderer != nullptr) {
        SDL_DestroyRenderer(_OrvoEngine_Renderer);
        _OrvoEngine_Renderer = nullptr;
    }
    if (_OrvoEngine_Window != nullptr) {
        SDL_DestroyWindow(_OrvoEngine_Window);
        _OrvoEngine_Window = nullptr;
    }
    _OrvoEngine_CloseGamepads();
    // The track belongs to the engine, not to any script object: release it while the mixer is open.
    _OrvoEngine_ReleaseMusic();
    Mix_CloseAudio();
    Mix_Quit();
    TTF_Quit();
    SDL_Quit();
}

static int _OrvoEngine_InitializeFerite()
{
    if (!ferite_init(0, nullptr))
        return 0;
    _OrvoEngine_RegisterModules();
    return 1;
}

static void _OrvoEngine_TerminateFerite()
{
    ferite_deinit();
}

int OrvoEngine_Initialize()
{
    if (!_OrvoEngine_InitializeSDL())
        return 0;
    if (!_OrvoEngine_InitializeFerite()) {
        _OrvoEngine_TerminateSDL();
        return 0;
    }
    return 1;
}

void OrvoEngine_Terminate()
{
    _OrvoEngine_TerminateSDL();
    _OrvoEngine_TerminateFerite();
}

// ---------------------------------------------------------------------------------------------
// Script runner
// ---------------------------------------------------------------------------------------------

// Prints ferite's log (warnings first, then errors) behind the prefix; the log's entries end
// in line breaks of their own. Returns the text, which the caller releases.
static char *_OrvoEngine_ReportErrorLog(FeriteScript *script, const char *prefix)
{
    char *error_message = ferite_get_error_log(script);
    fprintf(stderr, "%s%s", prefix, error_message != nullptr ? error_message : "");
    return error_message;
}

int OrvoEngine_ExecuteScript(int argc, char **argv, const char *name)
{
    int success = 1;
    char *error_message = nullptr;

    ferite_set_script_argv(argc, argv);
    _OrvoEngine_InputModuleLoaded = false;
    _OrvoEngine_LastFailure.clear();
    FeriteScript *script = ferite_script_compile(name);
    if (ferite_has_compile_error(script)) {
        error_message = _OrvoEngine_ReportErrorLog(script, "[ferite: compile] ");
        success = 0;
    } else {
        _OrvoEngine_RegisterFeriteFunctions(script);
        ferite_script_execute(script);
        if (ferite_has_runtime_error(script)) {
            error_message = _OrvoEngine_ReportErrorLog(script, "[ferite: execution] ");
            success = 0;
        }
    }
    ferite_script_delete(script);
    if (error_message != nullptr)
        ferite_free(error_message);
    return success;
}
