// The "graphics" module's transform: translate, scale and rotate what is drawn, a stack to keep
// and restore the transform, and the mapping of positions between the screen and the world.
#include <cmath>
#include <vector>

#include "OrvoEngineInternal.h"

namespace orvo {

// Deep enough for any nesting of drawing code; a push past it is a script's runaway loop.
static const size_t kTransformStackDepth = 256;
static std::vector<Transform> transformStack;

void resetDrawingState() {
    transformStack.clear();
    setTransform(Transform{});
    resetShapeBlendMode();
    currentCanvas = nullptr;
    clipRectangleSet = false;
    SDL_Renderer *renderer = _OrvoEngine_GetRenderer();
    if (renderer == nullptr) return;
    SDL_SetRenderTarget(renderer, nullptr);
    SDL_RenderSetClipRect(renderer, nullptr);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, SDL_ALPHA_OPAQUE);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
}

// Each step applies before the transform already in force: a translate after a scale moves by
// scaled amounts, as drawing a child in its parent's coordinates expects.
FE_NATIVE_FUNCTION(graphicsTranslate) {
    double x = 0, y = 0;
    ferite_get_parameters(params, 2, &x, &y);
    Transform next = currentTransform();
    next.e += next.a * x + next.c * y;
    next.f += next.b * x + next.d * y;
    setTransform(next);
    FE_RETURN_VOID;
}

FE_NATIVE_FUNCTION(graphicsScale) {
    double x = 0, y = 0;
    ferite_get_parameters(params, 2, &x, &y);
    Transform next = currentTransform();
    next.a *= x;
    next.b *= x;
    next.c *= y;
    next.d *= y;
    setTransform(next);
    FE_RETURN_VOID;
}

// Clockwise on the screen, as renderTextureRotated turns.
FE_NATIVE_FUNCTION(graphicsRotate) {
    double angle = 0;
    ferite_get_parameters(params, 1, &angle);
    const double radians = angle * M_PI / 180.0, cosine = std::cos(radians), sine = std::sin(radians);
    const Transform now = currentTransform();
    Transform next = now;
    next.a = now.a * cosine + now.c * sine;
    next.b = now.b * cosine + now.d * sine;
    next.c = now.c * cosine - now.a * sine;
    next.d = now.d * cosine - now.b * sine;
    setTransform(next);
    FE_RETURN_VOID;
}

FE_NATIVE_FUNCTION(graphicsPushTransform) {
    recordSuccess();
    if (transformStack.size() >= kTransformStackDepth) {
        recordFailure("pushTransform keeps at most " + std::to_string(kTransformStackDepth) + " transforms");
        FE_RETURN_BOOL(false);
    }
    transformStack.push_back(currentTransform());
    FE_RETURN_BOOL(true);
}

FE_NATIVE_FUNCTION(graphicsPopTransform) {
    recordSuccess();
    if (transformStack.empty()) {
        recordFailure("popTransform needs a transform kept by pushTransform");
        FE_RETURN_BOOL(false);
    }
    setTransform(transformStack.back());
    transformStack.pop_back();
    FE_RETURN_BOOL(true);
}

// Back to drawing in screen coordinates; what was pushed stays on the stack.
FE_NATIVE_FUNCTION(graphicsResetTransform) {
    setTransform(Transform());
    FE_RETURN_VOID;
}

// The world position that the transform draws at screen position (x, y); false when the
// transform squashes everything onto a line (a scale of 0) and no position maps back.
static bool toWorld(double x, double y, double *worldX, double *worldY) {
    recordSuccess();
    const Transform &t = currentTransform();
    const double determinant = t.a * t.d - t.b * t.c;
    if (determinant == 0 || !std::isfinite(determinant)) {
        recordFailure("The transform has a scale of 0: no screen position maps back to the world");
        return false;
    }
    *worldX = (t.d * (x - t.e) - t.c * (y - t.f)) / determinant;
    *worldY = (t.a * (y - t.f) - t.b * (x - t.e)) / determinant;
    return true;
}

FE_NATIVE_FUNCTION(graphicsToWorldX) {
    double x = 0, y = 0, worldX = 0, worldY = 0;
    ferite_get_parameters(params, 2, &x, &y);
    FE_RETURN_DOUBLE(toWorld(x, y, &worldX, &worldY) ? worldX : 0.0);
}

FE_NATIVE_FUNCTION(graphicsToWorldY) {
    double x = 0, y = 0, worldX = 0, worldY = 0;
    ferite_get_parameters(params, 2, &x, &y);
    FE_RETURN_DOUBLE(toWorld(x, y, &worldX, &worldY) ? worldY : 0.0);
}

FE_NATIVE_FUNCTION(graphicsToScreenX) {
    double x = 0, y = 0;
    ferite_get_parameters(params, 2, &x, &y);
    const Transform &t = currentTransform();
    FE_RETURN_DOUBLE(t.a * x + t.c * y + t.e);
}

FE_NATIVE_FUNCTION(graphicsToScreenY) {
    double x = 0, y = 0;
    ferite_get_parameters(params, 2, &x, &y);
    const Transform &t = currentTransform();
    FE_RETURN_DOUBLE(t.b * x + t.d * y + t.f);
}

}  // namespace orvo
