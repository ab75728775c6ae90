// The engine's Lua glue: execution, script handlers, object pushes with identity and death,
// delegate functions, the stack guard.
#include <lua.hpp>

#include <new>

#include "support/LuaTestSupport.h"
#include "engine/base/Containers.h"
#include "engine/lua/LuaGlue.h"
#include "engine/scene/Node.h"
#include "engine/scene/Sprite.h"

using engine::LuaEngine;

// Each chunk must return non-zero, log the error and leave the stack empty. The fourth assertion
// matters because a leftover message or traceback handler would pile up over repeated calls.
TEST_F(LuaTest, ExecuteStringLogsErrorsWithTracebackAndGoesOn) {
    struct Case {
        const char* code;
        const char* fragment;
    };
    // The cases take different paths: a string raised at run time, a chunk that never compiles, an
    // error value that is a table and so has no text to print, and an error raised by Lua itself.
    const Case cases[] = {
        {"local function inner() error('boom') end inner()", "boom"},
        {"this is not lua", "near 'is'"}, // a syntax error reaches the log, not the process
        {"error({})", "(error object is a table value)"},
        {"local t = nil; return t.x", "attempt to index"},
    };
    for (const Case& c : cases) {
        // Cleared for each case, or a match left by an earlier chunk could satisfy the checks
        // below.
        log_.clear();
        EXPECT_NE(engine_->executeString(c.code), 0) << c.code;
        EXPECT_TRUE(log_.contains("[LUA ERROR]")) << c.code;
        EXPECT_TRUE(log_.contains(c.fragment)) << c.code;
        EXPECT_EQ(lua_gettop(L), 0);
    }
    log_.clear();
    // inner is called as a statement, not as a tail call, so its frame is still there to be named.
    // The traceback has to be taken before the error unwinds the stack; afterwards there would be
    // no frames to list.
    EXPECT_NE(engine_->executeString("local function inner() error('deep') end inner()"), 0);
    EXPECT_TRUE(log_.contains("stack traceback:"));
    EXPECT_TRUE(log_.contains("in function 'inner'"));
    // The state is still good afterwards.
    EXPECT_EQ(engine_->executeString("ran = 42"), 0);
    lua("assert(ran == 42)");
}

TEST_F(LuaTest, ScriptTypeIsLuaAndTheManagerSaysSo) {
    EXPECT_EQ(engine_->getScriptType(), engine::ScriptType::Lua);
    EXPECT_TRUE(engine::ScriptEngineManager::isLuaActive());
    // The engine can be found from the lua_State alone, which is all that a C function called by
    // Lua is given.
    EXPECT_EQ(LuaEngine::fromState(L), engine_);
}

TEST_F(LuaTest, HandlersAreDistinctPositiveAndCallTheirFunction) {
    // select('#', ...) counts the arguments even when some are nil; the length operator on a table
    // with holes could give another number.
    lua("function f(...) got = {n = select('#', ...), ...} return 'ignored' end");
    lua_getglobal(L, "f");
    // makeHandler leaves the function on the stack, which is why index -1 still finds it for the
    // second call and a single pop follows both. One function registered twice gets two numbers,
    // each released by itself.
    int h1 = engine_->makeHandler(-1);
    int h2 = engine_->makeHandler(-1);
    lua_pop(L, 1);
    EXPECT_GT(h1, 0);
    EXPECT_GT(h2, 0);
    EXPECT_NE(h1, h2);
    lua_pushnumber(L, 3);
    // Zero stands for no handler, so it can never be a valid number. The rejected value stays on
    // the stack and the caller pops it.
    EXPECT_EQ(engine_->makeHandler(-1), 0) << "a number is no function";
    lua_pop(L, 1);

    auto* node = engine::Node::create();
    engine_->clearStack();
    engine_->pushInt(7);
    engine_->pushFloat(2.5);
    engine_->pushBoolean(true);
    engine_->pushString("text");
    engine_->pushNil();
    engine_->pushObject(node, "Node");
    // The count must match the pushes made since clearStack, here six, with the nil counted as one
    // of them.
    EXPECT_EQ(engine_->executeFunctionByHandler(h1, 6), 0);
    EXPECT_EQ(lua_gettop(L), 0) << "arguments and results are dropped";
    lua("assert(got.n == 6, got.n)\n"
        "assert(got[1] == 7 and got[2] == 2.5 and got[3] == true and got[4] == 'text')\n"
        "assert(got[5] == nil and tolua.type(got[6]) == 'Node')");

    // Values below the arguments stay where they were, also across clearStack: they may be
    // what a running C function holds (coroutine.resume holds the coroutine it runs).
    lua_pushstring(L, "keep");
    engine_->clearStack();
    engine_->pushInt(1);
    // Only the one argument is consumed: the stack holds "keep" and 1 before the call, and "keep"
    // alone after it.
    EXPECT_EQ(engine_->executeFunctionByHandler(h2, 1), 0);
    ASSERT_EQ(lua_gettop(L), 1);
    EXPECT_STREQ(lua_tostring(L, 1), "keep");
    lua_pop(L, 1);
    engine_->removeScriptHandler(h1);
    engine_->removeScriptHandler(h2);
}

