// The functions of the script namespace Engine. Included into OrvoEngine.cpp.

// ---------------------------------------------------------------------------------------------
// Console output and message boxes
// ---------------------------------------------------------------------------------------------

FE_NATIVE_FUNCTION(_OrvoEngine_FeritePrintLine)
{
    FeriteString *str = nullptr;
    ferite_get_parameters(params, 1, &str);
    puts(str->data);
    return _OrvoEngine_ReturnVoid(script);
}

// Blocks until the user closes the box; it belongs to the game's window once there is one.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteShowSimpleMessageBox)
{
    double flags = 0;
    FeriteString *title = nullptr;
    FeriteString *message = nullptr;
    ferite_get_parameters(params, 3, &flags, &title, &message);
    SDL_ShowSimpleMessageBox(_OrvoEngine_ToUint32(flags), title->data, message->data, _OrvoEngine_GetWindow());
    return _OrvoEngine_ReturnVoid(script);
}

// ---------------------------------------------------------------------------------------------
// INI reading and file writing
// ---------------------------------------------------------------------------------------------

// Every entry of the file as an Engine.INI object, in file order. A missing or unreadable file
// gives an empty array, and so does a script that declares no class Engine.INI: without it
// there is nothing to put the entries into.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteParseINI)
{
    FeriteString *file = nullptr;
    ferite_get_parameters(params, 1, &file);
    FeriteVariable *list = ferite_create_uarray_variable(script, "list", 32, 1);
    if (_OrvoEngine_FindScriptClass(script, "INI") != nullptr) {
        OrvoEngine_ParseINI record = { script, list->data.aval };
        if (ini_parse(file->data, _OrvoEngine_ParseINIHandler, &record) < 0)
            _OrvoEngine_RecordFailure(std::string(file->data) + ": " + strerror(errno));
    }
    return _OrvoEngine_Disposable(list);
}

// True when the file could be opened; what follows (writing, closing) is not reported.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteWriteToFile)
{
    FeriteString *filename = nullptr;
    FeriteString *content = nullptr;
    ferite_get_parameters(params, 2, &filename, &content);
    FILE *out = fopen(filename->data, "w");
    if (out == nullptr) {
        _OrvoEngine_RecordFailure(std::string(filename->data) + ": " + strerror(errno));
        return _OrvoEngine_ReturnBoolean(script, false);
    }
    fputs(content->data, out);
    fclose(out);
    return _OrvoEngine_ReturnBoolean(script, true);
}
