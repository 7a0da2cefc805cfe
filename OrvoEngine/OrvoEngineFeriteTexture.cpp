// Textures: pictures held by the renderer, drawn scaled into any rectangle of the frame.
#include <SDL_image.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "OrvoEngineInternal.h"

namespace orvo {

// ---- Pictures as loadImage and loadTexture decode them ----------------------------------------

// A quoted string of an XPM picture, and where its closing quote stands in the text.
struct XpmString {
    std::string text;
    size_t close;
};

// The quoted strings of an XPM picture, in file order, found as the picture library finds them:
// every double quote opens a string, comments included.
static std::vector<XpmString> xpmStrings(std::string_view text) {
    std::vector<XpmString> strings;
    for (size_t at = text.find('"'); at != std::string_view::npos; at = text.find('"', at + 1)) {
        size_t end = std::min(text.find('"', at + 1), text.size());
        strings.push_back({std::string(text.substr(at + 1, end - at - 1)), end});
        at = end;
    }
    return strings;
}

// True when a colour line defines its code the way the picture library reads it: the code, a
// blank, then pairs of a key and a non-empty value. The library starts reading one character
// past the code whatever the line holds, so a line no longer than its code sends it into
// memory the line does not own.
static bool xpmColourIsWellFormed(const std::string &line, size_t codeLength) {
    if (line.size() <= codeLength || (line[codeLength] != ' ' && line[codeLength] != '\t')) return false;
    size_t words = 0;
    std::istringstream rest(line.substr(codeLength));
    for (std::string word; rest >> word;) ++words;
    return words > 0 && words % 2 == 0;
}

// True when every colour line is well formed, and every pixel row of the XPM text is exactly as
// long as declared, uses declared colours only and is read by the library as it stands.
bool xpmIsWellFormed(std::string_view text) {
    // XPM is text: the library's reader stops at a NUL byte and then misses the rows it counted on
    if (text.find('\0') != std::string_view::npos) return false;
    std::vector<XpmString> strings = xpmStrings(text);
    long width = 0, height = 0, colours = 0, codeLength = 0;
    if (strings.empty() ||
        sscanf(strings[0].text.c_str(), "%ld %ld %ld %ld", &width, &height, &colours, &codeLength) != 4)
        return false;
    if (width <= 0 || height <= 0 || colours <= 0 || codeLength <= 0 ||
        (size_t)colours + (size_t)height >= strings.size())
        return false;
    std::set<std::string> codes;
    for (long colour = 1; colour <= colours; ++colour) {
        if (!xpmColourIsWellFormed(strings[colour].text, (size_t)codeLength)) return false;
        codes.insert(strings[colour].text.substr(0, codeLength));
    }
    for (long row = 1 + colours; row <= colours + height; ++row) {
        const std::string &pixels = strings[row].text;
        if (pixels.size() / (size_t)codeLength != (size_t)width || pixels.size() % (size_t)codeLength != 0)
            return false;
        for (long x = 0; x < width; ++x)
            if (codes.count(pixels.substr(x * codeLength, codeLength)) == 0) return false;
        // The library reads a row as its pixels, the closing quote and two more characters (the
        // usual `,` and line end) in one go: a quote among those two would be the next row's
        // opening quote, taken away, and every row after it misread.
        std::string_view after = text.substr(std::min(strings[row].close + 1, text.size()), 2);
        if (after.size() < 2 || after.find('"') != std::string_view::npos) return false;
    }
    return true;
}

// The first bytes of a file (fewer when it is shorter); empty when it cannot be read.
static std::string fileHeader(const char *path, size_t length) {
    std::string header(length, '\0');
    SDL_RWops *file = SDL_RWFromFile(path, "rb");
    size_t read = file != nullptr ? SDL_RWread(file, &header[0], 1, length) : 0;
    if (file != nullptr) SDL_RWclose(file);
    header.resize(read);
    return header;
}

// GIMP's XCF pictures are refused: the picture library's reader trusts every size in the file,
// so a few bytes can make it clear gigabytes or, when that memory is refused, write through a
// null pointer. A game ships its pictures in an export format anyway.
bool isXcf(std::string_view header) { return header.substr(0, 9) == "gimp xcf "; }

// The picture library's XPM reader crashes on a pixel code it has no colour for and on a pixel
// row longer or shorter than the declared width; such pictures are refused beforehand.
static bool isMalformedXpm(const char *path) {
    size_t length = 0;
    char *text = (char *)SDL_LoadFile(path, &length);
    bool malformed = text != nullptr && !xpmIsWellFormed(std::string_view(text, length));
    SDL_free(text);
    return malformed;
}

SDL_Surface *loadPicture(const char *path) {
    const std::string header = fileHeader(path, 9);
    if (isXcf(header)) {
        SDL_SetError("XCF pictures are not supported");
        return nullptr;
    }
    if (header.compare(0, 9, "/* XPM */") == 0 && isMalformedXpm(path)) {
        SDL_SetError("Malformed XPM picture");
        return nullptr;
    }
    return IMG_Load(path);
}

// Wraps a texture of the given pixel size in a new Engine.Texture object; the null object (and
// the texture destroyed) when that class cannot be found.
FeriteVariable *wrapTexture(FeriteScript *script, SDL_Texture *texture, int width, int height) {
    FeriteVariable *object = wrapHandle(script, "Engine.Texture", texture);
    if (object == nullptr) {
        SDL_DestroyTexture(texture);
        FE_RETURN_NULL_OBJECT;
    }
    setIntegerField(script, object->data.oval, "width", width);
    setIntegerField(script, object->data.oval, "height", height);
    return object;
}

// The decoded surface is freed as soon as the texture exists: a texture keeps no copy in memory.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteLoadTexture) {
    FeriteString *file = nullptr;
    ferite_get_parameters(params, 1, &file);
    recordSuccess();
    SDL_Surface *surface = loadPicture(file->data);
    if (surface == nullptr) {
        printSDLError();
        FE_RETURN_NULL_OBJECT;
    }
    const int width = surface->w, height = surface->h;
    SDL_Texture *texture = SDL_CreateTextureFromSurface(_OrvoEngine_GetRenderer(), surface);
    SDL_FreeSurface(surface);
    if (texture == nullptr) {
        printSDLError();
        FE_RETURN_NULL_OBJECT;
    }
    return wrapTexture(script, texture, width, height);
}

// Anything but a Texture object draws nothing; the object's width and height are not consulted.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteRenderTexture) {
    FeriteObject *textureObject = nullptr;
    double x = 0, y = 0, width = 0, height = 0;
    ferite_get_parameters(params, 5, &textureObject, &x, &y, &width, &height);
    if (ferite_object_is_subclass(textureObject, "Texture")) {
        drawTexture((SDL_Texture *)textureObject->odata, nullptr, toRect(x, y, width, height));
    }
    FE_RETURN_VOID;
}

FE_NATIVE_FUNCTION(textureDestructor) {
    FeriteObject *self = FE_CONTAINER_TO_OBJECT;
    if (self->odata != nullptr) {
        forgetCanvas((SDL_Texture *)self->odata);
        SDL_DestroyTexture((SDL_Texture *)self->odata);
        self->odata = nullptr;
    }
    FE_RETURN_VOID;
}

}  // namespace orvo
