// The "graphics" module (namespace Graphics): parts of textures, rotated and flipped drawing,
// texture alpha and tint, blend and filter modes, translucent and outlined shapes, lines,
// points, circles and polygons, the screen's size and text measuring. Transforms and canvases
// have files of their own.
#include <cmath>
#include <vector>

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

// The texture of a setter's first argument; anything else is the call's failure.
static SDL_Texture *textureArgument(FeriteObject *object, const char *call) {
    SDL_Texture *texture = textureOf(object);
    if (texture == nullptr) recordFailure(std::string(call) + " needs a texture");
    return texture;
}

static void copyTexture(SDL_Texture *texture, const SDL_Rect &source, const SDL_Rect &destination,
                        double angle, const SDL_Point *pivot, double flip) {
    const SDL_RendererFlip flips =
        (SDL_RendererFlip)(toInt32(flip) & (SDL_FLIP_HORIZONTAL | SDL_FLIP_VERTICAL));
    if (drawTexture(texture, &source, destination, angle, pivot, flips) < 0) recordSDLFailure();
}

FE_NATIVE_FUNCTION(graphicsRenderTextureRegion) {
    FeriteObject *object = nullptr;
    double sx = 0, sy = 0, sw = 0, sh = 0, x = 0, y = 0, w = 0, h = 0;
    ferite_get_parameters(params, 9, &object, &sx, &sy, &sw, &sh, &x, &y, &w, &h);
    recordSuccess();
    if (SDL_Texture *texture = textureOf(object)) {
        SDL_Rect source = toRect(sx, sy, sw, sh);
        if (drawTexture(texture, &source, toRect(x, y, w, h)) < 0) recordSDLFailure();
    }
    FE_RETURN_VOID;
}

// Tinted and faded for this one draw: the texture's own colour, alpha and blend mode are put back
// afterwards. Alpha below 255 blends even a picture that would be copied unblended.
FE_NATIVE_FUNCTION(graphicsRenderTextureRegionTinted) {
    FeriteObject *object = nullptr;
    double sx = 0, sy = 0, sw = 0, sh = 0, x = 0, y = 0, w = 0, h = 0, red = 0, green = 0, blue = 0,
           alpha = 0;
    ferite_get_parameters(params, 13, &object, &sx, &sy, &sw, &sh, &x, &y, &w, &h, &red, &green, &blue,
                          &alpha);
    recordSuccess();
    SDL_Texture *texture = textureOf(object);
    if (texture == nullptr) FE_RETURN_VOID;
    Uint8 oldRed = 255, oldGreen = 255, oldBlue = 255, oldAlpha = 255;
    SDL_BlendMode oldMode = SDL_BLENDMODE_NONE;
    SDL_GetTextureColorMod(texture, &oldRed, &oldGreen, &oldBlue);
    SDL_GetTextureAlphaMod(texture, &oldAlpha);
    SDL_GetTextureBlendMode(texture, &oldMode);
    SDL_SetTextureColorMod(texture, toColor(red), toColor(green), toColor(blue));
    SDL_SetTextureAlphaMod(texture, toColor(alpha));
    if (oldMode == SDL_BLENDMODE_NONE && toColor(alpha) < 255)
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    SDL_Rect source = toRect(sx, sy, sw, sh);
    if (drawTexture(texture, &source, toRect(x, y, w, h)) < 0) recordSDLFailure();
    SDL_SetTextureColorMod(texture, oldRed, oldGreen, oldBlue);
    SDL_SetTextureAlphaMod(texture, oldAlpha);
    SDL_SetTextureBlendMode(texture, oldMode);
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
    SDL_Texture *texture = textureArgument(object, "setTextureAlpha");
    if (texture == nullptr) FE_RETURN_BOOL(false);
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    SDL_SetTextureAlphaMod(texture, toColor(alpha));
    FE_RETURN_BOOL(true);
}

FE_NATIVE_FUNCTION(graphicsSetTextureColor) {
    FeriteObject *object = nullptr;
    double red = 0, green = 0, blue = 0;
    ferite_get_parameters(params, 4, &object, &red, &green, &blue);
    recordSuccess();
    SDL_Texture *texture = textureArgument(object, "setTextureColor");
    if (texture == nullptr) FE_RETURN_BOOL(false);
    SDL_SetTextureColorMod(texture, toColor(red), toColor(green), toColor(blue));
    FE_RETURN_BOOL(true);
}

// ---- Blend and filter modes ------------------------------------------------------------------

// The modes scripts can name, as their Graphics.BLEND_* constants hold them: multiply is SDL's
// MUL, which lets a translucent colour multiply only as much as it covers.
static bool isBlendMode(int32_t mode) {
    return mode == SDL_BLENDMODE_NONE || mode == SDL_BLENDMODE_BLEND || mode == SDL_BLENDMODE_ADD ||
           mode == SDL_BLENDMODE_MUL;
}

