// Images: pictures decoded into system memory, read pixel by pixel in their own format.
#include <SDL_image.h>

#include "OrvoEngineInternal.h"

namespace orvo {

// The pixel value at column x, row y, read straight from the surface memory without any
// conversion. A position outside the picture reads 0 rather than memory beyond it.
Uint32 surfacePixel(SDL_Surface *surface, Uint32 x, Uint32 y) {
    if (x >= (Uint32)surface->w || y >= (Uint32)surface->h) return 0;
    const int bytes_per_pixel = surface->format->BytesPerPixel;
    const Uint8 *p =
        (const Uint8 *)surface->pixels + (size_t)y * surface->pitch + (size_t)x * bytes_per_pixel;
    switch (bytes_per_pixel) {
    case 1: return p[0];
    case 2: {
        Uint16 word;
        SDL_memcpy(&word, p, sizeof word);
        return word;
    }
    case 3: return p[0] | p[1] << 8 | p[2] << 16;
    case 4: {
        Uint32 word;
        SDL_memcpy(&word, p, sizeof word);
        return word;
    }
    default: return 0;
    }
}

FE_NATIVE_FUNCTION(_OrvoEngine_FeriteLoadImage) {
    FeriteString *file = nullptr;
    ferite_get_parameters(params, 1, &file);
    recordSuccess();
    SDL_Surface *surface = loadPicture(file->data);
    if (surface == nullptr) {
        recordSDLFailure();
        FE_RETURN_NULL_OBJECT;
    }
    FeriteVariable *object = wrapHandle(script, "Engine.Image", surface);
    if (object == nullptr) {
        SDL_FreeSurface(surface);
        FE_RETURN_NULL_OBJECT;
    }
    setIntegerField(script, object->data.oval, "width", surface->w);
    setIntegerField(script, object->data.oval, "height", surface->h);
    return object;
}

// Every call makes a new texture of its own; the image keeps its surface.
FE_NATIVE_FUNCTION(imageToTexture) {
    recordSuccess();
    SDL_Surface *surface = (SDL_Surface *)FE_CONTAINER_TO_OBJECT->odata;
    if (surface == nullptr) {
        recordFailure("The image holds no picture");
        FE_RETURN_NULL_OBJECT;
    }
    SDL_Texture *texture = SDL_CreateTextureFromSurface(_OrvoEngine_GetRenderer(), surface);
    if (texture == nullptr) {
        recordSDLFailure();
        FE_RETURN_NULL_OBJECT;
    }
    return wrapTexture(script, texture, surface->w, surface->h);
}

// An image without a surface (made with new) has no format to map into: 0, as getPixel gives.
FE_NATIVE_FUNCTION(imageGetColor) {
    double red = 0, green = 0, blue = 0;
    ferite_get_parameters(params, 3, &red, &green, &blue);
    SDL_Surface *surface = (SDL_Surface *)FE_CONTAINER_TO_OBJECT->odata;
    if (surface == nullptr) FE_RETURN_LONG(0);
    Uint32 value = SDL_MapRGB(surface->format, toColor(red), toColor(green), toColor(blue));
    FE_RETURN_LONG((int32_t)value);
}

FE_NATIVE_FUNCTION(imageGetPixel) {
    double x = 0, y = 0;
    ferite_get_parameters(params, 2, &x, &y);
    SDL_Surface *surface = (SDL_Surface *)FE_CONTAINER_TO_OBJECT->odata;
    if (surface == nullptr) FE_RETURN_LONG(0);
    Uint32 value = surfacePixel(surface, toUint32(x), toUint32(y));
    FE_RETURN_LONG((int32_t)value);
}

FE_NATIVE_FUNCTION(imageDestructor) {
    FeriteObject *self = FE_CONTAINER_TO_OBJECT;
    if (self->odata != nullptr) {
        SDL_FreeSurface((SDL_Surface *)self->odata);
        self->odata = nullptr;
    }
    FE_RETURN_VOID;
}

}  // namespace orvo
