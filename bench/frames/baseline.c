/* The frame loops of bench/frames written directly against SDL: the same window and renderer
 * flags, draw-colour handling and calls per frame as the engine makes for the scripts, so the
 * difference in frames per second is the engine's and the script's own cost.
 *
 * Usage: frames_baseline LOOP FRAMES [FILE]
 *   empty      clear and present only
 *   rectangles 10,000 filled rectangles, a draw colour set for each
 *   textures   2,000 copies of the 32 x 32 picture FILE at its natural size
 *   text       50 lines of text in the TrueType font FILE, rendered once and drawn every frame
 *   texttextures the same lines rendered anti-aliased, as the graphics module's text textures are
 *   lines      50 textures loaded from the picture FILE, each where a line of text goes
 *   sprites    2,000 32 x 32 cells of the sprite sheet FILE (four cells in a row), each tinted
 *              in its own colour and turned by its own angle
 *   camera     the textures loop's 2,000 copies seen through a camera: shaken by a pixel or two
 *              and zoomed by 1.25, each copy's rectangle mapped to the screen as the engine's
 *              transform maps it
 *   canvas     a 512 x 384 target texture cleared, 2,000 copies of the picture drawn on it, and
 *              the canvas drawn over the whole screen
 *   textsize   prints the width and height of the first text line rendered in font FILE
 * After WARMUP_FRAMES untimed frames it prints "frames N ms M": the wall time of the timed loop. */
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { WARMUP_FRAMES = 10, TEXT_LINES = 50, TEXT_POINT_SIZE = 14, LINE_SPACING = 15 };

typedef void (*DrawFrame)(SDL_Renderer *renderer, int frame);

static SDL_Texture *picture;
static SDL_Texture *canvas;
static SDL_Texture *lines[TEXT_LINES]; /* the text's lines, or textures of their size */
static int text_width, text_height;
static int line_widths[TEXT_LINES], line_heights[TEXT_LINES]; /* of each anti-aliased line */

/* The text of line i, as the text script builds it. */
static void text_line(int i, char *out, size_t size) {
    snprintf(out, size, "Line %d%d: the quick brown fox jumps over the lazy dog", i / 10, i % 10);
}

static void draw_nothing(SDL_Renderer *renderer, int frame) {
    (void)renderer;
    (void)frame;
}

static void draw_rectangles(SDL_Renderer *renderer, int frame) {
    for (int i = 0; i < 10000; ++i) {
        SDL_SetRenderDrawColor(renderer, (Uint8)i, (Uint8)frame, 128, SDL_ALPHA_OPAQUE);
        SDL_Rect rectangle = {(i % 100) * 10, (i / 100) * 7, 8, 6};
        SDL_RenderFillRect(renderer, &rectangle);
    }
}

static void draw_textures(SDL_Renderer *renderer, int frame) {
    for (int i = 0; i < 2000; ++i) {
        SDL_Rect destination = {(i % 50) * 20 + frame % 4, (i / 50) * 19, 32, 32};
        SDL_RenderCopy(renderer, picture, NULL, &destination);
    }
}

static void draw_sprites(SDL_Renderer *renderer, int frame) {
    for (int i = 0; i < 2000; ++i) {
        SDL_SetTextureColorMod(picture, (Uint8)i, (Uint8)frame, 128);
        SDL_Rect source = {(i % 4) * 32, 0, 32, 32};
        SDL_Rect destination = {(i % 50) * 20 + frame % 4, (i / 50) * 19, 32, 32};
        SDL_RenderCopyEx(renderer, picture, &source, &destination, (i * 7 + frame) % 360, NULL,
                         SDL_FLIP_NONE);
    }
}

static void draw_camera(SDL_Renderer *renderer, int frame) {
    const double zoom = 1.25, shake_x = frame % 5 - 2, shake_y = frame % 3 - 1;
    for (int i = 0; i < 2000; ++i) {
        SDL_FRect destination = {(float)(zoom * ((i % 50) * 16) + shake_x),
                                 (float)(zoom * ((i / 50) * 15) + shake_y), (float)(zoom * 32),
                                 (float)(zoom * 32)};
        SDL_RenderCopyExF(renderer, picture, NULL, &destination, 0, NULL, SDL_FLIP_NONE);
    }
}

