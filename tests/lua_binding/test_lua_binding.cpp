// The binding frame: argument checks before conversion, mismatch and invalid-self texts,
// extra arguments, nil for value types, overload fall-back, copies owned by Lua, identity of
// pushed objects, saturating numbers, handler arguments.
#include <lua.hpp>

#include <climits>
#include <cstdint>
#include <vector>

#include "engine/lua/LuaAllocator.h"
#include "engine/lua/LuaGlue.h"

#include "engine/scene/Node.h"

#include "lua_binding/BindingFixture.h"
#include "support/LuaTestSupport.h"

// Registers the fixture classes in the given state. SetUp calls it directly, not through Lua, and
// requires that it leave nothing on the stack.
int tolua_Fixture_open(lua_State* L);

namespace {

class BindingTest : public LuaTest {
protected:
    void SetUp() override {
        LuaTest::SetUp();
        tolua_Fixture_open(L);
        ASSERT_EQ(lua_gettop(L), 0);
    }
    // Runs code that must fail and checks the whole error text.
    void expectError(const std::string& code, const std::string& text) {
        std::string error = luaError(code);
        // Drop the traceback; keep "chunk:line: message".
        size_t cut = error.find("\nstack traceback:");
        // Without a traceback, cut is npos and substr keeps the whole text. The comparison is
        // exact, so a change of spacing or a line break in an error message fails here.
        EXPECT_EQ(error.substr(0, cut), text) << code;
    }
};

TEST_F(BindingTest, MismatchTextsNameTheOperationAndTheArgument) {
    lua("roller = FixtureRoller:instantiate()");
    struct Case {
        const char* code;
        const char* text;
    };
    const Case cases[] = {
        {"FixtureRoller.instantiate()",
         "test:1: error in function 'instantiate'.\n     argument #1 (the class table) is '[no object]'; 'FixtureRoller' expected.\n"},
        {"roller:setSpeed('fast')",
         "test:1: error in function 'setSpeed'.\n     argument #2 (speed) is 'string'; 'number' expected.\n"},
        {"roller:setSpeed(2, 3)",
         "test:1: error in function 'setSpeed'.\n     argument #3 (#1 is self) is 'number'; '[no object]' expected.\n"},
        {"roller:setSpeed()",
         "test:1: error in function 'setSpeed'.\n     argument #2 (speed) is '[no object]'; 'number' expected.\n"},
        {"roller.setSpeed(Node:create(), 2)",
         "test:1: error in function 'setSpeed'.\n     argument #1 (self) is 'Node'; 'FixtureRoller' expected.\n"},
        {"roller:registerScriptHandler('f')",
         "test:1: error in function 'registerScriptHandler'.\n     argument #2 (handler) is 'string'; 'LUA_FUNCTION' expected.\n"},
        {"FixtureRoller.setSpeed(nil, 2)", "test:1: invalid 'self' in function 'setSpeed'"},
    };
    for (const Case& c : cases) expectError(c.code, c.text);
    // No argument was converted before the checks failed.
    lua("assert(roller:getSpeed() == 1)");
}

TEST_F(BindingTest, ValueTypesAndHandlersRefuseNil) {
    lua("scroller = FixtureScroller:create()");
    expectError("scroller:setContentOffset(nil, true)",
                "test:1: error in function 'setContentOffset'.\n     argument #2 (offset) is 'nil'; 'value' expected.\n");
    expectError("FixtureTable:create(nil, Size(1, 1))",
                "test:1: error in function 'create'.\n     argument #2 (handler) is 'nil'; 'value' expected.\n");
    // Object pointers take nil as "none".
    lua("scroller:setContainer(Node:create()); scroller:setContainer(nil)\n"
        "assert(scroller:getContainer() == nil)");
}

TEST_F(BindingTest, LaterOverloadTriesItsOwnFormFirstThenFallsBack) {
    lua("local a = FixtureScroller:create()\n"
        "assert(a:getViewSize().width == 200)\n"
        "local node = Node:create()\n"
        "local b = FixtureScroller:create(Size(30, 40), node)\n"
        "assert(b:getViewSize().height == 40 and rawequal(b:getContainer(), node))\n"
        "b:setZoomScale(2, true); assert(b:getZoomScale() == 2 and b:isZoomAnimated())\n"
        "b:setZoomScale(3); assert(b:getZoomScale() == 3 and not b:isZoomAnimated())\n"
        "local t = FixtureTable:create(function() end, Size(10, 10), 7)\n"
        "assert(t:getTag() == 7)\n"
        "local u = FixtureTable:create(function() end, Size(10, 10))\n"
        "assert(u:getTag() == -1)");
    // The earlier form reports when neither fits.
    expectError("FixtureScroller:create(Size(1, 1))",
                "test:1: error in function 'create'.\n     argument #3 (container) is '[no object]'; 'Node' expected.\n");
    expectError("FixtureScroller:create():setZoomScale('x')",
                "test:1: error in function 'setZoomScale'.\n     argument #2 (scale) is 'string'; 'number' expected.\n");
    expectError("FixtureTable:create(function() end)",
                "test:1: error in function 'create'.\n     argument #3 (size) is '[no object]'; 'Size' expected.\n");
}

// A Point comes back as a new Lua value on each call, so setting p.x to 100 leaves the scroller's
// 5 alone and two results are not rawequal. Nodes and the singleton are pushed by address and come
// back as the very same Lua value.
TEST_F(BindingTest, ReturnedPointIsACopyAndReturnedNodeTheSameValue) {
    lua("local s = FixtureScroller:create()\n"
        "s:setContentOffset(ccp(5, 6), false)\n"
        "local p = s:getContentOffset()\n"
        "p.x = 100\n"
        "assert(s:getContentOffset().x == 5, 'the copy is the script\\'s own')\n"
        "assert(not rawequal(s:getContentOffset(), s:getContentOffset()))\n"
        "local node = Node:create()\n"
        "s:setContainer(node)\n"
        "assert(rawequal(s:getContainer(), node))\n"
        "assert(rawequal(FixtureHelper:singleton(), FixtureHelper:singleton()))\n"
        "assert(FixtureHelper:singleton():answer() == 42)");
    // Copies belong to Lua: collected with their values, nothing left behind.
    lua("local s = FixtureScroller:create()\n"
        "for i = 1, 1000 do local p = s:getContentOffset() end\n"
        "collectgarbage('collect')");
}

TEST_F(BindingTest, ValuesAreCopiesThatCarryTheirOwnFieldsAndNothingElse) {
    // Fields read and written in place, with the setter's checks for what is no number.
    lua("local s = FixtureScroller:create()\n"
        "local p = s:getContentOffset()\n"
        "p.x = '7'; p.y = -2.5\n"
        "assert(p.x == 7 and p.y == -2.5)\n"
        "local c = ccc4(1, 2, 3, 4)\n"
        "c.r = 300; c.g = -5; c.b = 2.9\n"
        "assert(c.r == 255 and c.g == 0 and c.b == 2 and c.a == 4, 'colour fields saturate')\n"
        "local size = Size(1, 2); size.width = 1e300\n"
        "assert(size.width == math.huge)\n"
        "assert(not pcall(function() p.x = {} end) and p.x == 7)\n"
        "assert(not pcall(function() p.y = 0 / 0 end) and p.y == -2.5)");
    expectError("local p = ccp(1, 2); p.x = 0 / 0",
                "invalid type in variable assignment.\n     value is 'NaN'; 'number' expected.\n");
    // A new value has no Lua fields of its own, however it was made; one given some keeps
    // them apart from its fields and methods.
    lua("local s = FixtureScroller:create()\n"
        "for _, v in ipairs { s:getContentOffset(), s:getViewSize(), ccp(1, 2), Point(1, 2), Point(),\n"
        "                     ccp(1, 2) + ccp(3, 4), Rect(0, 0, 1, 1), ccc3(1, 2, 3), Color4B() } do\n"
        "  assert(tolua.getpeer(v) == nil and v.print == nil and v.ccp == nil, tolua.type(v))\n"
        "end\n"
        "local p = ccp(3, 4)\n"
        "p.label = 'start'; p[1] = 'one'\n"
        "assert(p.label == 'start' and p[1] == 'one' and p.x == 3 and p:getLength() == 5)\n"
        "assert(tolua.getpeer(p).label == 'start' and tolua.getpeer(ccp(3, 4)) == nil)\n"
        "assert(p == ccp(3, 4), 'its own fields are no part of its value')");
    // A value outlives what it came from and what the collector does around it.
    lua("local node = Node:create(); node:setPosition(ccp(12, 34))\n"
        "local kept = {}\n"
        "for i = 1, 2000 do kept[i] = node:getPosition() + ccp(i, 0) end\n"
        "node = nil\n"
        "for _ = 1, 3 do collectgarbage('collect'); for i = 1, 2000 do local dropped = ccp(i, i) end end\n"
        "for i = 1, 2000 do assert(kept[i].x == 12 + i and kept[i].y == 34, i) end");
}

TEST_F(BindingTest, DroppedValuesLeaveNothingBehind) {
    // Values taken and dropped: once collected, the heap is where it was (a value registered
    // anywhere for collection, or kept by an identity table, would pile up).
    lua("s = FixtureScroller:create(); n = Node:create()\n"
        "local p = s:getContentOffset() + n:getPosition() -- every kind of push made once\n"
        "collectgarbage('collect'); collectgarbage('collect'); before = collectgarbage('count')\n"
        "for i = 1, 20000 do\n"
        "  local a, b, c, d = s:getContentOffset(), n:getContentSize(), n:boundingBox(), ccp(i, i)\n"
        "  local e = Point(i, i) * 2\n"
        "end\n"
        "collectgarbage('collect'); collectgarbage('collect')\n"
        "assert(collectgarbage('count') - before < 16, collectgarbage('count') - before)\n"
        "s = nil; n = nil");
}

// A module opened after the engine's may add to an engine class the raw way (as the engine's
// hand-written half does): the class and everything derived from it are built again.
TEST_F(BindingTest, AModuleThatChangesAClassRebuildsItAndItsDerivedClasses) {
    lua("assert(Sprite.fixtureMark == nil and FixtureRoller.fixtureMark == nil)");
    luaL_getmetatable(L, "Object");
    lua_pushcfunction(L, [](lua_State* S) {
        lua_pushliteral(S, "marked");
        return 1;
    });
    lua_setfield(L, -2, "fixtureMark");
    lua_pop(L, 1);
    tolua_engine_finish(L);
    lua("assert(Sprite:create():fixtureMark() == 'marked' and FixtureRoller:instantiate():fixtureMark() == 'marked')\n"
        "assert(Node.fixtureMark and ccp(1, 2).fixtureMark == nil, 'unrelated classes stay as they were')\n"
        "assert(FixtureRoller:instantiate():getSpeed() == 1 and Sprite:create():getTag() == -1)");
}

TEST_F(BindingTest, CppExceptionsBecomeLuaErrorsNamingTheFunction) {
    expectError("FixtureHelper:singleton():explode(1)", "test:1: error in function 'explode': the helper broke");
    // The text for bad_alloc is fixed by the binding, while a runtime_error passes its own message
    // on.
    expectError("FixtureHelper:singleton():explode(2)", "test:1: error in function 'explode': not enough memory");
    lua("assert(FixtureHelper:singleton():explode(3) == 3)");
}

// Conversion drops the fraction toward zero, so -3.9 becomes -3, then clamps to the range of the
// C++ type: 1e20 gives the largest int and -1 gives unsigned 0. Speed is a float, so 0.1 comes
// back as the nearest float, about 1.5e-9 away: close to 0.1 but not equal to it.
TEST_F(BindingTest, NumbersAreTruncatedAndSaturated) {
    lua("r = FixtureRoller:instantiate()\n"
        "r:setCountOfRounds(3.9); assert(r:getCountOfRounds() == 3)\n"
        "r:setCountOfRounds(-3.9); assert(r:getCountOfRounds() == -3)\n"
        "r:setCountOfRounds(1e20); assert(r:getCountOfRounds() == 2147483647)\n"
        "r:setCountOfRounds(-1e20); assert(r:getCountOfRounds() == -2147483648)\n"
        "r:setSpinSound(-1); assert(r:getSpinSound() == 0)\n"
        "r:setSpinSound(1e12); assert(r:getSpinSound() == 4294967295)\n"
        "r:setSpeed(0.1); assert(math.abs(r:getSpeed() - 0.1) < 1e-7 and r:getSpeed() ~= 0.1)");
}

TEST_F(BindingTest, HandlerArgumentsBecomeScriptHandlersAndAreReleased) {
    int before = engine_->handlerCount();
    // The extra retain lets the script decide when the roller dies, once release and the pool
    // drain have both happened.
    lua("r = FixtureRoller:instantiate(); r:retain()\n"
        "r:registerScriptHandler(function(tag) told = tag end)");
    EXPECT_EQ(engine_->handlerCount(), before + 1);
    lua("r:registerScriptHandler(function(tag) told = tag * 2 end)");
    // The second function replaced the first, so the count stays one above the start instead of
    // growing to two.
    EXPECT_EQ(engine_->handlerCount(), before + 1);

    lua_getglobal(L, "r");
    auto* roller = static_cast<FixtureRoller*>(tolua_tousertype(L, -1, nullptr));
    lua_pop(L, 1);
    ASSERT_NE(roller, nullptr);
    engine_->clearStack();
    engine_->pushInt(21);
    // The handler gets the pushed 21 as its only argument. The second function doubles it to 42;
    // the first would have stored 21.
    engine_->executeFunctionByHandler(roller->getScriptHandler(), 1);
    lua("assert(told == 42)");

    lua("r:unregisterScriptHandler()");
    EXPECT_EQ(engine_->handlerCount(), before);
    lua("r:registerScriptHandler(print); r:release()");
    // The release drops the script's reference and the drain drops the pool's, which was the last.
    // The destructor then removes the handler for print.
    engine::PoolManager::current().drain();
    EXPECT_EQ(engine_->handlerCount(), before) << "the roller's death releases its handler";
    // The Lua value outlives the native object and still knows its type name.
    lua("assert(tostring(r) == 'FixtureRoller (destroyed)')");
}

// The state's allocator: blocks keep their contents across growing, shrinking and moving
// between the pooled sizes and malloc's; freed blocks come back. Pooled here whatever the build
// (sanitizer builds give the engine's state to malloc).
TEST(LuaAllocatorTest, BlocksKeepTheirBytesThroughEveryResize) {
    using engine::lua::LuaAllocator;
    LuaAllocator pool(true);
    struct Block {
        unsigned char* p = nullptr;
        size_t size = 0;
        unsigned char fill = 0;
    };
    std::vector<Block> blocks(300);
    unsigned seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    auto check = [](const Block& b) {
        for (size_t i = 0; i < b.size; ++i)
            if (b.p[i] != static_cast<unsigned char>(b.fill + i)) return false;
        return true;
    };
    for (int round = 0; round < 20000; ++round) {
        Block& b = blocks[next() % blocks.size()];
        ASSERT_TRUE(check(b)) << "round " << round;
        // Sizes mostly under the pooled limit, some above, some crossing it.
        const size_t size = next() % 5 == 0 ? 0 : 1 + next() % (next() % 4 == 0 ? 1000 : LuaAllocator::kMaxPooled);
        void* p = LuaAllocator::alloc(&pool, b.p, b.size, size);
        if (size == 0) {
            ASSERT_EQ(p, nullptr);
            b = Block();
            continue;
        }
        ASSERT_NE(p, nullptr);
        b.p = static_cast<unsigned char*>(p);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(double), 0u);
        for (size_t i = 0; i < size; ++i) {
            if (i >= b.size) b.p[i] = static_cast<unsigned char>(b.fill + i);
        }
        b.size = size;
        ASSERT_TRUE(check(b));
    }
    for (Block& b : blocks) LuaAllocator::alloc(&pool, b.p, b.size, 0);
    // What was given back is taken again before any new slab.
    std::vector<void*> taken;
    for (int i = 0; i < 5000; ++i) taken.push_back(LuaAllocator::alloc(&pool, nullptr, 0, 40));
    for (void* p : taken) LuaAllocator::alloc(&pool, p, 40, 0);
    const size_t held = pool.slabBytes();
    for (void*& p : taken) p = LuaAllocator::alloc(&pool, nullptr, 0, 33);
    EXPECT_EQ(pool.slabBytes(), held);
    for (void* p : taken) LuaAllocator::alloc(&pool, p, 33, 0);
}

