#pragma once
// An OpenGL ES 2.0 context of its own with no display, for the desktop player, the headless
// runner, tests and benchmarks: Mesa's surfaceless platform (EGL_PLATFORM_SURFACELESS_MESA)
// when the EGL library offers it, else the default display; drawing goes into a pbuffer of
// the frame's size. On a phone the app's GL view owns the context instead and none of this
// is used.
//
// The context is current on the thread that created it (make()); destroy() takes it away,
// as a phone does when the app goes to the background.
#include <string>

namespace engine {

class EglOffscreen {
public:
    EglOffscreen() = default;
    ~EglOffscreen() { destroy(); }
    EglOffscreen(const EglOffscreen&) = delete;
    EglOffscreen& operator=(const EglOffscreen&) = delete;

    // Makes a context with a width x height RGBA pbuffer and makes it current; false (with
    // `why` set) when EGL cannot. A context made before is destroyed first.
    bool make(int width, int height, std::string* why = nullptr);
    // Releases and destroys the context and its surface; nothing when there is none.
    void destroy();
    bool isMade() const { return context_ != nullptr; }
    bool makeCurrent();
    int width() const { return width_; }
    int height() const { return height_; }

    // Contexts made by every EglOffscreen of the process (tests).
    static int madeCount();

private:
    void* display_ = nullptr; // EGLDisplay
    void* surface_ = nullptr; // EGLSurface
    void* context_ = nullptr; // EGLContext
    int width_ = 0, height_ = 0;
};

} // namespace engine