static void draw_canvas(SDL_Renderer *renderer, int frame) {
    Uint8 red, green, blue, alpha;
    SDL_SetRenderTarget(renderer, canvas);
    SDL_GetRenderDrawColor(renderer, &red, &green, &blue, &alpha);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 0);
    SDL_RenderClear(renderer);
    SDL_SetRenderDrawColor(renderer, red, green, blue, alpha);
    for (int i = 0; i < 2000; ++i) {
        SDL_Rect destination = {(i % 50) * 10 + frame % 4, (i / 50) * 9, 32, 32};
        SDL_RenderCopy(renderer, picture, NULL, &destination);
    }
    SDL_SetRenderTarget(renderer, NULL);
    SDL_Rect screen = {0, 0, 1024, 768};
    SDL_RenderCopy(renderer, canvas, NULL, &screen);
}

static void draw_lines(SDL_Renderer *renderer, int frame) {
    (void)frame;
    for (int i = 0; i < TEXT_LINES; ++i) {
        SDL_Rect destination = {10, i * LINE_SPACING, text_width, text_height};
        SDL_RenderCopy(renderer, lines[i], NULL, &destination);
    }
}

static void draw_sized_lines(SDL_Renderer *renderer, int frame) {
    (void)frame;
    for (int i = 0; i < TEXT_LINES; ++i) {
        SDL_Rect destination = {10, i * LINE_SPACING, line_widths[i], line_heights[i]};
        SDL_RenderCopy(renderer, lines[i], NULL, &destination);
    }
}

static void run_frame(SDL_Renderer *renderer, DrawFrame draw, int frame) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {}
    SDL_RenderClear(renderer);
    draw(renderer, frame);
    SDL_RenderPresent(renderer);
}

static void run_frames(SDL_Renderer *renderer, DrawFrame draw, int frames) {
    for (int frame = 0; frame < WARMUP_FRAMES; ++frame) run_frame(renderer, draw, frame);
    Uint32 start = SDL_GetTicks();
    for (int frame = 0; frame < frames; ++frame) run_frame(renderer, draw, frame);
    printf("frames %d ms %u\n", frames, (unsigned)(SDL_GetTicks() - start));
}

static SDL_Texture *load_picture(SDL_Renderer *renderer, const char *file) {
    SDL_Surface *surface = IMG_Load(file);
    if (surface == NULL) return NULL;
    text_width = surface->w;
    text_height = surface->h;
    SDL_Texture *texture = SDL_CreateTextureFromSurface(renderer, surface);
    SDL_FreeSurface(surface);
    return texture;
}

/* Renders every line once, as a C game would keep unchanging text; NULL renderer
 * only measures the first line. */
static int render_text_lines(SDL_Renderer *renderer, const char *font_file) {
    TTF_Font *font = TTF_OpenFont(font_file, TEXT_POINT_SIZE);
    if (font == NULL) return 0;
    SDL_Color white = {255, 255, 255, SDL_ALPHA_OPAQUE};
    for (int i = 0; i < (renderer != NULL ? TEXT_LINES : 1); ++i) {
        char line[80];
        text_line(i, line, sizeof line);
        SDL_Surface *surface = TTF_RenderText_Solid(font, line, white);
        if (surface == NULL) {
            TTF_CloseFont(font);
            return 0;
        }
        text_width = surface->w;
        text_height = surface->h;
        if (renderer != NULL) lines[i] = SDL_CreateTextureFromSurface(renderer, surface);
        SDL_FreeSurface(surface);
    }
    TTF_CloseFont(font);
    return 1;
}

static int load_nothing(SDL_Renderer *renderer, const char *file) {
    (void)renderer;
    (void)file;
    return 1;
}

static int load_tile(SDL_Renderer *renderer, const char *file) {
    return (picture = load_picture(renderer, file)) != NULL;
}

static int load_canvas(SDL_Renderer *renderer, const char *file) {
    if (!load_tile(renderer, file)) return 0;
    canvas = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, 512, 384);
    return canvas != NULL && SDL_SetTextureBlendMode(canvas, SDL_BLENDMODE_BLEND) == 0;
}

static int load_text(SDL_Renderer *renderer, const char *file) { return render_text_lines(renderer, file); }

