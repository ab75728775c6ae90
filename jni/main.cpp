// The library's platform entry points: library load, and the renderer's calls from the Java
// class com.brevo.tarnwick.TarnwickRenderer (initialise, draw a frame, touches, pause, resume).
// Everything but JNI_OnLoad runs on the thread that draws the frames.
#include <jni.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "engine/director/Director.h"
#include "engine/director/GLView.h"
#include "engine/jni/HostSettings.h"
#include "engine/jni/JniHelper.h"
#include "engine/platform/FileUtils.h"
#include "engine/network/HttpClient.h"
#include "engine/platform/NotificationCenter.h"
#include "engine/render/SoftwareRenderer.h"

#include "app/AppName.h"
#include "app/GameApplication.h"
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
    for (const auto& kv : HostSettings::all()) settings.set(kv.first, kv.second);
    if (HostSettings::has("update_progress"))
        DynamicUpdatingScene::setPrintProgress(HostSettings::get("update_progress") == "1");
}

// Screenshots asked for by the host: the software renderer draws every frame then, and each
// shot written is announced on stdout ("screenshot: PATH").
void applyScreenshotSettings() {
    const std::string dir = HostSettings::get("screenshot_dir");
    if (dir.empty()) return;
    SoftwareRenderer* r = SoftwareRenderer::install();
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
        if (n > 0) r->addScreenshotAt(static_cast<unsigned>(n), SoftwareRenderer::screenshotPath(prefix, n));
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
    applyScreenshotSettings();
    g_app = new GameApplication();
    g_app->applicationDidFinishLaunching();
}

// The GL context was lost and made again: everything drawn from it has to be rebuilt.
void reloadGraphics() {
    NotificationCenter::getInstance()->postNotification("event_come_to_foreground");
    Director::getInstance()->setGLDefaultValues();
}

std::string text(JNIEnv* env, jstring s) { return JniHelper::jstring2string(env, s); }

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

} // namespace

#define RENDERER(name) JNIEXPORT void JNICALL Java_com_brevo_tarnwick_TarnwickRenderer_##name

extern "C" {

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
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
    HostSettings::set(text(env, key), text(env, value));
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
        reloadGraphics();
    }
}

RENDERER(nativeRender)(JNIEnv*, jclass) {
    if (!g_app) return;
    if (g_fixedStep) waitForNetwork();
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

RENDERER(nativeOnPause)(JNIEnv*, jclass) {
    if (g_app) g_app->applicationDidEnterBackground();
}

RENDERER(nativeOnResume)(JNIEnv*, jclass) {
    if (g_app) g_app->applicationWillEnterForeground();
}

JNIEXPORT jint JNICALL Java_com_brevo_tarnwick_TarnwickRenderer_nativeLastUpdateCode(JNIEnv*, jclass) {
    return DynamicUpdatingScene::lastResultCode();
}

} // extern "C"
