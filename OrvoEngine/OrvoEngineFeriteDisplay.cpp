// Engine functions for the window and its frame: creating the one window, clearing, drawing
// filled rectangles, clipping, presenting, plus rectangle tests, waiting, the clock and events.
#include "OrvoEngineInternal.h"

namespace orvo {

// The clip rectangle last given to the renderer, in the game's coordinates.
SDL_Rect clipRectangle;
bool clipRectangleSet = false;

// The window is made once; later calls keep it and report success. It always covers the
// desktop; width and height are the game's own size, which the renderer scales to the screen
// with the aspect ratio kept (bars fill the rest) and in which mouse positions arrive. A width or
// height of zero or less draws in the desktop's own pixels.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteCreateWindow) {
    FeriteString *name = nullptr;
    double width = 0, height = 0;
    ferite_get_parameters(params, 3, &name, &width, &height);
    recordSuccess();
    const int gameWidth = toInt32(width), gameHeight = toInt32(height);
    if (_OrvoEngine_GetWindow() != nullptr) {
        if (developmentMode) adoptWindowForRun(name->data, gameWidth, gameHeight);
        FE_RETURN_BOOL(true);
    }

    SDL_Window *window =
        developmentMode
            ? createDevelopmentWindow(name->data, gameWidth, gameHeight)
            : SDL_CreateWindow(name->data, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, gameWidth,
                               gameHeight, SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_OPENGL);
    if (window == nullptr) {
        recordSDLFailure();
        FE_RETURN_BOOL(false);
    }
    SDL_Renderer *renderer =
        SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (renderer == nullptr) {
        recordSDLFailure();
        SDL_DestroyWindow(window);
        FE_RETURN_BOOL(false);
    }
    if (gameWidth > 0 && gameHeight > 0) SDL_RenderSetLogicalSize(renderer, gameWidth, gameHeight);
    _OrvoEngine_SetWindow(window);
    _OrvoEngine_SetRenderer(renderer);
    if (developmentMode) windowMadeForRun();
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, SDL_ALPHA_OPAQUE);
    FE_RETURN_BOOL(true);
}

// Negative and NaN waits do not wait: wrapping them would block for weeks.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteDelay) {
    double ms = 0;
    ferite_get_parameters(params, 1, &ms);
    Uint32 wait = 0;
    if (ms >= 4294967295.0)
        wait = UINT32_MAX;
    else if (ms >= 1.0)
        wait = (Uint32)ms;
    TimedSection waiting(true);
    SDL_Delay(wait);
    FE_RETURN_VOID;
}

// True when the game's size has another shape than the screen, so bars border the game's area.
static bool hasBars(SDL_Renderer *renderer) {
    int gameWidth = 0, gameHeight = 0, screenWidth = 0, screenHeight = 0;
    SDL_RenderGetLogicalSize(renderer, &gameWidth, &gameHeight);
    if (gameWidth <= 0 || gameHeight <= 0 ||
        SDL_GetRendererOutputSize(renderer, &screenWidth, &screenHeight) < 0)
        return false;
    return (int64_t)screenWidth * gameHeight != (int64_t)screenHeight * gameWidth;
}

// Clears the game's area with the draw colour, ignoring the clip rectangle as a clear does; the
// bars around it stay black whatever colour the game clears to. A canvas has no bars.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteClearScreen) {
    SDL_Renderer *renderer = _OrvoEngine_GetRenderer();
    if (renderer == nullptr) FE_RETURN_VOID;
    TimedSection drawing;
    if (currentCanvas != nullptr || !hasBars(renderer)) {
        SDL_RenderClear(renderer);
        FE_RETURN_VOID;
    }
    Uint8 red = 0, green = 0, blue = 0, alpha = 0;
    SDL_GetRenderDrawColor(renderer, &red, &green, &blue, &alpha);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, SDL_ALPHA_OPAQUE);
    SDL_RenderClear(renderer);
    SDL_SetRenderDrawColor(renderer, red, green, blue, alpha);
    SDL_RenderSetClipRect(renderer, nullptr);
    SDL_RenderFillRect(renderer, nullptr);
    if (clipRectangleSet) SDL_RenderSetClipRect(renderer, &clipRectangle);
    FE_RETURN_VOID;
}

FE_NATIVE_FUNCTION(_OrvoEngine_FeriteUpdateScreen) {
    checkForChangedSources();
    if (_OrvoEngine_GetRenderer() == nullptr) FE_RETURN_VOID;
    developmentFrameEnd();
    TimedSection drawing;
    SDL_RenderPresent(_OrvoEngine_GetRenderer());
    FE_RETURN_VOID;
}

// An event whose class the script has not declared in Engine is dropped and the next one is
// taken, so the null object still means "no more events".
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteNextEvent) {
    SDL_Event event;
    checkForChangedSources();
    queueSignalledQuit();
    while (SDL_PollEvent(&event)) {
        if (takeDevelopmentKey(event)) continue;
        if (event.type == SDL_QUIT) quitEventRead();
        FeriteVariable *object =
            inputModuleLoaded ? createInputEvent(script, &event) : createEvent(script, &event);
        if (object != nullptr) FE_RETURN_VAR(object);
    }
    FE_RETURN_NULL_OBJECT;
}

FE_NATIVE_FUNCTION(_OrvoEngine_FeriteCurrentTime) { FE_RETURN_LONG(SDL_GetTicks()); }

// The draw colour is left as set here: clearScreen clears with it.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteRenderRectangle) {
    enum { X, Y, WIDTH, HEIGHT, RED, GREEN, BLUE, COUNT };
    double numbers[COUNT] = {};
    ferite_get_numbers(params, COUNT, numbers);
    SDL_SetRenderDrawColor(_OrvoEngine_GetRenderer(), toColor(numbers[RED]), toColor(numbers[GREEN]),
                           toColor(numbers[BLUE]), SDL_ALPHA_OPAQUE);
    fillRectangle(toRect(numbers[X], numbers[Y], numbers[WIDTH], numbers[HEIGHT]));
    FE_RETURN_VOID;
}

FE_NATIVE_FUNCTION(_OrvoEngine_FeriteHasIntersection) {
    double aX = 0, aY = 0, aW = 0, aH = 0, bX = 0, bY = 0, bW = 0, bH = 0;
    ferite_get_parameters(params, 8, &aX, &aY, &aW, &aH, &bX, &bY, &bW, &bH);
    SDL_Rect rectA = toRect(aX, aY, aW, aH);
    SDL_Rect rectB = toRect(bX, bY, bW, bH);
    FE_RETURN_BOOL(SDL_HasIntersection(&rectA, &rectB) == SDL_TRUE);
}

// SDL takes a rectangle with a negative side as "no clipping"; such a rectangle is empty, so it
// is clamped to zero size and clipping, once set, is never switched off. The rectangle is kept
// so that clearScreen can lift it for a moment.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteSetClipRectangle) {
    double x = 0, y = 0, w = 0, h = 0;
    ferite_get_parameters(params, 4, &x, &y, &w, &h);
    SDL_Rect clip = toRect(x, y, w, h);
    clip.w = SDL_max(clip.w, 0);
    clip.h = SDL_max(clip.h, 0);
    if (SDL_RenderSetClipRect(_OrvoEngine_GetRenderer(), &clip) == 0) {
        clipRectangle = clip;
        clipRectangleSet = true;
    }
    FE_RETURN_VOID;
}

}  // namespace orvo
