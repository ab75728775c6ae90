// The reels' Lua binding in a fresh Lua engine: argument checks before any conversion,
// number conversions, handler references and what Lua gets back.
#include <gtest/gtest.h>

#include <vector>

#include "engine/director/Director.h"
#include "engine/director/GLView.h"
#include "engine/platform/MessageBox.h"
#include "engine/scene/Scene.h"
#include "engine/scene/Sprite.h"
#include "engine/scene/Texture2D.h"
#include "support/LuaTestSupport.h"
#include "reels/ReelRoller.h"
#include "reels/SymbolSprite.h"
#include "reels/SymbolSpriteHelper.h"

#include "app/LuaModules.h"

using namespace engine;

namespace {

// Gives each test a fresh Lua engine with the binding opened, ten sprite frames named sym0 to sym9
// and one roller, shared by the C++ side and the Lua global of the same name.
class ReelsLuaTest : public LuaTest {
protected:
    void SetUp() override {
        LuaTest::SetUp();
        tolua_Tarnwick_open(L);
        // Drops whatever opening the binding left behind, so a later check for an empty stack
        // starts from zero.
        lua_settop(L, 0);
        Director::getInstance()->resetHeadless(960, 640);
        Director::getInstance()->stepFrame(1.0f / 64);
        // Recorded boxes outlive a test, so they are cleared here to let a test count only its
        // own.
        clearRecordedMessageBoxes();
        for (int i = 0; i < 10; ++i) {
            // One opaque white picture of 80 by 100 pixels at 4 bytes each, 32000 bytes, moved
            // into its texture.
            std::vector<unsigned char> px(80 * 100 * 4, 0xff);
            Texture2D* t = Texture2D::createWithRGBA(std::move(px), 80, 100);
            SpriteFrameCache::getInstance()->addSpriteFrame(SpriteFrame::create(t, Rect(0, 0, 80, 100)),
                                                           "sym" + std::to_string(i));
        }
        // The old names go first, because the helper is a singleton and would otherwise keep the
        // list of the test before. Positions count from 1 in Lua, so sym0 is at position 1 and
        // sym9 at 10.
        lua(R"(
            local h = SymbolSpriteHelper:singleton()
            h:clearSpriteNames(1)
            for i = 0, 9 do h:pushBackSpriteName(1, 0, "sym" .. i) end
        )");
        roller = ReelRoller::instantiate();
        // The fixture's own reference keeps the roller valid across frame steps and pool drains,
        // until TearDown or the test itself releases it.
        roller->retain();
        engine_->pushObject(roller, "ReelRoller");
        lua_setglobal(L, "roller");
    }
    // The Lua global is cleared before the release, so no script name is left pointing at a freed
    // roller. A test that gave up the roller itself sets the pointer to null and the release is
    // skipped.
    void TearDown() override {
        lua_pushnil(L);
        lua_setglobal(L, "roller");
        if (roller) roller->release();
        Director::getInstance()->reset();
        SpriteFrameCache::getInstance()->removeSpriteFrames();
        TextureCache::getInstance()->removeAllTextures();
        LuaTest::TearDown();
    }
    ReelRoller* roller = nullptr;
};

// Covers wrong types, too many and too few arguments, nil, an object of the wrong class and a dot
// where a colon is needed, which leaves out the class argument. Each must raise an error naming
// the function.
TEST_F(ReelsLuaTest, MismatchedArgumentsRaiseAndChangeNothing) {
    roller->setSpeed(5);
    struct Case {
        const char* call;
        const char* function;
    } cases[] = {
        {"roller:setSpeed('fast')", "setSpeed"},
        {"roller:setSpeed(2, 3)", "setSpeed"},
        {"roller:setSpeed()", "setSpeed"},
        {"roller:setCountOfRounds(nil)", "setCountOfRounds"},
        {"roller:registerScriptHandler(7)", "registerScriptHandler"},
        {"roller:addSymbol(Node:create())", "addSymbol"},
        {"roller:setStopSound({})", "setStopSound"},
        {"ReelRoller.instantiate()", "instantiate"},
        {"SymbolSprite.instantiate(1, 1)", "instantiate"},
        {"SymbolSprite:instantiate(1)", "instantiate"},
        {"SymbolSpriteHelper:singleton():setIndexOfResult(1, 'x')", "setIndexOfResult"},
        {"SymbolSpriteHelper:singleton():pushBackSpriteName(1, 'a')", "pushBackSpriteName"},
    };
    for (const Case& c : cases) {
        const std::string error = luaError(c.call);
        EXPECT_NE(error.find(std::string("error in function '") + c.function + "'"), std::string::npos)
            << c.call << ": " << error;
    }
    // The speed was set to 5 beforehand, so a refused call that had still written a value would
    // show here.
    EXPECT_EQ(roller->getSpeed(), 5.0f);
    EXPECT_EQ(roller->getSymbolCount(), 0u);
    EXPECT_EQ(roller->getScriptHandler(), 0);
    // The ten names pushed in SetUp with list number 1 are found here under index 0, since the C++
    // side counts from zero. Ten means the refused push added nothing.
    EXPECT_EQ(SymbolSpriteHelper::singleton()->getCountOfSymbols(0), 10);
}

// Fractions are cut towards zero, so 2.9 gives 2 and -2.9 gives -2. Values out of range stop at
// the nearest limit: 1e12 becomes 2147483647 for an int and 0xFFFFFFFF for the unsigned sound,
// while -1 becomes 0 there.
TEST_F(ReelsLuaTest, NumbersAreTruncatedAndSaturated) {
    struct Case {
        const char* call;
        int rounds, tag;
        unsigned spin;
    } cases[] = {
        {"roller:setCountOfRounds(2.9) roller:setTag(7.8) roller:setSpinSound(12.7)", 2, 7, 12},
        {"roller:setCountOfRounds(-2.9) roller:setTag(-1) roller:setSpinSound(-1)", -2, -1, 0},
        {"roller:setCountOfRounds(1e12) roller:setTag(-1e12) roller:setSpinSound(4294967295)", 2147483647,
         -2147483647 - 1, 0xFFFFFFFFu},
        {"roller:setCountOfRounds(0) roller:setTag(3) roller:setSpinSound(1e12)", 0, 3, 0xFFFFFFFFu},
    };
    // The cases share one roller and their order matters: the last one leaves 0 rounds and tag 3,
    // which the checks after the loop expect.
    for (const Case& c : cases) {
        lua(c.call);
        EXPECT_EQ(roller->getCountOfRounds(), c.rounds) << c.call;
        EXPECT_EQ(roller->getTag(), c.tag) << c.call;
        EXPECT_EQ(roller->getSpinSound(), c.spin) << c.call;
    }
    // NaN is no number: refused, and nothing changes.
    lua("local ok, err = pcall(roller.setCountOfRounds, roller, 0/0)\n"
        "assert(not ok and err:find(\"argument #2 (rounds) is 'NaN'; 'number' expected.\", 1, true), err)");
    EXPECT_EQ(roller->getCountOfRounds(), 0);
    lua("roller:setSpeed(1234.5) roller:setStopSound('stop.wav') assert(roller:getTag() == 3)");
    // 1234.5 has an exact float value, so plain equality is enough.
    EXPECT_EQ(roller->getSpeed(), 1234.5f);
    EXPECT_EQ(roller->getStopSound(), "stop.wav");
}

TEST_F(ReelsLuaTest, HandlerReferencesAreReleasedAndTheTagArrives) {
    // Other handlers may already be registered, so the test compares against this count instead of
    // zero.
    const int before = engine_->handlerCount();
    lua("roller:registerScriptHandler(function() end) roller:registerScriptHandler(function() end)");
    EXPECT_EQ(engine_->handlerCount(), before + 1) << "the replaced handler was released";
    lua("roller:unregisterScriptHandler()");
    EXPECT_EQ(engine_->handlerCount(), before);

    // A short spin from Lua; the handler hears the tag as a number.
    lua(R"(
        told = {}
        local node = Node:create()
        Director:sharedDirector():getRunningScene():addChild(node)
        for k = 0, 3 do
            local s = SymbolSprite:instantiate(1, k + 1)
            s:setPosition(ccp(0, 50 + 100 * k))
            node:addChild(s)
            roller:addSymbol(s)
        end
        roller:setSpeed(1600)
        roller:setCountOfRounds(1)
        roller:setTag(4)
        roller:registerScriptHandler(function(tag, extra) told[#told + 1] = tag; assert(extra == nil) end)
        node:runAction(roller)
        roller:readyToStop()
        assert(roller:isDone() == false)
    )");
    // 80 steps of 1/64 s run 1.25 s of game time, room for the short spin to finish. The handler
    // must have been called exactly once by then, not once per frame.
    for (int i = 0; i < 80; ++i) Director::getInstance()->stepFrame(1.0f / 64);
    lua("assert(#told == 1 and told[1] == 4, 'told ' .. #told) assert(roller:isDone() == true)");
    // Calling the handler from the engine must leave nothing on the Lua stack, or it would grow
    // with every spin.
    EXPECT_EQ(lua_gettop(L), 0);

    roller->release(); // the last holder: its handler goes with it
    // Null tells TearDown that the reference is already given up; a second release would hit a
    // freed object.
    roller = nullptr;
    // References waiting in the autorelease pool also keep the roller alive, so they are dropped
    // before the count is read. The Lua global is still set at this point and must not count as a
    // holder.
    PoolManager::current().drain();
    EXPECT_EQ(engine_->handlerCount(), before);
}

// Ten names are loaded, so position 10 is the last one that gives a sprite and 11 gives nil, as
// does strip 11. Position 4 shows sym3, again counting from 1. An unknown frame name or strip 0
// returns false without a Lua error.
TEST_F(ReelsLuaTest, SymbolSpritesAreEngineSpritesAndNilOutsideTheStrips) {
    lua(R"(
        assert(SymbolSprite:instantiate(1, 11) == nil)
        assert(SymbolSprite:instantiate(11, 1) == nil)
        local s = SymbolSprite:instantiate(1, 10)
        assert(tolua.type(s) == "SymbolSprite")
        assert(s:getAnchorPoint().x == 0 and s:getAnchorPoint().y == 0)
        s:setPosition(ccp(3, 4))
        assert(s:getPositionX() == 3 and s:getPositionY() == 4)
        assert(s:switchTexture(4) == true and s:displayFrame():getName() == "sym3")
        assert(s:switchTextureByName("nothing-like-it") == false)
        roller:addSymbol(s)
        roller:addSymbol(Sprite:create())
        local h = SymbolSpriteHelper:singleton()
        assert(tolua.type(h) == "SymbolSpriteHelper" and h == SymbolSpriteHelper:singleton())
        assert(h:changeSpriteName(1, 10, "sym0") == true)
        assert(h:changeSpriteName(0, 1, "sym0") == false)
        assert(tolua.type(ReelRoller:instantiate()) == "ReelRoller")
    )");
    // The plain Sprite is accepted next to the SymbolSprite, so both count. Only a bare Node is
    // refused, as the argument test shows.
    EXPECT_EQ(roller->getSymbolCount(), 2u);
    auto boxes = recordedMessageBoxes();
    // The whole script may raise just one box. The ASSERT stops the test before boxes[0] is read
    // from an empty list.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Assert error");
}

} // namespace
