/* Preloaded into the engine by the media tests: follows every surface, texture, font, sound
 * chunk and music track that the engine obtains from SDL and its libraries, and reports on
 * standard error each one released twice, or still alive when the library that owns it shuts
 * down (textures at SDL_DestroyRenderer, fonts at TTF_Quit, chunks and music at Mix_CloseAudio,
 * surfaces at SDL_Quit). At SDL_Quit it prints how many of each kind were made. */
#define _GNU_SOURCE
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_mixer.h>
#include <SDL_ttf.h>
#include <dlfcn.h>
#include <stdio.h>

/* KINDS stands last so that it equals the number of real kinds and can size the arrays below.
   kind_names holds its words in this order, so a new kind needs an entry at the same position in
   both. */
enum Kind { SURFACE, TEXTURE, FONT, CHUNK, MUSIC, KINDS };
static const char *const kind_names[KINDS] = {"surfaces", "textures", "fonts", "chunks", "music"};

#define CAPACITY 200000
/* The live items are in slots 0 to count - 1, in no lasting order, because take_out moves the last
   one. The addresses are compared but not followed, so they may stay here after the object is
   gone. */
typedef struct {
    void *items[CAPACITY];
    int count;
} Set;

/* release moves a handle from alive to released; track takes it out of released again when a new
   object gets the same address. Static storage starts zeroed, so the sets begin empty. */
static Set alive[KINDS], released[KINDS];
/* Counts successful creations and does not go down on release, so the totals at SDL_Quit cover the
   whole run. */
static long made[KINDS];

static int find(const Set *set, const void *item) {
    /* The search runs from the newest entry back, so a handle released soon after its creation is
       found in few steps. */
    for (int i = set->count - 1; i >= 0; --i)
        if (set->items[i] == item) return i;
    return -1;
}

static void add(Set *set, void *item) {
    /* The bound keeps a full set from being written past its end; an item beyond CAPACITY is not
       followed. */
    if (set->count < CAPACITY) set->items[set->count++] = item;
}

/* Fills the gap with the last item: of three items, taking out index 0 leaves the third in slot 0
   and count at 2. The index must be one that find returned, not its -1. */
static void take_out(Set *set, int index) { set->items[index] = set->items[--set->count]; }

static void track(enum Kind kind, void *handle) {
    if (handle == NULL) return;
    /* An allocator may hand out a freed address again. Its old entry has to go, or released would
       gain a duplicate at each reuse. */
    int index = find(&released[kind], handle);
    if (index >= 0) take_out(&released[kind], index);
    add(&alive[kind], handle);
    ++made[kind];
}

/* An alive handle moves to released, and one already released is reported. An address in neither
   set, such as an object from a function not wrapped here, passes without a word. */
static void release(enum Kind kind, void *handle) {
    int index = find(&alive[kind], handle);
    if (index >= 0) {
        take_out(&alive[kind], index);
        add(&released[kind], handle);
    } else if (handle != NULL && find(&released[kind], handle) >= 0) {
        fprintf(stderr, "[handles] problem: one of the %s released twice\n", kind_names[kind]);
    }
}

/* Reports without emptying the set, so the same handles are reported again at a second shutdown. */
static void expect_none_alive(enum Kind kind, const char *when) {
    if (alive[kind].count > 0)
        fprintf(stderr, "[handles] problem: %d %s alive at %s\n", alive[kind].count, kind_names[kind], when);
}

/* Gives the calling wrapper a static pointer to the next definition of the same symbol, looked up
   on the first call. RTLD_NEXT skips this library; a plain lookup could find the wrapper itself
   and recurse for ever. */
