// Development mode (ORVO_DEV=1): a window instead of the whole screen, reload when a source file
// of the game changes, an error screen instead of an ended program, and a frame overlay. Without
// it none of this runs and the engine behaves exactly as documented for players.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "OrvoEngineInternal.h"

namespace orvo {

// Set once by OrvoEngine_Initialize from ORVO_DEV: unset, empty and "0" leave it false, and
// anything else turns it on. The hooks that the rest of the engine calls test it first, so they do
// nothing in a player's run.
bool developmentMode = false;

static const SDL_Keycode kFullScreenKey = SDLK_F11;
static const SDL_Keycode kOverlayKey = SDLK_F3;
// Serves twice: as the least time between two looks while a script runs, and as the error screen's
// wait for an event.
static const Uint32 kSourceCheckInterval = 200;  // milliseconds between looks at the files
static const int kScreenFontSize = 15;           // the error screen's and overlay's, in window pixels
// A window for the error screen when the script failed before making its own.
static const int kErrorWindowWidth = 800, kErrorWindowHeight = 600;

// Set only while ferite_script_execute runs. The source check and the overlay need a live script
// and do nothing when this is null.
static FeriteScript *runningScript = nullptr;
static TTF_Font *screenFont = nullptr;
// False at the start of each run even when a window is already open, which is how
// adoptWindowForRun tells a window kept from before from one this run has taken.
static bool windowClaimed = false;  // createWindow ran in this run of the script

// ---------------------------------------------------------------------------------------------
// Watching the game's source files
// ---------------------------------------------------------------------------------------------

struct FileStamp {
    bool exists = false;
    long long seconds = 0, nanoseconds = 0;
    long long size = 0;
    // Any difference counts, not only a newer time, so putting back an older copy of a file also
    // triggers a reload. The size catches an edit that leaves the time unchanged.
    bool operator!=(const FileStamp &other) const {
        return exists != other.exists || seconds != other.seconds || nanoseconds != other.nanoseconds ||
               size != other.size;
    }
};

// A file that stat cannot read keeps the default stamp. Two such stamps are equal, so a file that
// stays missing is no change, while one that appears or vanishes is.
static FileStamp stampOf(const std::string &path) {
    FileStamp stamp;
    struct stat status;
    if (stat(path.c_str(), &status) == 0) {
        stamp.exists = true;
        stamp.seconds = status.st_mtim.tv_sec;
        stamp.nanoseconds = status.st_mtim.tv_nsec;
        stamp.size = status.st_size;
    }
    return stamp;
}

// Each file as it was when first seen in this run; the main file is watched even when missing.
static std::map<std::string, FileStamp> watchedFiles;
static Uint32 lastSourceCheck = 0;

static void watchFile(const std::string &path) {
    // The first stamp stays for the whole run. Replacing it on a later call would hide an edit
    // made in between.
    if (watchedFiles.count(path) == 0) watchedFiles[path] = stampOf(path);
}

static void startWatching(const char *mainFile) {
    watchedFiles.clear();
    // Stamped before the script is compiled, so a save made during compilation still shows as a
    // change.
    watchFile(mainFile);
}

// Files read since the last look (include runs while the script does) join the watch.
static void watchScriptFiles(FeriteScript *script) {
    // The list ends at the first null path. Going through it again from the start costs little,
    // because watchFile passes over paths it already knows.
    for (int index = 0; const char *path = ferite_script_source_file(script, index); ++index) watchFile(path);
}

// The first watched file that changed, or an empty string.
static std::string changedFile() {
    // The map is sorted by path, so when several files changed together the first in that order is
    // the one reported.
    for (const auto &[path, stamp] : watchedFiles)
        if (stampOf(path) != stamp) return path;
    return "";
}

static std::string changedFileDue() {
    const Uint32 now = SDL_GetTicks();
    // Unsigned subtraction stays right when the millisecond counter wraps: from 4294967200 to 50
    // it gives 146, which is still under 200, so no look is due yet.
    if (now - lastSourceCheck < kSourceCheckInterval) return "";
    lastSourceCheck = now;
    return changedFile();
}

// The path of the file that caused a reload, or empty when none is wanted. runInDevelopmentMode
// clears it before each run and reads it afterwards to tell a script that was stopped for a reload
// from one that ended by itself.
static std::string reloadReason;

void checkForChangedSources() {
    // Once a reason is recorded the script has already been told to stop, so further calls must
    // neither look again nor overwrite the reason.
    if (!developmentMode || runningScript == nullptr || !reloadReason.empty()) return;
    watchScriptFiles(runningScript);
    reloadReason = changedFileDue();
    // This only asks the script to stop. The new run starts in runInDevelopmentMode, after
    // ferite_script_execute has returned and the old script is deleted.
    if (!reloadReason.empty()) ferite_stop_script(runningScript);
}

// ---------------------------------------------------------------------------------------------
// The window
// ---------------------------------------------------------------------------------------------

static void toggleFullScreen() {
    SDL_Window *window = _OrvoEngine_GetWindow();
    if (window == nullptr) return;
    const bool full = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_SetWindowFullscreen(window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

// A width or height of zero or less means that the game named no size: the window then opens
// maximized, with the error window's size as its base.
SDL_Window *createDevelopmentWindow(const char *title, int width, int height) {
    const bool sized = width > 0 && height > 0;
    return SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                            sized ? width : kErrorWindowWidth, sized ? height : kErrorWindowHeight,
                            SDL_WINDOW_RESIZABLE | SDL_WINDOW_OPENGL | (sized ? 0 : SDL_WINDOW_MAXIMIZED));
}

// The window outlives a reload: the new run's createWindow gives it its title and size.
bool adoptWindowForRun(const char *title, int width, int height) {
    // Only the first createWindow of a run adopts the window. A later one gets false and leaves
    // the window as it is.
    if (windowClaimed) return false;
    windowClaimed = true;
    SDL_Window *window = _OrvoEngine_GetWindow();
    SDL_SetWindowTitle(window, title);
    const bool sized = width > 0 && height > 0;
    // A full-screen window keeps its size. The logical size set below still gives the game its own
    // coordinates there, for example 640 x 480 scaled to the screen.
    if (sized && (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) == 0)
        SDL_SetWindowSize(window, width, height);
    // Zeros switch scaling off, so a game without a size of its own does not inherit the previous
    // run's.
    SDL_RenderSetLogicalSize(_OrvoEngine_GetRenderer(), sized ? width : 0, sized ? height : 0);
    return true;
}

void windowMadeForRun() { windowClaimed = true; }

// Stores the window and renderer only when both exist, so a failure here leaves no window without
// a renderer behind. windowClaimed stays false, which lets the next run's createWindow adopt this
// window.
static bool ensureWindow() {
    if (_OrvoEngine_GetWindow() != nullptr) return true;
    SDL_Window *window = createDevelopmentWindow("OrvoEngine", kErrorWindowWidth, kErrorWindowHeight);
    if (window == nullptr) return false;
    SDL_Renderer *renderer =
        SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (renderer == nullptr) {
        SDL_DestroyWindow(window);
        return false;
    }
    _OrvoEngine_SetWindow(window);
    _OrvoEngine_SetRenderer(renderer);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Text drawn in window pixels, whatever the game's size, transform, canvas and clip
// ---------------------------------------------------------------------------------------------

static TTF_Font *openScreenFont() {
    // Opened on first use and then shared by the error screen and the overlay. After a failure the
    // pointer stays null, so the next call tries again.
    if (screenFont == nullptr) screenFont = openDefaultFont(kScreenFontSize);
    return screenFont;
}

// Saves the renderer's state on construction, sets up plain window pixels, and restores it.
class WindowPixels {
  public:
    // Must be built before the caller changes the colour or blend mode, since the values read here
    // are the ones the destructor puts back.
    explicit WindowPixels(SDL_Renderer *renderer) : renderer_(renderer) {
        SDL_RenderGetLogicalSize(renderer, &gameWidth_, &gameHeight_);
        SDL_GetRenderDrawColor(renderer, &red_, &green_, &blue_, &alpha_);
        SDL_GetRenderDrawBlendMode(renderer, &blend_);
        SDL_RenderSetLogicalSize(renderer, 0, 0);
        SDL_RenderSetClipRect(renderer, nullptr);
    }
    ~WindowPixels() {
        // A saved size of 0 x 0 means there was no scaling, which is the state the constructor
        // already set.
        if (gameWidth_ > 0 && gameHeight_ > 0) SDL_RenderSetLogicalSize(renderer_, gameWidth_, gameHeight_);
        // The clip comes from the engine's own record, not from the renderer. It follows the
        // logical size because its coordinates are in the game's units.
        if (clipRectangleSet) SDL_RenderSetClipRect(renderer_, &clipRectangle);
        SDL_SetRenderDrawColor(renderer_, red_, green_, blue_, alpha_);
        SDL_SetRenderDrawBlendMode(renderer_, blend_);
    }
    // A copy would restore the renderer a second time, at a moment nobody chose.
    WindowPixels(const WindowPixels &) = delete;
    WindowPixels &operator=(const WindowPixels &) = delete;

  private:
    SDL_Renderer *renderer_;
    int gameWidth_ = 0, gameHeight_ = 0;
    Uint8 red_ = 0, green_ = 0, blue_ = 0, alpha_ = 0;
    SDL_BlendMode blend_ = SDL_BLENDMODE_NONE;
};

// Tabs have no glyph; text that is not UTF-8 is taken as Latin-1, as renderText does. A wrap
// width of 0 breaks lines only at line breaks, and the texture is as wide as the widest line.
static SDL_Texture *textTexture(SDL_Renderer *renderer, std::string text, SDL_Color color, int wrapWidth,
                                int *width, int *height) {
    TTF_Font *font = openScreenFont();
    if (font == nullptr) return nullptr;
    std::string plain;
    // Going byte by byte is sound for UTF-8 too, because a tab's byte never occurs inside a
    // multi-byte character.
    for (char c : text) plain += c == '\t' ? std::string("    ") : std::string(1, c);
    SDL_Surface *surface = isUTF8(plain.c_str())
                               ? TTF_RenderUTF8_Blended_Wrapped(font, plain.c_str(), color, wrapWidth)
                               : TTF_RenderText_Blended_Wrapped(font, plain.c_str(), color, wrapWidth);
    if (surface == nullptr) return nullptr;
    // May be null although the surface was made; the size is filled in all the same, so callers
    // test the texture. The caller owns the texture and destroys it.
    SDL_Texture *texture = SDL_CreateTextureFromSurface(renderer, surface);
    *width = surface->w;
    *height = surface->h;
    SDL_FreeSurface(surface);
    return texture;
}

// ---------------------------------------------------------------------------------------------
// The error screen
// ---------------------------------------------------------------------------------------------

static void drawErrorScreen(const std::string &log) {
    SDL_Renderer *renderer = _OrvoEngine_GetRenderer();
    // A script may have stopped while drawing into a texture, and the error screen has to reach
    // the window itself.
    SDL_SetRenderTarget(renderer, nullptr);
    WindowPixels pixels(renderer);
    int windowWidth = 0, windowHeight = 0;
    SDL_GetRendererOutputSize(renderer, &windowWidth, &windowHeight);
    SDL_SetRenderDrawColor(renderer, 60, 0, 0, SDL_ALPHA_OPAQUE);
    SDL_RenderClear(renderer);
    const int margin = 16;
    const std::string text =
        log + "\nSave a fix to run Main.fe again; press a key or close the window to quit.";
    int width = 0, height = 0;
    // The text wraps inside both margins: a window 800 wide gives 800 - 32 = 768. The floor of 100
    // keeps the width positive in a tiny window, where 0 would mean no wrapping.
    SDL_Texture *texture = textTexture(renderer, text, SDL_Color{255, 255, 255, 255},
                                       SDL_max(windowWidth - 2 * margin, 100), &width, &height);
    if (texture != nullptr) {
        // cut to the window: the log's first lines say the most
        const int shown = SDL_min(height, SDL_max(windowHeight - 2 * margin, 0));
        // Source and destination have the same size, so the text is cut and never squeezed. In a
        // window 600 high, a text of 900 rows shows its top 568.
        SDL_Rect source{0, 0, width, shown};
        SDL_Rect destination{margin, margin, width, shown};
        SDL_RenderCopy(renderer, texture, &source, &destination);
        SDL_DestroyTexture(texture);
    }
    SDL_RenderPresent(renderer);
}

enum class AfterError { Quit, Reload };

// Blocks until the player quits or a watched file changes. The stamps are still those of the
// failed run, so a fix saved before this screen appeared is noticed as well.
static AfterError showErrorScreen(const std::string &log) {
    if (!ensureWindow()) return AfterError::Quit;
    // Key presses meant for the game may still be queued, and one of them would close the screen
    // before it could be read.
    SDL_FlushEvents(SDL_KEYDOWN, SDL_KEYUP);
    drawErrorScreen(log);
    for (;;) {
        // The signal handler only sets a flag; without this call Ctrl+C would never arrive here as
        // a quit event.
        queueSignalledQuit();
        SDL_Event event;
        if (SDL_WaitEventTimeout(&event, (int)kSourceCheckInterval)) {
            if (event.type == SDL_QUIT) {
                // Marks the quit as read, so that a later Ctrl+C counts as a first one again.
                quitEventRead();
                return AfterError::Quit;
            }
            // Tested before the general key case below, which would otherwise take the full-screen
            // key as a wish to quit.
            if (event.type == SDL_KEYDOWN && event.key.keysym.sym == kFullScreenKey) {
                toggleFullScreen();
                continue;
            }
            if (event.type == SDL_KEYDOWN) return AfterError::Quit;
            // Nothing else redraws this screen, so a resized or uncovered window needs the text
            // laid out and presented again.
            if (event.type == SDL_WINDOWEVENT) drawErrorScreen(log);
            continue;
        }
        // Reached only when the wait ran out without an event. The timeout already spaces the
        // looks, so changedFileDue is not needed.
        reloadReason = changedFile();
        if (!reloadReason.empty()) return AfterError::Reload;
    }
}

// ---------------------------------------------------------------------------------------------
// The frame overlay: where the frame's time went, averaged over half a second
// ---------------------------------------------------------------------------------------------

static bool overlayShown = false;
static int timingDepth = 0;
static Uint64 timingStart = 0;
static Uint64 drawingTicks = 0, waitingTicks = 0;

void TimedSection::begin() {
    // Sections can nest, and only the outermost one reads the clock. This keeps a drawing call
    // made inside another from being counted twice.
    if (timingDepth++ == 0) timingStart = SDL_GetPerformanceCounter();
}

void TimedSection::end(bool waiting) {
    // The whole span goes to the kind passed by the outermost end. Every begin needs its end, or
    // the depth never returns to 0 and nothing more is added.
    if (--timingDepth == 0)
        (waiting ? waitingTicks : drawingTicks) += SDL_GetPerformanceCounter() - timingStart;
}

// Sums for the current averaging period, in performance-counter ticks, with the last rendered
// text. A periodStart of 0 means that no period has begun.
struct OverlayFigures {
    Uint64 periodStart = 0, frameStart = 0;
    int frames = 0;
    Uint64 drawing = 0, waiting = 0;
    double collectorAtStart = 0;
    SDL_Texture *text = nullptr;
    int width = 0, height = 0;
};
static OverlayFigures overlay;

static void dropOverlayText() {
    if (overlay.text != nullptr) SDL_DestroyTexture(overlay.text);
    overlay.text = nullptr;
}

static void updateOverlayText(SDL_Renderer *renderer, Uint64 now) {
    const double frequency = (double)SDL_GetPerformanceFrequency();
    const double seconds = (now - overlay.periodStart) / frequency;
    // Turns a sum of seconds over the period into milliseconds per frame. With 30 frames in 0.5 s
    // it is 33.33, so the frame time is 16.67 ms at 60 fps, and 0.12 s of drawing shows as 4 ms.
    const double perFrame = 1000.0 / overlay.frames;
    const double frameMs = seconds * perFrame;
    const double drawingMs = overlay.drawing / frequency * perFrame;
    const double waitingMs = overlay.waiting / frequency * perFrame;
    const double collector = ferite_collector_seconds(runningScript);
    // The collector's figure is a running total, so the period's share is the difference from its
    // start.
    const double collectorMs = (collector - overlay.collectorAtStart) * perFrame;
    // The script's time is not measured but is what remains of the frame. The clamp keeps a
    // negative remainder from being shown.
    const double scriptMs = SDL_max(frameMs - drawingMs - waitingMs - collectorMs, 0.0);
    char line[512];
    snprintf(
        line, sizeof line,
        "%.1f fps   frame %.2f ms\nscript %.2f ms   drawing %.2f ms\ncollector %.2f ms   waiting %.2f ms\n"
        "script memory %.1f MB",
        overlay.frames / seconds, frameMs, scriptMs, drawingMs, collectorMs, waitingMs,
        ferite_script_memory(runningScript) / 1048576.0);
    dropOverlayText();
    overlay.text =
        textTexture(renderer, line, SDL_Color{255, 255, 120, 255}, 0, &overlay.width, &overlay.height);
    overlay.periodStart = now;
    overlay.frames = 0;
    overlay.drawing = overlay.waiting = 0;
    overlay.collectorAtStart = collector;
}

// Called by updateScreen before it presents: counts the frame and draws the overlay over it.
void developmentFrameEnd() {
    if (!developmentMode || !overlayShown || runningScript == nullptr) return;
    SDL_Renderer *renderer = _OrvoEngine_GetRenderer();
    // Frames that end while a canvas is set are not counted. Their ticks are not cleared either
    // and go to the next counted frame.
    if (renderer == nullptr || currentCanvas != nullptr) return;
    const Uint64 now = SDL_GetPerformanceCounter();
    // The sections add up ticks even while the overlay is hidden, so what gathered before the
    // period began is thrown away.
    if (overlay.periodStart == 0) {
        overlay.periodStart = now;
        overlay.collectorAtStart = ferite_collector_seconds(runningScript);
        drawingTicks = waitingTicks = 0;
    }
    overlay.frames++;
    overlay.drawing += drawingTicks;
    overlay.waiting += waitingTicks;
    drawingTicks = waitingTicks = 0;
    // The text is rendered about twice a second and reused in between, which keeps the figures
    // readable and the overlay itself cheap.
    if (now - overlay.periodStart >= SDL_GetPerformanceFrequency() / 2) updateOverlayText(renderer, now);
    if (overlay.text == nullptr) return;
    WindowPixels pixels(renderer);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 180);
    // Leaves 8 pixels at each side and 6 above and below: a text of 200 x 60 gets a box of 216 x
    // 72.
    SDL_Rect box{0, 0, overlay.width + 16, overlay.height + 12};
    SDL_RenderFillRect(renderer, &box);
    SDL_Rect destination{8, 6, overlay.width, overlay.height};
    SDL_RenderCopy(renderer, overlay.text, nullptr, &destination);
}

static void toggleOverlay() {
    overlayShown = !overlayShown;
    overlay = OverlayFigures{};
    dropOverlayText();
}

// True means the event was a development key and is used up. Releases and repeats of these keys
// are taken too, though only the first press toggles anything.
bool takeDevelopmentKey(const SDL_Event &event) {
    if (!developmentMode || (event.type != SDL_KEYDOWN && event.type != SDL_KEYUP)) return false;
    const SDL_Keycode key = event.key.keysym.sym;
    if (key != kFullScreenKey && key != kOverlayKey) return false;
    if (event.type == SDL_KEYDOWN && event.key.repeat == 0) {
        if (key == kFullScreenKey)
            toggleFullScreen();
        else
            toggleOverlay();
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Runs between script runs
// ---------------------------------------------------------------------------------------------

// What a script left set in the engine that its objects' destructors do not undo.
static void resetEngineState() {
    releaseMusic();
    Mix_HaltChannel(-1);
    Mix_VolumeMusic(MIX_MAX_VOLUME);
    resetDrawingState();
    SDL_SetRelativeMouseMode(SDL_FALSE);
    SDL_ShowCursor(SDL_ENABLE);
    // The texture goes before the figures are replaced, since they hold the only pointer to it.
    dropOverlayText();
    overlay = OverlayFigures{};
    windowClaimed = false;
}

// Has to run before TTF_Quit, as _OrvoEngine_TerminateSDL does. With development mode off both
// pointers are null and nothing happens.
void closeDevelopmentMode() {
    dropOverlayText();
    if (screenFont != nullptr) TTF_CloseFont(screenFont);
    screenFont = nullptr;
}

// Prints ferite's log behind the prefix and returns it.
static std::string reportErrorLog(FeriteScript *script, const char *prefix) {
    // The log is copied and released here, so the text outlives the script, which is deleted
    // before the error screen shows it.
    char *log = ferite_get_error_log(script);
    std::string text = log != nullptr ? log : "";
    fprintf(stderr, "%s%s", prefix, text.c_str());
    if (log != nullptr) ferite_free(log);
    return text;
}

// Each pass is one complete run: compile, prepare, execute, delete, reset. It returns 1 when a
// script ends by itself without an error and 0 when the player quits from the error screen. The
// compile function also resets exitStatus, so a failed run leaves no trace on the status of the
// run after it.
int runInDevelopmentMode(const char *name, FeriteScript *(*compile)(const char *),
                         void (*prepare)(FeriteScript *)) {
    for (;;) {
        startWatching(name);
        reloadReason.clear();
        FeriteScript *script = compile(name);
        // Done before the compile result is looked at, so the files of a script that failed to
        // compile are watched and fixing one of them starts a new run.
        watchScriptFiles(script);
        std::string log;
        bool failed = false;
        if (ferite_has_compile_error(script)) {
            log = reportErrorLog(script, "[ferite: compile] ");
            failed = true;
        } else {
            prepare(script);
            startProfileIfAsked(script);
            runningScript = script;
            ferite_script_execute(script);
            runningScript = nullptr;
            writeProfileIfAsked(script);
            // A reload takes precedence: errors from a run that was stopped for it are neither
            // reported nor shown.
            if (reloadReason.empty() && ferite_has_runtime_error(script)) {
                log = reportErrorLog(script, "[ferite: execution] ");
                failed = true;
                if (programModuleLoaded) exitStatus = 1;
            }
        }
        // The script goes first, then the reset clears what its objects leave behind, so the error
        // screen and the next run start from the engine's defaults.
        ferite_script_delete(script);
        resetEngineState();
        if (failed) {
            fflush(stdout);
            if (showErrorScreen(log) == AfterError::Quit) return 0;
        } else if (reloadReason.empty()) {
            return 1;
        }
        // Reached only with a reason set, either by checkForChangedSources during the run or by
        // the error screen.
        printf("[dev] %s changed: running %s again\n", reloadReason.c_str(), name);
        fflush(stdout);
    }
}

}  // namespace orvo