static bool blendModeFrom(double number, SDL_BlendMode *mode) {
    if (!isBlendMode(toInt32(number))) {
        recordFailure("A blend mode is Graphics.BLEND_ALPHA, BLEND_ADD, BLEND_MULTIPLY or BLEND_NONE, not " +
                      std::to_string(toInt32(number)));
        return false;
    }
    *mode = (SDL_BlendMode)toInt32(number);
    return true;
}

// How the module's shapes are drawn: blended by their alpha until a script says otherwise.
static SDL_BlendMode shapeBlendMode = SDL_BLENDMODE_BLEND;

void resetShapeBlendMode() { shapeBlendMode = SDL_BLENDMODE_BLEND; }

FE_NATIVE_FUNCTION(graphicsSetBlendMode) {
    double number = 0;
    ferite_get_parameters(params, 1, &number);
    recordSuccess();
    SDL_BlendMode mode;
    if (!blendModeFrom(number, &mode)) FE_RETURN_BOOL(false);
    shapeBlendMode = mode;
    FE_RETURN_BOOL(true);
}

FE_NATIVE_FUNCTION(graphicsSetTextureBlendMode) {
    FeriteObject *object = nullptr;
    double number = 0;
    ferite_get_parameters(params, 2, &object, &number);
    recordSuccess();
    SDL_BlendMode mode;
    SDL_Texture *texture = textureArgument(object, "setTextureBlendMode");
    if (texture == nullptr) FE_RETURN_BOOL(false);
    if (!blendModeFrom(number, &mode)) FE_RETURN_BOOL(false);
    if (SDL_SetTextureBlendMode(texture, mode) < 0) {
        recordSDLFailure();
        FE_RETURN_BOOL(false);
    }
    FE_RETURN_BOOL(true);
}

static bool filterFrom(double number, SDL_ScaleMode *mode) {
    const int32_t filter = toInt32(number);
    if (filter != SDL_ScaleModeNearest && filter != SDL_ScaleModeLinear) {
        recordFailure("A filter is Graphics.FILTER_NEAREST or FILTER_SMOOTH, not " + std::to_string(filter));
        return false;
    }
    *mode = (SDL_ScaleMode)filter;
    return true;
}

FE_NATIVE_FUNCTION(graphicsSetTextureFilter) {
    FeriteObject *object = nullptr;
    double number = 0;
    ferite_get_parameters(params, 2, &object, &number);
    recordSuccess();
    SDL_ScaleMode mode;
    SDL_Texture *texture = textureArgument(object, "setTextureFilter");
    if (texture == nullptr) FE_RETURN_BOOL(false);
    if (!filterFrom(number, &mode)) FE_RETURN_BOOL(false);
    // SDL changes the filter of the driver's texture at once but draws its queued copies later:
    // copies made before this call must be drawn before it
    if (_OrvoEngine_GetRenderer() != nullptr) SDL_RenderFlush(_OrvoEngine_GetRenderer());
    if (SDL_SetTextureScaleMode(texture, mode) < 0) {
        recordSDLFailure();
        FE_RETURN_BOOL(false);
    }
    FE_RETURN_BOOL(true);
}

// SDL gives every texture it creates the filter its hint names, so the hint is the default for
// loadTexture, toTexture, canvases and text alike, and no creating call needs to know of it.
FE_NATIVE_FUNCTION(graphicsSetDefaultFilter) {
    double number = 0;
    ferite_get_parameters(params, 1, &number);
    recordSuccess();
    SDL_ScaleMode mode;
    if (!filterFrom(number, &mode)) FE_RETURN_BOOL(false);
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, mode == SDL_ScaleModeLinear ? "linear" : "nearest");
    FE_RETURN_BOOL(true);
}

// ---- Shapes ----------------------------------------------------------------------------------

// Shapes are drawn in their own colour and the module's blend mode, and the renderer's draw
// colour and blend mode are put back afterwards: Engine.clearScreen keeps clearing with
// Engine.renderRectangle's colour.
template <typename Draw>
static void drawShape(double red, double green, double blue, double alpha, Draw draw) {
    SDL_Renderer *renderer = _OrvoEngine_GetRenderer();
    if (renderer == nullptr) return;
    Uint8 oldRed, oldGreen, oldBlue, oldAlpha;
    SDL_BlendMode oldMode;
    SDL_GetRenderDrawColor(renderer, &oldRed, &oldGreen, &oldBlue, &oldAlpha);
    SDL_GetRenderDrawBlendMode(renderer, &oldMode);
    SDL_SetRenderDrawBlendMode(renderer, shapeBlendMode);
    SDL_SetRenderDrawColor(renderer, toColor(red), toColor(green), toColor(blue), toColor(alpha));
    if (draw(renderer) < 0) recordSDLFailure();
    SDL_SetRenderDrawBlendMode(renderer, oldMode);
    SDL_SetRenderDrawColor(renderer, oldRed, oldGreen, oldBlue, oldAlpha);
}

