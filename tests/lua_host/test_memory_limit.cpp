// The Lua state's memory limit: past it a script's allocation fails with "not enough memory",
// which the protected call around the script reports as any error; the app goes on, and what
// the script lets go of serves again, without the script asking for a collection. The engine's
// own pushes outside its protected calls are never refused: refused there, Lua would end the
// process.
#include <lua.hpp>

#include <string>

#include "engine/lua/LuaEngine.h"
#include "engine/scene/Node.h"
#include "support/LuaTestSupport.h"

namespace {

using engine::LuaEngine;

constexpr size_t kLimit = size_t(16) << 20;

class MemoryLimitTest : public LuaTest {
protected:
    void SetUp() override {
        previous_ = LuaEngine::memoryLimit();
        LuaEngine::setMemoryLimit(kLimit);
        LuaTest::SetUp();
    }
    void TearDown() override {
        LuaTest::TearDown();
        LuaEngine::setMemoryLimit(previous_);
    }
    int handler(const char* global) {
        lua_getglobal(L, global);
        const int h = engine_->makeHandler(-1);
        lua_pop(L, 1);
        return h;
    }
    size_t previous_ = 0;
};

const char* const kGrowForever = "held = {} while true do held[#held + 1] = {} end";

TEST_F(MemoryLimitTest, AChunkThatGrowsForeverIsRefusedAndWhatItDropsServesAgain) {
    EXPECT_NE(engine_->executeString(kGrowForever), 0);
    EXPECT_TRUE(log_.contains("[LUA ERROR] not enough memory"));
    EXPECT_LE(engine_->memoryInUse(), kLimit);
    EXPECT_GT(engine_->memoryInUse(), kLimit / 4 * 3) << "what it made is still held";
    // The table is garbage now, still counted until collected; the script does not collect.
    EXPECT_EQ(engine_->executeString("held = nil local s = {} for i = 1, 100000 do s[i] = 'n' .. i end made = #s"), 0);
    lua("assert(made == 100000)");
}

TEST_F(MemoryLimitTest, AHandlerThatGrowsForeverFailsAsACallbackAndTheEnginesPushesStillGoThrough) {
    lua(std::string("function grow() ") + kGrowForever + " end\n"
        "function echo(text, node) got = {#text, tolua.type(node)} end");
    EXPECT_NE(engine_->executeFunctionByHandler(handler("grow"), 0), 0);
    EXPECT_TRUE(log_.contains("in a callback"));
    EXPECT_TRUE(log_.contains("not enough memory"));
    EXPECT_EQ(engine_->callbackErrorCount(), 1);
    // At the limit, the arguments of the next callback: outside any protected call, as the
    // frame loop pushes them. (A refusal here would end this process.)
    const std::string big(size_t(1) << 20, 'x');
    engine_->pushString(big.c_str());
    engine_->pushObject(engine::Node::create(), "Node");
    engine_->executeFunctionByHandler(handler("echo"), 2);
    EXPECT_EQ(lua_gettop(L), 0);
    lua("held = nil");
    engine_->pushString(big.c_str());
    engine_->pushObject(engine::Node::create(), "Node");
    EXPECT_EQ(engine_->executeFunctionByHandler(handler("echo"), 2), 0);
    lua("assert(got[1] == 2^20 and got[2] == 'Node')");
}

TEST_F(MemoryLimitTest, GarbageIsCollectedBeforeItCanStandInTheWay) {
    // Over half the limit held, then many times the limit made and dropped: Lua 5.1 alone
    // would start its next cycle at twice what is held, past the limit.
    lua("keep = {} for i = 1, 70000 do keep[i] = ('k'):rep(100) .. i end\n"
        "collectgarbage('collect')\n"
        "assert(collectgarbage('count') > 8 * 1024, collectgarbage('count'))\n"
        "for i = 1, 150 do local s = ('x'):rep(256 * 1024 - 1) .. i end");
}

TEST_F(MemoryLimitTest, CoroutinesAndFinalizersAreRefusedTheirWayAndTheChunkGoesOn) {
    lua("local ok, err = coroutine.resume(coroutine.create(function() local t = {} while true do t[#t + 1] = {} end end))\n"
        "assert(not ok and err == 'not enough memory', err)\n"
        "local ok2, err2 = pcall(string.rep, 'x', 2 * 16 * 2^20)\n"
        "assert(not ok2 and err2 == 'not enough memory', err2)\n"
        "local p = newproxy(true)\n"
        "getmetatable(p).__gc = function() local t = {} while true do t[#t + 1] = {} end end\n"
        "p = nil collectgarbage('collect')\n"
        "after = ('y'):rep(4 * 2^20)");
    EXPECT_TRUE(log_.contains("in a __gc finalizer: not enough memory"));
}

TEST_F(MemoryLimitTest, GlobalsSetByTheEngineAreSetInProtectedMode) {
    EXPECT_NE(engine_->executeString(kGrowForever), 0);
    const std::string big(size_t(2) << 20, 'g');
    EXPECT_FALSE(engine_->setGlobalString("gBig", big));
    EXPECT_TRUE(log_.contains("cannot set the global gBig: not enough memory"));
    lua("held = nil");
    EXPECT_TRUE(engine_->setGlobalString("gBig", big));
    lua("assert(#gBig == 2 * 2^20)");
    // A script's own rules for its globals may raise: that is an error, not the end.
    lua("setmetatable(_G, {__newindex = function(_, k) error('no new global ' .. k) end})");
    EXPECT_FALSE(engine_->setGlobalString("gFresh", "x"));
    EXPECT_TRUE(log_.contains("no new global gFresh"));
    lua("setmetatable(_G, nil)");
}

} // namespace
