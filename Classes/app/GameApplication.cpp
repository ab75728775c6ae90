/*
 * Launch is one pass: the director gets the GL view, the window's shape picks a display profile,
 * the Lua host is created and published as the script engine, and the update scene starts. The
 * window size is read only after the view is in place, and the failure observer and the Lua global
 * are set before the scene runs. The background and foreground handlers mirror each other:
 * animation, music and effects stop together and resume together.
 */
#include "app/GameApplication.h"

#include <cstdio>

#include <lua.hpp>

#include "app/LuaEngineShell.h"
#include "app/ScriptErrorScreen.h"
#include "app/ScriptFailures.h"
#include "engine/director/Director.h"
#include "engine/jni/HostSettings.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Log.h"
#include "engine/platform/SoundEngine.h"
#include "engine/script/ScriptEngine.h"
#include "platform/JniInterface.h"
#include "update/DynamicUpdatingScene.h"

using namespace engine;

const DisplayProfile kDisplayProfileStandard = {Size(960, 640), Size(960, 640), 1.0f, "", "Android"};
const DisplayProfile kDisplayProfileWide = {Size(1136, 640), Size(1136, 640), 1.0f, "_ip5", "Android"};

void chooseDisplayProfile(const Size& window, DisplayProfile& profile, ResolutionPolicy& policy) {
    const float ratio = window.height / window.width;
    // A 960 x 640 window gives 0.667 and takes the standard profile; 1136 x 640 gives 0.563 and
    // takes the wide one. Exactly 0.6, as from 1000 x 600, is not above the limit and goes wide
    // too.
    if (ratio > 0.6f) {
        profile = kDisplayProfileStandard;
        policy = kResolutionExactFit;
    } else {
        profile = kDisplayProfileWide;
        policy = kResolutionNoBorder;
    }
}

GameApplication::GameApplication() = default;

GameApplication::~GameApplication() {
    SoundEngine::getInstance()->end();
}

bool GameApplication::applicationDidFinishLaunching() {
    Director* director = Director::getInstance();
    GLView* view = GLView::sharedOpenGLView();
    director->setOpenGLView(view);
    director->setProjection(Director::kProjection2D);

    const Size window = director->getWinSize();
    DisplayProfile profile;
    ResolutionPolicy policy;
    chooseDisplayProfile(window, profile, policy);

    jniCpp2Java("7090");

    view->setDesignResolutionSize(profile.designSize.width, profile.designSize.height, policy);
    director->setContentScaleFactor(profile.contentScale);
    FileUtils::getInstance()->setResourceDirectory(profile.resourceDirectory);
    director->setAnimationInterval(1.0 / 60);

    LuaEngineShell* shell = LuaEngineShell::engineShell();
    // Null when the host could not create its Lua state: watch() ignores null and the global below
    // is skipped, so launch still goes on to the scene.
    auto* lua = shell->getEngine();
    ScriptEngineManager::setEngine(lua);
    ScriptFailures::watch(lua);
    // A host for script authors stops the game at a failure and shows it (the desktop player).
    ScriptErrorScreen::setEnabled(HostSettings::get("script_errors") == "stop");
    if (lua) lua->setGlobalString("gLuaCCBExtension", profile.layoutSuffix);

    // A diagnostic: on the desktop only when the host lets debug lines through.
    if (logShows(LogLevel::Debug)) {
        printf("dynamic flag = %d\n", 3);
        fflush(stdout);
    }

    DynamicUpdatingScene* scene = DynamicUpdatingScene::create();
    if (scene) {
        director->runWithScene(scene);
        scene->run();
    }
    return true;
}

void GameApplication::applicationDidEnterBackground() {
    Director::getInstance()->stopAnimation();
    SoundEngine::getInstance()->pauseBackgroundMusic();
    SoundEngine::getInstance()->pauseAllEffects();
}

void GameApplication::applicationWillEnterForeground() {
    Director::getInstance()->startAnimation();
    SoundEngine::getInstance()->resumeBackgroundMusic();
    SoundEngine::getInstance()->resumeAllEffects();
}

void GameApplication::didRegisterForRemoteNotificationsWithDeviceToken(const char* token) { (void)token; }