FE_NATIVE_FUNCTION(graphicsRenderRectangle) {
    double x = 0, y = 0, w = 0, h = 0, red = 0, green = 0, blue = 0, alpha = 0;
    ferite_get_parameters(params, 8, &x, &y, &w, &h, &red, &green, &blue, &alpha);
    recordSuccess();
    const SDL_Rect rectangle = toRect(x, y, w, h);
    drawShape(red, green, blue, alpha, [&](SDL_Renderer *) { return fillRectangle(rectangle); });
    FE_RETURN_VOID;
}

FE_NATIVE_FUNCTION(graphicsRenderRectangleOutline) {
    double x = 0, y = 0, w = 0, h = 0, red = 0, green = 0, blue = 0, alpha = 0;
    ferite_get_parameters(params, 8, &x, &y, &w, &h, &red, &green, &blue, &alpha);
    recordSuccess();
    const SDL_Rect rectangle = toRect(x, y, w, h);
    drawShape(red, green, blue, alpha, [&](SDL_Renderer *renderer) {
        if (!transformSet) return SDL_RenderDrawRect(renderer, &rectangle);
        if (rectangle.w <= 0 || rectangle.h <= 0) return 0;
        // the pixels SDL_RenderDrawRect outlines, mapped
        const float left = (float)rectangle.x, top = (float)rectangle.y;
        const float right = left + (float)(rectangle.w - 1), bottom = top + (float)(rectangle.h - 1);
        const SDL_FPoint corners[4] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
        return drawLines(corners, 4, true);
    });
    FE_RETURN_VOID;
}

FE_NATIVE_FUNCTION(graphicsRenderLine) {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0, red = 0, green = 0, blue = 0, alpha = 0;
    ferite_get_parameters(params, 8, &x1, &y1, &x2, &y2, &red, &green, &blue, &alpha);
    recordSuccess();
    const SDL_FPoint ends[2] = {{(float)toInt32(x1), (float)toInt32(y1)},
                                {(float)toInt32(x2), (float)toInt32(y2)}};
    drawShape(red, green, blue, alpha, [&](SDL_Renderer *) { return drawLines(ends, 2, false); });
    FE_RETURN_VOID;
}

// A band `width` wide centred on the line, with square-cut ends at the two points; it scales
// with the transform, where a one-pixel line stays one pixel.
FE_NATIVE_FUNCTION(graphicsRenderThickLine) {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0, width = 0, red = 0, green = 0, blue = 0, alpha = 0;
    ferite_get_parameters(params, 9, &x1, &y1, &x2, &y2, &width, &red, &green, &blue, &alpha);
    recordSuccess();
    const double length = std::hypot(x2 - x1, y2 - y1);
    if (!(width > 0) || !(length > 0) || !std::isfinite(length * width)) FE_RETURN_VOID;
    // half the width across the line
    const double acrossX = -(y2 - y1) / length * width / 2, acrossY = (x2 - x1) / length * width / 2;
    const SDL_FPoint band[4] = {{(float)(x1 + acrossX), (float)(y1 + acrossY)},
                                {(float)(x2 + acrossX), (float)(y2 + acrossY)},
                                {(float)(x2 - acrossX), (float)(y2 - acrossY)},
                                {(float)(x1 - acrossX), (float)(y1 - acrossY)}};
    drawShape(red, green, blue, alpha, [&](SDL_Renderer *) { return fillPolygon(band, 4, true); });
    FE_RETURN_VOID;
}

// Points round the circle, close enough that no edge strays a quarter of a screen pixel from it.
static std::vector<SDL_FPoint> circlePoints(double x, double y, double radius) {
    std::vector<SDL_FPoint> points;
    if (!(radius > 0) || !std::isfinite(radius * x * y)) return points;
    const Transform &t = currentTransform();
    float scaleX = 1, scaleY = 1;
    SDL_RenderGetScale(_OrvoEngine_GetRenderer(), &scaleX, &scaleY);
    const double onScreen = radius * std::sqrt(std::fabs(t.a * t.d - t.b * t.c)) * SDL_max(scaleX, scaleY);
    int segments = 12;
    if (onScreen > 0.25)
        segments = (int)SDL_min(1024.0, SDL_max(12.0, std::ceil(M_PI / std::acos(1 - 0.25 / onScreen))));
    for (int index = 0; index < segments; ++index) {
        const double angle = 2 * M_PI * index / segments;
        points.push_back(
            SDL_FPoint{(float)(x + radius * std::cos(angle)), (float)(y + radius * std::sin(angle))});
    }
    return points;
}

