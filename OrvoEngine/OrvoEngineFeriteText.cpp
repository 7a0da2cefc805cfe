// Text of the "graphics" module (namespace Graphics): the font built into the program,
// anti-aliased text drawn with alpha, text wrapped to a width, and text made into a texture once
// to be drawn as often as wanted.
#include "OrvoEngineInternal.h"

namespace orvo {

// Returned by SDL's font library for empty text; text textures of empty text fail with it too.
static const char *const kZeroWidth = "Text has zero width";

// Width given for text that is wrapped only where it holds line breaks.
static const int kNoWrapping = -1;

// The text as an anti-aliased picture in the colour, with an alpha channel; wrapped at
// `wrapWidth` pixels (and at line breaks) unless that is kNoWrapping. Text that is not UTF-8 is
// taken as Latin-1, as Engine.renderText does. Null with the reason recorded.
static SDL_Surface *renderTextPicture(TTF_Font *font, const char *text, SDL_Color color, int wrapWidth) {
    if (text[0] == '\0') {
        recordFailure(kZeroWidth);
        return nullptr;
    }
    const bool utf8 = isUTF8(text);
    SDL_Surface *surface = nullptr;
    if (wrapWidth == kNoWrapping)
        surface =
            utf8 ? TTF_RenderUTF8_Blended(font, text, color) : TTF_RenderText_Blended(font, text, color);
    else
        surface = utf8 ? TTF_RenderUTF8_Blended_Wrapped(font, text, color, (Uint32)wrapWidth)
                       : TTF_RenderText_Blended_Wrapped(font, text, color, (Uint32)wrapWidth);
    if (surface == nullptr) recordSDLFailure();
    return surface;
}

// The texture of such a picture, its size in `width` and `height`; null with the reason recorded.
static SDL_Texture *textTexture(FeriteObject *fontObject, const FeriteString *text, double red, double green,
                                double blue, int wrapWidth, int *width, int *height) {
    TTF_Font *font = fontOf(fontObject);
    if (font == nullptr) {
        recordFailure("Text can only be drawn in a font");
        return nullptr;
    }
    const SDL_Color color = {toColor(red), toColor(green), toColor(blue), SDL_ALPHA_OPAQUE};
    SDL_Surface *surface = renderTextPicture(font, text->data, color, wrapWidth);
    if (surface == nullptr) return nullptr;
    SDL_Texture *texture = SDL_CreateTextureFromSurface(_OrvoEngine_GetRenderer(), surface);
    *width = surface->w;
    *height = surface->h;
    SDL_FreeSurface(surface);
    if (texture == nullptr) recordSDLFailure();
    return texture;
}

// The one place where text reaches the frame: at its own size, its top-left corner at x, y,
// through the camera like every other texture.
static void drawTextTexture(SDL_Texture *texture, int x, int y, int width, int height) {
    if (drawTexture(texture, nullptr, SDL_Rect{x, y, width, height}) < 0) recordSDLFailure();
}

// Empty text draws nothing and is no failure, as with Engine.renderText.
static void renderText(FeriteObject *font, const FeriteString *text, double red, double green, double blue,
                       double alpha, double x, double y, int wrapWidth) {
    recordSuccess();
    if (text->data[0] == '\0' && fontOf(font) != nullptr) return;
    int width = 0, height = 0;
    SDL_Texture *texture = textTexture(font, text, red, green, blue, wrapWidth, &width, &height);
    if (texture == nullptr) return;
    SDL_SetTextureAlphaMod(texture, toColor(alpha));
    drawTextTexture(texture, toInt32(x), toInt32(y), width, height);
    SDL_DestroyTexture(texture);
}

// A wrapping width below one pixel wraps at line breaks only.
static int wrapWidthOf(double width) { return SDL_max(toInt32(width), 0); }

TTF_Font *openDefaultFont(int size) {
    return TTF_OpenFontRW(SDL_RWFromConstMem(defaultFontData, (int)defaultFontDataSize), 1, size);
}

// Opened from the program's own bytes, which live as long as the program: every call gives a
// Font object of its own, released as any other.
FE_NATIVE_FUNCTION(graphicsDefaultFont) {
    double size = 0;
    ferite_get_parameters(params, 1, &size);
    recordSuccess();
    return wrapFont(script, openDefaultFont(toInt32(size)));
}

FE_NATIVE_FUNCTION(graphicsRenderText) {
    FeriteObject *font = nullptr;
    FeriteString *text = nullptr;
    double red = 0, green = 0, blue = 0, alpha = 0, x = 0, y = 0;
    ferite_get_parameters(params, 8, &font, &text, &red, &green, &blue, &alpha, &x, &y);
    renderText(font, text, red, green, blue, alpha, x, y, kNoWrapping);
    FE_RETURN_VOID;
}

FE_NATIVE_FUNCTION(graphicsRenderTextWrapped) {
    FeriteObject *font = nullptr;
    FeriteString *text = nullptr;
    double red = 0, green = 0, blue = 0, alpha = 0, x = 0, y = 0, width = 0;
    ferite_get_parameters(params, 9, &font, &text, &red, &green, &blue, &alpha, &x, &y, &width);
    renderText(font, text, red, green, blue, alpha, x, y, wrapWidthOf(width));
    FE_RETURN_VOID;
}

// An ordinary Engine.Texture: drawn, faded and tinted like any other, for as long as the script
// keeps it.
static FeriteVariable *textTextureObject(FeriteScript *script, FeriteObject *font, const FeriteString *text,
                                         double red, double green, double blue, int wrapWidth) {
    recordSuccess();
    int width = 0, height = 0;
    SDL_Texture *texture = textTexture(font, text, red, green, blue, wrapWidth, &width, &height);
    if (texture == nullptr) FE_RETURN_NULL_OBJECT;
    return wrapTexture(script, texture, width, height);
}

FE_NATIVE_FUNCTION(graphicsTextTexture) {
    FeriteObject *font = nullptr;
    FeriteString *text = nullptr;
    double red = 0, green = 0, blue = 0;
    ferite_get_parameters(params, 5, &font, &text, &red, &green, &blue);
    return textTextureObject(script, font, text, red, green, blue, kNoWrapping);
}

FE_NATIVE_FUNCTION(graphicsTextTextureWrapped) {
    FeriteObject *font = nullptr;
    FeriteString *text = nullptr;
    double red = 0, green = 0, blue = 0, width = 0;
    ferite_get_parameters(params, 6, &font, &text, &red, &green, &blue, &width);
    return textTextureObject(script, font, text, red, green, blue, wrapWidthOf(width));
}

}  // namespace orvo
