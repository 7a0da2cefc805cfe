// libFuzzer target: corrupt font files through the engine's text path: opened as loadFont opens
// them, then a line rendered, uploaded and drawn by the same routine renderText uses.
#include "media_harness.h"

using namespace orvo;

// A font may claim glyphs of any size. Text beyond the largest texture a GPU renderer makes
// (16384 pixels a side) fails there with an error line; the software renderer used here would
// instead spend the whole time budget filling gigabytes, so such text is only measured.
static bool fitsTextureLimit(TTF_Font *font, const char *text) {
    int width = 0, height = 0;
    return TTF_SizeText(font, text, &width, &height) == 0 && width <= 16384 && height <= 16384 &&
           (long long)width * height <= 16 * 1024 * 1024;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    startEngineMedia();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const int pointSizes[] = {1, 12, 97};
    for (int pointSize : pointSizes) {
        TTF_Font *font = TTF_OpenFontRW(SDL_RWFromConstMem(data, (int)size), 1, pointSize);
        if (font == nullptr) return 0;
        const SDL_Color color = {255, 0, 255, SDL_ALPHA_OPAQUE};
        for (const char *text : {"Score: 1234 \xe9\xff AVWAy", " "})
            if (fitsTextureLimit(font, text)) drawText(font, text, color, -2, 3);
        TTF_CloseFont(font);
    }
    return 0;
}
