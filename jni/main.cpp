// The library's platform entry points: library load, and the renderer's calls from the Java
// class com.brevo.tarnwick.TarnwickRenderer (initialise, draw a frame, touches, pause, resume).
// Everything but JNI_OnLoad runs on the thread that draws the frames.
#include <EGL/egl.h>
#include <jni.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "engine/director/Director.h"
#include "engine/director/GLView.h"
#include "engine/director/Renderer.h"
#include "engine/jni/HostSettings.h"
#include "engine/jni/JniHelper.h"
#include "engine/jni/JniSoundOutput.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Log.h"
#include "engine/platform/MessageBox.h"
#include "engine/network/HttpClient.h"
#include "engine/platform/SoundEngine.h"
#include "engine/render/EglOffscreen.h"
#include "engine/render/GlesRenderer.h"
#include "engine/render/SoftwareRenderer.h"

#include "app/AppName.h"
#include "app/GameApplication.h"
#include "app/ScriptErrorScreen.h"
#include "app/ScriptFailures.h"
#include "update/DeploymentSettings.h"
#include "net/NetAsynchronous.h"
#include "update/DynamicUpdatingScene.h"
#include "update/ZtHttpClient.h"

using namespace engine;

namespace {

// Lives until the process ends, like the app it stands for.
GameApplication* g_app = nullptr;

// The deployment settings as the host wants them: the environment first, then what the host
// said through nativeSetHostSetting (the player's options), which wins.
void applyHostSettings() {
    DeploymentSettings& settings = DeploymentSettings::get();
    settings.loadFromEnvironment();
    for (const auto& kv : HostSettings::all())
        if (!settings.set(kv.first, kv.second) && DeploymentSettings::isKey(kv.first))
            engine::log("setting %s: cannot use the value '%s'", kv.first.c_str(), kv.second.c_str());
    if (HostSettings::has("update_progress"))
        DynamicUpdatingScene::setPrintProgress(HostSettings::get("update_progress") == "1");
}

// The renderer whose frames the host shows (desktop window) or saves; null while nothing draws.
FrameRenderer* g_renderer = nullptr;
// The GL renderer, once installed (a phone, or a host that asked for it).
GlesRenderer* g_gles = nullptr;
// The desktop host's own GL context (nativeMakeContext); a phone's GL view owns its own.
EglOffscreen* g_hostContext = nullptr;

// The window's renderer: a frame renderer behind a plain Renderer (every operation passed on),
// so the scripts' takeScreenshot does not take it for the host asking for screenshots. Each
// of those is a PNG written on the game thread (tens of milliseconds: a visible stutter); with
// --screenshot-dir the host asks, and the frame renderer itself is installed.
class WindowRenderer : public Renderer {
public:
    explicit WindowRenderer(FrameRenderer& r) : r_(r) {}
    void beginFrame(const Size& designSize) override { r_.beginFrame(designSize); }
    void endFrame() override { r_.endFrame(); }
    void drawTexture(Texture2D* texture, const Rect& source, const Size& size, const AffineTransform& world,
                     const Color4B& tint) override {
        r_.drawTexture(texture, source, size, world, tint);
    }
    void drawSolidRect(const Size& size, const AffineTransform& world, const Color4B& color) override {
        r_.drawSolidRect(size, world, color);
    }
    void drawText(const char* text, float fontSize, const Size& box, const AffineTransform& world,
                  const Color4B& color) override {
        r_.drawText(text, fontSize, box, world, color);
    }
    void drawTextInBox(const char* text, float fontSize, const Size& box, const AffineTransform& world,
                       const Color4B& color, int alignment, bool clipToBox, const char* fontFile) override {
        r_.drawTextInBox(text, fontSize, box, world, color, alignment, clipToBox, fontFile);
    }
    void pushClip(const Rect& worldRect) override { r_.pushClip(worldRect); }
    void popClip() override { r_.popClip(); }
    void contextLost() override { r_.contextLost(); }

private:
    FrameRenderer& r_;
};

// The GL renderer draws when the host asked for it ("renderer" = "gles") or, as on a phone,
// when the host said nothing and a GL context is current on this thread; "software" keeps
// the software renderer (desktop hosts default to it).
bool wantsGles() {
    const std::string asked = HostSettings::get("renderer");
    if (asked == "gles") return true;
    if (!asked.empty()) return false;
    return eglGetCurrentContext() != EGL_NO_CONTEXT;
}

// A window on the desktop shows the frames and plays sound through the Java part; headless
// runs draw only for screenshots (or, with the GL renderer, every frame, as a phone does) and
// stay silent.
void applyWindowSettings(bool gles) {
    if (gles) {
        if (HostSettings::get("renderer") == "gles" && eglGetCurrentContext() == EGL_NO_CONTEXT)
            engine::log("renderer: the GL renderer was asked for, but no GL context is current: nothing is drawn");
        g_gles = GlesRenderer::install();
        g_renderer = g_gles;
    }
    if (HostSettings::get("draw_frames") == "1") {
        FrameRenderer* frames = g_gles;
        if (!frames) frames = new SoftwareRenderer(); // lives as long as the app
        static WindowRenderer* window = new WindowRenderer(*frames); // lives as long as the app
        Director::getInstance()->setRenderer(window);
        g_renderer = frames;
    }
    if (HostSettings::get("sound_output") == "java") {
        static JniSoundOutput* output = JniSoundOutput::create();  // lives as long as the app
        SoundEngine::getInstance()->setOutput(output);
    }
}

// Screenshots asked for by the host: the frame renderer draws every frame then, and each shot
// written is announced on stdout ("screenshot: PATH").
void applyScreenshotSettings() {
    const std::string dir = HostSettings::get("screenshot_dir");
    if (dir.empty()) return;
    FrameRenderer* r = g_gles ? static_cast<FrameRenderer*>(GlesRenderer::install()) : SoftwareRenderer::install();
    g_renderer = r;
    setScreenshotFolder(dir); // the scripts' relative takeScreenshot paths go there too
    r->setScreenshotListener([](unsigned, const std::string& path, bool ok) {
        std::printf(ok ? "screenshot: %s\n" : "screenshot failed: %s\n", path.c_str());
        std::fflush(stdout);
    });
    const std::string prefix = dir + "/frame-";
    const long every = std::atol(HostSettings::get("screenshot_every", "0").c_str());
    if (every > 0) r->setScreenshotEvery(static_cast<unsigned>(every), prefix);
    std::stringstream at(HostSettings::get("screenshot_at"));
    std::string frame;
    while (std::getline(at, frame, ',')) {
        const long n = std::atol(frame.c_str());
        if (n > 0) r->addScreenshotAt(static_cast<unsigned>(n), FrameRenderer::screenshotPath(prefix, n));
    }
}

// With a fixed time step frames run far faster than the network answers; a frame waits
// briefly while transfers are out, so a session takes the same frames whatever the machine.
bool g_fixedStep = false;
constexpr auto kNetworkWaitStep = std::chrono::microseconds(200);
constexpr int kNetworkWaitSteps = 100; // at most 20 ms per frame

bool networkBusy() {
    return HttpClient::getInstance()->pendingCount() > 0 || NetAsynchronous_runningWorkers() > 0 ||
           ZtHttpClient::getInstance()->getOutstandingCount() > 0;
}

void waitForNetwork() {
    for (int i = 0; i < kNetworkWaitSteps && networkBusy(); ++i) std::this_thread::sleep_for(kNetworkWaitStep);
}

void startApplication() {
    applyHostSettings();
    applyWindowSettings(wantsGles());
    applyScreenshotSettings();
    g_app = new GameApplication();
    g_app->applicationDidFinishLaunching();
}

std::string text(JNIEnv* env, jstring s) { return JniHelper::jstring2string(env, s); }

// A Java String[] of the texts; null (nothing pending) when Java cannot make it.
jobjectArray stringArray(JNIEnv* env, const std::vector<std::string>& items) {
    jclass type = env->FindClass("java/lang/String");
    jobjectArray array = type ? env->NewObjectArray(static_cast<jsize>(items.size()), type, nullptr) : nullptr;
    if (type) env->DeleteLocalRef(type);
    if (!array) {
        JniHelper::clearPendingException(env);
        return nullptr;
    }
    for (size_t i = 0; i < items.size(); ++i) {
        jstring s = JniHelper::newString(env, items[i].c_str());
        env->SetObjectArrayElement(array, static_cast<jsize>(i), s);
        if (s) env->DeleteLocalRef(s);
    }
    return array;
}

// Copies of the three arrays, cut to the shortest; empty when any is missing.
struct TouchArrays {
    std::vector<int> ids;
    std::vector<float> xs, ys;
    TouchArrays(JNIEnv* env, jintArray jids, jfloatArray jxs, jfloatArray jys) {
        if (!jids || !jxs || !jys) return;
        jsize n = env->GetArrayLength(jids);
        if (env->GetArrayLength(jxs) < n) n = env->GetArrayLength(jxs);
        if (env->GetArrayLength(jys) < n) n = env->GetArrayLength(jys);
        if (n <= 0) return;
        std::vector<jint> tmp(static_cast<size_t>(n));
        xs.resize(tmp.size());
        ys.resize(tmp.size());
        env->GetIntArrayRegion(jids, 0, n, tmp.data());
        env->GetFloatArrayRegion(jxs, 0, n, xs.data());
        env->GetFloatArrayRegion(jys, 0, n, ys.data());
        ids.assign(tmp.begin(), tmp.end());
    }
    int count() const { return static_cast<int>(ids.size()); }
};

// The last frame as a direct buffer over the renderer's own pixels: made again only when the
// pixels move (a new size), so a frame costs the host no allocation here.
jobject g_frameBuffer = nullptr;
const unsigned char* g_framePixels = nullptr;
jlong g_frameBytes = 0;

} // namespace

