// Drawing through the script's transform: every texture and shape the engine draws goes through
// drawTexture, fillRectangle, fillPolygon or drawLines, which map the script's coordinates to the
// screen's. Until a script sets a transform they make exactly the SDL calls the engine always
// made; the one thing added to that path is the test of transformSet.
#include <cmath>
#include <vector>

#include "OrvoEngineInternal.h"

namespace orvo {

bool transformSet = false;
static Transform transform;

const Transform &currentTransform() { return transform; }

void setTransform(const Transform &next) {
    transform = next;
    transformSet = !(next.a == 1 && next.b == 0 && next.c == 0 && next.d == 1 && next.e == 0 && next.f == 0);
}

SDL_FPoint toScreen(double x, double y) {
    return SDL_FPoint{(float)(transform.a * x + transform.c * y + transform.e),
                      (float)(transform.b * x + transform.d * y + transform.f)};
}

// Whether the transform keeps rectangles upright (no turn, no shear): then SDL's own rectangle
// calls draw them, which is cheaper and exact at the pixel edges.
static bool keepsUpright() { return transform.b == 0 && transform.c == 0; }

static SDL_Vertex vertex(SDL_FPoint position, SDL_Color colour, float u = 0, float v = 0) {
    return SDL_Vertex{position, colour, SDL_FPoint{u, v}};
}

// ---- Textures --------------------------------------------------------------------------------

// The destination's corners in the script's coordinates, in the order top left, top right,
// bottom left, bottom right of the picture before it is turned.
static void turnedCorners(const SDL_Rect &destination, double angle, const SDL_Point *pivot,
                          double corners[4][2]) {
    const double pivotX = pivot != nullptr ? pivot->x : destination.w / 2.0;
    const double pivotY = pivot != nullptr ? pivot->y : destination.h / 2.0;
    const double radians = angle * M_PI / 180.0, cosine = std::cos(radians), sine = std::sin(radians);
    for (int corner = 0; corner < 4; ++corner) {
        const double localX = (corner & 1) * (double)destination.w - pivotX;
        const double localY = (corner >> 1) * (double)destination.h - pivotY;
        corners[corner][0] = destination.x + pivotX + localX * cosine - localY * sine;
        corners[corner][1] = destination.y + pivotY + localX * sine + localY * cosine;
    }
}

// SDL_RenderGeometry ignores a texture's colour and alpha modulation, so the vertices carry them.
static SDL_Color modulation(SDL_Texture *texture) {
    SDL_Color colour = {255, 255, 255, 255};
    SDL_GetTextureColorMod(texture, &colour.r, &colour.g, &colour.b);
    SDL_GetTextureAlphaMod(texture, &colour.a);
    return colour;
}

// A turned or sheared picture: two triangles with the picture's source part mapped onto them.
static int drawTextureQuad(SDL_Renderer *renderer, SDL_Texture *texture, const SDL_Rect *source,
                           const SDL_Rect &destination, double angle, const SDL_Point *pivot,
                           SDL_RendererFlip flip) {
    int width = 0, height = 0;
    if (SDL_QueryTexture(texture, nullptr, nullptr, &width, &height) < 0) return -1;
    SDL_Rect part = {0, 0, width, height};
    // as SDL_RenderCopy does: a source reaching past the picture is cut to it
    if (source != nullptr && !SDL_IntersectRect(source, &part, &part)) return 0;
    double corners[4][2];
    turnedCorners(destination, angle, pivot, corners);
    const SDL_Color colour = modulation(texture);
    SDL_Vertex vertices[4];
    for (int corner = 0; corner < 4; ++corner) {
        int u = corner & 1, v = corner >> 1;
        if (flip & SDL_FLIP_HORIZONTAL) u = 1 - u;
        if (flip & SDL_FLIP_VERTICAL) v = 1 - v;
        vertices[corner] =
            vertex(toScreen(corners[corner][0], corners[corner][1]), colour,
                   (float)(part.x + u * part.w) / (float)width, (float)(part.y + v * part.h) / (float)height);
    }
    static const int indices[6] = {0, 1, 2, 2, 1, 3};
    return SDL_RenderGeometry(renderer, texture, vertices, 4, indices, 6);
}

int drawTexture(SDL_Texture *texture, const SDL_Rect *source, const SDL_Rect &destination, double angle,
                const SDL_Point *pivot, SDL_RendererFlip flip) {
    SDL_Renderer *renderer = _OrvoEngine_GetRenderer();
    TimedSection drawing;
    if (!transformSet) {
        if (angle == 0 && flip == SDL_FLIP_NONE)
            return SDL_RenderCopy(renderer, texture, source, &destination);
        return SDL_RenderCopyEx(renderer, texture, source, &destination, angle, pivot, flip);
    }
    if (!keepsUpright() || angle != 0)
        return drawTextureQuad(renderer, texture, source, destination, angle, pivot, flip);
    // scaled and moved only: a negative scale mirrors the picture
    const SDL_FPoint topLeft = toScreen(destination.x, destination.y);
    const SDL_FPoint bottomRight = toScreen(destination.x + destination.w, destination.y + destination.h);
    SDL_FRect screen = {topLeft.x, topLeft.y, bottomRight.x - topLeft.x, bottomRight.y - topLeft.y};
    int flips = flip;
    if (screen.w < 0) {
        screen.x += screen.w;
        screen.w = -screen.w;
        flips ^= SDL_FLIP_HORIZONTAL;
    }
    if (screen.h < 0) {
        screen.y += screen.h;
        screen.h = -screen.h;
        flips ^= SDL_FLIP_VERTICAL;
    }
    return SDL_RenderCopyExF(renderer, texture, source, &screen, 0, nullptr, (SDL_RendererFlip)flips);
}

// ---- Shapes ----------------------------------------------------------------------------------

static SDL_Color drawColour(SDL_Renderer *renderer) {
    SDL_Color colour = {0, 0, 0, 0};
    SDL_GetRenderDrawColor(renderer, &colour.r, &colour.g, &colour.b, &colour.a);
    return colour;
}

int fillRectangle(const SDL_Rect &rectangle) {
    SDL_Renderer *renderer = _OrvoEngine_GetRenderer();
    TimedSection drawing;
    if (!transformSet) return SDL_RenderFillRect(renderer, &rectangle);
    if (renderer == nullptr) return SDL_RenderFillRect(renderer, &rectangle);
    // SDL draws nothing for an empty or negative size; the same holds however it is mapped
    if (rectangle.w <= 0 || rectangle.h <= 0) return 0;
    const double left = rectangle.x, top = rectangle.y;
    const double right = left + rectangle.w, bottom = top + rectangle.h;
    if (keepsUpright()) {
        const SDL_FPoint a = toScreen(left, top), b = toScreen(right, bottom);
        const SDL_FRect screen = {SDL_min(a.x, b.x), SDL_min(a.y, b.y), SDL_fabsf(b.x - a.x),
                                  SDL_fabsf(b.y - a.y)};
        return SDL_RenderFillRectF(renderer, &screen);
    }
    const SDL_FPoint corners[4] = {{(float)left, (float)top},
                                   {(float)right, (float)top},
                                   {(float)right, (float)bottom},
                                   {(float)left, (float)bottom}};
    return fillPolygon(corners, 4, true);
}

static double cross(SDL_FPoint origin, SDL_FPoint a, SDL_FPoint b) {
    return ((double)a.x - origin.x) * ((double)b.y - origin.y) -
           ((double)a.y - origin.y) * ((double)b.x - origin.x);
}

static bool inTriangle(SDL_FPoint p, SDL_FPoint a, SDL_FPoint b, SDL_FPoint c) {
    return cross(a, b, p) >= 0 && cross(b, c, p) >= 0 && cross(c, a, p) >= 0;
}

// Ear clipping: cuts off one corner after another whose triangle holds no other point. A polygon
// whose edges cross has no ear at some point; what is left of it is then filled as a fan.
static void triangulate(const SDL_FPoint *points, int count, std::vector<int> &triangles) {
    double area = 0;
    for (int index = 0; index < count; ++index)
        area += cross(SDL_FPoint{0, 0}, points[index], points[(index + 1) % count]);
    std::vector<int> left;
    for (int index = 0; index < count; ++index) left.push_back(area >= 0 ? index : count - 1 - index);
    // the search goes on from the last cut, so a polygon costs a pass or so per corner
    size_t at = 0, triedSinceCut = 0;
    while (left.size() > 3 && triedSinceCut < left.size()) {
        const size_t size = left.size();
        at %= size;
        const int previous = left[(at + size - 1) % size], corner = left[at], next = left[(at + 1) % size];
        const double turn = cross(points[previous], points[corner], points[next]);
        bool ear = turn >= 0;
        for (size_t other = 0; ear && turn > 0 && other < size; ++other) {
            const int point = left[other];
            if (point != previous && point != corner && point != next &&
                inTriangle(points[point], points[previous], points[corner], points[next]))
                ear = false;
        }
        if (!ear) {
            ++at;
            ++triedSinceCut;
            continue;
        }
        if (turn > 0) triangles.insert(triangles.end(), {previous, corner, next});
        left.erase(left.begin() + (long)at);
        triedSinceCut = 0;
    }
    for (size_t at = 1; at + 1 < left.size(); ++at)
        triangles.insert(triangles.end(), {left[0], left[at], left[at + 1]});
}

int fillPolygon(const SDL_FPoint *points, int count, bool convex) {
    SDL_Renderer *renderer = _OrvoEngine_GetRenderer();
    TimedSection drawing;
    if (renderer == nullptr) return SDL_RenderGeometry(renderer, nullptr, nullptr, 0, nullptr, 0);
    if (count < 3) return 0;
    std::vector<int> triangles;
    if (convex)
        for (int at = 1; at + 1 < count; ++at) triangles.insert(triangles.end(), {0, at, at + 1});
    else
        triangulate(points, count, triangles);
    const SDL_Color colour = drawColour(renderer);
    std::vector<SDL_Vertex> vertices;
    vertices.reserve(count);
    for (int index = 0; index < count; ++index)
        vertices.push_back(
            vertex(transformSet ? toScreen(points[index].x, points[index].y) : points[index], colour));
    return SDL_RenderGeometry(renderer, nullptr, vertices.data(), count, triangles.data(),
                              (int)triangles.size());
}

int drawLines(const SDL_FPoint *points, int count, bool closed) {
    SDL_Renderer *renderer = _OrvoEngine_GetRenderer();
    TimedSection drawing;
    std::vector<SDL_FPoint> screen(points, points + count);
    if (transformSet)
        for (SDL_FPoint &point : screen) point = toScreen(point.x, point.y);
    if (count == 1) return SDL_RenderDrawPointF(renderer, screen[0].x, screen[0].y);
    if (closed && count > 0) screen.push_back(screen[0]);
    return SDL_RenderDrawLinesF(renderer, screen.data(), (int)screen.size());
}

}  // namespace orvo