TEST_F(LuaTest, ReleasedOrFailingHandlerIsLoggedAndLeavesTheStackClean) {
    // Counts are compared with this starting value, so handlers registered elsewhere don't disturb
    // the test.
    int before = engine_->handlerCount();
    lua("function bad() error('handler failed') end");
    lua_getglobal(L, "bad");
    int h = engine_->makeHandler(-1);
    lua_pop(L, 1);
    EXPECT_EQ(engine_->handlerCount(), before + 1);

    engine_->pushInt(1);
    EXPECT_NE(engine_->executeFunctionByHandler(h, 1), 0);
    EXPECT_TRUE(log_.contains("handler failed"));
    EXPECT_EQ(lua_gettop(L), 0);

    engine_->removeScriptHandler(h);
    EXPECT_EQ(engine_->handlerCount(), before);
    engine_->removeScriptHandler(h); // twice is harmless
    engine_->removeScriptHandler(0);
    log_.clear();
    engine_->pushInt(1);
    engine_->pushInt(2);
    // Even with no function to call, both arguments must be dropped, or each call to a released
    // handler would leave values behind.
    EXPECT_NE(engine_->executeFunctionByHandler(h, 2), 0);
    EXPECT_TRUE(log_.contains("no Lua function for script handler"));
    EXPECT_EQ(lua_gettop(L), 0);

    // A new handler never reuses a released number.
    lua_getglobal(L, "bad");
    int again = engine_->makeHandler(-1);
    lua_pop(L, 1);
    // Code that still holds the old number thus gets an error, not a call to some unrelated
    // function.
    EXPECT_NE(again, h);
    engine_->removeScriptHandler(again);
}

// The pushes go from base to derived and back: Object, then Sprite narrows the type, then Node
// must not widen it again.
TEST_F(LuaTest, SameObjectSameLuaValueAcrossTypeNames) {
    auto* sprite = engine::Sprite::create();
    engine_->pushObject(sprite, "Object");
    lua_setglobal(L, "a");
    engine_->pushObject(sprite, "Sprite");
    lua_setglobal(L, "b");
    engine_->pushObject(sprite, "Node");
    lua_setglobal(L, "c");
    // The value takes the most specific type it was pushed as, and keeps it.
    lua("assert(rawequal(a, b) and rawequal(b, c))\n"
        "assert(tolua.type(a) == 'Sprite')\n"
        "a:setTag(5); assert(c:getTag() == 5)");
    EXPECT_TRUE(sprite->isScriptBound());

    // An unknown type name does no harm to an object that already has a Lua value: the same value
    // comes back. An object pushed for the first time under such a name falls back to Object.
    engine_->pushObject(sprite, "NoSuchType");
    lua_setglobal(L, "d");
    lua("assert(rawequal(a, d))");
    auto* str = engine::String::create("x");
    engine_->pushObject(str, "NoSuchType");
    lua_setglobal(L, "e");
    lua("assert(tolua.type(e) == 'Object')");
    engine_->pushObject(nullptr, "Node");
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
}

