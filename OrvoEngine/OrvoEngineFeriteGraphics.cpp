// The "graphics" module (namespace Graphics): parts of textures, rotated and flipped drawing,
// texture alpha and tint, translucent and outlined shapes, lines and points, the screen's size
// and text measuring.
#include "OrvoEngineInternal.h"

namespace orvo {

// The screen's size in the coordinates scripts draw in: the game's size that createWindow gave
// the renderer as its logical size, or the output size when the game draws in the desktop's own
// pixels; 0 by 0 without a window.
static SDL_Point screenSize() {
    SDL_Point size = {0, 0};
    SDL_Renderer *renderer = _OrvoEngine_GetRenderer();
    if (renderer == nullptr) return size;
    SDL_RenderGetLogicalSize(renderer, &size.x, &size.y);
    if (size.x == 0 || size.y == 0) SDL_GetRendererOutputSize(renderer, &size.x, &size.y);
    return size;
}

// The texture a Texture object holds, or null for anything else.
static SDL_Texture *textureOf(FeriteObject *object) {
    if (!ferite_object_is_subclass(object, "Texture")) return nullptr;
    return (SDL_Texture *)object->odata;
}

static void copyTexture(SDL_Texture *texture, const SDL_Rect &source, const SDL_Rect &destination,
                        double angle, const SDL_Point *pivot, double flip) {
    const SDL_RendererFlip flips =
        (SDL_RendererFlip)(toInt32(flip) & (SDL_FLIP_HORIZONTAL | SDL_FLIP_VERTICAL));
    if (SDL_RenderCopyEx(_OrvoEngine_GetRenderer(), texture, &source, &destination, angle, pivot, flips) < 0)
        recordSDLFailure();
}

FE_NATIVE_FUNCTION(graphicsRenderTextureRegion) {
    FeriteObject *object = nullptr;
    double sx = 0, sy = 0, sw = 0, sh = 0, x = 0, y = 0, w = 0, h = 0;
    ferite_get_parameters(params, 9, &object, &sx, &sy, &sw, &sh, &x, &y, &w, &h);
    recordSuccess();
    if (SDL_Texture *texture = textureOf(object)) {
        SDL_Rect source = toRect(sx, sy, sw, sh), destination = toRect(x, y, w, h);
        if (SDL_RenderCopy(_OrvoEngine_GetRenderer(), texture, &source, &destination) < 0) recordSDLFailure();
    }
    FE_RETURN_VOID;
}

// Turned clockwise by `angle` degrees about the destination's centre.
FE_NATIVE_FUNCTION(graphicsRenderTextureRotated) {
    FeriteObject *object = nullptr;
    double sx = 0, sy = 0, sw = 0, sh = 0, x = 0, y = 0, w = 0, h = 0, angle = 0, flip = 0;
    ferite_get_parameters(params, 11, &object, &sx, &sy, &sw, &sh, &x, &y, &w, &h, &angle, &flip);
    recordSuccess();
    if (SDL_Texture *texture = textureOf(object))
        copyTexture(texture, toRect(sx, sy, sw, sh), toRect(x, y, w, h), angle, nullptr, flip);
    FE_RETURN_VOID;
}

// The same about a point given relative to the destination's top-left corner.
FE_NATIVE_FUNCTION(graphicsRenderTextureRotatedAbout) {
    FeriteObject *object = nullptr;
    double sx = 0, sy = 0, sw = 0, sh = 0, x = 0, y = 0, w = 0, h = 0, angle = 0, px = 0, py = 0, flip = 0;
    ferite_get_parameters(params, 13, &object, &sx, &sy, &sw, &sh, &x, &y, &w, &h, &angle, &px, &py, &flip);
    recordSuccess();
    if (SDL_Texture *texture = textureOf(object)) {
        SDL_Point pivot = {toInt32(px), toInt32(py)};
        copyTexture(texture, toRect(sx, sy, sw, sh), toRect(x, y, w, h), angle, &pivot, flip);
    }
    FE_RETURN_VOID;
}

// Blending is switched on with the alpha: pictures without an alpha channel are copied unblended.
FE_NATIVE_FUNCTION(graphicsSetTextureAlpha) {
    FeriteObject *object = nullptr;
    double alpha = 0;
    ferite_get_parameters(params, 2, &object, &alpha);
    recordSuccess();
    SDL_Texture *texture = textureOf(object);
    if (texture == nullptr) {
        recordFailure("setTextureAlpha needs a texture");
        FE_RETURN_BOOL(false);
    }
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    SDL_SetTextureAlphaMod(texture, toColor(alpha));
    FE_RETURN_BOOL(true);
}

FE_NATIVE_FUNCTION(graphicsSetTextureColor) {
    FeriteObject *object = nullptr;
    double red = 0, green = 0, blue = 0;
    ferite_get_parameters(params, 4, &object, &red, &green, &blue);
    recordSuccess();
    SDL_Texture *texture = textureOf(object);
    if (texture == nullptr) {
        recordFailure("setTextureColor needs a texture");
        FE_RETURN_BOOL(false);
    }
    SDL_SetTextureColorMod(texture, toColor(red), toColor(green), toColor(blue));
    FE_RETURN_BOOL(true);
}

// Shapes are drawn blended in their own colour, and the renderer's draw colour and blend mode
// are put back afterwards: Engine.clearScreen keeps clearing with Engine.renderRectangle's colour.
template <typename Draw>
static void drawShape(double red, double green, double blue, double alpha, Draw draw) {
    recordSuccess();
    SDL_Renderer *renderer = _OrvoEngine_GetRenderer();
    if (renderer == nullptr) return;
    Uint8 oldRed, oldGreen, oldBlue, oldAlpha;
    SDL_BlendMode oldMode;
    SDL_GetRenderDrawColor(renderer, &oldRed, &oldGreen, &oldBlue, &oldAlpha);
    SDL_GetRenderDrawBlendMode(renderer, &oldMode);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer, toColor(red), toColor(green), toColor(blue), toColor(alpha));
    if (draw(renderer) < 0) recordSDLFailure();
    SDL_SetRenderDrawBlendMode(renderer, oldMode);
    SDL_SetRenderDrawColor(renderer, oldRed, oldGreen, oldBlue, oldAlpha);
}

