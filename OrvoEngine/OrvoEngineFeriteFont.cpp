// Fonts and text: TrueType fonts at a fixed point size, and lines of text drawn into the frame.

FE_NATIVE_FUNCTION(_OrvoEngine_FeriteLoadFont)
{
    FeriteString *file = nullptr;
    double size = 0;
    ferite_get_parameters(params, 2, &file, &size);
    TTF_Font *font = TTF_OpenFont(file->data, _OrvoEngine_ToInt32(size));
    if (font == nullptr)
        return _OrvoEngine_ReturnNullObject(script);
    FeriteVariable *object = _OrvoEngine_WrapHandle(script, "Engine.Font", font);
    if (object == nullptr) {
        TTF_CloseFont(font);
        return _OrvoEngine_ReturnNullObject(script);
    }
    return object;
}

// ---- Rendered lines kept on the renderer -------------------------------------------------------
// A line drawn in every frame would otherwise be rendered and uploaded in every frame. Its texture
// is kept by font, colour and every byte of the text; the least recently drawn lines go first once
// the textures' pixels or their number pass a bound, a font's lines go with the font, and the rest
// at shut-down while the renderer still exists. Failed renders are not kept, so they report again.

static const size_t _OrvoEngine_TextCacheMaxBytes = 16u << 20;
static const size_t _OrvoEngine_TextCacheMaxLines = 512;

struct _OrvoEngine_TextKey
{
    TTF_Font *font;
    Uint32 color;
    std::string text;

    bool operator==(const _OrvoEngine_TextKey &other) const
    {
        return font == other.font && color == other.color && text == other.text;
    }
};

struct _OrvoEngine_TextKeyHash
{
    size_t operator()(const _OrvoEngine_TextKey &key) const
    {
        size_t hash = std::hash<std::string>()(key.text);
        hash ^= std::hash<const void *>()(key.font) + 0x9e3779b97f4a7c15u + (hash << 6) + (hash >> 2);
        return hash ^ (key.color * 0x9e3779b1u);
    }
};

struct _OrvoEngine_CachedText
{
    _OrvoEngine_TextKey key;
    SDL_Texture *texture;
    int width, height;
};

using _OrvoEngine_TextList = std::list<_OrvoEngine_CachedText>;

static _OrvoEngine_TextList _OrvoEngine_TextCache; // most recently drawn first
static std::unordered_map<_OrvoEngine_TextKey, _OrvoEngine_TextList::iterator, _OrvoEngine_TextKeyHash>
    _OrvoEngine_TextIndex;
static size_t _OrvoEngine_TextCacheBytes = 0;

static size_t _OrvoEngine_TextureBytes(int width, int height)
{
    return (size_t)width * (size_t)height * 4;
}

// The line's cached texture, now the most recently drawn; null when it is not cached.
static const _OrvoEngine_CachedText *_OrvoEngine_FindCachedText(const _OrvoEngine_TextKey &key)
{
    auto found = _OrvoEngine_TextIndex.find(key);
    if (found == _OrvoEngine_TextIndex.end())
        return nullptr;
    _OrvoEngine_TextCache.splice(_OrvoEngine_TextCache.begin(), _OrvoEngine_TextCache, found->second);
    return &*found->second;
}

static void _OrvoEngine_DropCachedText(_OrvoEngine_TextList::iterator line)
{
    SDL_DestroyTexture(line->texture);
    _OrvoEngine_TextCacheBytes -= _OrvoEngine_TextureBytes(line->width, line->height);
    _OrvoEngine_TextIndex.erase(line->key);
    _OrvoEngine_TextCache.erase(line);
}

// Takes the texture over unless it alone passes the byte bound; false leaves it with the caller.
static bool _OrvoEngine_CacheText(const _OrvoEngine_TextKey &key, SDL_Texture *texture, int width, int height)
{
    const size_t bytes = _OrvoEngine_TextureBytes(width, height);
    if (bytes > _OrvoEngine_TextCacheMaxBytes)
        return false;
    _OrvoEngine_TextCache.push_front(_OrvoEngine_CachedText{ key, texture, width, height });
    _OrvoEngine_TextIndex.emplace(key, _OrvoEngine_TextCache.begin());
    _OrvoEngine_TextCacheBytes += bytes;
    while (_OrvoEngine_TextCacheBytes > _OrvoEngine_TextCacheMaxBytes
           || _OrvoEngine_TextCache.size() > _OrvoEngine_TextCacheMaxLines)
        _OrvoEngine_DropCachedText(std::prev(_OrvoEngine_TextCache.end()));
    return true;
}