// A script's finalizer that raises, run by the collector while native code pushes an event's
// arguments (no protected call above it): Lua's panic ended the process. Each event here
// makes the Lua value of a new object, and the collector finishes a cycle at every step.
TEST_F(BindingTest, FinalizerErrorsDuringNativeEventsAreLoggedNotFatal) {
    lua("local function failing() error('finalizer boom') end\n"
        "function arm() for i = 1, 50 do getmetatable(newproxy(true)).__gc = failing end end\n"
        "collectgarbage('setpause', 0) collectgarbage('setstepmul', 100) collectgarbage()\n"
        "arm()");
    engine::Node* source = engine::Node::create();
    source->retain();
    lua_getglobal(L, "arm");
    source->registerScriptDelegateHandler(engine_->makeHandler(-1));
    lua_pop(L, 1);
    for (int i = 0; i < 2000; ++i) {
        source->raiseScriptEvent(1, engine::Node::create(), "Node");
        if (i % 100 == 0) engine::PoolManager::current().drain();
    }
    source->release();
    lua("collectgarbage('setpause', 200) collectgarbage('setstepmul', 200) collectgarbage()");
    EXPECT_TRUE(log_.contains("[LUA ERROR] in a __gc finalizer: test:1: finalizer boom"));
    EXPECT_GT(engine_->callbackErrorCount(), 0);
}

} // namespace
