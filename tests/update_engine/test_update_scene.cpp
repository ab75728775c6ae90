// The update scene: progress bar widths, final texts, Lua globals and the script order.
#include <lua.hpp>

#include "engine/base/Containers.h"
#include "engine/director/Director.h"
#include "engine/lua/LuaEngine.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Image.h"
#include "engine/platform/NotificationCenter.h"
#include "engine/scene/Label.h"
#include "engine/scene/Menu.h"
#include "engine/scene/Scale9Sprite.h"
#include "engine/script/ScriptEngine.h"
#include "update/DynamicUpdatingScene.h"
#include "support/Pump.h"
#include "support/UpdateFixture.h"

#include <chrono>
#include <thread>

using namespace engine;

namespace {

class UpdateScene : public UpdateFixture {
protected:
    void SetUp() override {
        UpdateFixture::SetUp();
        // The bar's pictures come with the app package; tests make small ones.
        Image img;
        std::vector<unsigned char> px(8 * 8 * 4, 200);
        ASSERT_TRUE(img.initWithRawData(px.data(), 8, 8));
        ASSERT_TRUE(img.saveToFile(art.file("updatingframe_lobby.png")));
        ASSERT_TRUE(img.saveToFile(art.file("updating_lobby.png")));
        FileUtils::getInstance()->setPackagePath(art.path());
        lua = LuaEngine::create();
        lua->retain();
        ScriptEngineManager::setEngine(lua);
    }
    void TearDown() override {
        UpdateFixture::TearDown();
        ScriptEngineManager::setEngine(nullptr);
        lua->release();
        FileUtils::getInstance()->setPackagePath("");
        FileUtils::getInstance()->setDynamicResourcePath("");
    }

    DynamicUpdatingScene* startScene() {
        DynamicUpdatingScene* scene = DynamicUpdatingScene::create();
        Director::getInstance()->runWithScene(scene);
        scene->run();
        return scene;
    }

    // Frames until the scene has acted on the final code.
    void runToResult(DynamicUpdatingScene* scene) {
        testsupport::pumpUntil([scene] { return scene->getUpdateEngine() == nullptr; }, 20, completeAssetCopy);
        // The final action runs a frame after the result (a 0.001 s delay).
        Director::getInstance()->stepFrame(1.0f / 60);
    }

    std::string luaGlobal(const char* name) {
        lua_State* L = lua->getLuaState();
        lua_getglobal(L, name);
        std::string v = lua_isstring(L, -1) ? lua_tostring(L, -1) : "<nil>";
        lua_pop(L, 1);
        return v;
    }

