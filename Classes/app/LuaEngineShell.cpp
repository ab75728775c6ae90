#include "app/LuaEngineShell.h"

#include <lua.hpp>

#include "app/LuaModules.h"
#include "engine/lua/LuaEngine.h"
#include "engine/lua/LuaGlue.h"
#include "engine/platform/Log.h"
#include "net/EventHub.h"
#include "net/LuaCurl.h"
#include "net/NetAsynchronous.h"

// LuaSocket's core; its own header needs one Debian does not ship.
extern "C" int luaopen_socket_core(lua_State* L);

namespace {

struct Module {
    const char* name;
    int (*open)(lua_State*);
    // Loader results to keep: package.loaded[loadedAs] = first result.
    const char* loadedAs;
    // ... and, when that global is free, also global[globalName] = first result.
    const char* globalName;
};

// Runs one opener in protected mode, so a failing module is logged instead of ending the
// process, and checks that it leaves exactly the results it reports.
int openProtected(lua_State* L) {
    auto* m = static_cast<const Module*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    int results;
    {
        engine::lua::StackGuard guard(L, m->name);
        results = m->open(L);
        // tolua++ openers report 1 and push nothing; loaders push what they report.
        if (lua_gettop(L) != 0) guard.expect(results);
    }
    if (m->loadedAs && lua_istable(L, 1)) {
        lua_getglobal(L, "package");
        if (lua_istable(L, -1)) {
            lua_getfield(L, -1, "loaded");
            if (lua_istable(L, -1)) {
                lua_pushvalue(L, 1);
                lua_setfield(L, -2, m->loadedAs);
            }
        }
        // LuaSocket 2.0 opened its core as the global "socket"; later versions leave that to
        // socket.lua. Scripts written for 2.0 find it where they expect.
        if (m->globalName) {
            lua_getglobal(L, m->globalName);
            bool taken = !lua_isnil(L, -1);
            lua_pop(L, 1);
            if (!taken) {
                lua_pushvalue(L, 1);
                lua_setglobal(L, m->globalName);
            }
        }
    }
    return 0;
}

// Every module of the program, in the order the scripts expect them opened.
const Module kModules[] = {
    {"tolua_Tarnwick_open", tolua_Tarnwick_open, nullptr, nullptr},
    // Initialises libcurl globally, once for the process, before anything else uses it.
    {"luaopen_luacurl", [](lua_State* L) -> int { return luaopen_luacurl(L, 1); }, nullptr, nullptr},
    {"luaopen_NetAsynchronous", luaopen_NetAsynchronous, nullptr, nullptr},
    {"luaopen_eventhub", luaopen_eventhub, nullptr, nullptr},
    {"luaopen_socket_core", luaopen_socket_core, "socket.core", "socket"},
    {"tolua_OstrelGamesKit_open", tolua_OstrelGamesKit_open, nullptr, nullptr},
};

} // namespace

LuaEngineShell* LuaEngineShell::engineShell() {
    auto* shell = new LuaEngineShell();
    if (!shell->init()) engine::log("[LUA ERROR] the Lua host could not create its Lua state");
    return shell;
}

LuaEngineShell::~LuaEngineShell() { engine::safeRelease(engine_); }

bool LuaEngineShell::init() {
    engine_ = engine::LuaEngine::create();
    if (!engine_) return false;
    engine_->retain();
    lua_State* L = engine_->getLuaState();
    for (const Module& m : kModules) {
        int top = lua_gettop(L);
        if (lua_cpcall(L, openProtected, const_cast<Module*>(&m)) != 0) {
            engine::log("[LUA ERROR] %s failed: %s", m.name, lua_tostring(L, -1));
        }
        lua_settop(L, top);
    }
    return true;
}
