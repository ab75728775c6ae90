// A bound method call from Lua, roller:setSpeed(1500) through the program's tolua++ binding,
// against a bare Lua C function taking the same number, in the same Lua state of the Lua
// host. Each iteration runs a Lua loop of 1,000 calls; per_call_ns is the time of one call,
// loop included (the empty loop is measured too).
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include "app/LuaEngineShell.h"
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
        if (luaL_dostring(L, "roller = ReelRoller:instantiate() roller:retain()") != 0) L = nullptr;
    }
    ~Host() {
        if (L) luaL_dostring(L, "roller:release() roller = nil");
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

void runLoop(benchmark::State& state, const char* body) {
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
    for (auto _ : state) {
        if (!luaCallLoops(L, chunk, 1)) {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
    }
    lua_settop(L, 0);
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

void BM_LuaEmptyLoop(benchmark::State& state) { runLoop(state, "local n = ... for i = 1, n do end"); }
BENCHMARK(BM_LuaEmptyLoop);

} // namespace
