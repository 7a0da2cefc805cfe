// What the engine's source files share: the engine's state, the conversions and object helpers
// every native function uses, and the native functions that the registration tables list.
// Private to the engine (and to the fuzz targets, which drive the same routines).
#ifndef ORVOENGINE_INTERNAL_H
#define ORVOENGINE_INTERNAL_H

#include <SDL.h>
#include <SDL_mixer.h>
#include <SDL_ttf.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ferite.h"

namespace orvo {

// ---------------------------------------------------------------------------------------------
// State of the running game (OrvoEngine.cpp unless noted)
// ---------------------------------------------------------------------------------------------

SDL_Window *_OrvoEngine_GetWindow();
SDL_Renderer *_OrvoEngine_GetRenderer();
void _OrvoEngine_SetWindow(SDL_Window *window);
void _OrvoEngine_SetRenderer(SDL_Renderer *renderer);

// The track playMusic started; the engine, not any script object, owns it (OrvoEngineFeriteSound.cpp).
extern Mix_Music *_OrvoEngine_Music;
void releaseMusic();
// Replaces the track with the file's and starts it looping; false, with lastError() set, when
// the file does not load (no music plays then).
bool startMusic(const char *path);

// Whether the running script loaded the "input" module, which takes over building events.
extern bool inputModuleLoaded;

// The status the program exits with; with the "program" module loaded, an unhandled run-time
// error makes it 1 (OrvoEngineFeriteProgram.cpp).
extern int exitStatus;
extern bool programModuleLoaded;

// Whether a clip set by setClipRectangle is in force: clearScreen clears the whole frame and then
// puts it back (OrvoEngineFeriteDisplay.cpp).
extern bool clipRectangleSet;

// Why the most recent engine call that failed, failed; the modules' lastError() returns it.
// Every call that can fail starts with recordSuccess(), so that lastError() is "" after one
// that succeeded, and records its reason when it fails.
extern std::string lastFailure;
void recordSuccess();
void recordFailure(const std::string &reason);
void recordSDLFailure();
// Records the failure and reports it on standard output, where the player sees it.
void printSDLError();

// Ctrl+C and SIGTERM: queues the quit event a first signal asked for; and, once the script has
// read a quit event, makes the next signal a first one again.
void queueSignalledQuit();
void quitEventRead();

// ORVO_PROFILE=FILE (OrvoEngine.cpp), with or without development mode: a run is profiled from
// just before its top-level code runs, and when that ends the profile goes to FILE (the table)
// and FILE.folded (folded stacks), replacing them; a failure to write is reported on stderr.
void startProfileIfAsked(FeriteScript *script);
void writeProfileIfAsked(FeriteScript *script);

// Development mode (OrvoEngineDevelopment.cpp), on when ORVO_DEV is set: a window, reload on
// save, an error screen and a frame overlay. Every hook below does nothing without it.
extern bool developmentMode;
// Runs the script, and again whenever one of its source files changes, showing the error screen
// after an error; returns 0 when the last run failed. `compile` resets the engine's per-script
// state and compiles, `prepare` adds the script API.
int runInDevelopmentMode(const char *name, FeriteScript *(*compile)(const char *),
                         void (*prepare)(FeriteScript *));
// Called where the script hands control to the engine each frame: stops the script for a reload
// when a source file changed.
void checkForChangedSources();
// The F11 (full screen) and F3 (overlay) keys: true when the event was one of them, taken.
bool takeDevelopmentKey(const SDL_Event &event);
// Before updateScreen presents: counts the frame and draws the overlay.
void developmentFrameEnd();
SDL_Window *createDevelopmentWindow(const char *title, int width, int height);
// The first createWindow of a run after a reload takes over the window that is there; false
// when this run already made or took it.
bool adoptWindowForRun(const char *title, int width, int height);
void windowMadeForRun();
void closeDevelopmentMode();
// Time spent drawing (or, `waiting`, in Engine.delay) while the object lives, for the overlay;
// nested sections count once.
class TimedSection {
  public:
    // inline: without development mode a drawing call pays one test of a flag
    explicit TimedSection(bool waiting = false) : waiting_(waiting) {
        if (developmentMode) begin();
    }
    ~TimedSection() {
        if (developmentMode) end(waiting_);
    }
    TimedSection(const TimedSection &) = delete;
    TimedSection &operator=(const TimedSection &) = delete;

