#pragma once
// The Lua host: creates the engine's Lua script engine and opens every Lua module of the
// program in it, in a fixed order, so the first script already finds all of them.
#include <lua.hpp>

#include "engine/lua/LuaEngine.h"

class LuaEngineShell {
public:
    // A new shell with a new Lua state each call; the program makes one, at launch.
    static LuaEngineShell* engineShell();
    // The program keeps its shell until it ends; tests delete theirs.
    ~LuaEngineShell();
    LuaEngineShell(const LuaEngineShell&) = delete;
    LuaEngineShell& operator=(const LuaEngineShell&) = delete;

    engine::LuaEngine* getEngine() const { return engine_; }

private:
    LuaEngineShell() = default;
    bool init();
    engine::LuaEngine* engine_ = nullptr;
};