#define RENDERER(name) JNIEXPORT void JNICALL Java_com_brevo_tarnwick_TarnwickRenderer_##name

extern "C" {

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
    // What the scripts print reaches whoever reads the output as each line ends, not when a
    // block fills or the process exits (a pipe or a file would otherwise hold it back).
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    JniHelper::setJavaVM(vm);
    FileUtils::getInstance()->setAppName(kAppName);
    return JNI_VERSION_1_4;
}

RENDERER(nativeSetPaths)(JNIEnv* env, jclass, jstring packagePath, jstring writablePath) {
    std::string package = text(env, packagePath), writable = text(env, writablePath);
    if (!package.empty()) FileUtils::getInstance()->setPackagePath(package);
    if (!writable.empty()) FileUtils::getInstance()->setWritablePath(writable);
}

RENDERER(nativeSetHostSetting)(JNIEnv* env, jclass, jstring key, jstring value) {
    if (!key) return;
    const std::string k = text(env, key), v = text(env, value);
    HostSettings::set(k, v);
    // At once: the start-up pushes that follow already log.
    LogLevel level;
    if (k == "log_level" && parseLogLevel(v, level)) setLogLevel(level);
}

RENDERER(nativeSetFixedDeltaTime)(JNIEnv*, jclass, jdouble seconds) {
    g_fixedStep = seconds > 0;
    if (seconds > 0) {
        auto now = std::make_shared<double>(0.0);
        Director::getInstance()->setClock([now, seconds] { return *now += seconds; });
    } else {
        Director::getInstance()->setClock([] {
            using namespace std::chrono;
            return duration<double>(steady_clock::now().time_since_epoch()).count();
        });
    }
}

