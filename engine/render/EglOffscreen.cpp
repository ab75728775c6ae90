/*
 * Builds an OpenGL ES 2.0 context that draws into a pbuffer, on one EGL display shared by the
 * whole process. make() creates the surface and context step by step and stores each as it comes,
 * so destroy() can take down a half-built state as well as a finished one. The display itself
 * stays initialised when a context goes.
 */
#include "engine/render/EglOffscreen.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>
#include <cstring>

namespace engine {

namespace {

// Raised only when make() gets through every step; destroy() does not lower it.
int gMade = 0;

// eglGetError() also resets the error, so this must run straight after the failing call, before
// any other EGL call.
std::string eglProblem(const char* what) {
    char text[96];
    std::snprintf(text, sizeof text, "%s failed (EGL error 0x%04x)", what, static_cast<unsigned>(eglGetError()));
    return text;
}

// Matches whole names only: a plain substring search would find "EGL_KHR_image" inside
// "EGL_KHR_image_base".
bool hasExtension(const char* list, const char* name) {
    if (!list) return false;
    const size_t n = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n)
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
    return false;
}

// Initialised once and kept: terminating a display would end every context made on it.
EGLDisplay sharedDisplay(std::string& why) {
    static EGLDisplay display = EGL_NO_DISPLAY;
    if (display != EGL_NO_DISPLAY) return display;
    EGLDisplay d = EGL_NO_DISPLAY;
    // Asking without a display gives the client extensions. EGL libraries that lack them return
    // null, which hasExtension() treats as an empty list.
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (hasExtension(client, "EGL_MESA_platform_surfaceless")) {
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (getPlatformDisplay) d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    }
    if (d == EGL_NO_DISPLAY) d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (d == EGL_NO_DISPLAY) {
        why = eglProblem("eglGetDisplay");
        return EGL_NO_DISPLAY;
    }
    EGLint major = 0, minor = 0;
    if (!eglInitialize(d, &major, &minor)) {
        why = eglProblem("eglInitialize");
        return EGL_NO_DISPLAY;
    }
    // Kept only after initialisation succeeded, so a failed attempt is made afresh on the next
    // call.
    display = d;
    return display;
}

} // namespace

int EglOffscreen::madeCount() { return gMade; }

bool EglOffscreen::make(int width, int height, std::string* why) {
    destroy();
    std::string problem;
    // The message is built before this runs, so the EGL calls in destroy() cannot overwrite the
    // error it reports.
    const auto fail = [&](const std::string& p) {
        if (why) *why = p;
        destroy();
        return false;
    };
    if (width <= 0 || height <= 0) return fail("no size");
    EGLDisplay d = sharedDisplay(problem);
    if (d == EGL_NO_DISPLAY) return fail(problem);
    // Must be set before the surface and context are created: destroy() does nothing without a
    // display, and a later failure would leak them.
    display_ = d;
    if (!eglBindAPI(EGL_OPENGL_ES_API)) return fail(eglProblem("eglBindAPI"));
    const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                       EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                       EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(d, configAttributes, &config, 1, &count) || count < 1)
        return fail("no RGBA pbuffer configuration for OpenGL ES 2.0");
    const EGLint surfaceAttributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    surface_ = eglCreatePbufferSurface(d, config, surfaceAttributes);
    if (surface_ == EGL_NO_SURFACE) return fail(eglProblem("eglCreatePbufferSurface"));
    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    context_ = eglCreateContext(d, config, EGL_NO_CONTEXT, contextAttributes);
    if (context_ == EGL_NO_CONTEXT) return fail(eglProblem("eglCreateContext"));
    if (!eglMakeCurrent(d, surface_, surface_, context_)) return fail(eglProblem("eglMakeCurrent"));
    width_ = width;
    height_ = height;
    ++gMade;
    return true;
}

bool EglOffscreen::makeCurrent() {
    return context_ && eglMakeCurrent(display_, surface_, surface_, context_) == EGL_TRUE;
}

void EglOffscreen::destroy() {
    if (!display_) return;
    // A context that is still current is only marked for deletion, so it is released first. The
    // check sees the calling thread alone, so destroy() belongs on the thread where the context is
    // current.
    if (eglGetCurrentContext() == context_ && context_)
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context_) eglDestroyContext(display_, context_);
    if (surface_) eglDestroySurface(display_, surface_);
    context_ = surface_ = nullptr;
    display_ = nullptr;
    width_ = height_ = 0;
}

} // namespace engine
