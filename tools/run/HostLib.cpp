#include "HostLib.h"

#include <lua.hpp>

#include <cstring>
#include <vector>

#include "engine/director/Director.h"
#include "engine/director/GLView.h"
#include "engine/lua/LuaEngine.h"
#include "engine/lua/LuaGlue.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/MessageBox.h"
#include "engine/platform/SoundEngine.h"

namespace runner {

namespace {

// Read each time host.step is called without dt, so a later openHostLib also changes the step for
// states opened earlier.
float gDefaultDt = 1.0f / 60;

// host.step(n [, dt]): runs n frames.
int hostStep(lua_State* L) {
    lua_Number n = luaL_checknumber(L, 1);
    lua_Number dt = luaL_optnumber(L, 2, gDefaultDt);
    luaL_argcheck(L, n >= 0 && n <= 1e7, 1, "frame count out of range");
    luaL_argcheck(L, dt >= 0, 2, "negative time step");
    long frames = static_cast<long>(n);
    float step = static_cast<float>(dt);
    lua_settop(L, 0); // frames may run script handlers, which clear the stack anyway
    // Frames are the engine's own code, as the app's loop runs them; their scripts run under
    // the memory limit in their own protected calls.
    engine::lua::ScriptMemory engineOwn(L, false);
    for (long i = 0; i < frames; ++i) engine::Director::getInstance()->stepFrame(step);
    return 0;
}

// host.touch(phase, id, x, y): one touch, in window pixels from the top-left.
int hostTouch(lua_State* L) {
    static const char* const phases[] = {"began", "moved", "ended", "cancelled", nullptr};
    int phase = luaL_checkoption(L, 1, nullptr, phases);
    lua_Number idArg = luaL_checknumber(L, 2);
    luaL_argcheck(L, idArg >= -2147483648.0 && idArg <= 2147483647.0, 2, "touch id out of range");
    int id = static_cast<int>(idArg);
    float x = static_cast<float>(luaL_checknumber(L, 3));
    float y = static_cast<float>(luaL_checknumber(L, 4));
    lua_settop(L, 0);
    engine::GLView* view = engine::Director::getInstance()->getOpenGLView();
    if (!view) return luaL_error(L, "host.touch: the engine has no view");
    engine::lua::ScriptMemory engineOwn(L, false); // the dispatch is the engine's, as host.step's frames
    switch (phase) {
    case 0: view->handleTouchesBegin(1, &id, &x, &y); break;
    case 1: view->handleTouchesMove(1, &id, &x, &y); break;
    case 2: view->handleTouchesEnd(1, &id, &x, &y); break;
    default: view->handleTouchesCancel(1, &id, &x, &y); break;
    }
    return 0;
}

// host.messageBoxes(): {{title=, text=}, ...}, forgotten once returned.
int hostMessageBoxes(lua_State* L) {
    std::vector<engine::MessageBoxRecord> boxes = engine::recordedMessageBoxes();
    // Safe to clear now because boxes is a separate copy.
    engine::clearRecordedMessageBoxes();
    lua_createtable(L, static_cast<int>(boxes.size()), 0);
    int i = 1;
    for (const auto& b : boxes) {
        lua_createtable(L, 0, 2);
        lua_pushlstring(L, b.title.data(), b.title.size());
        lua_setfield(L, -2, "title");
        lua_pushlstring(L, b.text.data(), b.text.size());
        lua_setfield(L, -2, "text");
        // Stores the entry in the list below it and pops it, leaving the list on top for the next
        // round. Lua lists start at 1, hence i.
        lua_rawseti(L, -2, i++);
    }
    return 1;
}

// host.sounds(): {{op=, arg=}, ...}: arg is the file, else the effect id, else nil.
int hostSounds(lua_State* L) {
    engine::SoundEngine* sound = engine::SoundEngine::getInstance();
    std::vector<engine::SoundCall> calls = sound->recordedCalls();
    sound->clearRecordedCalls();
    lua_createtable(L, static_cast<int>(calls.size()), 0);
    int i = 1;
    for (const auto& c : calls) {
        lua_createtable(L, 0, 2);
        lua_pushstring(L, c.operation.c_str());
        lua_setfield(L, -2, "op");
        if (!c.file.empty()) {
            lua_pushlstring(L, c.file.data(), c.file.size());
            lua_setfield(L, -2, "arg");
        } else if (c.id != 0) {
            // An id of 0 counts as no id, so the entry then has no arg field.
            lua_pushnumber(L, c.id);
            lua_setfield(L, -2, "arg");
        }
        lua_rawseti(L, -2, i++);
    }
    return 1;
}

int hostWritablePath(lua_State* L) {
    std::string path = engine::FileUtils::getInstance()->getWritablePath();
    lua_pushlstring(L, path.data(), path.size());
    return 1;
}

// host.methods(Class): the names a class table offers, sorted (for the binding fuzzer).
int hostMethods(lua_State* L) {
    // Drops extra arguments so that the class is alone on the stack and the relative indexes below
    // hold.
    lua_settop(L, 1);
    engine::lua::pushClassMethodNames(L);
    lua_getglobal(L, "table");
    lua_getfield(L, -1, "sort");
    // The stack is now class, names, table, sort, so -3 is the names list. table.sort works in
    // place and returns nothing; popping the table library then leaves the names on top as the
    // result.
    lua_pushvalue(L, -3);
    lua_call(L, 1, 0);
    lua_pop(L, 1);
    return 1;
}

// host.callbackErrors(): Lua errors raised in callbacks so far; host.forgiveCallbackErrors()
// clears the count, for a script that provokes them on purpose.
int hostCallbackErrors(lua_State* L) {
    engine::LuaEngine* e = engine::LuaEngine::fromState(L);
    // A state without an engine reports 0 rather than raising an error.
    lua_pushnumber(L, e ? static_cast<lua_Number>(e->callbackErrorCount()) : 0);
    return 1;
}

int hostForgiveCallbackErrors(lua_State* L) {
    if (engine::LuaEngine* e = engine::LuaEngine::fromState(L)) e->forgiveCallbackErrors();
    return 0;
}

// luaL_register reads entries until the null pair, which must stay last.
const luaL_Reg kHost[] = {
    {"methods", hostMethods},
    {"callbackErrors", hostCallbackErrors},
    {"forgiveCallbackErrors", hostForgiveCallbackErrors},
    {"step", hostStep},
    {"touch", hostTouch},
    {"messageBoxes", hostMessageBoxes},
    {"sounds", hostSounds},
    {"writablePath", hostWritablePath},
    {nullptr, nullptr},
};

} // namespace

// Call it once per Lua state before scripts use host. luaL_register leaves the library table on
// the stack, and the pop restores the caller's stack height.
void openHostLib(lua_State* L, float defaultDt) {
    gDefaultDt = defaultDt;
    luaL_register(L, "host", kHost);
    lua_pop(L, 1);
}

} // namespace runner
