// Start-up through the renderer entry points, in a real JVM: launch runs once, with the display
// profile for the window, and a later initialisation only announces the return to foreground.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "support/BridgeTestUtil.h"
#include "support/JvmSupport.h"
#include "app/GameApplication.h"
#include "engine/director/Director.h"
#include "engine/director/GLView.h"
#include "engine/jni/HostSettings.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/SoundEngine.h"
#include "engine/script/ScriptEngine.h"
#include "update/DeploymentSettings.h"

using namespace jvmtest;
using engine::Size;

namespace {

const char* kRenderer = "com/brevo/tarnwick/TarnwickRenderer";

// The deciding figure is height divided by width. 999 x 600 gives about 0.6006, above the limit,
// and keeps the standard profile; 1000 x 600 gives exactly 0.6 and 1001 x 600 about 0.5994, and
// both take the wide one. A portrait window such as 640 x 960 gives 1.5 and so counts as standard.
TEST(DisplayProfile, ChosenByAspectRatio) {
    struct Case {
        float w, h;
        const char* suffix;
        engine::ResolutionPolicy policy;
    } cases[] = {
        {960, 640, "", engine::kResolutionExactFit},      {1136, 640, "_ip5", engine::kResolutionNoBorder},
        {1000, 600, "_ip5", engine::kResolutionNoBorder}, // exactly 0.6 is not above 0.6
        {1024, 768, "", engine::kResolutionExactFit},     {640, 960, "", engine::kResolutionExactFit},
        {999, 600, "", engine::kResolutionExactFit},      {1001, 600, "_ip5", engine::kResolutionNoBorder},
        {2560, 1440, "_ip5", engine::kResolutionNoBorder},
    };
    for (const auto& c : cases) {
        DisplayProfile p;
        engine::ResolutionPolicy policy;
        // Profile and policy are both output parameters and start out unset, so the call has to
        // fill them for every size.
        chooseDisplayProfile(Size(c.w, c.h), p, policy);
        EXPECT_STREQ(p.layoutSuffix, c.suffix) << c.w << "x" << c.h;
        EXPECT_EQ(policy, c.policy) << c.w << "x" << c.h;
        EXPECT_STREQ(p.resourceDirectory, "Android");
        EXPECT_EQ(p.contentScale, 1.0f);
        // An empty suffix has the terminator as its first character, which is false, so the suffix
        // alone tells which design size a row expects: 1136 x 640 for "_ip5", 960 x 640 otherwise.
        EXPECT_EQ(p.designSize, *c.suffix ? Size(1136, 640) : Size(960, 640));
    }
    EXPECT_EQ(kDisplayProfileWide.resourceSize, Size(1136, 640));
    EXPECT_EQ(kDisplayProfileStandard.resourceSize, Size(960, 640));
}

int envInt(const char* name, int fallback) {
    const char* v = getenv(name);
    // An unset and an empty variable both give the fallback; other text goes to atoi, which yields
    // 0 when it does not begin with a number.
    return v && *v ? atoi(v) : fallback;
}

// Launch happens once per process, so this test needs a process in which nativeInit has not yet
// run. Window size and suffix come from the environment, which lets the same body check either
// profile; the values must agree, for example 1136, 640 and "_ip5". Paths, host setting and time
// step are handed over before the first nativeInit, in the order a host would need them in place.
TEST(StartUp, LaunchesOnceAndALaterInitialisationComesToForeground) {
    ASSERT_NE(startJvm(TARNWICK_TEST_CLASSPATH), nullptr);
    const int w = envInt("TARNWICK_TEST_WIDTH", 960), h = envInt("TARNWICK_TEST_HEIGHT", 640);
    const char* suffix = getenv("TARNWICK_TEST_SUFFIX") ? getenv("TARNWICK_TEST_SUFFIX") : "";
    const std::string writable = makeTempDir();

    jstring wp = jstr(writable.c_str()), pp = jstr(""), key = jstr("update_server"), url = jstr("http://127.0.0.1:9");
    // The writable folder is the second argument; it is read back through FileUtils below, before
    // anything has been launched.
    callVoid(kRenderer, "nativeSetPaths", "(Ljava/lang/String;Ljava/lang/String;)V", pp, wp);
    callVoid(kRenderer, "nativeSetHostSetting", "(Ljava/lang/String;Ljava/lang/String;)V", key, url);
    callVoid(kRenderer, "nativeSetFixedDeltaTime", "(D)V", 0.25);
    EXPECT_EQ(engine::FileUtils::getInstance()->getWritablePath(), writable);
    EXPECT_EQ(engine::HostSettings::get("update_server"), "http://127.0.0.1:9");

    // The recorder is in place before the first initialisation, so a foreground event posted by
    // the launch itself would be caught; the launch must post none and the second initialisation
    // exactly one.
    NotificationRecorder rec({"event_come_to_foreground"});
    // Only the first initialisation runs under the capture, which ends when the text is fetched,
    // so the flag line must come from the launch.
    testing::internal::CaptureStdout();
    callVoid(kRenderer, "nativeInit", "(II)V", w, h);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("dynamic flag = 3\n"), std::string::npos) << out;
    EXPECT_TRUE(rec.posts.empty());
    // Taking the records here also keeps the launch entry out of the later count, which expects
    // none from the second initialisation.
    auto records = takeRecords();
    EXPECT_EQ(std::count(records.begin(), records.end(), "jniCpp2Java: 7090"), 1);

