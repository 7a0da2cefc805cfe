// Music and sound effects: one looping music track owned by the engine, and sound effects
// played on the first free mixing channel.
#include "OrvoEngineInternal.h"

namespace orvo {

// Halts the music and frees the current track, if any.
void releaseMusic() {
    Mix_HaltMusic();
    if (_OrvoEngine_Music != nullptr) {
        Mix_FreeMusic(_OrvoEngine_Music);
        _OrvoEngine_Music = nullptr;
    }
}

// More channels than this are not asked for: the mixer does not survive failing to allocate
// them, and a count this large would take the better part of the engine's allocation limit.
static const int kMostSoundChannels = 1000000;

FE_NATIVE_FUNCTION(_OrvoEngine_FeriteSetSoundChannels) {
    double channels = 0;
    ferite_get_parameters(params, 1, &channels);
    const int count = toInt32(channels);
    if (count <= kMostSoundChannels) Mix_AllocateChannels(count);
    FE_RETURN_VOID;
}

// Why the mixer cannot take the channel count that a WAVE "fmt " or an AIFF "COMM" chunk in
// these bytes declares, or null. The mixer keeps the count in one byte: a count of none, or one
// over 255 (which wraps, to zero for multiples of 256), makes its music reader divide by zero,
// bringing the program down, and its sample reader lose memory. The bytes are searched rather
// than walked chunk by chunk, so no layout trick hides such a chunk.
const char *unplayableChannels(const Uint8 *bytes, size_t length) {
    for (size_t at = 0; at + 12 <= length; ++at) {
        unsigned channels;
        if (SDL_memcmp(bytes + at, "fmt ", 4) == 0)
            channels = bytes[at + 10] | bytes[at + 11] << 8;
        else if (SDL_memcmp(bytes + at, "COMM", 4) == 0)
            channels = bytes[at + 8] << 8 | bytes[at + 9];
        else
            continue;
        if (channels == 0) return "declares no audio channels";
        if (channels > 255) return "declares more than 255 audio channels";
    }
    return nullptr;
}

// Such WAVE and AIFF files are refused before they reach the mixer.
static const char *unplayableWave(const char *path) {
    SDL_RWops *file = SDL_RWFromFile(path, "rb");
    if (file == nullptr) return nullptr;
    char kind[4] = {0};
    const char *reason = nullptr;
    if (SDL_RWread(file, kind, 1, 4) == 4 &&
        (SDL_memcmp(kind, "RIFF", 4) == 0 || SDL_memcmp(kind, "FORM", 4) == 0)) {
        size_t length = 0;
        SDL_RWseek(file, 0, RW_SEEK_SET);
        Uint8 *bytes = (Uint8 *)SDL_LoadFile_RW(file, &length, 0);
        if (bytes != nullptr) reason = unplayableChannels(bytes, length);
        SDL_free(bytes);
    }
    SDL_RWclose(file);
    return reason;
}

static Mix_Music *loadMusic(const char *path) {
    // The mixer words a missing file its own way ("Couldn't open 'x'"); opened here first, such a
    // file fails with the message every other loader gives for it.
    SDL_RWops *file = SDL_RWFromFile(path, "rb");
    if (file == nullptr) return nullptr;
    SDL_RWclose(file);
    if (const char *reason = unplayableWave(path)) {
        SDL_SetError("Music file %s", reason);
        return nullptr;
    }
    return Mix_LoadMUS(path);
}

// The old track stops even when the new one does not load: silence follows. False, with the
// reason recorded, when the track does not load.
bool startMusic(const char *path) {
    recordSuccess();
    releaseMusic();
    _OrvoEngine_Music = loadMusic(path);
    if (_OrvoEngine_Music == nullptr) {
        recordSDLFailure();
        return false;
    }
    Mix_PlayMusic(_OrvoEngine_Music, -1);
    return true;
}

FE_NATIVE_FUNCTION(_OrvoEngine_FeritePlayMusic) {
    FeriteString *file = nullptr;
    ferite_get_parameters(params, 1, &file);
    if (!startMusic(file->data)) printSDLError();
    FE_RETURN_VOID;
}

FE_NATIVE_FUNCTION(_OrvoEngine_FeriteStopMusic) {
    releaseMusic();
    FE_RETURN_VOID;
}

// Decodes a sound file into memory. The engine closes the stream itself: handed over to the
// mixer, some files it cannot decode left the stream, and its file descriptor, open for good.
static Mix_Chunk *decodeSound(const char *path) {
    if (const char *reason = unplayableWave(path)) {
        SDL_SetError("Sound file %s", reason);
        return nullptr;
    }
    SDL_RWops *stream = SDL_RWFromFile(path, "rb");
    if (stream == nullptr) return nullptr;
    Mix_Chunk *chunk = Mix_LoadWAV_RW(stream, 0);
    SDL_RWclose(stream);
    return chunk;
}

FE_NATIVE_FUNCTION(_OrvoEngine_FeriteLoadSound) {
    FeriteString *path = nullptr;
    ferite_get_parameters(params, 1, &path);
    recordSuccess();
    Mix_Chunk *chunk = decodeSound(path->data);
    if (chunk == nullptr) {
        recordSDLFailure();
        FE_RETURN_NULL_OBJECT;
    }
    FeriteVariable *object = wrapHandle(script, "Engine.Sound", chunk);
    if (object == nullptr) {
        Mix_FreeChunk(chunk);
        FE_RETURN_NULL_OBJECT;
    }
    return object;
}

// Only a Sound object's own chunk is played: any other object's slot may hold another kind of
// handle. When every channel is busy the mixer plays nothing.
FE_NATIVE_FUNCTION(_OrvoEngine_FeritePlaySound) {
    FeriteObject *sound = nullptr;
    ferite_get_parameters(params, 1, &sound);
    if (ferite_object_is_subclass(sound, "Sound") && sound->odata != nullptr)
        Mix_PlayChannelTimed(-1, (Mix_Chunk *)sound->odata, 0, -1);
    FE_RETURN_VOID;
}

FE_NATIVE_FUNCTION(soundDestructor) {
    FeriteObject *self = FE_CONTAINER_TO_OBJECT;
    Mix_FreeChunk((Mix_Chunk *)self->odata);
    self->odata = nullptr;
    FE_RETURN_VOID;
}

}  // namespace orvo