FE_NATIVE_FUNCTION(graphicsRenderCircle) {
    double x = 0, y = 0, radius = 0, red = 0, green = 0, blue = 0, alpha = 0;
    ferite_get_parameters(params, 7, &x, &y, &radius, &red, &green, &blue, &alpha);
    recordSuccess();
    const std::vector<SDL_FPoint> points = circlePoints(x, y, radius);
    if (!points.empty())
        drawShape(red, green, blue, alpha,
                  [&](SDL_Renderer *) { return fillPolygon(points.data(), (int)points.size(), true); });
    FE_RETURN_VOID;
}

FE_NATIVE_FUNCTION(graphicsRenderCircleOutline) {
    double x = 0, y = 0, radius = 0, red = 0, green = 0, blue = 0, alpha = 0;
    ferite_get_parameters(params, 7, &x, &y, &radius, &red, &green, &blue, &alpha);
    recordSuccess();
    const std::vector<SDL_FPoint> points = circlePoints(x, y, radius);
    if (!points.empty())
        drawShape(red, green, blue, alpha,
                  [&](SDL_Renderer *) { return drawLines(points.data(), (int)points.size(), true); });
    FE_RETURN_VOID;
}

// The points of a flat array x1, y1, x2, y2, ...; false (with the reason recorded) when an
// element is not a number or a coordinate is left over.
static bool polygonPoints(FeriteScript *script, FeriteUnifiedArray *array, std::vector<SDL_FPoint> &points) {
    if (array->size % 2 != 0) {
        recordFailure("A polygon needs pairs of coordinates: x1, y1, x2, y2, ...");
        return false;
    }
    for (int index = 0; index < array->size; index += 2) {
        double coordinates[2];
        for (int half = 0; half < 2; ++half) {
            FeriteVariable *element = ferite_uarray_get_index(script, array, index + half);
            if (element == nullptr || (element->type != F_VAR_LONG && element->type != F_VAR_DOUBLE)) {
                recordFailure("A polygon's coordinates must be numbers; element " +
                              std::to_string(index + half) + " is not");
                return false;
            }
            coordinates[half] = element->type == F_VAR_LONG ? element->data.lval : element->data.dval;
        }
        points.push_back(SDL_FPoint{(float)coordinates[0], (float)coordinates[1]});
    }
    return true;
}

FE_NATIVE_FUNCTION(graphicsRenderPolygon) {
    FeriteUnifiedArray *array = nullptr;
    double red = 0, green = 0, blue = 0, alpha = 0;
    ferite_get_parameters(params, 5, &array, &red, &green, &blue, &alpha);
    recordSuccess();
    std::vector<SDL_FPoint> points;
    if (polygonPoints(script, array, points) && points.size() >= 3)
        drawShape(red, green, blue, alpha,
                  [&](SDL_Renderer *) { return fillPolygon(points.data(), (int)points.size(), false); });
    FE_RETURN_VOID;
}

FE_NATIVE_FUNCTION(graphicsRenderPolygonOutline) {
    FeriteUnifiedArray *array = nullptr;
    double red = 0, green = 0, blue = 0, alpha = 0;
    ferite_get_parameters(params, 5, &array, &red, &green, &blue, &alpha);
    recordSuccess();
    std::vector<SDL_FPoint> points;
    if (polygonPoints(script, array, points) && !points.empty())
        drawShape(red, green, blue, alpha,
                  [&](SDL_Renderer *) { return drawLines(points.data(), (int)points.size(), true); });
    FE_RETURN_VOID;
}

FE_NATIVE_FUNCTION(graphicsRenderPoint) {
    double x = 0, y = 0, red = 0, green = 0, blue = 0, alpha = 0;
    ferite_get_parameters(params, 6, &x, &y, &red, &green, &blue, &alpha);
    recordSuccess();
    const SDL_FPoint point = {(float)toInt32(x), (float)toInt32(y)};
    drawShape(red, green, blue, alpha, [&](SDL_Renderer *) { return drawLines(&point, 1, false); });
    FE_RETURN_VOID;
}

// Forgotten as well, so that clearScreen does not bring it back after lifting it.
FE_NATIVE_FUNCTION(graphicsResetClipRectangle) {
    if (_OrvoEngine_GetRenderer() != nullptr &&
        SDL_RenderSetClipRect(_OrvoEngine_GetRenderer(), nullptr) == 0)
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