    engine::Director* director = engine::Director::getInstance();
    engine::GLView* view = engine::GLView::sharedOpenGLView();
    EXPECT_EQ(director->getOpenGLView(), view);
    EXPECT_EQ(view->getFrameSize(), Size(w, h));
    EXPECT_EQ(view->getDesignResolutionSize(), *suffix ? Size(1136, 640) : Size(960, 640));
    EXPECT_EQ(view->getResolutionPolicy(), *suffix ? engine::kResolutionNoBorder : engine::kResolutionExactFit);
    EXPECT_EQ(director->getContentScaleFactor(), 1.0f);
    EXPECT_DOUBLE_EQ(director->getAnimationInterval(), 1.0 / 60);
    EXPECT_EQ(engine::FileUtils::getInstance()->getResourceDirectory(), "Android");
    engine::ScriptEngine* lua = engine::ScriptEngineManager::getEngine();
    ASSERT_NE(lua, nullptr);
    // The script engine itself does the comparison: with "_ip5" it runs assert(gLuaCCBExtension ==
    // '_ip5'), and a result of 0 means the assertion held.
    EXPECT_EQ(lua->executeString((std::string("assert(gLuaCCBExtension == '") + suffix + "')").c_str()), 0);

    // The GL context was re-created: no second app, no second Lua host.
    const int defaults = director->glDefaultsSetCount();
    callVoid(kRenderer, "nativeInit", "(II)V", w, h);
    ASSERT_EQ(rec.posts.size(), 1u);
    EXPECT_FALSE(rec.posts[0].hasPayload);
    // GL state belongs to a context, so the defaults must be set once more for the new one, while
    // the script engine must still be the same object.
    EXPECT_EQ(director->glDefaultsSetCount(), defaults + 1);
    EXPECT_EQ(engine::ScriptEngineManager::getEngine(), lua);
    records = takeRecords();
    EXPECT_EQ(std::count(records.begin(), records.end(), "jniCpp2Java: 7090"), 0);

