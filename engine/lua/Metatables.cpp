// What scripts reach of userdata metatables, and the finalizers they may set.
//
// Lua 5.1 runs a userdata's __gc at whatever allocation the collector steps on, and lets its
// error escape from there: out of native code between two Lua calls (no protected call above:
// the panic handler ends the process), or through the C++ frames of a bound call. So no
// script function is ever a userdata's __gc itself:
//   * newproxy's metatable is the script's table, as in Lua, but the proxy's real metatable
//     is one of the engine's whose events read that table when they fire; its __gc runs the
//     script's finalizer in protected mode and logs what it raises;
//   * getmetatable (and debug.getmetatable) of any other userdata gives its __metatable field
//     when it has one (the engine's classes: the class table), else a view of the metatable
//     that reads it and takes new methods but refuses metamethods.
#include <lua.hpp>

#include <cstdlib>
#include <string>

#include "engine/lua/LuaEngine.h"
#include "engine/lua/LuaGlue.h"
#include "engine/platform/Log.h"

namespace engine {
namespace lua {

namespace {

// Registry keys: addresses are unique per process.
char kProxyMetatablesKey; // weak keys: the engine's metatables of proxies -> true
char kViewsKey;           // weak keys: a userdata metatable -> the view scripts get

void pushWeakRegistryTable(lua_State* L, void* key) {
    lua_pushlightuserdata(L, key);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_istable(L, -1)) return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_newtable(L);
    lua_pushliteral(L, "k");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_pushlightuserdata(L, key);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

bool isProxyMetatable(lua_State* L, int mt) {
    mt = mt > 0 || mt <= LUA_REGISTRYINDEX ? mt : lua_gettop(L) + 1 + mt;
    lua_pushlightuserdata(L, &kProxyMetatablesKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return false;
    }
    lua_pushvalue(L, mt);
    lua_rawget(L, -2);
    const bool is = lua_toboolean(L, -1);
    lua_pop(L, 2);
    return is;
}

// Pushes the handler of `event` for the value at i as Lua would find it: in the script's table
// for a proxy, in the metatable for anything else; nil when there is none.
void pushHandler(lua_State* L, int i, const char* event) {
    if (!lua_getmetatable(L, i)) {
        lua_pushnil(L);
        return;
    }
    if (isProxyMetatable(L, -1)) {
        lua_pushliteral(L, "__metatable");
        lua_rawget(L, -2);
        lua_replace(L, -2);
        if (!lua_istable(L, -1)) {
            lua_pop(L, 1);
            lua_pushnil(L);
            return;
        }
    }
    lua_pushstring(L, event);
    lua_rawget(L, -2);
    lua_replace(L, -2);
}

// An error placed at the script line whose operation fired the event.
[[noreturn]] void fail(lua_State* L, const char* what) {
    luaL_where(L, 2);
    lua_pushfstring(L, "attempt to %s a userdata value", what);
    lua_concat(L, 2);
    lua_error(L);
    std::abort(); // lua_error does not return
}

int callHandler(lua_State* L, int handler, int nargs, int nresults) {
    const int base = lua_gettop(L);
    lua_pushvalue(L, handler);
    for (int i = 1; i <= nargs; ++i) lua_pushvalue(L, i);
    lua_call(L, nargs, nresults);
    return lua_gettop(L) - base;
}

int proxyIndex(lua_State* L) {
    lua_settop(L, 2);
    pushHandler(L, 1, "__index");
    if (lua_isnil(L, 3)) fail(L, "index");
    if (lua_isfunction(L, 3)) return callHandler(L, 3, 2, 1);
    lua_pushvalue(L, 2);
    lua_gettable(L, 3);
    return 1;
}

int proxyNewindex(lua_State* L) {
    lua_settop(L, 3);
    pushHandler(L, 1, "__newindex");
    if (lua_isnil(L, 4)) fail(L, "index");
    if (lua_isfunction(L, 4)) return callHandler(L, 4, 3, 0);
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    lua_settable(L, 4);
    return 0;
}

int proxyCall(lua_State* L) {
    const int n = lua_gettop(L);
    pushHandler(L, 1, "__call");
    if (lua_isnil(L, -1)) fail(L, "call");
    lua_insert(L, 1);
    lua_call(L, n, LUA_MULTRET);
    return lua_gettop(L);
}

// Arithmetic and concatenation: the first operand's handler, else the second's.
template <const char* const* Event>
int proxyBinary(lua_State* L) {
    lua_settop(L, 2);
    pushHandler(L, 1, *Event);
    if (lua_isnil(L, 3)) {
        lua_pop(L, 1);
        pushHandler(L, 2, *Event);
    }
    if (lua_isnil(L, 3)) fail(L, *Event == std::string("__concat") ? "concatenate" : "perform arithmetic on");
    return callHandler(L, 3, 2, 1);
}

int proxyLen(lua_State* L) {
    lua_settop(L, 2);
    pushHandler(L, 1, "__len");
    if (lua_isnil(L, 3)) fail(L, "get length of");
    return callHandler(L, 3, 2, 1);
}

// __eq: called by Lua for two userdata with this function as __eq; the script's handlers must
// be one function, as Lua requires of two metatables.
int proxyEq(lua_State* L) {
    lua_settop(L, 2);
    pushHandler(L, 1, "__eq");
    pushHandler(L, 2, "__eq");
    if (lua_isnil(L, 3) || !lua_rawequal(L, 3, 4)) {
        lua_pushboolean(L, 0);
        return 1;
    }
    callHandler(L, 3, 2, 1);
    lua_pushboolean(L, lua_toboolean(L, -1));
    return 1;
}

// __lt and __le: both operands' handlers must be one function; __le falls back on not __lt
// with the operands swapped, as in Lua.
template <bool LessOrEqual>
int proxyOrder(lua_State* L) {
    lua_settop(L, 2);
    const char* event = LessOrEqual ? "__le" : "__lt";
    pushHandler(L, 1, event);
    pushHandler(L, 2, event);
    if (!lua_isnil(L, 3) && lua_rawequal(L, 3, 4)) {
        callHandler(L, 3, 2, 1);
        lua_pushboolean(L, lua_toboolean(L, -1));
        return 1;
    }
    if (LessOrEqual) {
        lua_settop(L, 2);
        pushHandler(L, 2, "__lt");
        pushHandler(L, 1, "__lt");
        if (!lua_isnil(L, 3) && lua_rawequal(L, 3, 4)) {
            lua_pushvalue(L, 3);
            lua_pushvalue(L, 2);
            lua_pushvalue(L, 1);
            lua_call(L, 2, 1);
            lua_pushboolean(L, !lua_toboolean(L, -1));
            return 1;
        }
    }
    luaL_where(L, 2);
    lua_pushfstring(L, "attempt to compare two %s values", luaL_typename(L, 1));
    lua_concat(L, 2);
    return lua_error(L);
}

int proxyUnm(lua_State* L) {
    lua_settop(L, 2);
    pushHandler(L, 1, "__unm");
    if (lua_isnil(L, 3)) fail(L, "perform arithmetic on");
    return callHandler(L, 3, 2, 1);
}

int proxyTostring(lua_State* L) {
    lua_settop(L, 1);
    pushHandler(L, 1, "__tostring");
    if (lua_isnil(L, 2)) {
        lua_pushfstring(L, "userdata: %p", lua_topointer(L, 1));
        return 1;
    }
    return callHandler(L, 2, 1, 1);
}

// The script's finalizer, in protected mode: what it raises is logged and goes no further.
int proxyGc(lua_State* L) {
    lua_settop(L, 1);
    pushHandler(L, 1, "__gc");
    if (lua_isnil(L, 2)) return 0;
    lua_pushvalue(L, 1);
    std::string error;
    int rc;
    {
        // Held as script time throughout, so that no memory collection runs from inside the
        // collector's own work when the call ends.
        ScriptMemory scripts(L, true);
        rc = LuaEngine::protectedCall(L, 1, 0, &error);
    }
    if (rc != 0) {
        log("[LUA ERROR] in a __gc finalizer: %s", error.c_str());
        if (LuaEngine* e = LuaEngine::fromState(L)) e->noteCallbackError();
    }
    return 0;
}

const char* const kAdd = "__add";
const char* const kSub = "__sub";
const char* const kMul = "__mul";
const char* const kDiv = "__div";
const char* const kMod = "__mod";
const char* const kPow = "__pow";
const char* const kConcat = "__concat";

const luaL_Reg kProxyEvents[] = {{"__index", proxyIndex},
                                 {"__newindex", proxyNewindex},
                                 {"__call", proxyCall},
                                 {"__add", proxyBinary<&kAdd>},
                                 {"__sub", proxyBinary<&kSub>},
                                 {"__mul", proxyBinary<&kMul>},
                                 {"__div", proxyBinary<&kDiv>},
                                 {"__mod", proxyBinary<&kMod>},
                                 {"__pow", proxyBinary<&kPow>},
                                 {"__concat", proxyBinary<&kConcat>},
                                 {"__unm", proxyUnm},
                                 {"__len", proxyLen},
                                 {"__eq", proxyEq},
                                 {"__lt", proxyOrder<false>},
                                 {"__le", proxyOrder<true>},
                                 {"__tostring", proxyTostring},
                                 {"__gc", proxyGc},
                                 {nullptr, nullptr}};

// newproxy([false | true | proxy]): as Lua's, with the metatable above.
int newproxy(lua_State* L) {
    lua_settop(L, 1);
    lua_newuserdata(L, 0); // 2
    if (!lua_toboolean(L, 1)) return 1;
    if (lua_isboolean(L, 1)) {
        lua_createtable(L, 0, 18); // 3: the engine's metatable
        for (const luaL_Reg* e = kProxyEvents; e->name; ++e) {
            lua_pushcfunction(L, e->func);
            lua_setfield(L, 3, e->name);
        }
        lua_newtable(L); // the script's
        lua_setfield(L, 3, "__metatable");
        pushWeakRegistryTable(L, &kProxyMetatablesKey);
        lua_pushvalue(L, 3);
        lua_pushboolean(L, 1);
        lua_rawset(L, -3);
        lua_pop(L, 1);
    } else {
        const bool proxy = lua_type(L, 1) == LUA_TUSERDATA && lua_getmetatable(L, 1) && isProxyMetatable(L, -1);
        luaL_argcheck(L, proxy, 1, "boolean or proxy expected");
    }
    lua_setmetatable(L, 2);
    return 1;
}

// The view of a userdata metatable: reads go to it, so do new methods; metamethods do not.
int viewNewindex(lua_State* L) {
    lua_settop(L, 3);
    if (lua_type(L, 2) == LUA_TSTRING) {
        const char* key = lua_tostring(L, 2);
        if (key[0] == '_' && key[1] == '_')
            raiseError(L, "cannot set '%s' in the metatable of a userdata (its type)", key);
    }
    lua_rawset(L, lua_upvalueindex(1));
    return 0;
}

void pushView(lua_State* L, int mt) {
    pushWeakRegistryTable(L, &kViewsKey);
    lua_pushvalue(L, mt);
    lua_rawget(L, -2);
    if (lua_istable(L, -1)) {
        lua_remove(L, -2);
        return;
    }
    lua_pop(L, 1);
    lua_newtable(L); // the view
    lua_createtable(L, 0, 3);
    lua_pushvalue(L, mt);
    lua_setfield(L, -2, "__index");
    lua_pushvalue(L, mt);
    lua_pushcclosure(L, viewNewindex, 1);
    lua_setfield(L, -2, "__newindex");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    lua_setmetatable(L, -2);
    lua_pushvalue(L, mt);
    lua_pushvalue(L, -2);
    lua_rawset(L, -4);
    lua_remove(L, -2);
}

int getmetatable(lua_State* L) {
    luaL_checkany(L, 1);
    lua_settop(L, 1);
    if (!lua_getmetatable(L, 1)) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushliteral(L, "__metatable");
    lua_rawget(L, 2); // 3
    if (lua_type(L, 1) != LUA_TUSERDATA) {
        if (lua_isnil(L, 3)) lua_pop(L, 1);
        return 1;
    }
    if (isProxyMetatable(L, 2)) {
        // The script's table, or what it says in its own __metatable.
        lua_pushliteral(L, "__metatable");
        lua_rawget(L, 3);
        if (lua_isnil(L, -1)) lua_pop(L, 1);
        return 1;
    }
    if (!lua_isnil(L, 3)) return 1;
    lua_pop(L, 1);
    pushView(L, 2);
    return 1;
}

} // namespace

void installMetatableGuards(lua_State* L) {
    lua_pushcfunction(L, newproxy);
    lua_setglobal(L, "newproxy");
    lua_pushcfunction(L, getmetatable);
    lua_setglobal(L, "getmetatable");
    lua_getglobal(L, "debug");
    if (lua_istable(L, -1)) {
        lua_pushcfunction(L, getmetatable);
        lua_setfield(L, -2, "getmetatable");
    }
    lua_pop(L, 1);
}

} // namespace lua
} // namespace engine
