// libFuzzer target: corrupt font files through the engine's text path: opened as loadFont opens
// them, then a line rendered, uploaded and drawn by the same routine renderText uses.
#include "media_harness.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    _OrvoFuzz_StartEngineMedia();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const int point_sizes[] = { 1, 12, 97 };
    for (int point_size : point_sizes) {
        TTF_Font *font = TTF_OpenFontRW(SDL_RWFromConstMem(data, (int)size), 1, point_size);
        if (font == nullptr)
            return 0;
        const SDL_Color color = { 255, 0, 255, SDL_ALPHA_OPAQUE };
        _OrvoEngine_DrawText(font, "Score: 1234 \xe9\xff AVWAy", color, -2, 3);
        _OrvoEngine_DrawText(font, " ", color, 0, 0);
        TTF_CloseFont(font);
    }
    return 0;
}
