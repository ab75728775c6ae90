#pragma once
// What the drawing walk hands to a renderer. The default one only counts; the software
// renderer draws into a pixel buffer for screenshots.
#include "engine/base/Geometry.h"

namespace engine {
class Texture2D;

class Renderer {
public:
    virtual ~Renderer() = default;
    virtual void beginFrame(const Size& designSize) { (void)designSize; }
    virtual void endFrame() {}
    // A textured quad: `source` in texture pixels, drawn over (0,0)-(size) under `world`.
    virtual void drawTexture(Texture2D* texture, const Rect& source, const Size& size, const AffineTransform& world,
                             const Color4B& tint) {
        (void)texture, (void)source, (void)size, (void)world, (void)tint;
    }
    virtual void drawSolidRect(const Size& size, const AffineTransform& world, const Color4B& color) {
        (void)size, (void)world, (void)color;
    }
    virtual void drawText(const char* text, float fontSize, const Size& box, const AffineTransform& world,
                          const Color4B& color) {
        (void)text, (void)fontSize, (void)box, (void)world, (void)color;
    }
    // Clipping rectangle in design points (world space); nested calls intersect.
    virtual void pushClip(const Rect& worldRect) { (void)worldRect; }
    virtual void popClip() {}
};

} // namespace engine
