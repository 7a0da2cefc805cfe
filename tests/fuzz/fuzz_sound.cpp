// libFuzzer target: corrupt sound files through the engine's audio path: decoded as loadSound
// decodes them, played as playSound plays them and freed as the Sound destructor frees them;
// and loaded as music the way playMusic loads a track.
#include "media_harness.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    _OrvoFuzz_StartEngineMedia();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Mix_Chunk *chunk = Mix_LoadWAV_RW(SDL_RWFromConstMem(data, (int)size), 1);
    if (chunk != nullptr) {
        Mix_PlayChannelTimed(-1, chunk, 0, -1);
        Mix_FreeChunk(chunk);
    }
    Mix_Music *music = Mix_LoadMUS_RW(SDL_RWFromConstMem(data, (int)size), 1);
    if (music != nullptr)
        Mix_FreeMusic(music);
    return 0;
}
