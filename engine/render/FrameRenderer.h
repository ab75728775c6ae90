#pragma once
// A renderer whose frames can be read back: the last frame as RGBA pixels, and the
// screenshots the frame loop, the host and the scripts ask for. The software renderer and the
// OpenGL ES renderer both are one; whichever is installed serves engine::takeScreenshot.
//
// Not thread-safe: used on the game thread, like the rest of the drawing walk.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/director/Renderer.h"

namespace engine {

class FrameRenderer : public Renderer {
public:
    FrameRenderer() = default;
    ~FrameRenderer() override;
    FrameRenderer(const FrameRenderer&) = delete;
    FrameRenderer& operator=(const FrameRenderer&) = delete;

    void endFrame() override;

    // What each frame starts from; opaque black by default.
    void setClearColor(const Color4B& c) { clearColor_ = c; }
    const Color4B& getClearColor() const { return clearColor_; }

    // The last frame: RGBA, rows from the top, width * height * 4 bytes; null before the
    // first frame. Valid until the next frame.
    virtual int getWidth() const = 0;
    virtual int getHeight() const = 0;
    virtual const unsigned char* getPixels() const = 0;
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

protected:
    // A derived renderer calls this from beginFrame, and finishes its frame in finishFrame
    // (called by endFrame and for a shot drawn outside the frame loop).
    void frameBegun() { inFrame_ = true; }
    virtual void finishFrame() { inFrame_ = false; }
    virtual bool hasFrame() const = 0;
    // The image pixel (rows from the top) under a design point.
    virtual void pointToPixel(float x, float y, int& px, int& py) const;
    bool inFrame() const { return inFrame_; }

private:
    void renderRunningScene();
    bool writeShot(unsigned frame, const std::string& path);

    Color4B clearColor_{0, 0, 0, 255};
    bool inFrame_ = false;
    unsigned frames_ = 0;
    std::multimap<unsigned, std::string> shotsAt_;
    unsigned every_ = 0;
    std::string everyPrefix_;
    std::vector<std::string> pendingShots_;
    ScreenshotListener listener_;
};

// For scripts: draws the current scene and writes it as PNG to `path` (relative paths are
// taken inside the screenshot folder). False when no frame renderer is installed (and shots
// on demand are off), when there is no scene, or when the file cannot be written.
bool takeScreenshot(const std::string& path);
// The file takeScreenshot(path) writes: a relative path inside the screenshot folder.
std::string screenshotFile(const std::string& path);
// Where takeScreenshot puts relative paths; empty (the default) means the writable folder.
void setScreenshotFolder(const std::string& folder);
const std::string& getScreenshotFolder();
// On: takeScreenshot without a frame renderer installed draws that one shot with the shared
// software renderer and puts the previous renderer back, so frames stay undrawn (the headless
// runner, where drawing every frame would only cost time).
void setScreenshotsOnDemand(bool on);

} // namespace engine
