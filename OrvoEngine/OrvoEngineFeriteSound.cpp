// Music and sound effects: one looping music track owned by the engine, and sound effects
// played on the first free mixing channel.

// Halts the music and frees the current track, if any.
static void _OrvoEngine_ReleaseMusic()
{
    Mix_HaltMusic();
    if (_OrvoEngine_Music != nullptr) {
        Mix_FreeMusic(_OrvoEngine_Music);
        _OrvoEngine_Music = nullptr;
    }
}

FE_NATIVE_FUNCTION(_OrvoEngine_FeriteSetSoundChannels)
{
    double channels = 0;
    ferite_get_parameters(params, 1, &channels);
    Mix_AllocateChannels(_OrvoEngine_ToInt32(channels));
    return _OrvoEngine_ReturnVoid(script);
}

// The old track stops even when the new one does not load: silence follows the error line.
FE_NATIVE_FUNCTION(_OrvoEngine_FeritePlayMusic)
{
    FeriteString *file = nullptr;
    ferite_get_parameters(params, 1, &file);
    _OrvoEngine_ReleaseMusic();
    _OrvoEngine_Music = Mix_LoadMUS(file->data);
    if (_OrvoEngine_Music != nullptr)
        Mix_PlayMusic(_OrvoEngine_Music, -1);
    else
        _OrvoEngine_PrintSDLError();
    return _OrvoEngine_ReturnVoid(script);
}

FE_NATIVE_FUNCTION(_OrvoEngine_FeriteStopMusic)
{
    _OrvoEngine_ReleaseMusic();
    return _OrvoEngine_ReturnVoid(script);
}

// The mixer takes the stream over and closes it whether or not it decodes.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteLoadSound)
{
    FeriteString *path = nullptr;
    ferite_get_parameters(params, 1, &path);
    Mix_Chunk *chunk = Mix_LoadWAV_RW(SDL_RWFromFile(path->data, "rb"), 1);
    if (chunk == nullptr)
        return _OrvoEngine_ReturnNullObject(script);
    FeriteVariable *object = _OrvoEngine_WrapHandle(script, "Engine.Sound", chunk);
    if (object == nullptr) {
        Mix_FreeChunk(chunk);
        return _OrvoEngine_ReturnNullObject(script);
    }
    return object;
}

// Only a Sound object's own chunk is played: any other object's slot may hold another kind of
// handle. When every channel is busy the mixer plays nothing.
FE_NATIVE_FUNCTION(_OrvoEngine_FeritePlaySound)
{
    FeriteObject *sound = nullptr;
    ferite_get_parameters(params, 1, &sound);
    if (ferite_object_is_subclass(sound, "Sound") && sound->odata != nullptr)
        Mix_PlayChannelTimed(-1, (Mix_Chunk *)sound->odata, 0, -1);
    return _OrvoEngine_ReturnVoid(script);
}

FE_NATIVE_FUNCTION(_OrvoSound_FeriteDestructor)
{
    FeriteObject *self = FE_CONTAINER_TO_OBJECT;
    Mix_FreeChunk((Mix_Chunk *)self->odata);
    self->odata = nullptr;
    return _OrvoEngine_ReturnVoid(script);
}
