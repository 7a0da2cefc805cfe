// The "graphics" module's canvases: textures that drawing can go to instead of the screen, and
// that are then drawn as any other texture.
#include "OrvoEngineInternal.h"

namespace orvo {

SDL_Texture *currentCanvas = nullptr;

// SDL keeps the screen's clip rectangle while a canvas is drawn on and puts it back after; the
// engine's own record of it (which clearScreen uses) is kept here meanwhile.
static SDL_Rect screenClipRectangle;
static bool screenClipRectangleSet = false;

// Clears the canvas to transparent: a new texture's pixels are whatever the driver left there.
// Drawing goes back to the target it had, with that target's clip rectangle.
static bool clearNewCanvas(SDL_Renderer *renderer, SDL_Texture *canvas) {
    SDL_Rect clip;
    const bool clipped = currentCanvas != nullptr && SDL_RenderIsClipEnabled(renderer);
    if (clipped) SDL_RenderGetClipRect(renderer, &clip);
    Uint8 red, green, blue, alpha;
    SDL_GetRenderDrawColor(renderer, &red, &green, &blue, &alpha);
    bool cleared = SDL_SetRenderTarget(renderer, canvas) == 0 &&
                   SDL_SetRenderDrawColor(renderer, 0, 0, 0, 0) == 0 && SDL_RenderClear(renderer) == 0;
    SDL_SetRenderDrawColor(renderer, red, green, blue, alpha);
    if (SDL_SetRenderTarget(renderer, currentCanvas) < 0) cleared = false;
    if (clipped) SDL_RenderSetClipRect(renderer, &clip);
    return cleared;
}

FE_NATIVE_FUNCTION(graphicsCreateCanvas) {
    double width = 0, height = 0;
    ferite_get_parameters(params, 2, &width, &height);
    recordSuccess();
    SDL_Renderer *renderer = _OrvoEngine_GetRenderer();
    const int canvasWidth = toInt32(width), canvasHeight = toInt32(height);
    if (renderer == nullptr) {
        recordFailure("createCanvas needs the window: call Engine.createWindow first");
        FE_RETURN_NULL_OBJECT;
    }
    if (canvasWidth <= 0 || canvasHeight <= 0) {
        recordFailure("A canvas's width and height are numbers above 0, not " + std::to_string(canvasWidth) +
                      " by " + std::to_string(canvasHeight));
        FE_RETURN_NULL_OBJECT;
    }
    if (!SDL_RenderTargetSupported(renderer)) {
        recordFailure("This renderer cannot draw into textures");
        FE_RETURN_NULL_OBJECT;
    }
    SDL_Texture *canvas = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                                            canvasWidth, canvasHeight);
    if (canvas == nullptr) {
        recordSDLFailure();
        FE_RETURN_NULL_OBJECT;
    }
    SDL_SetTextureBlendMode(canvas, SDL_BLENDMODE_BLEND);
    if (!clearNewCanvas(renderer, canvas)) {
        recordSDLFailure();
        SDL_DestroyTexture(canvas);
        FE_RETURN_NULL_OBJECT;
    }
    return wrapTexture(script, canvas, canvasWidth, canvasHeight);
}

static void returnToScreen() {
    if (currentCanvas == nullptr) return;
    SDL_SetRenderTarget(_OrvoEngine_GetRenderer(), nullptr);
    currentCanvas = nullptr;
    clipRectangle = screenClipRectangle;
    clipRectangleSet = screenClipRectangleSet;
}

// A canvas starts unclipped; a clip set on it lasts until drawing moves elsewhere.
FE_NATIVE_FUNCTION(graphicsSetCanvas) {
    FeriteObject *object = nullptr;
    ferite_get_parameters(params, 1, &object);
    recordSuccess();
    SDL_Texture *canvas =
        ferite_object_is_subclass(object, "Texture") ? (SDL_Texture *)object->odata : nullptr;
    int access = SDL_TEXTUREACCESS_STATIC;
    if (canvas == nullptr || SDL_QueryTexture(canvas, nullptr, &access, nullptr, nullptr) < 0 ||
        access != SDL_TEXTUREACCESS_TARGET) {
        recordFailure("setCanvas needs a texture made by createCanvas");
        FE_RETURN_BOOL(false);
    }
    if (canvas == currentCanvas) FE_RETURN_BOOL(true);
    if (currentCanvas == nullptr) {
        screenClipRectangle = clipRectangle;
        screenClipRectangleSet = clipRectangleSet;
    }
    if (SDL_SetRenderTarget(_OrvoEngine_GetRenderer(), canvas) < 0) {
        recordSDLFailure();
        returnToScreen();
        FE_RETURN_BOOL(false);
    }
    currentCanvas = canvas;
    clipRectangleSet = false;
    FE_RETURN_BOOL(true);
}

FE_NATIVE_FUNCTION(graphicsResetCanvas) {
    returnToScreen();
    FE_RETURN_VOID;
}

// Engine.clearScreen clears a canvas too, but only in an opaque colour.
FE_NATIVE_FUNCTION(graphicsClearCanvas) {
    double red = 0, green = 0, blue = 0, alpha = 0;
    ferite_get_parameters(params, 4, &red, &green, &blue, &alpha);
    recordSuccess();
    SDL_Renderer *renderer = _OrvoEngine_GetRenderer();
    if (currentCanvas == nullptr) {
        recordFailure("clearCanvas needs a canvas set by setCanvas");
        FE_RETURN_BOOL(false);
    }
    Uint8 oldRed, oldGreen, oldBlue, oldAlpha;
    SDL_GetRenderDrawColor(renderer, &oldRed, &oldGreen, &oldBlue, &oldAlpha);
    SDL_SetRenderDrawColor(renderer, toColor(red), toColor(green), toColor(blue), toColor(alpha));
    const bool cleared = SDL_RenderClear(renderer) == 0;
    if (!cleared) recordSDLFailure();
    SDL_SetRenderDrawColor(renderer, oldRed, oldGreen, oldBlue, oldAlpha);
    FE_RETURN_BOOL(cleared);
}

void forgetCanvas(SDL_Texture *texture) {
    if (texture == currentCanvas) returnToScreen();
}

}  // namespace orvo
