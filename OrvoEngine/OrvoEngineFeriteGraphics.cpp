// The "graphics" module (namespace Graphics): parts of textures, rotated and flipped drawing,
// texture alpha and tint, translucent and outlined shapes, lines and points, the screen's size
// and text measuring. Included into OrvoEngine.cpp.

// The screen's size in the coordinates scripts draw in: the game's size that createWindow gave
// the renderer as its logical size, or the output size when the game draws in the desktop's own
// pixels; 0 by 0 without a window.
static SDL_Point _OrvoEngine_ScreenSize()
{
    SDL_Point size = { 0, 0 };
    SDL_Renderer *renderer = _OrvoEngine_GetRenderer();
    if (renderer == nullptr)
        return size;
    SDL_RenderGetLogicalSize(renderer, &size.x, &size.y);
    if (size.x == 0 || size.y == 0)
        SDL_GetRendererOutputSize(renderer, &size.x, &size.y);
    return size;
}

// The texture a Texture object holds, or null for anything else.
static SDL_Texture *_OrvoEngine_TextureOf(FeriteObject *object)
{
    if (!ferite_object_is_subclass(object, "Texture"))
        return nullptr;
    return (SDL_Texture *)object->odata;
}

static TTF_Font *_OrvoEngine_FontOf(FeriteObject *object)
{
    if (!ferite_object_is_subclass(object, "Font"))
        return nullptr;
    return (TTF_Font *)object->odata;
}

static void _OrvoEngine_CopyTexture(SDL_Texture *texture, const SDL_Rect &source, const SDL_Rect &destination,
                                    double angle, const SDL_Point *pivot, double flip)
{
    const SDL_RendererFlip flips = (SDL_RendererFlip)(_OrvoEngine_ToInt32(flip) & (SDL_FLIP_HORIZONTAL | SDL_FLIP_VERTICAL));
    if (SDL_RenderCopyEx(_OrvoEngine_GetRenderer(), texture, &source, &destination, angle, pivot, flips) < 0)
        _OrvoEngine_RecordSDLFailure();
}

FE_NATIVE_FUNCTION(_OrvoGraphics_FeriteRenderTextureRegion)
{
    FeriteObject *object = nullptr;
    double sx = 0, sy = 0, sw = 0, sh = 0, x = 0, y = 0, w = 0, h = 0;
    ferite_get_parameters(params, 9, &object, &sx, &sy, &sw, &sh, &x, &y, &w, &h);
    if (SDL_Texture *texture = _OrvoEngine_TextureOf(object)) {
        SDL_Rect source = _OrvoEngine_ToRect(sx, sy, sw, sh), destination = _OrvoEngine_ToRect(x, y, w, h);
        if (SDL_RenderCopy(_OrvoEngine_GetRenderer(), texture, &source, &destination) < 0)
            _OrvoEngine_RecordSDLFailure();
    }
    return _OrvoEngine_ReturnVoid(script);
}

// Turned clockwise by `angle` degrees about the destination's centre.
FE_NATIVE_FUNCTION(_OrvoGraphics_FeriteRenderTextureRotated)
{
    FeriteObject *object = nullptr;
    double sx = 0, sy = 0, sw = 0, sh = 0, x = 0, y = 0, w = 0, h = 0, angle = 0, flip = 0;
    ferite_get_parameters(params, 11, &object, &sx, &sy, &sw, &sh, &x, &y, &w, &h, &angle, &flip);
    if (SDL_Texture *texture = _OrvoEngine_TextureOf(object))
        _OrvoEngine_CopyTexture(texture, _OrvoEngine_ToRect(sx, sy, sw, sh), _OrvoEngine_ToRect(x, y, w, h), angle,
                                nullptr, flip);
    return _OrvoEngine_ReturnVoid(script);
}

// The same about a point given relative to the destination's top-left corner.
FE_NATIVE_FUNCTION(_OrvoGraphics_FeriteRenderTextureRotatedAbout)
{
    FeriteObject *object = nullptr;
    double sx = 0, sy = 0, sw = 0, sh = 0, x = 0, y = 0, w = 0, h = 0, angle = 0, px = 0, py = 0, flip = 0;
    ferite_get_parameters(params, 13, &object, &sx, &sy, &sw, &sh, &x, &y, &w, &h, &angle, &px, &py, &flip);
    if (SDL_Texture *texture = _OrvoEngine_TextureOf(object)) {
        SDL_Point pivot = { _OrvoEngine_ToInt32(px), _OrvoEngine_ToInt32(py) };
        _OrvoEngine_CopyTexture(texture, _OrvoEngine_ToRect(sx, sy, sw, sh), _OrvoEngine_ToRect(x, y, w, h), angle,
                                &pivot, flip);
    }
    return _OrvoEngine_ReturnVoid(script);
}

