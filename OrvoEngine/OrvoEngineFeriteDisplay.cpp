// Engine functions for the window and its frame: creating the one window, clearing, drawing
// filled rectangles, clipping, presenting, plus rectangle tests, waiting, the clock and events.

// The clip rectangle last given to the renderer, in the game's coordinates.
static SDL_Rect _OrvoEngine_Clip;
static bool _OrvoEngine_ClipSet = false;

// The window is made once; later calls keep it and report success. It always covers the
// desktop; width and height are the game's own size, which the renderer scales to the screen
// with the aspect ratio kept (bars fill the rest) and in which mouse positions arrive. A width or
// height of zero or less draws in the desktop's own pixels.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteCreateWindow)
{
    FeriteString *name = nullptr;
    double width = 0, height = 0;
    ferite_get_parameters(params, 3, &name, &width, &height);
    if (_OrvoEngine_GetWindow() != nullptr)
        return _OrvoEngine_ReturnBoolean(script, true);

    const int game_width = _OrvoEngine_ToInt32(width), game_height = _OrvoEngine_ToInt32(height);
    SDL_Window *window = SDL_CreateWindow(name->data, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          game_width, game_height, SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_OPENGL);
    if (window == nullptr) {
        _OrvoEngine_RecordSDLFailure();
        return _OrvoEngine_ReturnBoolean(script, false);
    }
    SDL_Renderer *renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (renderer == nullptr) {
        _OrvoEngine_RecordSDLFailure();
        SDL_DestroyWindow(window);
        return _OrvoEngine_ReturnBoolean(script, false);
    }
    if (game_width > 0 && game_height > 0)
        SDL_RenderSetLogicalSize(renderer, game_width, game_height);
    _OrvoEngine_SetWindow(window);
    _OrvoEngine_SetRenderer(renderer);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, SDL_ALPHA_OPAQUE);
    return _OrvoEngine_ReturnBoolean(script, true);
}

// Negative and NaN waits do not wait: wrapping them would block for weeks.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteDelay)
{
    double ms = 0;
    ferite_get_parameters(params, 1, &ms);
    Uint32 wait = 0;
    if (ms >= 4294967295.0)
        wait = UINT32_MAX;
    else if (ms >= 1.0)
        wait = (Uint32)ms;
    SDL_Delay(wait);
    return _OrvoEngine_ReturnVoid(script);
}

// True when the game's size has another shape than the screen, so bars border the game's area.
static bool _OrvoEngine_HasBars(SDL_Renderer *renderer)
{
    int game_width = 0, game_height = 0, screen_width = 0, screen_height = 0;
    SDL_RenderGetLogicalSize(renderer, &game_width, &game_height);
    if (game_width <= 0 || game_height <= 0 || SDL_GetRendererOutputSize(renderer, &screen_width, &screen_height) < 0)
        return false;
    return (int64_t)screen_width * game_height != (int64_t)screen_height * game_width;
}

// Clears the game's area with the draw colour, ignoring the clip rectangle as a clear does; the
// bars around it stay black whatever colour the game clears to.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteClearScreen)
{
    SDL_Renderer *renderer = _OrvoEngine_GetRenderer();
    if (renderer == nullptr)
        return _OrvoEngine_ReturnVoid(script);
    if (!_OrvoEngine_HasBars(renderer)) {
        SDL_RenderClear(renderer);
        return _OrvoEngine_ReturnVoid(script);
    }
    Uint8 red = 0, green = 0, blue = 0, alpha = 0;
    SDL_GetRenderDrawColor(renderer, &red, &green, &blue, &alpha);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, SDL_ALPHA_OPAQUE);
    SDL_RenderClear(renderer);
    SDL_SetRenderDrawColor(renderer, red, green, blue, alpha);
    SDL_RenderSetClipRect(renderer, nullptr);
    SDL_RenderFillRect(renderer, nullptr);
    if (_OrvoEngine_ClipSet)
        SDL_RenderSetClipRect(renderer, &_OrvoEngine_Clip);
    return _OrvoEngine_ReturnVoid(script);
}

FE_NATIVE_FUNCTION(_OrvoEngine_FeriteUpdateScreen)
{
    if (_OrvoEngine_GetRenderer() != nullptr)
        SDL_RenderPresent(_OrvoEngine_GetRenderer());
    return _OrvoEngine_ReturnVoid(script);
}

// An event whose class the script has not declared in Engine is dropped and the next one is
// taken, so the null object still means "no more events".
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteNextEvent)
{
    SDL_Event event;
    _OrvoEngine_QueueSignalledQuit();
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT)
            _OrvoEngine_QuitSignal = QUIT_SIGNAL_NONE;
        FeriteVariable *object = _OrvoEngine_InputModuleLoaded ? _OrvoEngine_CreateFeriteInputEvent(script, &event)
                                                           : _OrvoEngine_CreateFeriteEvent(script, &event);
        if (object != nullptr)
            return _OrvoEngine_Disposable(object);
    }
    return _OrvoEngine_ReturnNullObject(script);
}

FE_NATIVE_FUNCTION(_OrvoEngine_FeriteCurrentTime)
{
    return _OrvoEngine_ReturnInteger(script, (int32_t)SDL_GetTicks(), "currentTime");
}

// The draw colour is left as set here: clearScreen clears with it.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteRenderRectangle)
{
    double x = 0, y = 0, width = 0, height = 0, red = 0, green = 0, blue = 0;
    ferite_get_parameters(params, 7, &x, &y, &width, &height, &red, &green, &blue);
    SDL_SetRenderDrawColor(_OrvoEngine_GetRenderer(), _OrvoEngine_ToColor(red), _OrvoEngine_ToColor(green),
                           _OrvoEngine_ToColor(blue), SDL_ALPHA_OPAQUE);
    SDL_Rect rectangle = _OrvoEngine_ToRect(x, y, width, height);
    SDL_RenderFillRect(_OrvoEngine_GetRenderer(), &rectangle);
    return _OrvoEngine_ReturnVoid(script);
}

FE_NATIVE_FUNCTION(_OrvoEngine_FeriteHasIntersection)
{
    double a_x = 0, a_y = 0, a_w = 0, a_h = 0, b_x = 0, b_y = 0, b_w = 0, b_h = 0;
    ferite_get_parameters(params, 8, &a_x, &a_y, &a_w, &a_h, &b_x, &b_y, &b_w, &b_h);
    SDL_Rect rect_a = _OrvoEngine_ToRect(a_x, a_y, a_w, a_h);
    SDL_Rect rect_b = _OrvoEngine_ToRect(b_x, b_y, b_w, b_h);
    return _OrvoEngine_ReturnBoolean(script, SDL_HasIntersection(&rect_a, &rect_b) == SDL_TRUE);
}

// SDL takes a rectangle with a negative side as "no clipping"; such a rectangle is empty, so it
// is clamped to zero size and clipping, once set, is never switched off. The rectangle is kept
// so that clearScreen can lift it for a moment.
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteSetClipRectangle)
{
    double x = 0, y = 0, w = 0, h = 0;
    ferite_get_parameters(params, 4, &x, &y, &w, &h);
    SDL_Rect clip = _OrvoEngine_ToRect(x, y, w, h);
    clip.w = SDL_max(clip.w, 0);
    clip.h = SDL_max(clip.h, 0);
    if (SDL_RenderSetClipRect(_OrvoEngine_GetRenderer(), &clip) == 0) {
        _OrvoEngine_Clip = clip;
        _OrvoEngine_ClipSet = true;
    }
    return _OrvoEngine_ReturnVoid(script);
}