#define NEXT(name)                        \
    static __typeof__(&name) next_##name; \
    if (next_##name == NULL) next_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name)

SDL_Surface *IMG_Load(const char *file) {
    NEXT(IMG_Load);
    SDL_Surface *surface = next_IMG_Load(file);
    /* A failed load gives NULL, which track ignores, so failures are neither counted nor expected
       to be released. */
    track(SURFACE, surface);
    return surface;
}

SDL_Surface *TTF_RenderText_Solid(TTF_Font *font, const char *text, SDL_Color colour) {
    NEXT(TTF_RenderText_Solid);
    SDL_Surface *surface = next_TTF_RenderText_Solid(font, text, colour);
    track(SURFACE, surface);
    return surface;
}

SDL_Surface *TTF_RenderUTF8_Solid(TTF_Font *font, const char *text, SDL_Color colour) {
    NEXT(TTF_RenderUTF8_Solid);
    SDL_Surface *surface = next_TTF_RenderUTF8_Solid(font, text, colour);
    track(SURFACE, surface);
    return surface;
}

void SDL_FreeSurface(SDL_Surface *surface) {
    NEXT(SDL_FreeSurface);
    /* Recorded before the real call, so a second release is reported even if the library then
       crashes on it. */
    release(SURFACE, surface);
    next_SDL_FreeSurface(surface);
}

SDL_Texture *SDL_CreateTextureFromSurface(SDL_Renderer *renderer, SDL_Surface *surface) {
    NEXT(SDL_CreateTextureFromSurface);
    SDL_Texture *texture = next_SDL_CreateTextureFromSurface(renderer, surface);
    track(TEXTURE, texture);
    return texture;
}

void SDL_DestroyTexture(SDL_Texture *texture) {
    NEXT(SDL_DestroyTexture);
    release(TEXTURE, texture);
    next_SDL_DestroyTexture(texture);
}

/* The graphics module's anti-aliased text and its built-in font, opened from memory. */
SDL_Surface *TTF_RenderUTF8_Blended(TTF_Font *font, const char *text, SDL_Color colour) {
    NEXT(TTF_RenderUTF8_Blended);
    SDL_Surface *surface = next_TTF_RenderUTF8_Blended(font, text, colour);
    track(SURFACE, surface);
    return surface;
}

SDL_Surface *TTF_RenderText_Blended(TTF_Font *font, const char *text, SDL_Color colour) {
    NEXT(TTF_RenderText_Blended);
    SDL_Surface *surface = next_TTF_RenderText_Blended(font, text, colour);
    track(SURFACE, surface);
    return surface;
}

SDL_Surface *TTF_RenderUTF8_Blended_Wrapped(TTF_Font *font, const char *text, SDL_Color colour,
                                            Uint32 width) {
    NEXT(TTF_RenderUTF8_Blended_Wrapped);
    SDL_Surface *surface = next_TTF_RenderUTF8_Blended_Wrapped(font, text, colour, width);
    track(SURFACE, surface);
    return surface;
}

SDL_Surface *TTF_RenderText_Blended_Wrapped(TTF_Font *font, const char *text, SDL_Color colour,
                                            Uint32 width) {
    NEXT(TTF_RenderText_Blended_Wrapped);
    SDL_Surface *surface = next_TTF_RenderText_Blended_Wrapped(font, text, colour, width);
    track(SURFACE, surface);
    return surface;
}

TTF_Font *TTF_OpenFontRW(SDL_RWops *source, int free_source, int size) {
    NEXT(TTF_OpenFontRW);
    TTF_Font *font = next_TTF_OpenFontRW(source, free_source, size);
    track(FONT, font);
    return font;
}

TTF_Font *TTF_OpenFont(const char *file, int size) {
    NEXT(TTF_OpenFont);
    TTF_Font *font = next_TTF_OpenFont(file, size);
    track(FONT, font);
    return font;
}

void TTF_CloseFont(TTF_Font *font) {
    NEXT(TTF_CloseFont);
    release(FONT, font);
    next_TTF_CloseFont(font);
}

Mix_Chunk *Mix_LoadWAV_RW(SDL_RWops *source, int free_source) {
    NEXT(Mix_LoadWAV_RW);
    Mix_Chunk *chunk = next_Mix_LoadWAV_RW(source, free_source);
    track(CHUNK, chunk);
    return chunk;
}

void Mix_FreeChunk(Mix_Chunk *chunk) {
    NEXT(Mix_FreeChunk);
    release(CHUNK, chunk);
    next_Mix_FreeChunk(chunk);
}

Mix_Music *Mix_LoadMUS(const char *file) {
    NEXT(Mix_LoadMUS);
    Mix_Music *music = next_Mix_LoadMUS(file);
    track(MUSIC, music);
    return music;
}

void Mix_FreeMusic(Mix_Music *music) {
    NEXT(Mix_FreeMusic);
    release(MUSIC, music);
    next_Mix_FreeMusic(music);
}

void SDL_DestroyRenderer(SDL_Renderer *renderer) {
    NEXT(SDL_DestroyRenderer);
    /* The check must come first: SDL destroys the renderer's remaining textures with it, without a
       call to SDL_DestroyTexture that would be seen here. */
    expect_none_alive(TEXTURE, "SDL_DestroyRenderer");
    next_SDL_DestroyRenderer(renderer);
}

void TTF_Quit(void) {
    NEXT(TTF_Quit);
    expect_none_alive(FONT, "TTF_Quit");
    next_TTF_Quit();
}

void Mix_CloseAudio(void) {
    NEXT(Mix_CloseAudio);
    expect_none_alive(CHUNK, "Mix_CloseAudio");
    expect_none_alive(MUSIC, "Mix_CloseAudio");
    next_Mix_CloseAudio();
}

void SDL_Quit(void) {
    NEXT(SDL_Quit);
    expect_none_alive(SURFACE, "SDL_Quit");
    fprintf(stderr, "[handles] made:");
    /* Gives one line in the order of the enum, such as "[handles] made: surfaces 3 textures 2
       fonts 1 chunks 0 music 0". */
    for (int kind = 0; kind < KINDS; ++kind) fprintf(stderr, " %s %ld", kind_names[kind], made[kind]);
    fprintf(stderr, "\n");
    next_SDL_Quit();
}
