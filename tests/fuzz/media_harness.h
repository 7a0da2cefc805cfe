// Shared set-up of the media targets. They link the engine to reach the very routines its native
// functions use (the pixel read, text drawing) instead of copies of them.
#ifndef ORVO_FUZZ_MEDIA_HARNESS_H
#define ORVO_FUZZ_MEDIA_HARNESS_H

#include <SDL_image.h>

#include <cstdlib>

#include "OrvoEngineInternal.h"

// SDL, the font renderer and the mixer as the engine starts them, on SDL's dummy drivers, with a
// small software renderer standing in for the window's so that textures can be made and drawn.
static void startEngineMedia() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (!orvo::_OrvoEngine_InitializeSDL()) abort();
    SDL_Surface *frame = SDL_CreateRGBSurfaceWithFormat(0, 64, 64, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_Renderer *renderer = frame != nullptr ? SDL_CreateSoftwareRenderer(frame) : nullptr;
    if (renderer == nullptr) abort();
    orvo::_OrvoEngine_SetRenderer(renderer);
}

#endif