// Blending is switched on with the alpha: pictures without an alpha channel are copied unblended.
FE_NATIVE_FUNCTION(_OrvoGraphics_FeriteSetTextureAlpha)
{
    FeriteObject *object = nullptr;
    double alpha = 0;
    ferite_get_parameters(params, 2, &object, &alpha);
    SDL_Texture *texture = _OrvoEngine_TextureOf(object);
    if (texture == nullptr) {
        _OrvoEngine_RecordFailure("setTextureAlpha needs a texture");
        return _OrvoEngine_ReturnBoolean(script, false);
    }
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    SDL_SetTextureAlphaMod(texture, _OrvoEngine_ToColor(alpha));
    return _OrvoEngine_ReturnBoolean(script, true);
}

FE_NATIVE_FUNCTION(_OrvoGraphics_FeriteSetTextureColor)
{
    FeriteObject *object = nullptr;
    double red = 0, green = 0, blue = 0;
    ferite_get_parameters(params, 4, &object, &red, &green, &blue);
    SDL_Texture *texture = _OrvoEngine_TextureOf(object);
    if (texture == nullptr) {
        _OrvoEngine_RecordFailure("setTextureColor needs a texture");
        return _OrvoEngine_ReturnBoolean(script, false);
    }
    SDL_SetTextureColorMod(texture, _OrvoEngine_ToColor(red), _OrvoEngine_ToColor(green), _OrvoEngine_ToColor(blue));
    return _OrvoEngine_ReturnBoolean(script, true);
}

// Shapes are drawn blended in their own colour, and the renderer's draw colour and blend mode
// are put back afterwards: Engine.clearScreen keeps clearing with Engine.renderRectangle's colour.
template <typename Draw>
static void _OrvoEngine_DrawShape(double red, double green, double blue, double alpha, Draw draw)
{
    SDL_Renderer *renderer = _OrvoEngine_GetRenderer();
    if (renderer == nullptr)
        return;
    Uint8 old_red, old_green, old_blue, old_alpha;
    SDL_BlendMode old_mode;
    SDL_GetRenderDrawColor(renderer, &old_red, &old_green, &old_blue, &old_alpha);
    SDL_GetRenderDrawBlendMode(renderer, &old_mode);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer, _OrvoEngine_ToColor(red), _OrvoEngine_ToColor(green), _OrvoEngine_ToColor(blue),
                           _OrvoEngine_ToColor(alpha));
    if (draw(renderer) < 0)
        _OrvoEngine_RecordSDLFailure();
    SDL_SetRenderDrawBlendMode(renderer, old_mode);
    SDL_SetRenderDrawColor(renderer, old_red, old_green, old_blue, old_alpha);
}

FE_NATIVE_FUNCTION(_OrvoGraphics_FeriteRenderRectangle)
{
    double x = 0, y = 0, w = 0, h = 0, red = 0, green = 0, blue = 0, alpha = 0;
    ferite_get_parameters(params, 8, &x, &y, &w, &h, &red, &green, &blue, &alpha);
    const SDL_Rect rectangle = _OrvoEngine_ToRect(x, y, w, h);
    _OrvoEngine_DrawShape(red, green, blue, alpha,
                          [&](SDL_Renderer *renderer) { return SDL_RenderFillRect(renderer, &rectangle); });
    return _OrvoEngine_ReturnVoid(script);
}

FE_NATIVE_FUNCTION(_OrvoGraphics_FeriteRenderRectangleOutline)
{
    double x = 0, y = 0, w = 0, h = 0, red = 0, green = 0, blue = 0, alpha = 0;
    ferite_get_parameters(params, 8, &x, &y, &w, &h, &red, &green, &blue, &alpha);
    const SDL_Rect rectangle = _OrvoEngine_ToRect(x, y, w, h);
    _OrvoEngine_DrawShape(red, green, blue, alpha,
                          [&](SDL_Renderer *renderer) { return SDL_RenderDrawRect(renderer, &rectangle); });
    return _OrvoEngine_ReturnVoid(script);
}

