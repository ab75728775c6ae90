// The lobby widgets from Lua: the Tarnwick module's lobby classes over the engine binding, with
// the same `host` table tarnwick-lua gives scripts (frames and touches).
#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstdlib>
#include <string>

#include "../../tools/run/HostLib.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/director/Director.h"
#include "engine/director/GLView.h"
#include "engine/lua/LuaEngine.h"
#include "engine/platform/MessageBox.h"
#include "engine/scene/Scene.h"
#include "engine/scene/Sprite.h"

#include "app/LuaModules.h"

namespace {

std::string sourceDir() {
    const char* d = std::getenv("TARNWICK_SOURCE_DIR");
    // The environment wins over the path compiled in, so the tests can run against a source tree
    // that has moved.
    return d ? d : TARNWICK_SOURCE_DIR;
}

// Runs lobby scripts in a real Lua state, made anew for each test. Both setup and teardown require
// an empty Lua stack, so a binding or helper that leaves a value behind fails the test that used
// it.
class LobbyLuaTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::GLView* view = engine::GLView::sharedOpenGLView();
        view->setFrameSize(960, 640);
        view->setDesignResolutionSize(960, 640, engine::kResolutionExactFit);
        engine::Director::getInstance()->setOpenGLView(view);
        engine::Director::getInstance()->reset();
        engine::clearRecordedMessageBoxes();
        engine_ = engine::LuaEngine::create();
        ASSERT_NE(engine_, nullptr);
        // Balanced by the release in teardown; this reference keeps the engine alive through the
        // pool drain that comes before it.
        engine_->retain();
        engine::ScriptEngineManager::setEngine(engine_);
        L = engine_->getLuaState();
        // The engine binding (menus and widgets included) is in the new state; the program's
        // module goes on top, as the Lua host opens it.
        tolua_Tarnwick_open(L);
        runner::openHostLib(L, 1.0f / 60);
        ASSERT_EQ(lua_gettop(L), 0);
        engine::Director::getInstance()->runWithScene(engine::Scene::create());
    }
    void TearDown() override {
        EXPECT_EQ(lua_gettop(L), 0) << "Lua stack not balanced";
        engine::Director::getInstance()->reset();
        engine::PoolManager::current().drain();
        // The collection runs after the scene and pool have let go, so Lua's leftover objects are
        // finalised while the engine is still installed. Only then is it uninstalled and released,
        // after which L must not be used.
        lua_gc(L, LUA_GCCOLLECT, 0);
        engine::ScriptEngineManager::setEngine(nullptr);
        engine_->release();
        // The frame cache is shared by the process, so frames loaded by one script would otherwise
        // be visible to the next test.
        engine::SpriteFrameCache::getInstance()->removeSpriteFrames();
    }
    // Runs a script from tests/lobby/lua with the fixture folder as its first argument.
    void script(const std::string& name) {
        const std::string path = sourceDir() + "/tests/lobby/lua/" + name;
        ASSERT_EQ(luaL_loadfile(L, path.c_str()), 0) << lua_tostring(L, -1);
        // The loaded chunk is already on the stack and the folder goes on top as its single
        // argument; the call consumes both and asks for no results, which leaves the stack as it
        // was.
        lua_pushstring(L, (sourceDir() + "/tests/lobby/fixtures").c_str());
        std::string error;
        ASSERT_EQ(engine::LuaEngine::protectedCall(L, 1, 0, &error), 0) << error;
    }
    void lua(const std::string& code) {
        std::string error;
        // The equals sign makes Lua use "test" as it stands for the chunk name in error messages.
        ASSERT_EQ(luaL_loadbuffer(L, code.data(), code.size(), "=test"), 0) << lua_tostring(L, -1);
        ASSERT_EQ(engine::LuaEngine::protectedCall(L, 0, 0, &error), 0) << error;
    }

    engine::LuaEngine* engine_ = nullptr;
    lua_State* L = nullptr;
};

// The checks are in the script itself: an error raised there comes back through the protected
// call, and its message becomes the failure text.
TEST_F(LobbyLuaTest, ARowOfMachinesIsDraggedAndSnapsWithTheMiddleOneLit) { script("lobby_row.lua"); }

TEST_F(LobbyLuaTest, ScrollViewAndMachineBindingsCheckTheirArguments) { script("lobby_binding.lua"); }

TEST_F(LobbyLuaTest, MachineSpritesAndLockedItemsFromLua) { script("machine_sprite.lua"); }

TEST_F(LobbyLuaTest, AHundredRowTableIsFilledOnDemandAndReportsTouchedRows) { script("table_view.lua"); }

TEST_F(LobbyLuaTest, AGalleryTurnsPagesOnSwipes) { script("gallery.lua"); }

TEST_F(LobbyLuaTest, RadioButtonsToggleAndPress) { script("radio.lua"); }

TEST_F(LobbyLuaTest, HandlersAreReleasedWithTheirObjects) {
    // A baseline is taken because setup may already have registered handlers.
    const int before = engine_->handlerCount();
    lua(R"(
        local view = ZtScrollView:create()
        view:registerScriptDelegateHandler(function() end)
        local item = MachineMenuItem:create()
        item:registerScriptTapHandler(function() end)
    )");
    // The Lua locals are gone once the chunk returns, yet both handlers must still count, as the
    // objects live on until the pool is emptied.
    EXPECT_EQ(engine_->handlerCount(), before + 2);
    engine::Director::getInstance()->stepFrame(1.0f / 60); // the pool lets both go
    EXPECT_EQ(engine_->handlerCount(), before);
}

} // namespace