  private:
    static void begin();
    static void end(bool waiting);
    bool waiting_;
};
// Drawing back to the screen, no transform, clip or blend mode a script left (between runs).
void resetDrawingState();
void resetShapeBlendMode();  // OrvoEngineFeriteGraphics.cpp

int _OrvoEngine_InitializeSDL();
void closeGamepads();    // OrvoEngineFeriteInput.cpp
void registerModules();  // OrvoEngineModules.cpp

// ---------------------------------------------------------------------------------------------
// Number conversions: always truncation toward zero; a value that does not fit the
// intermediate width (or NaN) becomes that width's most negative value. Inline: every drawing
// call makes several.
// ---------------------------------------------------------------------------------------------

inline int32_t toInt32(double number) {
    if (!(number > -2147483649.0 && number < 2147483648.0)) return INT32_MIN;
    return (int32_t)number;
}

// Negative numbers wrap modulo 2^32 (-1 gives 4294967295).
inline uint32_t toUint32(double number) {
    if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0)) return 0;
    return (uint32_t)(uint64_t)(int64_t)number;
}

// A colour component: the value modulo 256 (256 gives 0, 300 gives 44, -1 gives 255).
inline uint8_t toColor(double number) {
    if (!(number > -32769.0 && number < 32768.0)) return 0;
    return (uint8_t)(uint16_t)(int16_t)number;
}

inline SDL_Rect toRect(double x, double y, double width, double height) {
    return SDL_Rect{toInt32(x), toInt32(y), toInt32(width), toInt32(height)};
}

// ---------------------------------------------------------------------------------------------
// Objects built by the engine
// ---------------------------------------------------------------------------------------------

void setIntegerField(FeriteScript *script, FeriteObject *object, const char *name, int32_t value);
void setStringField(FeriteScript *script, FeriteObject *object, const char *name, const char *text);
// A class the script declares inside its namespace Engine (event classes, INI); null when missing.
FeriteClass *findScriptClass(FeriteScript *script, const char *name);
// A new object of a script-declared class, no constructor run; null when the class is missing.
FeriteVariable *buildScriptObject(FeriteScript *script, const char *className);
// Wraps a native handle in an object of one of the engine's classes ("Engine.Image", ...).
// Returns the disposable object variable, or null when the class does not exist (the script
// took its name for something else); the caller then still owns the handle.
FeriteVariable *wrapHandle(FeriteScript *script, const char *classPath, void *handle);
// An Engine.Texture object holding the texture, or the null object (and the texture destroyed).
FeriteVariable *wrapTexture(FeriteScript *script, SDL_Texture *texture, int width, int height);
// An Engine.Font object holding the font, or the null object: a font that could not be opened
// (null) is recorded as the failure, and one that cannot be wrapped is closed.
FeriteVariable *wrapFont(FeriteScript *script, TTF_Font *font);

// The event as an object of the script's own event class; null when the script has not
// declared that class. With the "input" module loaded, createInputEvent builds it instead.
FeriteVariable *createEvent(FeriteScript *script, const SDL_Event *event);
FeriteVariable *createInputEvent(FeriteScript *script, const SDL_Event *event);

// ---------------------------------------------------------------------------------------------
// Media routines the native functions build on
// ---------------------------------------------------------------------------------------------

// A picture file decoded, or null with SDL's error set; refuses files that would harm the decoder.
SDL_Surface *loadPicture(const char *path);
bool isXcf(std::string_view header);
bool xpmIsWellFormed(std::string_view text);
Uint32 surfacePixel(SDL_Surface *surface, Uint32 x, Uint32 y);
void drawText(TTF_Font *font, const char *text, SDL_Color color, int x, int y);
// True when the text is well-formed UTF-8; other text is drawn as Latin-1 bytes.
bool isUTF8(const char *text);
// The font a Font object holds, or null for anything else.
TTF_Font *fontOf(FeriteObject *object);
// The font built into the program (OrvoEngineDefaultFont.cpp, made at build time), opened at a
// size; null with SDL's error set when it cannot be.
extern const unsigned char defaultFontData[];
extern const size_t defaultFontDataSize;
TTF_Font *openDefaultFont(int size);
// Why a RIFF or FORM sound cannot be played, or null when it can.
const char *unplayableChannels(const Uint8 *bytes, size_t length);

// ---------------------------------------------------------------------------------------------
// Drawing (OrvoEngineDrawing.cpp). Every texture and shape the engine draws goes through these
// four, in the coordinates the script draws in: they follow the transform the "graphics" module
// sets, and without one they make exactly SDL's own calls. Each returns SDL's result, negative
// with SDL's error set on failure.
// ---------------------------------------------------------------------------------------------

