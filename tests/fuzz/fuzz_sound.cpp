// libFuzzer target: corrupt sound files through the engine's audio path: decoded as loadSound
// decodes them, played as playSound plays them and freed as the Sound destructor frees them;
// and loaded as music the way playMusic loads a track.
#include "media_harness.h"

using namespace orvo;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    startEngineMedia();
    return 0;
}

// As loadSound: the engine keeps the stream and closes it itself.
static void loadAsSound(const uint8_t *data, size_t size) {
    SDL_RWops *stream = SDL_RWFromConstMem(data, (int)size);
    if (stream == nullptr)  // no bytes at all
        return;
    Mix_Chunk *chunk = Mix_LoadWAV_RW(stream, 0);
    SDL_RWclose(stream);
    if (chunk != nullptr) {
        Mix_PlayChannelTimed(-1, chunk, 0, -1);
        Mix_FreeChunk(chunk);
    }
}

// As playMusic: files the engine refuses never reach the mixer's music loader.
static void loadAsMusic(const uint8_t *data, size_t size) {
    if (size >= 4 && (SDL_memcmp(data, "RIFF", 4) == 0 || SDL_memcmp(data, "FORM", 4) == 0) &&
        unplayableChannels(data, size) != nullptr)
        return;
    Mix_Music *music = Mix_LoadMUS_RW(SDL_RWFromConstMem(data, (int)size), 1);
    if (music != nullptr) Mix_FreeMusic(music);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    loadAsSound(data, size);
    loadAsMusic(data, size);
    return 0;
}
