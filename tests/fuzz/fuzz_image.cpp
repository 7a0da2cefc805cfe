// libFuzzer target: corrupt pictures through the engine's image path: decoding as loadImage
// does, every pixel read as Image.getPixel reads it (and reads beyond the picture, which must
// give 0), the colour mapping of Image.getColor, and a texture made and drawn as toTexture and
// renderTexture do.
#include "media_harness.h"

using namespace orvo;

// Beyond this many pixels only a grid of them is read, so that one large picture cannot use up
// the time of a whole run.
static const Uint64 kFullReadPixels = 1 << 20;

static Uint32 readPixels(SDL_Surface *surface) {
    const Uint64 pixels = (Uint64)surface->w * (Uint64)surface->h;
    const int step = pixels > kFullReadPixels ? 1 + (int)(pixels / kFullReadPixels) : 1;
    Uint32 mix = 0;
    for (int y = 0; y < surface->h; y += step)
        for (int x = 0; x < surface->w; x += step) mix ^= surfacePixel(surface, (Uint32)x, (Uint32)y);
    const Uint32 outside[][2] = {
        {(Uint32)surface->w, 0}, {0, (Uint32)surface->h}, {0xFFFFFFFFu, 0xFFFFFFFFu}};
    for (const auto &position : outside)
        if (surfacePixel(surface, position[0], position[1]) != 0) abort();
    return mix;
}

static void drawAsTexture(SDL_Surface *surface) {
    SDL_Texture *texture = SDL_CreateTextureFromSurface(_OrvoEngine_GetRenderer(), surface);
    if (texture == nullptr) return;
    SDL_Rect destination = {-3, 5, 70, 20};
    SDL_RenderCopy(_OrvoEngine_GetRenderer(), texture, nullptr, &destination);
    SDL_DestroyTexture(texture);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    startEngineMedia();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // As the loaders: XCF pictures and malformed XPM text never reach the library.
    const std::string_view text((const char *)data, size);
    if (isXcf(text.substr(0, 9)) || (text.substr(0, 9) == "/* XPM */" && !xpmIsWellFormed(text))) return 0;
    SDL_Surface *surface = IMG_Load_RW(SDL_RWFromConstMem(data, (int)size), 1);
    if (surface == nullptr) return 0;
    volatile Uint32 sink = readPixels(surface) ^ SDL_MapRGB(surface->format, 12, 255, 44);
    (void)sink;
    drawAsTexture(surface);
    SDL_FreeSurface(surface);
    return 0;
}