FE_NATIVE_FUNCTION(_OrvoGraphics_FeriteRenderLine)
{
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0, red = 0, green = 0, blue = 0, alpha = 0;
    ferite_get_parameters(params, 8, &x1, &y1, &x2, &y2, &red, &green, &blue, &alpha);
    _OrvoEngine_DrawShape(red, green, blue, alpha, [&](SDL_Renderer *renderer) {
        return SDL_RenderDrawLine(renderer, _OrvoEngine_ToInt32(x1), _OrvoEngine_ToInt32(y1), _OrvoEngine_ToInt32(x2),
                                  _OrvoEngine_ToInt32(y2));
    });
    return _OrvoEngine_ReturnVoid(script);
}

FE_NATIVE_FUNCTION(_OrvoGraphics_FeriteRenderPoint)
{
    double x = 0, y = 0, red = 0, green = 0, blue = 0, alpha = 0;
    ferite_get_parameters(params, 6, &x, &y, &red, &green, &blue, &alpha);
    _OrvoEngine_DrawShape(red, green, blue, alpha, [&](SDL_Renderer *renderer) {
        return SDL_RenderDrawPoint(renderer, _OrvoEngine_ToInt32(x), _OrvoEngine_ToInt32(y));
    });
    return _OrvoEngine_ReturnVoid(script);
}

// Forgotten as well, so that clearScreen does not bring it back after lifting it.
FE_NATIVE_FUNCTION(_OrvoGraphics_FeriteResetClipRectangle)
{
    if (_OrvoEngine_GetRenderer() != nullptr && SDL_RenderSetClipRect(_OrvoEngine_GetRenderer(), nullptr) == 0)
        _OrvoEngine_ClipSet = false;
    return _OrvoEngine_ReturnVoid(script);
}

FE_NATIVE_FUNCTION(_OrvoGraphics_FeriteScreenWidth)
{
    return _OrvoEngine_ReturnInteger(script, _OrvoEngine_ScreenSize().x);
}

FE_NATIVE_FUNCTION(_OrvoGraphics_FeriteScreenHeight)
{
    return _OrvoEngine_ReturnInteger(script, _OrvoEngine_ScreenSize().y);
}

// The text's size as the font library lays it out in UTF-8; false when it cannot.
static bool _OrvoEngine_MeasureText(FeriteObject *object, const FeriteString *text, int *width, int *height)
{
    TTF_Font *font = _OrvoEngine_FontOf(object);
    if (font == nullptr) {
        _OrvoEngine_RecordFailure("Text can only be measured in a font");
        return false;
    }
    if (TTF_SizeUTF8(font, text->data, width, height) < 0) {
        _OrvoEngine_RecordSDLFailure();
        return false;
    }
    return true;
}

FE_NATIVE_FUNCTION(_OrvoGraphics_FeriteTextWidth)
{
    FeriteObject *font = nullptr;
    FeriteString *text = nullptr;
    ferite_get_parameters(params, 2, &font, &text);
    int width = 0, height = 0;
    return _OrvoEngine_ReturnInteger(script, _OrvoEngine_MeasureText(font, text, &width, &height) ? width : -1);
}

FE_NATIVE_FUNCTION(_OrvoGraphics_FeriteTextHeight)
{
    FeriteObject *font = nullptr;
    FeriteString *text = nullptr;
    ferite_get_parameters(params, 2, &font, &text);
    int width = 0, height = 0;
    return _OrvoEngine_ReturnInteger(script, _OrvoEngine_MeasureText(font, text, &width, &height) ? height : -1);
}

FE_NATIVE_FUNCTION(_OrvoGraphics_FeriteLineHeight)
{
    FeriteObject *object = nullptr;
    ferite_get_parameters(params, 1, &object);
    TTF_Font *font = _OrvoEngine_FontOf(object);
    if (font == nullptr) {
        _OrvoEngine_RecordFailure("lineHeight needs a font");
        return _OrvoEngine_ReturnInteger(script, -1);
    }
    return _OrvoEngine_ReturnInteger(script, TTF_FontLineSkip(font));
}

// Shared by every module's namespace: "" until an engine call has failed.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteLastError)
{
    return _OrvoEngine_Disposable(ferite_create_string_variable_from_ptr(
        script, "external_function_return_string_", _OrvoEngine_LastFailure.c_str(), _OrvoEngine_LastFailure.size(),
        FE_CHARSET_DEFAULT, 1));
}