// The map from the script's coordinates to the screen's (the game's size given to createWindow,
// or the canvas being drawn on): screen x = a x + c y + e, screen y = b x + d y + f.
struct Transform {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};
// True while the transform is not the identity.
extern bool transformSet;
const Transform &currentTransform();
void setTransform(const Transform &transform);
SDL_FPoint toScreen(double x, double y);

// Copies the source part of the texture (null: all of it; cut to the picture) into the
// destination rectangle, mirrored first as `flip` says and then turned clockwise by `angle`
// degrees about `pivot` (relative to the destination's top-left corner; null: its centre). The
// texture's own colour, alpha, blend and filter modes apply.
int drawTexture(SDL_Texture *texture, const SDL_Rect *source, const SDL_Rect &destination, double angle = 0,
                const SDL_Point *pivot = nullptr, SDL_RendererFlip flip = SDL_FLIP_NONE);
// Filled shapes in the renderer's draw colour and draw blend mode. A polygon's points go round it
// in order; its edges may not cross (crossing ones fill part of it). `convex` skips the search
// for corners that can be cut off.
int fillRectangle(const SDL_Rect &rectangle);
int fillPolygon(const SDL_FPoint *points, int count, bool convex);
// One-pixel lines from point to point (back to the first when `closed`; one point is a point),
// in the draw colour and blend mode; they stay one pixel wide at any scale.
int drawLines(const SDL_FPoint *points, int count, bool closed);

// Canvases (OrvoEngineFeriteCanvas.cpp): the texture drawn on instead of the screen, or null.
extern SDL_Texture *currentCanvas;
// Called before a texture is destroyed: drawing goes back to the screen if it was the canvas.
void forgetCanvas(SDL_Texture *texture);
// The clip rectangle setClipRectangle last gave, in the game's coordinates (OrvoEngineFeriteDisplay.cpp).
extern SDL_Rect clipRectangle;

// ---------------------------------------------------------------------------------------------
// Registration records
// ---------------------------------------------------------------------------------------------

struct Constant {
    const char *name;
    int32_t value;
};

// ---------------------------------------------------------------------------------------------
// Native functions, named after the script namespace or class they belong to
// ---------------------------------------------------------------------------------------------

// namespace Engine
FE_NATIVE_FUNCTION(_OrvoEngine_FeritePrintLine);
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteShowSimpleMessageBox);
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteParseINI);
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteWriteToFile);
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteCreateWindow);
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteDelay);
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteClearScreen);
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteUpdateScreen);
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteNextEvent);
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteCurrentTime);
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteRenderRectangle);
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteHasIntersection);
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteSetClipRectangle);
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteLoadImage);
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteLoadTexture);
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteRenderTexture);
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteLoadFont);
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteRenderText);
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteSetSoundChannels);
FE_NATIVE_FUNCTION(_OrvoEngine_FeritePlayMusic);
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteStopMusic);
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteLoadSound);
FE_NATIVE_FUNCTION(_OrvoEngine_FeritePlaySound);
// lastError() of every optional module
FE_NATIVE_FUNCTION(engineLastError);

// classes Engine.Image, Engine.Texture, Engine.Sound, Engine.Font
FE_NATIVE_FUNCTION(imageToTexture);
FE_NATIVE_FUNCTION(imageGetColor);
FE_NATIVE_FUNCTION(imageGetPixel);
FE_NATIVE_FUNCTION(imageDestructor);
FE_NATIVE_FUNCTION(textureDestructor);
FE_NATIVE_FUNCTION(soundDestructor);
FE_NATIVE_FUNCTION(fontDestructor);

// namespaces Array, Number, String
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteArraySize);
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteArrayKeyExists);
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteArrayDeleteAt);
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteNumberRound);
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteNumberFloor);
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteNumberToByte);
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteStringLength);
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteStringByteToNumber);
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteStringToNumber);
FE_NATIVE_FUNCTION(_OrvoEngine_FeriteStringToLower);