/* Anti-aliased lines with an alpha channel, each drawn at its own size. */
static int load_blended_text(SDL_Renderer *renderer, const char *file) {
    TTF_Font *font = TTF_OpenFont(file, TEXT_POINT_SIZE);
    if (font == NULL) return 0;
    SDL_Color white = {255, 255, 255, SDL_ALPHA_OPAQUE};
    int loaded = 1;
    for (int i = 0; i < TEXT_LINES && loaded; ++i) {
        char line[80];
        text_line(i, line, sizeof line);
        SDL_Surface *surface = TTF_RenderUTF8_Blended(font, line, white);
        if (surface == NULL) {
            loaded = 0;
            break;
        }
        line_widths[i] = surface->w;
        line_heights[i] = surface->h;
        lines[i] = SDL_CreateTextureFromSurface(renderer, surface);
        SDL_FreeSurface(surface);
        loaded = lines[i] != NULL;
    }
    TTF_CloseFont(font);
    return loaded;
}

static int load_line_pictures(SDL_Renderer *renderer, const char *file) {
    for (int i = 0; i < TEXT_LINES; ++i)
        if ((lines[i] = load_picture(renderer, file)) == NULL) return 0;
    return 1;
}

typedef struct {
    const char *name;
    int (*load)(SDL_Renderer *renderer, const char *file); /* 0 when FILE cannot be loaded */
    DrawFrame draw;
} Loop;

static const Loop *loop_named(const char *name) {
    static const Loop loops[] = {
        {"empty", load_nothing, draw_nothing},
        {"rectangles", load_nothing, draw_rectangles},
        {"textures", load_tile, draw_textures},
        {"text", load_text, draw_lines},
        {"texttextures", load_blended_text, draw_sized_lines},
        {"lines", load_line_pictures, draw_lines},
        {"sprites", load_tile, draw_sprites},
        {"camera", load_tile, draw_camera},
        {"canvas", load_canvas, draw_canvas},
    };
    for (size_t i = 0; i < sizeof loops / sizeof loops[0]; ++i)
        if (strcmp(loops[i].name, name) == 0) return &loops[i];
    return NULL;
}

static int run(const Loop *loop, int frames, const char *file) {
    SDL_Window *window = SDL_CreateWindow("frames", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 1024,
                                          768, SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_OPENGL);
    SDL_Renderer *renderer =
        window != NULL ? SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC)
                       : NULL;
    if (renderer == NULL) {
        fprintf(stderr, "no window or renderer: %s\n", SDL_GetError());
        return 1;
    }
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, SDL_ALPHA_OPAQUE);
    int status = 1;
    if (loop->load(renderer, file)) {
        run_frames(renderer, loop->draw, frames);
        status = 0;
    } else {
        fprintf(stderr, "cannot load %s: %s\n", file != NULL ? file : "(no file given)", SDL_GetError());
    }
    SDL_DestroyRenderer(renderer); /* destroys the textures with it */
    SDL_DestroyWindow(window);
    return status;
}

static int print_text_size(const char *font_file) {
    if (TTF_Init() < 0 || !render_text_lines(NULL, font_file)) {
        fprintf(stderr, "cannot measure text in %s: %s\n", font_file, SDL_GetError());
        return 1;
    }
    printf("%d %d\n", text_width, text_height);
    TTF_Quit();
    return 0;
}

static int run_loop(const Loop *loop, int frames, const char *file) {
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) < 0 || TTF_Init() < 0) {
        fprintf(stderr, "SDL did not start: %s\n", SDL_GetError());
        return 1;
    }
    int status = run(loop, frames, file);
    TTF_Quit();
    SDL_Quit();
    return status;
}

int main(int argc, char **argv) {
    const char *file = argc > 3 ? argv[3] : NULL;
    const Loop *loop = argc > 2 ? loop_named(argv[1]) : NULL;
    if (argc > 2 && strcmp(argv[1], "textsize") == 0) return print_text_size(file);
    if (loop == NULL) {
        fprintf(stderr,
                "usage: %s empty|rectangles|textures|text|texttextures|lines|sprites|camera|canvas|textsize "
                "FRAMES [FILE]\n",
                argv[0]);
        return 2;
    }
    return run_loop(loop, atoi(argv[2]), file);
}
