// Fonts and text: TrueType fonts at a fixed point size, and lines of text drawn into the frame.
#include "OrvoEngineInternal.h"

namespace orvo {

FeriteVariable *wrapFont(FeriteScript *script, TTF_Font *font) {
    if (font == nullptr) {
        recordSDLFailure();
        FE_RETURN_NULL_OBJECT;
    }
    FeriteVariable *object = wrapHandle(script, "Engine.Font", font);
    if (object == nullptr) {
        TTF_CloseFont(font);
        FE_RETURN_NULL_OBJECT;
    }
    return object;
}

FE_NATIVE_FUNCTION(_OrvoEngine_FeriteLoadFont) {
    FeriteString *file = nullptr;
    double size = 0;
    ferite_get_parameters(params, 2, &file, &size);
    recordSuccess();
    return wrapFont(script, TTF_OpenFont(file->data, toInt32(size)));
}

// True when the text is well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool isUTF8(const char *text) {
    const unsigned char *byte = (const unsigned char *)text;
    while (*byte != 0) {
        int following = 0;
        uint32_t code = *byte;
        if (code >= 0xF0 && code <= 0xF4) {
            following = 3;
            code &= 0x07;
        } else if (code >= 0xE0 && code < 0xF0) {
            following = 2;
            code &= 0x0F;
        } else if (code >= 0xC2 && code < 0xE0) {
            following = 1;
            code &= 0x1F;
        } else if (code >= 0x80) {
            return false;
        }
        ++byte;
        for (int index = 0; index < following; ++index, ++byte) {
            if ((*byte & 0xC0) != 0x80) return false;
            code = (code << 6) | (*byte & 0x3F);
        }
        if ((following == 2 && code < 0x800) || (following == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
    }
    return true;
}

// Renders, uploads, draws at natural size and frees again: nothing but the font outlives a call.
// Text that is UTF-8 is drawn as such; any other bytes are taken as Latin-1, one character each,
// so scripts that build Latin-1 strings keep working.
void drawText(TTF_Font *font, const char *text, SDL_Color color, int x, int y) {
    if (text[0] == '\0') return;
    TimedSection drawing;
    SDL_Surface *surface =
        isUTF8(text) ? TTF_RenderUTF8_Solid(font, text, color) : TTF_RenderText_Solid(font, text, color);
    if (surface == nullptr) {
        printSDLError();
        return;
    }
    SDL_Texture *texture = SDL_CreateTextureFromSurface(_OrvoEngine_GetRenderer(), surface);
    if (texture == nullptr) {
        printSDLError();
    } else {
        if (drawTexture(texture, nullptr, SDL_Rect{x, y, surface->w, surface->h}) < 0) printSDLError();
        SDL_DestroyTexture(texture);
    }
    SDL_FreeSurface(surface);
}

// Anything but a Font object that holds a font draws nothing, and so does empty text. The colour is given full alpha:
// the text is meant to be opaque whatever the font library makes of a zero alpha.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteRenderText) {
    FeriteObject *fontObject = nullptr;
    FeriteString *text = nullptr;
    double red = 0, green = 0, blue = 0, x = 0, y = 0;
    ferite_get_parameters(params, 7, &fontObject, &text, &red, &green, &blue, &x, &y);
    recordSuccess();
    if (ferite_object_is_subclass(fontObject, "Font") && fontObject->odata != nullptr) {
        SDL_Color color = {toColor(red), toColor(green), toColor(blue), SDL_ALPHA_OPAQUE};
        drawText((TTF_Font *)fontObject->odata, text->data, color, toInt32(x), toInt32(y));
    }
    FE_RETURN_VOID;
}

TTF_Font *fontOf(FeriteObject *object) {
    if (!ferite_object_is_subclass(object, "Font")) return nullptr;
    return (TTF_Font *)object->odata;
}

FE_NATIVE_FUNCTION(fontDestructor) {
    FeriteObject *self = FE_CONTAINER_TO_OBJECT;
    if (self->odata != nullptr) {
        TTF_CloseFont((TTF_Font *)self->odata);
        self->odata = nullptr;
    }
    FE_RETURN_VOID;
}

}  // namespace orvo