// module "graphics", namespace Graphics
FE_NATIVE_FUNCTION(graphicsRenderTextureRegion);
FE_NATIVE_FUNCTION(graphicsRenderTextureRotated);
FE_NATIVE_FUNCTION(graphicsRenderTextureRotatedAbout);
FE_NATIVE_FUNCTION(graphicsSetTextureAlpha);
FE_NATIVE_FUNCTION(graphicsSetTextureColor);
FE_NATIVE_FUNCTION(graphicsRenderRectangle);
FE_NATIVE_FUNCTION(graphicsRenderRectangleOutline);
FE_NATIVE_FUNCTION(graphicsRenderLine);
FE_NATIVE_FUNCTION(graphicsRenderPoint);
FE_NATIVE_FUNCTION(graphicsResetClipRectangle);
FE_NATIVE_FUNCTION(graphicsScreenWidth);
FE_NATIVE_FUNCTION(graphicsScreenHeight);
FE_NATIVE_FUNCTION(graphicsTextWidth);
FE_NATIVE_FUNCTION(graphicsTextHeight);
FE_NATIVE_FUNCTION(graphicsLineHeight);
FE_NATIVE_FUNCTION(graphicsRenderTextureRegionTinted);
FE_NATIVE_FUNCTION(graphicsRenderThickLine);
FE_NATIVE_FUNCTION(graphicsRenderCircle);
FE_NATIVE_FUNCTION(graphicsRenderCircleOutline);
FE_NATIVE_FUNCTION(graphicsRenderPolygon);
FE_NATIVE_FUNCTION(graphicsRenderPolygonOutline);
FE_NATIVE_FUNCTION(graphicsSetBlendMode);
FE_NATIVE_FUNCTION(graphicsSetTextureBlendMode);
FE_NATIVE_FUNCTION(graphicsSetTextureFilter);
FE_NATIVE_FUNCTION(graphicsSetDefaultFilter);
FE_NATIVE_FUNCTION(graphicsTranslate);
FE_NATIVE_FUNCTION(graphicsScale);
FE_NATIVE_FUNCTION(graphicsRotate);
FE_NATIVE_FUNCTION(graphicsPushTransform);
FE_NATIVE_FUNCTION(graphicsPopTransform);
FE_NATIVE_FUNCTION(graphicsResetTransform);
FE_NATIVE_FUNCTION(graphicsToWorldX);
FE_NATIVE_FUNCTION(graphicsToWorldY);
FE_NATIVE_FUNCTION(graphicsToScreenX);
FE_NATIVE_FUNCTION(graphicsToScreenY);
FE_NATIVE_FUNCTION(graphicsCreateCanvas);
FE_NATIVE_FUNCTION(graphicsSetCanvas);
FE_NATIVE_FUNCTION(graphicsResetCanvas);
FE_NATIVE_FUNCTION(graphicsClearCanvas);
FE_NATIVE_FUNCTION(graphicsDefaultFont);
FE_NATIVE_FUNCTION(graphicsRenderText);
FE_NATIVE_FUNCTION(graphicsRenderTextWrapped);
FE_NATIVE_FUNCTION(graphicsTextTexture);
FE_NATIVE_FUNCTION(graphicsTextTextureWrapped);

// module "input", namespace Input
FE_NATIVE_FUNCTION(inputIsKeyDown);
FE_NATIVE_FUNCTION(inputModifiers);
FE_NATIVE_FUNCTION(inputGamepads);
FE_NATIVE_FUNCTION(inputGamepadName);
FE_NATIVE_FUNCTION(inputIsGamepadButtonDown);
FE_NATIVE_FUNCTION(inputGamepadAxis);
FE_NATIVE_FUNCTION(inputMouseX);
FE_NATIVE_FUNCTION(inputMouseY);
FE_NATIVE_FUNCTION(inputIsMouseButtonDown);
FE_NATIVE_FUNCTION(inputWasMouseButtonPressed);
FE_NATIVE_FUNCTION(inputSetCursorVisible);
FE_NATIVE_FUNCTION(inputIsCursorVisible);
FE_NATIVE_FUNCTION(inputSetRelativeMouseMode);
FE_NATIVE_FUNCTION(inputRelativeMouseMode);

// module "audio", namespace Audio
FE_NATIVE_FUNCTION(audioSetMusicVolume);
FE_NATIVE_FUNCTION(audioMusicVolume);
FE_NATIVE_FUNCTION(audioSetSoundVolume);
FE_NATIVE_FUNCTION(audioPauseMusic);
FE_NATIVE_FUNCTION(audioResumeMusic);
FE_NATIVE_FUNCTION(audioFadeOutMusic);
FE_NATIVE_FUNCTION(audioStopSounds);
FE_NATIVE_FUNCTION(audioSetMasterSoundVolume);
FE_NATIVE_FUNCTION(audioMasterSoundVolume);
FE_NATIVE_FUNCTION(audioPlayMusic);
FE_NATIVE_FUNCTION(audioIsMusicPlaying);

// module "program", namespace Program
FE_NATIVE_FUNCTION(programSetExitStatus);
FE_NATIVE_FUNCTION(programExitStatus);

}  // namespace orvo

#endif