RENDERER(nativeInit)(JNIEnv*, jclass, jint width, jint height) {
    if (!g_app) {
        GLView::sharedOpenGLView()->setFrameSize(static_cast<float>(width), static_cast<float>(height));
        startApplication();
    } else {
        // The GL context was lost and made again: everything drawn from it is made again.
        Director::getInstance()->reloadGraphics();
    }
}

RENDERER(nativeRender)(JNIEnv*, jclass) {
    if (!g_app) return;
    // A failure found during the last frame is on screen in this one.
    const bool stopped = ScriptErrorScreen::presentIfFailed();
    if (g_fixedStep && !stopped) waitForNetwork();
    Director::getInstance()->mainLoop();
}

RENDERER(nativeTouchesBegin)(JNIEnv*, jclass, jint id, jfloat x, jfloat y) {
    int ids[1] = {id};
    float xs[1] = {x}, ys[1] = {y};
    GLView::sharedOpenGLView()->handleTouchesBegin(1, ids, xs, ys);
}

RENDERER(nativeTouchesEnd)(JNIEnv*, jclass, jint id, jfloat x, jfloat y) {
    int ids[1] = {id};
    float xs[1] = {x}, ys[1] = {y};
    GLView::sharedOpenGLView()->handleTouchesEnd(1, ids, xs, ys);
}

