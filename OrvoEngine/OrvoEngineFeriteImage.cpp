// Images: pictures decoded into system memory, read pixel by pixel in their own format.

// The pixel value at column x, row y, read straight from the surface memory without any
// conversion. A position outside the picture reads 0 rather than memory beyond it.
static Uint32 _OrvoImage_GetPixel(SDL_Surface *surface, Uint32 x, Uint32 y)
{
    if (x >= (Uint32)surface->w || y >= (Uint32)surface->h)
        return 0;
    const int bytes_per_pixel = surface->format->BytesPerPixel;
    const Uint8 *p = (const Uint8 *)surface->pixels + (size_t)y * surface->pitch + (size_t)x * bytes_per_pixel;
    switch (bytes_per_pixel) {
    case 1:
        return p[0];
    case 2: {
        Uint16 word;
        SDL_memcpy(&word, p, sizeof word);
        return word;
    }
    case 3:
        return p[0] | p[1] << 8 | p[2] << 16;
    case 4: {
        Uint32 word;
        SDL_memcpy(&word, p, sizeof word);
        return word;
    }
    default:
        return 0;
    }
}

FE_NATIVE_FUNCTION(_OrvoEngine_FeriteLoadImage)
{
    FeriteString *file = nullptr;
    ferite_get_parameters(params, 1, &file);
    SDL_Surface *surface = _OrvoEngine_LoadPicture(file->data);
    if (surface == nullptr) {
        _OrvoEngine_RecordSDLFailure();
        return _OrvoEngine_ReturnNullObject(script);
    }
    FeriteVariable *object = _OrvoEngine_WrapHandle(script, "Engine.Image", surface);
    if (object == nullptr) {
        SDL_FreeSurface(surface);
        return _OrvoEngine_ReturnNullObject(script);
    }
    _OrvoEngine_SetIntegerField(script, object->data.oval, "width", surface->w);
    _OrvoEngine_SetIntegerField(script, object->data.oval, "height", surface->h);
    return object;
}

// Every call makes a new texture of its own; the image keeps its surface.
FE_NATIVE_FUNCTION(_OrvoImage_FeriteToTexture)
{
    SDL_Surface *surface = (SDL_Surface *)FE_CONTAINER_TO_OBJECT->odata;
    if (surface == nullptr) {
        _OrvoEngine_RecordFailure("The image holds no picture");
        return _OrvoEngine_ReturnNullObject(script);
    }
    SDL_Texture *texture = SDL_CreateTextureFromSurface(_OrvoEngine_GetRenderer(), surface);
    if (texture == nullptr) {
        _OrvoEngine_RecordSDLFailure();
        return _OrvoEngine_ReturnNullObject(script);
    }
    return _OrvoEngine_ReturnTexture(script, texture, surface->w, surface->h);
}

// An image without a surface (made with new) has no format to map into: 0, as getPixel gives.
FE_NATIVE_FUNCTION(_OrvoImage_FeriteGetColor)
{
    double red = 0, green = 0, blue = 0;
    ferite_get_parameters(params, 3, &red, &green, &blue);
    SDL_Surface *surface = (SDL_Surface *)FE_CONTAINER_TO_OBJECT->odata;
    if (surface == nullptr)
        return _OrvoEngine_ReturnInteger(script, 0);
    Uint32 value = SDL_MapRGB(surface->format, _OrvoEngine_ToColor(red), _OrvoEngine_ToColor(green),
                              _OrvoEngine_ToColor(blue));
    return _OrvoEngine_ReturnInteger(script, (int32_t)value);
}

FE_NATIVE_FUNCTION(_OrvoImage_FeriteGetPixel)
{
    double x = 0, y = 0;
    ferite_get_parameters(params, 2, &x, &y);
    SDL_Surface *surface = (SDL_Surface *)FE_CONTAINER_TO_OBJECT->odata;
    if (surface == nullptr)
        return _OrvoEngine_ReturnInteger(script, 0);
    Uint32 value = _OrvoImage_GetPixel(surface, _OrvoEngine_ToUint32(x), _OrvoEngine_ToUint32(y));
    return _OrvoEngine_ReturnInteger(script, (int32_t)value);
}

FE_NATIVE_FUNCTION(_OrvoImage_FeriteDestructor)
{
    FeriteObject *self = FE_CONTAINER_TO_OBJECT;
    if (self->odata != nullptr) {
        SDL_FreeSurface((SDL_Surface *)self->odata);
        self->odata = nullptr;
    }
    return _OrvoEngine_ReturnVoid(script);
}