TEST_F(LuaTest, DestroyedObjectRaisesInsteadOfTouchingFreedMemory) {
    auto* node = engine::Node::create();
    // This reference and the pool's are the two that keep the node alive. The Lua value adds none,
    // so release followed by drain destroys the node while the global still names it.
    node->retain();
    engine_->pushObject(node, "Node");
    lua_setglobal(L, "dead");
    node->release();
    engine::PoolManager::current().drain(); // the last reference goes: the node is destroyed
    lua("parent = Node:create()");

    struct Case {
        const char* code;
        const char* fragment;
    };
    const Case cases[] = {
        {"dead:setTag(1)", "attempt to use a destroyed Node"},
        {"dead.x = 1", "attempt to use a destroyed Node"},
        {"parent:addChild(dead)", "argument #2 (child) is 'destroyed Node'; 'Node' expected."},
    };
    for (const Case& c : cases) {
        std::string error = luaError(c.code);
        EXPECT_NE(error.find(c.fragment), std::string::npos) << c.code << " -> " << error;
    }
    lua("assert(tostring(dead) == 'Node (destroyed)')");
    // The refused addChild must have changed nothing in the parent.
    lua("assert(parent:getChildrenCount() == 0)");
}

namespace {
// Always lives at the same address, so a new object can take the place of a dead one.
class Recycled : public engine::Ref {
public:
    // Placement is fixed, so only one Recycled may be alive at a time; a second would overwrite
    // the first.
    static void* operator new(size_t size) {
        EXPECT_LE(size, sizeof(storage));
        return storage;
    }
    // The storage is static, so there is nothing to give back; the destructor still runs before
    // this is called.
    static void operator delete(void*) {}
    alignas(std::max_align_t) static unsigned char storage[256];
};
alignas(std::max_align_t) unsigned char Recycled::storage[256];
} // namespace

TEST_F(LuaTest, NewObjectAtTheAddressOfADeadOneGetsAFreshValue) {
    // Made with new and not through a pool, so the release below destroys it at once and frees the
    // address for the second object.
    auto* first = new Recycled();
    engine_->pushObject(first, "Object");
    lua_setglobal(L, "old");
    first->release();

    auto* second = new Recycled();
    // Without equal addresses the test would prove nothing. The old pointer is only compared,
    // never followed.
    ASSERT_EQ(static_cast<void*>(first), static_cast<void*>(second));
    engine_->pushObject(second, "Object");
    lua_setglobal(L, "new");
    lua("assert(not rawequal(old, new))\n"
        "assert(tostring(old) == 'Object (destroyed)')\n"
        "assert(new:retainCount() == 1)");
    // The count of 1 checked above shows that pushing took no reference, so this release is the
    // last.
    second->release();
}

TEST_F(LuaTest, DelegateFunctionGetsEventAndPayload) {
    auto* node = engine::Node::create();
    engine_->pushObject(node, "Node");
    lua_setglobal(L, "node");
    int before = engine_->handlerCount();
    lua("events = {}\n"
        "node:registerScriptDelegateHandler(function(...) events[#events + 1] = {n = select('#', ...), ...} end)");
    EXPECT_EQ(engine_->handlerCount(), before + 1);
    lua("node:registerScriptDelegateHandler(function(e, p) events[#events + 1] = {n = 2, e, p} end)");
    // The count alone can't show which function survived; the event total below does, since two
    // live functions would record six entries and not three.
    EXPECT_EQ(engine_->handlerCount(), before + 1) << "the earlier function is released";

    node->raiseScriptEvent(3);
    auto* payload = engine::String::create("hello");
    node->raiseScriptEvent(4, payload, "String");
    // A null payload reaches the function as nil, even with a type name given.
    node->raiseScriptEvent(5, nullptr, "String");
    lua("assert(#events == 3)\n"
        "assert(events[1][1] == 3 and events[1][2] == nil)\n"
        "assert(events[2][1] == 4 and events[2][2]:getCString() == 'hello')\n"
        "assert(events[3][1] == 5 and events[3][2] == nil)");

    lua("node:unregisterScriptDelegateHandler()");
    EXPECT_EQ(engine_->handlerCount(), before);
    node->raiseScriptEvent(6);
    lua("assert(#events == 3)");

    // Destroying the object releases its function.
    auto* other = engine::Node::create();
    other->retain();
    engine_->pushObject(other, "Node");
    lua_setglobal(L, "other");
    lua("other:registerScriptDelegateHandler(function() end)");
    EXPECT_EQ(engine_->handlerCount(), before + 1);
    other->release();
    // The pool still holds its reference after the release above, so the node dies here, and its
    // handler goes with it.
    engine::PoolManager::current().drain();
    EXPECT_EQ(engine_->handlerCount(), before);
}