RENDERER(nativeTouchesMove)(JNIEnv* env, jclass, jintArray ids, jfloatArray xs, jfloatArray ys) {
    TouchArrays t(env, ids, xs, ys);
    if (t.count() > 0) GLView::sharedOpenGLView()->handleTouchesMove(t.count(), t.ids.data(), t.xs.data(), t.ys.data());
}

RENDERER(nativeTouchesCancel)(JNIEnv* env, jclass, jintArray ids, jfloatArray xs, jfloatArray ys) {
    TouchArrays t(env, ids, xs, ys);
    if (t.count() > 0)
        GLView::sharedOpenGLView()->handleTouchesCancel(t.count(), t.ids.data(), t.xs.data(), t.ys.data());
}

// Desktop only (a phone's frames go to its GL surface): the last frame the renderer drew (read
// back from GL with the GL renderer), RGBA rows from the top, valid until the next nativeRender on this thread. `info` gets
// width, height, the frame's number and where the picture lies in the window (x, y from the
// top-left, width, height in window pixels). Null before the first frame or when nothing draws.
JNIEXPORT jobject JNICALL Java_com_brevo_tarnwick_TarnwickRenderer_nativeFrame(JNIEnv* env, jclass, jintArray info) {
    if (!g_renderer || g_renderer->getFrameCount() == 0 || g_renderer->getWidth() <= 0) return nullptr;
    const unsigned char* pixels = g_renderer->getPixels();
    const jlong bytes = static_cast<jlong>(g_renderer->getWidth()) * g_renderer->getHeight() * 4;
    if (g_frameBuffer && (pixels != g_framePixels || bytes != g_frameBytes)) {
        env->DeleteGlobalRef(g_frameBuffer);
        g_frameBuffer = nullptr;
    }
    if (!g_frameBuffer) {
        // Java only reads it; the renderer keeps owning the memory.
        jobject local = env->NewDirectByteBuffer(const_cast<unsigned char*>(pixels), bytes);
        if (!local) return nullptr;
        g_frameBuffer = env->NewGlobalRef(local);
        env->DeleteLocalRef(local);
        g_framePixels = pixels;
        g_frameBytes = bytes;
    }
    if (info && env->GetArrayLength(info) >= 7) {
        // The GL renderer draws the whole window already, the software renderer the design area.
        const Rect vp = g_renderer == g_gles
                            ? Rect(0, 0, static_cast<float>(g_renderer->getWidth()), static_cast<float>(g_renderer->getHeight()))
                            : GLView::sharedOpenGLView()->getViewPortRect();
        // The view port is centred, so its offset from the top equals the one from the bottom.
        const jint values[7] = {g_renderer->getWidth(), g_renderer->getHeight(),
                                static_cast<jint>(g_renderer->getFrameCount()),
                                static_cast<jint>(std::lround(vp.origin.x)), static_cast<jint>(std::lround(vp.origin.y)),
                                static_cast<jint>(std::lround(vp.size.width)),
                                static_cast<jint>(std::lround(vp.size.height))};
        env->SetIntArrayRegion(info, 0, 7, values);
    }
    return env->NewLocalRef(g_frameBuffer);
}