    // Frames, background and foreground.
    director->startAnimation();
    // Counting starts from the current total, so frames drawn earlier do not matter: two renders
    // add two, and the render between pause and resume must add nothing.
    const unsigned frames = director->getTotalFrames();
    callVoid(kRenderer, "nativeRender", "()V");
    callVoid(kRenderer, "nativeRender", "()V");
    EXPECT_EQ(director->getTotalFrames(), frames + 2);
    engine::SoundEngine* sound = engine::SoundEngine::getInstance();
    // Sound calls made during launch are dropped, so the exact list below holds just what pause
    // and resume caused.
    sound->clearRecordedCalls();
    callVoid(kRenderer, "nativeOnPause", "()V");
    EXPECT_FALSE(director->isAnimating());
    callVoid(kRenderer, "nativeRender", "()V");
    EXPECT_EQ(director->getTotalFrames(), frames + 2);
    callVoid(kRenderer, "nativeOnResume", "()V");
    EXPECT_TRUE(director->isAnimating());
    std::vector<std::string> ops;
    for (const auto& c : sound->recordedCalls()) ops.push_back(c.operation);
    // Order is part of the check: music before effects, both on pausing and on resuming.
    EXPECT_EQ(ops, (std::vector<std::string>{"pauseBackgroundMusic", "pauseAllEffects", "resumeBackgroundMusic",
                                             "resumeAllEffects"}));

    EXPECT_EQ(DeploymentSettings::get().updateServer(), "http://127.0.0.1:9");
    EXPECT_FALSE(vmWarned()) << vmOutput();
    // These references were made outside any native method called from Java, so no return to Java
    // releases them and they are deleted by hand.
    env()->DeleteLocalRef(wp), env()->DeleteLocalRef(pp), env()->DeleteLocalRef(key), env()->DeleteLocalRef(url);
}

TEST(StartUp, TouchesReachTheView) {
    ASSERT_NE(startJvm(TARNWICK_TEST_CLASSPATH), nullptr);
    engine::GLView* view = engine::GLView::sharedOpenGLView();
    view->setFrameSize(960, 640);
    // The view is shared by the whole process, so the checks compare with the count found here
    // instead of assuming zero.
    const size_t before = view->activeTouchCount();
    callVoid(kRenderer, "nativeTouchesBegin", "(IFF)V", 5, 10.0, 20.0);
    EXPECT_EQ(view->activeTouchCount(), before + 1);
    JNIEnv* e = env();
    jintArray ids = e->NewIntArray(2);
    jfloatArray xs = e->NewFloatArray(2), ys = e->NewFloatArray(1); // one short: cut to the shortest
    const jint idv[2] = {5, 6};
    const jfloat xv[2] = {11, 12}, yv[1] = {21};
    e->SetIntArrayRegion(ids, 0, 2, idv);
    e->SetFloatArrayRegion(xs, 0, 2, xv);
    e->SetFloatArrayRegion(ys, 0, 1, yv);
    // With two ids, two x values and one y value only the first triple is complete: touch 5 moves
    // to (11, 21), and id 6, which never began, is left out.
    callVoid(kRenderer, "nativeTouchesMove", "([I[F[F)V", ids, xs, ys);
    // A null id array must be accepted without a VM warning, and touch 5 must still be there to be
    // ended by the next call.
    callVoid(kRenderer, "nativeTouchesMove", "([I[F[F)V", nullptr, xs, ys);
    callVoid(kRenderer, "nativeTouchesEnd", "(IFF)V", 5, 11.0, 21.0);
    EXPECT_EQ(view->activeTouchCount(), before);
    callVoid(kRenderer, "nativeTouchesBegin", "(IFF)V", 7, 1.0, 1.0);
    jintArray one = e->NewIntArray(1);
    const jint seven = 7;
    e->SetIntArrayRegion(one, 0, 1, &seven);
    // The coordinate arrays are reused from the move; with one id the shortest length is again 1,
    // so touch 7 alone is cancelled.
    callVoid(kRenderer, "nativeTouchesCancel", "([I[F[F)V", one, xs, ys);
    EXPECT_EQ(view->activeTouchCount(), before);
    e->DeleteLocalRef(ids), e->DeleteLocalRef(xs), e->DeleteLocalRef(ys), e->DeleteLocalRef(one);
    EXPECT_FALSE(vmWarned()) << vmOutput();
}

} // namespace
