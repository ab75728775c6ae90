#include "app/GameApplication.h"

#include <cstdio>

#include "engine/director/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/script/ScriptEngine.h"
#include "platform/JniInterface.h"

#if __has_include("app/LuaEngineShell.h")
#include "app/LuaEngineShell.h"
#define TARNWICK_HAVE_LUA_SHELL 1
#endif
#if __has_include("update/DynamicUpdatingScene.h")
#include "update/DynamicUpdatingScene.h"
#define TARNWICK_HAVE_UPDATE_SCENE 1
#endif
#if __has_include("engine/platform/SoundEngine.h")
#include "engine/platform/SoundEngine.h"
#define TARNWICK_HAVE_SOUND 1
#endif

using namespace engine;

const DisplayProfile kDisplayProfileStandard = {Size(960, 640), Size(960, 640), 1.0f, "", "Android"};
const DisplayProfile kDisplayProfileWide = {Size(1136, 640), Size(1136, 640), 1.0f, "_ip5", "Android"};

void chooseDisplayProfile(const Size& window, DisplayProfile& profile, ResolutionPolicy& policy) {
    const float ratio = window.height / window.width;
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
#ifdef TARNWICK_HAVE_SOUND
    SoundEngine::getInstance()->end();
#endif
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

#ifdef TARNWICK_HAVE_LUA_SHELL
    LuaEngineShell* shell = LuaEngineShell::engineShell();
    auto* lua = shell->getEngine();
    ScriptEngineManager::setEngine(lua);
    lua_State* L = lua->getLuaState();
    lua_pushstring(L, profile.layoutSuffix);
    lua_setglobal(L, "gLuaCCBExtension");
#endif

    printf("dynamic flag = %d\n", 3);
    fflush(stdout);

#ifdef TARNWICK_HAVE_UPDATE_SCENE
    DynamicUpdatingScene* scene = DynamicUpdatingScene::create();
    if (scene) {
        director->runWithScene(scene);
        scene->run();
    }
#endif
    return true;
}

void GameApplication::applicationDidEnterBackground() {
    Director::getInstance()->stopAnimation();
#ifdef TARNWICK_HAVE_SOUND
    SoundEngine::getInstance()->pauseBackgroundMusic();
    SoundEngine::getInstance()->pauseAllEffects();
#endif
}

void GameApplication::applicationWillEnterForeground() {
    Director::getInstance()->startAnimation();
#ifdef TARNWICK_HAVE_SOUND
    SoundEngine::getInstance()->resumeBackgroundMusic();
    SoundEngine::getInstance()->resumeAllEffects();
#endif
}

void GameApplication::didRegisterForRemoteNotificationsWithDeviceToken(const char* token) { (void)token; }