// Desktop only: the last frame as PNG, as the renderer writes its screenshots.
JNIEXPORT jboolean JNICALL Java_com_brevo_tarnwick_TarnwickRenderer_nativeSaveFrame(JNIEnv* env, jclass,
                                                                                     jstring path) {
    if (!g_renderer || !path) return JNI_FALSE;
    return g_renderer->saveScreenshot(text(env, path)) ? JNI_TRUE : JNI_FALSE;
}

// Desktop only: the host's own GL context with no display (a pbuffer of width x height), made
// current on this thread, as a phone's GL view has one before nativeInit. False (and why, in
// the log) when EGL cannot make one.
JNIEXPORT jboolean JNICALL Java_com_brevo_tarnwick_TarnwickRenderer_nativeMakeContext(JNIEnv*, jclass, jint width,
                                                                                      jint height) {
    if (!g_hostContext) g_hostContext = new EglOffscreen(); // lives as long as the app
    std::string why;
    if (g_hostContext->make(width, height, &why)) return JNI_TRUE;
    engine::log("renderer: no GL context: %s", why.c_str());
    return JNI_FALSE;
}

// Desktop only: the host's GL context goes away with every name in it, as a phone's does when
// the app goes to the background; nativeMakeContext and nativeInit follow.
RENDERER(nativeDestroyContext)(JNIEnv*, jclass) {
    if (g_hostContext) g_hostContext->destroy();
}

RENDERER(nativeOnPause)(JNIEnv*, jclass) {
    if (g_app) g_app->applicationDidEnterBackground();
}

RENDERER(nativeOnResume)(JNIEnv*, jclass) {
    if (g_app) g_app->applicationWillEnterForeground();
}

JNIEXPORT jint JNICALL Java_com_brevo_tarnwick_TarnwickRenderer_nativeLastUpdateCode(JNIEnv*, jclass) {
    return DynamicUpdatingScene::lastResultCode();
}

// 0 while the scripts run; once the error screen has been drawn, 1 for a script file that
// failed at its top level, 2 for a callback that kept failing.
JNIEXPORT jint JNICALL Java_com_brevo_tarnwick_TarnwickRenderer_nativeScriptFailure(JNIEnv*, jclass) {
    const unsigned at = ScriptErrorScreen::shownAtFrame();
    if (at == 0 || Director::getInstance()->getTotalFrames() < at) return 0;
    return static_cast<jint>(ScriptFailures::get().first().kind);
}

// The failure as the error screen tells it, one line per element; null when there is none.
JNIEXPORT jobjectArray JNICALL Java_com_brevo_tarnwick_TarnwickRenderer_nativeScriptFailureReport(JNIEnv* env,
                                                                                                   jclass) {
    const std::vector<std::string> lines = ScriptFailures::get().describe();
    if (lines.empty()) return nullptr;
    return stringArray(env, lines);
}

// The message boxes after the one numbered `after`, as title, text, detail, where and number
// (decimal) for each; null when there is none (the window asks every frame).
JNIEXPORT jobjectArray JNICALL Java_com_brevo_tarnwick_TarnwickRenderer_nativeMessageBoxes(JNIEnv* env, jclass,
                                                                                           jlong after) {
    const auto boxes = messageBoxesAfter(after < 0 ? 0 : static_cast<unsigned long>(after));
    if (boxes.empty()) return nullptr;
    std::vector<std::string> fields;
    for (const MessageBoxRecord& b : boxes)
        for (const std::string& f : {b.title, b.text, b.detail, b.where, std::to_string(b.number)}) fields.push_back(f);
    return stringArray(env, fields);
}

} // extern "C"
