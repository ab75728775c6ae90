#pragma once
// Draws the scene into an RGBA image of the window's size (one pixel per design point), for
// screenshots and for looking at a headless run. Install it with
// Director::getInstance()->setRenderer(r); the drawing walk then lands here.
//
// Coordinates: nodes have y up from the bottom-left of the design area; the image has rows
// from the top. A pixel is covered when its centre lies inside the quad, so quads that share
// an edge (the nine parts of a nine-patch) neither overlap nor leave a gap. Alpha is straight
// (not premultiplied) and blends "over".
//
// Clipping: pushClip/popClip rectangles (design points) intersect; while the GL view's
// scissor is enabled its box (frame pixels, converted back to design points) cuts as well.
//
// Text: labels are set in the TrueType or OpenType file their font name stands for (DejaVu
// Sans and its bold for the usual system names), read by FreeType, at the size the label's
// transform gives them on screen, centred vertically in the label's box; a fixed box wraps
// lines at its width (TextMasks.h). A label's font that FreeType refuses is said once and the label is set
// in the default font; without a readable default font, text is not drawn and the log says
// so once.
//
// Screenshots and reading the frame back: FrameRenderer.h.
//
// Not thread-safe: used on the game thread, like the rest of the drawing walk.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/render/FrameRenderer.h"

namespace engine {

class TextMasks;

class SoftwareRenderer : public FrameRenderer {
public:
    // Image pixels [x0, x1) x [y0, y1), rows from the top.
    struct PixelRect {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        bool empty() const { return x0 >= x1 || y0 >= y1; }
    };

    SoftwareRenderer();
    ~SoftwareRenderer() override;

    // A process-wide renderer, created on first call and installed in the director (again on
    // every call, in case another renderer was installed meanwhile).
    static SoftwareRenderer* install();

    void beginFrame(const Size& designSize) override;
    void drawTexture(Texture2D* texture, const Rect& source, const Size& size, const AffineTransform& world,
                     const Color4B& tint) override;
    void drawSolidRect(const Size& size, const AffineTransform& world, const Color4B& color) override;
    void drawText(const char* text, float fontSize, const Size& box, const AffineTransform& world,
                  const Color4B& color) override;
    void drawTextInBox(const char* text, float fontSize, const Size& box, const AffineTransform& world,
                       const Color4B& color, int alignment, bool clipToBox, const char* fontFile = nullptr) override;
    void pushClip(const Rect& worldRect) override;
    void popClip() override;

    // Bilinear sampling of stretched and turned pictures (on by default); off, every pixel
    // takes the nearest texel. Texel-for-pixel copies are exact either way.
    void setSmoothing(bool on) { smooth_ = on; }
    bool isSmoothing() const { return smooth_; }
    // TrueType file for all text, whatever font the labels name; by default $TARNWICK_FONT
    // when set, else each label's own file (see engine/platform/FontNames.h) with DejaVu Sans
    // from fonts-dejavu-core for the rest. Takes effect at the next text drawn.
    void setFontPath(const std::string& path);
    static std::string defaultFontPath();

    int getWidth() const override { return width_; }
    int getHeight() const override { return height_; }
    const unsigned char* getPixels() const override {
        return pixels_.empty() ? nullptr : reinterpret_cast<const unsigned char*>(pixels_.data());
    }

protected:
    void finishFrame() override;
    bool hasFrame() const override { return hasFrame_ && !pixels_.empty(); }

private:
    PixelRect toImageRect(const Rect& designRect) const;
    PixelRect effectiveClip() const;

    int width_ = 0, height_ = 0;
    std::vector<uint32_t> pixels_; // RGBA bytes in memory order
    bool hasFrame_ = false;
    bool smooth_ = true;
    std::vector<PixelRect> clips_;
    std::unique_ptr<TextMasks> text_;
};

} // namespace engine
