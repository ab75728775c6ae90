/*
 * Counts frames, reads back their pixels and writes them as PNG files. At the end of a frame,
 * endFrame gathers the shots queued during it, those booked for its number and the periodic one,
 * then passes each to writeShot, which saves the file and tells the listener. A shot requested
 * between frames draws the running scene at once instead. The free functions at the end resolve
 * relative paths and choose which renderer takes the shot.
 */
#include "engine/render/FrameRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/director/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Image.h"
#include "engine/platform/Log.h"
#include "engine/render/SoftwareRenderer.h"
#include "engine/scene/Scene.h"

namespace engine {

FrameRenderer::~FrameRenderer() {
    // Unregisters only itself, so a renderer installed since then stays, and a Director that is
    // already gone is not created again.
    if (Director* d = Director::getInstanceIfExists(); d && d->getRenderer() == this) d->setRenderer(nullptr);
}

void FrameRenderer::endFrame() {
    finishFrame();
    ++frames_;
    // The due shots move to a local list before any is written, so a listener that requests more
    // shots cannot change the list being walked.
    std::vector<std::string> shots;
    shots.swap(pendingShots_);
    auto range = shotsAt_.equal_range(frames_);
    for (auto it = range.first; it != range.second; ++it) shots.push_back(it->second);
    shotsAt_.erase(range.first, range.second);
    // Testing every_ first also keeps the modulo from dividing by zero. With every_ at 5, frames
    // 5, 10 and 15 are saved.
    if (every_ && frames_ % every_ == 0) shots.push_back(screenshotPath(everyPrefix_, frames_));
    // A frame asked for twice (at N and every M) is written once.
    for (size_t i = 0; i < shots.size(); ++i)
        if (std::find(shots.begin(), shots.begin() + i, shots[i]) == shots.begin() + i) writeShot(frames_, shots[i]);
}

void FrameRenderer::renderRunningScene() {
    Director* d = Director::getInstance();
    Scene* scene = d->getRunningScene();
    if (!scene) return;
    beginFrame(d->getWinSize());
    scene->visit();
    // Calls finishFrame rather than endFrame, so the frame count stays put and no booked shot is
    // triggered.
    finishFrame();
}

void FrameRenderer::pointToPixel(float x, float y, int& px, int& py) const {
    const double fx = std::floor(x), fy = std::floor(getHeight() - static_cast<double>(y));
    // Converting a NaN or a huge float to int is undefined. Such values fail the range test and
    // become -1, which pixelAt treats as outside. With a height of 320, y = 0.5 gives row 319, the
    // bottom one.
    px = fx > -1e8 && fx < 1e8 ? static_cast<int>(fx) : -1;
    py = fy > -1e8 && fy < 1e8 ? static_cast<int>(fy) : -1;
}

Color4B FrameRenderer::pixelAt(int x, int y) const {
    const unsigned char* px = getPixels();
    if (!px || x < 0 || y < 0 || x >= getWidth() || y >= getHeight()) return Color4B(0, 0, 0, 0);
    const unsigned char* p = px + (static_cast<size_t>(y) * getWidth() + x) * 4;
    return Color4B(p[0], p[1], p[2], p[3]);
}

Color4B FrameRenderer::pixelAtPoint(float x, float y) const {
    int px = 0, py = 0;
    pointToPixel(x, y, px, py);
    return pixelAt(px, py);
}

bool FrameRenderer::saveScreenshot(const std::string& path) const {
    if (!hasFrame() || path.empty()) return false;
    const unsigned char* px = getPixels();
    if (!px) return false;
    const size_t slash = path.rfind('/');
    // A slash at index 0 means the parent is the root, so there is no folder to create.
    if (slash != std::string::npos && slash > 0) FileUtils::createDirectories(path.substr(0, slash));
    Image image;
    if (!image.initWithRawData(px, getWidth(), getHeight())) return false;
    // An opaque background makes an opaque picture: no alpha channel to carry.
    return image.saveToFile(path, clearColor_.a == 255);
}

bool FrameRenderer::writeShot(unsigned frame, const std::string& path) {
    const bool ok = saveScreenshot(path);
    if (!ok) log("renderer: screenshot %s not written", path.c_str());
    if (listener_) listener_(frame, path, ok);
    return ok;
}

bool FrameRenderer::takeScreenshot(const std::string& path) {
    if (path.empty()) return false;
    if (inFrame_) {
        pendingShots_.push_back(path);
        return true;
    }
    renderRunningScene();
    return writeShot(frames_, path);
}

void FrameRenderer::addScreenshotAt(unsigned frame, const std::string& path) {
    if (!path.empty()) shotsAt_.emplace(frame, path);
}

void FrameRenderer::setScreenshotEvery(unsigned n, const std::string& prefix) {
    every_ = n;
    everyPrefix_ = prefix;
}

std::string FrameRenderer::screenshotPath(const std::string& prefix, unsigned frame) {
    char num[16];
    // Zero padding makes names sort in frame order up to 999999: frame 42 with prefix "out/f"
    // gives "out/f000042.png".
    std::snprintf(num, sizeof num, "%06u", frame);
    return prefix + num + ".png";
}

namespace {
std::string gScreenshotFolder;
bool gShotsOnDemand = false;
} // namespace

void setScreenshotFolder(const std::string& folder) { gScreenshotFolder = folder; }
const std::string& getScreenshotFolder() { return gScreenshotFolder; }
void setScreenshotsOnDemand(bool on) { gShotsOnDemand = on; }

std::string screenshotFile(const std::string& path) {
    if (path.empty() || FileUtils::isAbsolutePath(path)) return path;
    if (gScreenshotFolder.empty()) return FileUtils::getInstance()->getWritablePath() + path;
    std::string full = gScreenshotFolder;
    if (full.back() != '/') full += '/';
    return full + path;
}

bool takeScreenshot(const std::string& path) {
    if (path.empty()) return false;
    const std::string full = screenshotFile(path);
    Director* d = Director::getInstance();
    if (auto* r = dynamic_cast<FrameRenderer*>(d->getRenderer())) return r->takeScreenshot(full);
    if (!gShotsOnDemand || !d->getRunningScene()) return false;
    Renderer* previous = d->getRenderer();
    SoftwareRenderer* r = SoftwareRenderer::install();
    const bool ok = r->takeScreenshot(full);
    // Restored whether or not the shot succeeded; previous may be null, which leaves later frames
    // undrawn.
    d->setRenderer(previous);
    return ok;
}

} // namespace engine