FE_NATIVE_FUNCTION(graphicsRenderRectangle) {
    double x = 0, y = 0, w = 0, h = 0, red = 0, green = 0, blue = 0, alpha = 0;
    ferite_get_parameters(params, 8, &x, &y, &w, &h, &red, &green, &blue, &alpha);
    const SDL_Rect rectangle = toRect(x, y, w, h);
    drawShape(red, green, blue, alpha,
              [&](SDL_Renderer *renderer) { return SDL_RenderFillRect(renderer, &rectangle); });
    FE_RETURN_VOID;
}

FE_NATIVE_FUNCTION(graphicsRenderRectangleOutline) {
    double x = 0, y = 0, w = 0, h = 0, red = 0, green = 0, blue = 0, alpha = 0;
    ferite_get_parameters(params, 8, &x, &y, &w, &h, &red, &green, &blue, &alpha);
    const SDL_Rect rectangle = toRect(x, y, w, h);
    drawShape(red, green, blue, alpha,
              [&](SDL_Renderer *renderer) { return SDL_RenderDrawRect(renderer, &rectangle); });
    FE_RETURN_VOID;
}

FE_NATIVE_FUNCTION(graphicsRenderLine) {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0, red = 0, green = 0, blue = 0, alpha = 0;
    ferite_get_parameters(params, 8, &x1, &y1, &x2, &y2, &red, &green, &blue, &alpha);
    drawShape(red, green, blue, alpha, [&](SDL_Renderer *renderer) {
        return SDL_RenderDrawLine(renderer, toInt32(x1), toInt32(y1), toInt32(x2), toInt32(y2));
    });
    FE_RETURN_VOID;
}

FE_NATIVE_FUNCTION(graphicsRenderPoint) {
    double x = 0, y = 0, red = 0, green = 0, blue = 0, alpha = 0;
    ferite_get_parameters(params, 6, &x, &y, &red, &green, &blue, &alpha);
    drawShape(red, green, blue, alpha,
              [&](SDL_Renderer *renderer) { return SDL_RenderDrawPoint(renderer, toInt32(x), toInt32(y)); });
    FE_RETURN_VOID;
}

// Forgotten as well, so that clearScreen does not bring it back after lifting it.
FE_NATIVE_FUNCTION(graphicsResetClipRectangle) {
    if (_OrvoEngine_GetRenderer() != nullptr && SDL_RenderSetClipRect(_OrvoEngine_GetRenderer(), nullptr) == 0)
        clipRectangleSet = false;
    FE_RETURN_VOID;
}

FE_NATIVE_FUNCTION(graphicsScreenWidth) { FE_RETURN_LONG(screenSize().x); }

FE_NATIVE_FUNCTION(graphicsScreenHeight) { FE_RETURN_LONG(screenSize().y); }

// The text's size as the font library lays it out in UTF-8; false when it cannot.
static bool measureText(FeriteObject *object, const FeriteString *text, int *width, int *height) {
    TTF_Font *font = fontOf(object);
    if (font == nullptr) {
        recordFailure("Text can only be measured in a font");
        return false;
    }
    if (TTF_SizeUTF8(font, text->data, width, height) < 0) {
        recordSDLFailure();
        return false;
    }
    return true;
}

FE_NATIVE_FUNCTION(graphicsTextWidth) {
    FeriteObject *font = nullptr;
    FeriteString *text = nullptr;
    ferite_get_parameters(params, 2, &font, &text);
    recordSuccess();
    int width = 0, height = 0;
    FE_RETURN_LONG(measureText(font, text, &width, &height) ? width : -1);
}

FE_NATIVE_FUNCTION(graphicsTextHeight) {
    FeriteObject *font = nullptr;
    FeriteString *text = nullptr;
    ferite_get_parameters(params, 2, &font, &text);
    recordSuccess();
    int width = 0, height = 0;
    FE_RETURN_LONG(measureText(font, text, &width, &height) ? height : -1);
}

FE_NATIVE_FUNCTION(graphicsLineHeight) {
    FeriteObject *object = nullptr;
    ferite_get_parameters(params, 1, &object);
    recordSuccess();
    TTF_Font *font = fontOf(object);
    if (font == nullptr) {
        recordFailure("lineHeight needs a font");
        FE_RETURN_LONG(-1);
    }
    FE_RETURN_LONG(TTF_FontLineSkip(font));
}

// Shared by every module's namespace: "" until an engine call has failed.
FE_NATIVE_FUNCTION(engineLastError) {
    FE_RETURN_VAR(ferite_create_string_variable_from_ptr(script, "external_function_return_string_",
                                                         lastFailure.c_str(), lastFailure.size(),
                                                         FE_CHARSET_DEFAULT, 1));
}

}  // namespace orvo
