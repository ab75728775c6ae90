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
    // For labels that know their horizontal alignment (a TextAlignment: 0 left, 1 centre,
    // 2 right) and whether their box is fixed: then lines wrap at the box's width and what
    // does not fit its height is cut. `fontFile` is the TrueType file the label's font name
    // stands for (null or empty: the renderer's own). The plain drawText above centres the
    // text in `box` and cuts nothing.
    virtual void drawTextInBox(const char* text, float fontSize, const Size& box, const AffineTransform& world,
                               const Color4B& color, int alignment, bool clipToBox, const char* fontFile = nullptr) {
        (void)alignment, (void)clipToBox, (void)fontFile;
        drawText(text, fontSize, box, world, color);
    }
    // Clipping rectangle in design points (world space); nested calls intersect. A renderer
    // that draws pixels also honours the GL view's scissor box while it is enabled, so a node
    // may clip through either.
    virtual void pushClip(const Rect& worldRect) { (void)worldRect; }
    virtual void popClip() {}
    // The GPU context was lost and made again: names of the old one are gone (GL renderer).
    virtual void contextLost() {}
};

} // namespace engine