    testsupport::TempDir art;
    LuaEngine* lua = nullptr;
};

Dictionary* note(const char* step, const char* detail, int code = -1) {
    Dictionary* d = Dictionary::create();
    if (step) d->setObject(String::create(step), "step");
    if (detail) d->setObject(String::create(detail), "detail");
    if (code >= 0) d->setObject(Integer::create(code), "errorCode");
    return d;
}

TEST_F(UpdateScene, ScriptsRunInOrderWithTheGlobalsSet) {
    const char* record = "order = (order or '') .. '%s,'\n";
    char buf[128];
    for (const char* n : {"a.out", "base.out", "game.out", "b.out.bak", "out"}) {
        std::snprintf(buf, sizeof buf, record, n);
        serverRoot.write(n, buf);
    }
    serverRoot.write("check.out", "seenPath = gDynamicResourcePath\n");
    startServer();
    DynamicUpdatingScene* scene = startScene();
    runToResult(scene);
    ASSERT_EQ(DynamicUpdatingScene::lastResultCode(), 0);

    const std::string order = luaGlobal("order");
    // Extra ".out" files first, in listing order; then the fixed list; ".bak" never.
    EXPECT_NE(order.find("a.out,"), std::string::npos);
    EXPECT_NE(order.find("out,"), std::string::npos);
    EXPECT_EQ(order.find("b.out.bak"), std::string::npos);
    EXPECT_EQ(order.substr(order.size() - std::string("base.out,game.out,").size()), "base.out,game.out,");

    EXPECT_EQ(luaGlobal("gGameID"), "tarnwick");
    EXPECT_EQ(luaGlobal("gGameFValue"), "814629982");
    EXPECT_EQ(luaGlobal("gDynamicResourcePath"), contentFolder());
    EXPECT_EQ(luaGlobal("seenPath"), contentFolder());
    EXPECT_EQ(luaGlobal("gQuickLoginAddress"), server->url() + "/game");
    EXPECT_EQ(luaGlobal("gBundleName"), "com.brevo.tarnwick");
    EXPECT_EQ(luaGlobal("gApplicationPath"), "");
    EXPECT_NE(luaGlobal("gDynamicUpdateRepositoryContent").find("main_version"), std::string::npos);
    EXPECT_EQ(FileUtils::getInstance()->getDynamicResourcePath().find(contentFolder()), 0u);
    // Nothing downloaded would still leave a full bar.
    EXPECT_FLOAT_EQ(scene->getProgressBar()->getContentSize().width, 300);
    EXPECT_EQ(scene->getUpdateEngine(), nullptr);
}

TEST_F(UpdateScene, BarGrowsByStageThenFileByFile) {
    startServer();
    DynamicUpdatingScene* scene = startScene();
    Scale9Sprite* bar = scene->getProgressBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->isVisible());
    scene->handleUpdateResult(note("checkDirectory finished!", "1"));
    EXPECT_FLOAT_EQ(bar->getContentSize().width, 75);
    EXPECT_TRUE(bar->isVisible());
    scene->handleUpdateResult(note(nullptr, "base.out"));  // a file name changes nothing
    EXPECT_FLOAT_EQ(bar->getContentSize().width, 75);
    scene->handleUpdateResult(note("getUpdateContent finished!", "3"));
    EXPECT_FLOAT_EQ(bar->getContentSize().width, 225);
    scene->handleUpdateResult(note("Update Resource", "2"));
    EXPECT_EQ(scene->getTotalFiles(), 2);
    scene->handleUpdateResult(note("Update Resource", nullptr));
    EXPECT_FLOAT_EQ(bar->getContentSize().width, 225 + 37.5f);
    scene->handleUpdateResult(note("Update Resource", "5"));  // total is learned once
    EXPECT_EQ(scene->getTotalFiles(), 2);
}

TEST_F(UpdateScene, ZeroDownloadsStillCountsOneFile) {
    startServer();
    DynamicUpdatingScene* scene = startScene();
    scene->handleUpdateResult(note("Update Resource", "0"));
    EXPECT_EQ(scene->getTotalFiles(), 1);
}

TEST_F(UpdateScene, FailureShowsTheCodeAndHidesTheBar) {
    serverRoot.write("base.out", "x = 1");
    options.fail.insert("base.out");
    startServer();
    DynamicUpdatingScene* scene = startScene();
    runToResult(scene);
    EXPECT_EQ(DynamicUpdatingScene::lastResultCode(), 9);
    EXPECT_EQ(scene->getStatusLabel()->getString(),
              "Please check your internet connection or try again later![Error Code:9]");
    EXPECT_FALSE(scene->getProgressBar()->isVisible());
    EXPECT_FALSE(scene->getProgressFrame()->isVisible());
    EXPECT_EQ(luaGlobal("gGameID"), "<nil>");
}

TEST_F(UpdateScene, OutdatedAppGetsTheStoreButton) {
    options.repo.mainVersion = "2.0";
    startServer();
    DynamicUpdatingScene* scene = startScene();
    runToResult(scene);
    EXPECT_EQ(DynamicUpdatingScene::lastResultCode(), 6);
    EXPECT_EQ(scene->getStatusLabel()->getString(),
              "Tap the button below to update your app to the latest and greatest version available NOW in the app "
              "store!");
    bool hasMenu = false;
    for (Node* c : scene->getChildren()) hasMenu = hasMenu || dynamic_cast<Menu*>(c);
    EXPECT_TRUE(hasMenu);
}

} // namespace
