// Textures: pictures held by the renderer, drawn scaled into any rectangle of the frame.

// Wraps a texture of the given pixel size in a new Engine.Texture object; the null object (and
// the texture destroyed) when that class cannot be found.
static FeriteVariable *_OrvoEngine_ReturnTexture(FeriteScript *script, SDL_Texture *texture, int width, int height)
{
    FeriteVariable *object = _OrvoEngine_WrapHandle(script, "Engine.Texture", texture);
    if (object == nullptr) {
        SDL_DestroyTexture(texture);
        return _OrvoEngine_ReturnNullObject(script);
    }
    _OrvoEngine_SetIntegerField(script, object->data.oval, "width", width);
    _OrvoEngine_SetIntegerField(script, object->data.oval, "height", height);
    return object;
}

// The decoded surface is freed as soon as the texture exists: a texture keeps no copy in memory.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteLoadTexture)
{
    FeriteString *file = nullptr;
    ferite_get_parameters(params, 1, &file);
    SDL_Surface *surface = IMG_Load(file->data);
    if (surface == nullptr) {
        _OrvoEngine_PrintSDLError();
        return _OrvoEngine_ReturnNullObject(script);
    }
    const int width = surface->w, height = surface->h;
    SDL_Texture *texture = SDL_CreateTextureFromSurface(_OrvoEngine_GetRenderer(), surface);
    SDL_FreeSurface(surface);
    if (texture == nullptr) {
        _OrvoEngine_PrintSDLError();
        return _OrvoEngine_ReturnNullObject(script);
    }
    return _OrvoEngine_ReturnTexture(script, texture, width, height);
}

// Anything but a Texture object draws nothing; the object's width and height are not consulted.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteRenderTexture)
{
    FeriteObject *texture_object = nullptr;
    double x = 0, y = 0, width = 0, height = 0;
    ferite_get_parameters(params, 5, &texture_object, &x, &y, &width, &height);
    if (ferite_object_is_subclass(texture_object, "Texture")) {
        SDL_Rect destination = _OrvoEngine_ToRect(x, y, width, height);
        SDL_RenderCopy(_OrvoEngine_GetRenderer(), (SDL_Texture *)texture_object->odata, nullptr, &destination);
    }
    return _OrvoEngine_ReturnVoid(script);
}

FE_NATIVE_FUNCTION(_OrvoTexture_FeriteDestructor)
{
    FeriteObject *self = FE_CONTAINER_TO_OBJECT;
    if (self->odata != nullptr) {
        SDL_DestroyTexture((SDL_Texture *)self->odata);
        self->odata = nullptr;
    }
    return _OrvoEngine_ReturnVoid(script);
}
