#pragma once
// A fresh Lua engine per test, installed as the engine's script engine, with the log captured.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <string>

#include "engine/base/AutoreleasePool.h"
#include "engine/lua/LuaEngine.h"
#include "engine/platform/Log.h"

class LuaTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine_ = engine::LuaEngine::create();
        ASSERT_NE(engine_, nullptr);
        engine_->retain();
        engine::ScriptEngineManager::setEngine(engine_);
        L = engine_->getLuaState();
    }
    void TearDown() override {
        EXPECT_EQ(lua_gettop(L), 0) << "Lua stack not balanced";
        engine::PoolManager::current().drain();
        engine::ScriptEngineManager::setEngine(nullptr);
        engine_->release();
    }
    // Runs inline Lua that asserts; fails the test with the Lua error when it raises.
    void lua(const std::string& code) {
        std::string error;
        ASSERT_EQ(luaL_loadbuffer(L, code.data(), code.size(), "=test"), 0) << lua_tostring(L, -1);
        ASSERT_EQ(engine::LuaEngine::protectedCall(L, 0, 0, &error), 0) << error;
    }
    // Runs inline Lua and returns its error text ("" when it ran).
    std::string luaError(const std::string& code) {
        std::string error;
        if (luaL_loadbuffer(L, code.data(), code.size(), "=test") != 0) {
            error = lua_tostring(L, -1);
            lua_pop(L, 1);
            return error;
        }
        engine::LuaEngine::protectedCall(L, 0, 0, &error);
        return error;
    }

    engine::LuaEngine* engine_ = nullptr;
    lua_State* L = nullptr;
    engine::ScopedLogCapture log_;
};