// Arguments are numbered with self as the first, so the handler is #2 and a surplus one is #3. A
// nil, a missing argument and a wrong type each give their own message.
TEST_F(LuaTest, HandlerArgumentMustBeAFunction) {
    lua("node = Node:create()");
    struct Case {
        const char* code;
        const char* fragment;
    };
    const Case cases[] = {
        {"node:registerScriptDelegateHandler(5)", "argument #2 (handler) is 'number'; 'LUA_FUNCTION' expected."},
        {"node:registerScriptDelegateHandler(nil)", "argument #2 (handler) is 'nil'; 'value' expected."},
        {"node:registerScriptDelegateHandler()", "argument #2 (handler) is '[no object]'; 'LUA_FUNCTION' expected."},
        {"node:registerScriptDelegateHandler(print, 1)", "argument #3 (#1 is self) is 'number'; '[no object]' expected."},
    };
    int before = engine_->handlerCount();
    for (const Case& c : cases) {
        std::string error = luaError(c.code);
        EXPECT_NE(error.find("error in function 'registerScriptDelegateHandler'."), std::string::npos) << error;
        EXPECT_NE(error.find(c.fragment), std::string::npos) << c.code << " -> " << error;
    }
    EXPECT_EQ(engine_->handlerCount(), before) << "nothing is registered when a check fails";
}

TEST_F(LuaTest, StackGuardReportsAndRepairsImbalance) {
    {
        // The guard does its check when it is destroyed, so each one sits in its own braces and
        // the log and stack are looked at after the closing brace.
        engine::lua::StackGuard guard(L, "balanced scope");
        lua_pushnil(L);
        lua_pop(L, 1);
        EXPECT_TRUE(guard.balanced());
    }
    EXPECT_FALSE(log_.contains("not balanced"));
    {
        engine::lua::StackGuard guard(L, "leaky scope");
        lua_pushnil(L);
        lua_pushnil(L);
        // balanced() only reports; the two nils stay until the guard's end, which logs them and
        // pops them.
        EXPECT_FALSE(guard.balanced());
    }
    EXPECT_TRUE(log_.contains("Lua stack not balanced after leaky scope: 2 value(s) where 0 were expected"));
    EXPECT_EQ(lua_gettop(L), 0);
    {
        engine::lua::StackGuard guard(L, "loader");
        lua_pushnil(L);
        // Declares that one value is meant to remain, as when a function leaves a result. Without
        // it the guard would take the nil for a leak and remove it.
        guard.expect(1);
    }
    EXPECT_EQ(lua_gettop(L), 1);
    lua_pop(L, 1);
}

// Converting a double outside the target's range is undefined in C++, so the limits have to be
// applied before the cast. For example, 5e9 is above 4294967295 and gives UINT_MAX, -5 gives 0 for
// an unsigned type, and NaN, which compares with nothing, gives 0 for int.
TEST(LuaSaturate, NumbersAreTruncatedTowardZeroAndSaturated) {
    using engine::lua::saturate;
    EXPECT_EQ(saturate<int>(2.9), 2);
    EXPECT_EQ(saturate<int>(-2.9), -2);
    EXPECT_EQ(saturate<int>(1e20), INT_MAX);
    EXPECT_EQ(saturate<int>(-1e20), INT_MIN);
    EXPECT_EQ(saturate<int>(NAN), 0);
    EXPECT_EQ(saturate<unsigned>(-5), 0u);
    EXPECT_EQ(saturate<unsigned>(5e9), UINT_MAX);
    EXPECT_EQ(saturate<unsigned char>(300), 255);
    // A float has an infinity to saturate to, so a value beyond its range becomes that and not the
    // largest finite float.
    EXPECT_EQ(saturate<float>(1e300), INFINITY);
    EXPECT_EQ(saturate<double>(0.1), 0.1);
}
