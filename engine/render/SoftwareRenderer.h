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
// lines at its width. A label's font that FreeType refuses is said once and the label is set
// in the default font; without a readable default font, text is not drawn and the log says
// so once.
//
// Not thread-safe: used on the game thread, like the rest of the drawing walk.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/director/Renderer.h"

namespace engine {

class FontRasterizer;
class FontSet;

class SoftwareRenderer : public Renderer {
public:
    // Image pixels [x0, x1) x [y0, y1), rows from the top.
    struct PixelRect {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        bool empty() const { return x0 >= x1 || y0 >= y1; }
    };

    SoftwareRenderer();
    ~SoftwareRenderer() override;
    SoftwareRenderer(const SoftwareRenderer&) = delete;
    SoftwareRenderer& operator=(const SoftwareRenderer&) = delete;

    // A process-wide renderer, created on first call and installed in the director (again on
    // every call, in case another renderer was installed meanwhile).
    static SoftwareRenderer* install();

    void beginFrame(const Size& designSize) override;
    void endFrame() override;
    void drawTexture(Texture2D* texture, const Rect& source, const Size& size, const AffineTransform& world,
                     const Color4B& tint) override;
    void drawSolidRect(const Size& size, const AffineTransform& world, const Color4B& color) override;
    void drawText(const char* text, float fontSize, const Size& box, const AffineTransform& world,
                  const Color4B& color) override;
    void drawTextInBox(const char* text, float fontSize, const Size& box, const AffineTransform& world,
                       const Color4B& color, int alignment, bool clipToBox, const char* fontFile = nullptr) override;
    void pushClip(const Rect& worldRect) override;
    void popClip() override;

    // What each frame starts from; opaque black by default.
    void setClearColor(const Color4B& c) { clearColor_ = c; }
    const Color4B& getClearColor() const { return clearColor_; }
    // Bilinear sampling of stretched and turned pictures (on by default); off, every pixel
    // takes the nearest texel. Texel-for-pixel copies are exact either way.
    void setSmoothing(bool on) { smooth_ = on; }
    bool isSmoothing() const { return smooth_; }
    // TrueType file for all text, whatever font the labels name; by default $TARNWICK_FONT
    // when set, else each label's own file (see engine/platform/FontNames.h) with DejaVu Sans
    // from fonts-dejavu-core for the rest. Takes effect at the next text drawn.
    void setFontPath(const std::string& path);
    static std::string defaultFontPath();

    // The last frame: RGBA, rows from the top, width * height * 4 bytes.
    int getWidth() const { return width_; }
    int getHeight() const { return height_; }
    const unsigned char* getPixels() const { return reinterpret_cast<const unsigned char*>(pixels_.data()); }
    // Image pixel (rows from the top); transparent black outside the image.
    Color4B pixelAt(int x, int y) const;
    // The pixel under a design point (y up), as a test would name a place in the scene.
    Color4B pixelAtPoint(float x, float y) const;
    // Frames this renderer has drawn through the director, counted from 1.
    unsigned getFrameCount() const { return frames_; }

    // PNG of the last frame; false before the first frame or when the file cannot be written.
    // The path is used as given; missing parent folders are created.
    bool saveScreenshot(const std::string& path) const;
    // Draws the running scene now (outside the frame loop, without ticking anything) and saves
    // it; while a frame is being drawn the shot is taken when that frame ends instead.
    bool takeScreenshot(const std::string& path);

    // Shots the frame loop takes by itself. Frame numbers count as getFrameCount() does.
    void addScreenshotAt(unsigned frame, const std::string& path);
    // Every `n` frames (0 stops it), to prefix + six-digit frame number + ".png".
    void setScreenshotEvery(unsigned n, const std::string& prefix);
    static std::string screenshotPath(const std::string& prefix, unsigned frame);
    // Told about each shot the frame loop or takeScreenshot wrote (or failed to write).
    using ScreenshotListener = std::function<void(unsigned frame, const std::string& path, bool ok)>;
    void setScreenshotListener(ScreenshotListener l) { listener_ = std::move(l); }

private:
    struct TextMask {
        int width = 0, height = 0, originX = 0;
        std::vector<uint8_t> coverage; // rows from the top
    };
    PixelRect toImageRect(const Rect& designRect) const;
    PixelRect effectiveClip() const;
    const TextMask* layoutText(FontRasterizer* font, const std::string& text, float pixelSize, int alignment,
                               float wrapWidth);
    void finishFrame();
    void renderRunningScene();
    bool writeShot(unsigned frame, const std::string& path);

    int width_ = 0, height_ = 0;
    std::vector<uint32_t> pixels_; // RGBA bytes in memory order
    bool hasFrame_ = false;
    bool inFrame_ = false;
    Color4B clearColor_{0, 0, 0, 255};
    bool smooth_ = true;
    std::vector<PixelRect> clips_;
    unsigned frames_ = 0;

    std::unique_ptr<FontSet> fonts_;
    std::unordered_map<std::string, TextMask> textCache_;

    std::multimap<unsigned, std::string> shotsAt_;
    unsigned every_ = 0;
    std::string everyPrefix_;
    std::vector<std::string> pendingShots_;
    ScreenshotListener listener_;
};

// For scripts: draws the current scene and writes it as PNG to `path` (relative paths are
// taken inside the screenshot folder). False when no software renderer is installed (and
// shots on demand are off), when there is no scene, or when the file cannot be written.
bool takeScreenshot(const std::string& path);
// Where takeScreenshot puts relative paths; empty (the default) means the writable folder.
void setScreenshotFolder(const std::string& folder);
const std::string& getScreenshotFolder();
// On: takeScreenshot without a software renderer installed draws that one shot with the
// shared renderer and puts the previous renderer back, so frames stay undrawn (the headless
// runner, where drawing every frame would only cost time).
void setScreenshotsOnDemand(bool on);

} // namespace engine
