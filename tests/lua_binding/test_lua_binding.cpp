// The binding frame: argument checks before conversion, mismatch and invalid-self texts,
// extra arguments, nil for value types, overload fall-back, copies owned by Lua, identity of
// pushed objects, saturating numbers, handler arguments.
#include <lua.hpp>

#include <climits>

#include "lua_binding/BindingFixture.h"
#include "support/LuaTestSupport.h"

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

TEST_F(BindingTest, CppExceptionsBecomeLuaErrorsNamingTheFunction) {
    expectError("FixtureHelper:singleton():explode(1)", "test:1: error in function 'explode': the helper broke");
    expectError("FixtureHelper:singleton():explode(2)", "test:1: error in function 'explode': not enough memory");
    lua("assert(FixtureHelper:singleton():explode(3) == 3)");
}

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
    lua("r = FixtureRoller:instantiate(); r:retain()\n"
        "r:registerScriptHandler(function(tag) told = tag end)");
    EXPECT_EQ(engine_->handlerCount(), before + 1);
    lua("r:registerScriptHandler(function(tag) told = tag * 2 end)");
    EXPECT_EQ(engine_->handlerCount(), before + 1);

    lua_getglobal(L, "r");
    auto* roller = static_cast<FixtureRoller*>(tolua_tousertype(L, -1, nullptr));
    lua_pop(L, 1);
    ASSERT_NE(roller, nullptr);
    engine_->clearStack();
    engine_->pushInt(21);
    engine_->executeFunctionByHandler(roller->getScriptHandler(), 1);
    lua("assert(told == 42)");

    lua("r:unregisterScriptHandler()");
    EXPECT_EQ(engine_->handlerCount(), before);
    lua("r:registerScriptHandler(print); r:release()");
    engine::PoolManager::current().drain();
    EXPECT_EQ(engine_->handlerCount(), before) << "the roller's death releases its handler";
    lua("assert(tostring(r) == 'FixtureRoller (destroyed)')");
}

} // namespace
