// Engine functions for console output, message boxes, reading INI files and writing files.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "OrvoEngineInternal.h"
#include "ini.h"

namespace orvo {

// ---------------------------------------------------------------------------------------------
// Console output and message boxes
// ---------------------------------------------------------------------------------------------

FE_NATIVE_FUNCTION(_OrvoEngine_FeritePrintLine) {
    FeriteString *str = nullptr;
    ferite_get_parameters(params, 1, &str);
    puts(str->data);
    FE_RETURN_VOID;
}

// Blocks until the user closes the box; it belongs to the game's window once there is one.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteShowSimpleMessageBox) {
    double flags = 0;
    FeriteString *title = nullptr;
    FeriteString *message = nullptr;
    ferite_get_parameters(params, 3, &flags, &title, &message);
    SDL_ShowSimpleMessageBox(toUint32(flags), title->data, message->data, _OrvoEngine_GetWindow());
    FE_RETURN_VOID;
}

// ---------------------------------------------------------------------------------------------
// INI reading and file writing
// ---------------------------------------------------------------------------------------------

// Where the INI reader's callback puts the entries.
struct IniRecord {
    FeriteScript *script;
    FeriteUnifiedArray *array;
};

// Appends one Engine.INI object per entry.
static int _OrvoEngine_ParseINIHandler(void *user, const char *section, const char *name, const char *value) {
    IniRecord *record = (IniRecord *)user;
    FeriteScript *script = record->script;
    FeriteVariable *entry = buildScriptObject(script, "INI");
    if (entry == nullptr) return 1;
    setStringField(script, entry->data.oval, "section", section);
    setStringField(script, entry->data.oval, "name", name);
    setStringField(script, entry->data.oval, "value", value);
    ferite_uarray_add(script, record->array, entry, nullptr, FE_ARRAY_ADD_AT_END);
    return 1;
}

// Every entry of the file as an Engine.INI object, in file order. A missing or unreadable file
// gives an empty array, and so does a script that declares no class Engine.INI: without it
// there is nothing to put the entries into.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteParseINI) {
    FeriteString *file = nullptr;
    ferite_get_parameters(params, 1, &file);
    recordSuccess();
    FeriteVariable *list = ferite_create_uarray_variable(script, "list", 32, 1);
    if (findScriptClass(script, "INI") != nullptr) {
        IniRecord record = {script, list->data.aval};
        if (ini_parse(file->data, _OrvoEngine_ParseINIHandler, &record) < 0)
            recordFailure(std::string(file->data) + ": " + strerror(errno));
    }
    FE_RETURN_VAR(list);
}

// True when the file could be opened; what follows (writing, closing) is not reported.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteWriteToFile) {
    FeriteString *filename = nullptr;
    FeriteString *content = nullptr;
    ferite_get_parameters(params, 2, &filename, &content);
    recordSuccess();
    FILE *out = fopen(filename->data, "w");
    if (out == nullptr) {
        recordFailure(std::string(filename->data) + ": " + strerror(errno));
        FE_RETURN_BOOL(false);
    }
    fputs(content->data, out);
    fclose(out);
    FE_RETURN_BOOL(true);
}

}  // namespace orvo
