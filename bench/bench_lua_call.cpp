// Bound calls from Lua against their bare references, in the same Lua state of the Lua host:
// a method taking a number (roller:setSpeed(1500)) and those returning a value type
// (node:getPosition(), a Point; getContentSize(), a Size; boundingBox(), a Rect; ccp(1, 2))
// against a bare Lua C function f(1500); a field read of a returned Point (p.x) against the
// same read of a Lua table; Sprite:create() against {}; and what any new Lua value costs here
// ({}, newproxy()). Each iteration runs a Lua loop of
// 1,000 calls; per_call_ns is the time of one call, loop included (the empty loop is measured
// too).
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include "app/LuaEngineShell.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/director/Director.h"

namespace {

constexpr int kCalls = 1000;
volatile float gSpeed;

// The least a C function can do with the same argument.
int bareSetSpeed(lua_State* L) {
    gSpeed = static_cast<float>(luaL_checknumber(L, 1));
    return 0;
}

struct Host {
    LuaEngineShell* shell = LuaEngineShell::engineShell();
    lua_State* L = shell->getEngine()->getLuaState();
    Host() {
        lua_register(L, "bareSetSpeed", bareSetSpeed);
        // A script holding a roller past the frame retains it.
        if (luaL_dostring(L, "roller = ReelRoller:instantiate() roller:retain() "
                             "node = Node:create() node:retain() node:setPosition(12, 34)") != 0)
            L = nullptr;
    }
    ~Host() {
        if (L) luaL_dostring(L, "roller:release() roller = nil node:release() node = nil");
        delete shell;
        engine::Director::getInstance()->reset();
    }
};

// The measured part alone, so an instruction count can be taken of it
// (valgrind --tool=callgrind --toggle-collect=*luaCallLoops*).
__attribute__((noinline)) bool luaCallLoops(lua_State* L, int chunk, int loops) {
    for (int i = 0; i < loops; ++i) {
        lua_pushvalue(L, chunk);
        lua_pushinteger(L, kCalls);
        if (lua_pcall(L, 1, 0, 0) != 0) return false;
    }
    return true;
}

// `before`: a chunk run once before the measured loops (calls made earlier, whose results the
// collector has to deal with).
void runLoop(benchmark::State& state, const char* body, const char* before = nullptr, bool drain = false) {
    Host host;
    if (!host.L) {
        state.SkipWithError("no ReelRoller in the Lua host");
        return;
    }
    lua_State* L = host.L;
    if (luaL_loadstring(L, body) != 0) {
        state.SkipWithError(lua_tostring(L, -1));
        return;
    }
    const int chunk = lua_gettop(L);
    if (before && luaL_dostring(L, before) != 0) {
        state.SkipWithError(lua_tostring(L, -1));
        return;
    }
    lua_gc(L, LUA_GCCOLLECT, 0);
    const int heapBeforeKiB = lua_gc(L, LUA_GCCOUNT, 0);
    for (auto _ : state) {
        if (!luaCallLoops(L, chunk, 1)) {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
        if (drain) engine::PoolManager::current().drain();
    }
    lua_settop(L, 0);
    // What the loops left behind once collected: values dropped by a script must not pile up.
    lua_gc(L, LUA_GCCOLLECT, 0);
    state.counters["heap_growth_KiB"] = lua_gc(L, LUA_GCCOUNT, 0) - heapBeforeKiB;
    state.counters["per_call_ns"] = benchmark::Counter(kCalls * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                                          benchmark::Counter::kInvert);
}

void BM_LuaBoundMethod_setSpeed(benchmark::State& state) {
    runLoop(state, "local n = ... local r = roller for i = 1, n do r:setSpeed(1500) end");
}
BENCHMARK(BM_LuaBoundMethod_setSpeed);

void BM_LuaBareCFunction(benchmark::State& state) {
    runLoop(state, "local n = ... local f = bareSetSpeed for i = 1, n do f(1500) end");
}
BENCHMARK(BM_LuaBareCFunction);

// The bound function fetched once: the argument checks without the method lookup.
void BM_LuaBoundFunctionPrefetched(benchmark::State& state) {
    runLoop(state, "local n = ... local r = roller local f = r.setSpeed for i = 1, n do f(r, 1500) end");
}
BENCHMARK(BM_LuaBoundFunctionPrefetched);

// A call returning a Point; with a million such calls made (and dropped) before it as well,
// since a cost that grows with the values handed out earlier shows only there.
void BM_LuaBoundGetPosition(benchmark::State& state) {
    runLoop(state, "local n = ... local s = node for i = 1, n do local p = s:getPosition() end",
            state.range(0) ? "local s = node for i = 1, 1000000 do local p = s:getPosition() end" : nullptr);
}
BENCHMARK(BM_LuaBoundGetPosition)->ArgName("before")->Arg(0)->Arg(1000000);

// The other value types scripts take every frame: a Size, a Rect, and a Point made by the
// helper (a free function) rather than returned by a method.
void BM_LuaBoundGetContentSize(benchmark::State& state) {
    runLoop(state, "local n = ... local s = node for i = 1, n do local v = s:getContentSize() end");
}
BENCHMARK(BM_LuaBoundGetContentSize);

void BM_LuaBoundBoundingBox(benchmark::State& state) {
    runLoop(state, "local n = ... local s = node for i = 1, n do local v = s:boundingBox() end");
}
BENCHMARK(BM_LuaBoundBoundingBox);

void BM_LuaCcp(benchmark::State& state) {
    runLoop(state, "local n = ... local f = ccp for i = 1, n do local v = f(1, 2) end");
}
BENCHMARK(BM_LuaCcp);

// What any new Lua value costs in this state, whatever makes it: a table and a bare userdata
// (the allocation and the collector's share, no binding).
void BM_LuaNewTable(benchmark::State& state) {
    runLoop(state, "local n = ... for i = 1, n do local t = {} end");
}
BENCHMARK(BM_LuaNewTable);

void BM_LuaNewUserdata(benchmark::State& state) {
    runLoop(state, "local n = ... local f = newproxy for i = 1, n do local u = f() end");
}
BENCHMARK(BM_LuaNewUserdata);

// An engine object made from Lua and let go at the end of the frame (the pool is drained
// after every 1,000 calls, inside the time), against {} above.
void BM_LuaSpriteCreate(benchmark::State& state) {
    runLoop(state, "local n = ... local S = Sprite for i = 1, n do local s = S:create() end", nullptr, true);
}
BENCHMARK(BM_LuaSpriteCreate);

// A field of a returned Point against the same field of a Lua table.
void BM_LuaPointFieldRead(benchmark::State& state) {
    runLoop(state, "local n = ... local p = node:getPosition() local x for i = 1, n do x = p.x end");
}
BENCHMARK(BM_LuaPointFieldRead);

void BM_LuaTableFieldRead(benchmark::State& state) {
    runLoop(state, "local n = ... local p = {x = 12, y = 34} local x for i = 1, n do x = p.x end");
}
BENCHMARK(BM_LuaTableFieldRead);

void BM_LuaEmptyLoop(benchmark::State& state) { runLoop(state, "local n = ... for i = 1, n do end"); }
BENCHMARK(BM_LuaEmptyLoop);

} // namespace
