// Shared set-up of the media targets. The engine is one unit whose helpers are file-local, so
// the targets include that unit to reach the very routines its native functions use (the pixel
// read, text drawing) instead of copies of them.
#ifndef ORVO_FUZZ_MEDIA_HARNESS_H
#define ORVO_FUZZ_MEDIA_HARNESS_H

#include "OrvoEngine.cpp"

#include <cstdlib>

// SDL, the font renderer and the mixer as the engine starts them, on SDL's dummy drivers, with a
// small software renderer standing in for the window's so that textures can be made and drawn.
static void _OrvoFuzz_StartEngineMedia()
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (!_OrvoEngine_InitializeSDL())
        abort();
    SDL_Surface *frame = SDL_CreateRGBSurfaceWithFormat(0, 64, 64, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_Renderer *renderer = frame != nullptr ? SDL_CreateSoftwareRenderer(frame) : nullptr;
    if (renderer == nullptr)
        abort();
    _OrvoEngine_SetRenderer(renderer);
}

#endif
