// The event hub under load: producer threads file answers (declare, then add, as the sender's
// workers do) while the game thread polls every name from Lua with EventHub_popResponse,
// decoding each answer into a table. Figures: answers popped per second (filed_per_s counts
// the producers' adds, some of which replace an answer not yet popped). 8 producers is the
// figure asked for; 1 producer is the same work without contention on the hub's lock.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <lua.hpp>

#include "net/EventHub.h"

namespace {

constexpr int kNamesPerProducer = 16;

// A small answer: {1001, "ok", {7, 8}}.
const unsigned char kAnswer[] = {5, 0, 0, 0, 3, 1, 0, 0, 3, 0xE9, 3, 0, 2, 'o', 'k',
                                 5, 0, 0, 0, 2, 1, 0, 0, 0, 7,    1, 0, 0, 0, 8};

void BM_EventHub_FileAndPop(benchmark::State& state) {
    const int producers = static_cast<int>(state.range(0));
    std::vector<std::string> names;
    for (int p = 0; p < producers; ++p)
        for (int k = 0; k < kNamesPerProducer; ++k)
            names.push_back("bench_p" + std::to_string(p) + "_e" + std::to_string(k));

    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaopen_eventhub(L);
    lua_settop(L, 0);
    lua_newtable(L);
    for (size_t i = 0; i < names.size(); ++i) {
        lua_pushstring(L, names[i].c_str());
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    lua_setglobal(L, "NAMES");
    luaL_loadstring(L, R"(
        local names, pop, n = NAMES, EventHub_popResponse, 0
        for i = 1, #names do
            local answer, arrived = pop(names[i])
            if answer then n = n + 1 end
        end
        return n)");
    const int poll = lua_gettop(L);

    std::atomic<bool> stop{false};
    std::atomic<long> filed{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            long mine = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                for (int k = 0; k < kNamesPerProducer; ++k) {
                    const char* name = names[static_cast<size_t>(p * kNamesPerProducer + k)].c_str();
                    EventHub_declareEvent(name);
                    EventHub_addResponse(name, reinterpret_cast<const char*>(kAnswer), sizeof kAnswer);
                    ++mine;
                }
            }
            filed += mine;
        });
    }

    long popped = 0;
    for (auto _ : state) {
        lua_pushvalue(L, poll);
        lua_call(L, 0, 1);
        popped += static_cast<long>(lua_tointeger(L, -1));
        lua_pop(L, 1);
    }
    stop = true;
    for (std::thread& t : threads) t.join();
    // Leave no answers behind for the next run.
    lua_pushvalue(L, poll);
    lua_call(L, 0, 1);
    lua_close(L);

    state.counters["popped_per_s"] = benchmark::Counter(static_cast<double>(popped), benchmark::Counter::kIsRate);
    state.counters["filed_per_s"] = benchmark::Counter(static_cast<double>(filed.load()), benchmark::Counter::kIsRate);
    state.counters["popped_per_poll"] =
        benchmark::Counter(static_cast<double>(popped), benchmark::Counter::kAvgIterations);
}

} // namespace

BENCHMARK(BM_EventHub_FileAndPop)->Arg(8)->Arg(1)->ArgName("producers")->UseRealTime()->MinTime(1.0);