static void _OrvoEngine_ReleaseFontText(TTF_Font *font)
{
    for (auto line = _OrvoEngine_TextCache.begin(); line != _OrvoEngine_TextCache.end();) {
        auto next = std::next(line);
        if (line->key.font == font)
            _OrvoEngine_DropCachedText(line);
        line = next;
    }
}

static void _OrvoEngine_ReleaseTextCache()
{
    while (!_OrvoEngine_TextCache.empty())
        _OrvoEngine_DropCachedText(_OrvoEngine_TextCache.begin());
}

// ---- Drawing a line ---------------------------------------------------------------------------

// Renders the line and uploads it; null, after the error line, when either step fails.
static SDL_Texture *_OrvoEngine_RenderTextTexture(TTF_Font *font, const char *text, SDL_Color color, int *width,
                                                  int *height)
{
    SDL_Surface *surface = TTF_RenderText_Solid(font, text, color);
    if (surface == nullptr) {
        _OrvoEngine_PrintSDLError();
        return nullptr;
    }
    SDL_Texture *texture = SDL_CreateTextureFromSurface(_OrvoEngine_GetRenderer(), surface);
    if (texture == nullptr)
        _OrvoEngine_PrintSDLError();
    *width = surface->w;
    *height = surface->h;
    SDL_FreeSurface(surface);
    return texture;
}

static void _OrvoEngine_CopyText(SDL_Texture *texture, int x, int y, int width, int height)
{
    SDL_Rect destination = { x, y, width, height };
    if (SDL_RenderCopy(_OrvoEngine_GetRenderer(), texture, nullptr, &destination) < 0)
        _OrvoEngine_PrintSDLError();
}

// Draws at natural size, from the cache when the line was drawn before in this font and colour.
static void _OrvoEngine_DrawText(TTF_Font *font, const FeriteString *text, SDL_Color color, int x, int y)
{
    static _OrvoEngine_TextKey key; // reused so that a cache hit allocates nothing
    key.font = font;
    key.color = (Uint32)color.r | (Uint32)color.g << 8 | (Uint32)color.b << 16;
    key.text.assign(text->data, text->length);
    if (const _OrvoEngine_CachedText *line = _OrvoEngine_FindCachedText(key)) {
        _OrvoEngine_CopyText(line->texture, x, y, line->width, line->height);
        return;
    }
    int width = 0, height = 0;
    SDL_Texture *texture = _OrvoEngine_RenderTextTexture(font, text->data, color, &width, &height);
    if (texture == nullptr)
        return;
    _OrvoEngine_CopyText(texture, x, y, width, height);
    if (!_OrvoEngine_CacheText(key, texture, width, height))
        SDL_DestroyTexture(texture);
}

// Anything but a Font object that holds a font draws nothing. The colour is given full alpha:
// the text is meant to be opaque whatever the font library makes of a zero alpha.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteRenderText)
{
    FeriteObject *font_object = nullptr;
    FeriteString *text = nullptr;
    double red = 0, green = 0, blue = 0, x = 0, y = 0;
    ferite_get_parameters(params, 7, &font_object, &text, &red, &green, &blue, &x, &y);
    if (ferite_object_is_subclass(font_object, "Font") && font_object->odata != nullptr) {
        SDL_Color color = { _OrvoEngine_ToColor(red), _OrvoEngine_ToColor(green), _OrvoEngine_ToColor(blue),
                            SDL_ALPHA_OPAQUE };
        _OrvoEngine_DrawText((TTF_Font *)font_object->odata, text, color, _OrvoEngine_ToInt32(x),
                             _OrvoEngine_ToInt32(y));
    }
    return _OrvoEngine_ReturnVoid(script);
}

FE_NATIVE_FUNCTION(_OrvoFont_FeriteDestructor)
{
    FeriteObject *self = FE_CONTAINER_TO_OBJECT;
    if (self->odata != nullptr) {
        _OrvoEngine_ReleaseFontText((TTF_Font *)self->odata);
        TTF_CloseFont((TTF_Font *)self->odata);
        self->odata = nullptr;
    }
    return _OrvoEngine_ReturnVoid(script);
}
