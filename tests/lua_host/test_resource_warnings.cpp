// Pictures, sheets, frames, fonts and sounds that cannot be had: one warning each, naming the
// resource and, when a script asked, the script's file and line.
#include <functional>
#include <string>

#include "engine/platform/FileUtils.h"
#include "engine/platform/MessageBox.h"
#include "engine/platform/ResourceWarning.h"
#include "engine/platform/SoundEngine.h"
#include "engine/scene/Scale9Sprite.h"
#include "engine/scene/Sprite.h"
#include "engine/scene/Texture2D.h"
#include "support/LuaTestSupport.h"
#include "reels/SymbolSprite.h"
#include "reels/SymbolSpriteHelper.h"

using namespace engine;

namespace {

// Asks for resources that cannot be had, from C++ and from scripts, and counts the lines this
// leaves in the log. The capture lasts for the whole case, and linesWith searches it for a
// fragment of the expected warning. SetUp resets the record of what has already been reported,
// because a name warned about in an earlier case would otherwise stay silent here.
class ResourceWarnings : public LuaTest {
protected:
    void SetUp() override {
        LuaTest::SetUp();
        resetResourceWarnings();
    }
    // Counts lines rather than occurrences: each comparison adds 0 or 1, so a line holding the
    // fragment twice still counts once.
    int linesWith(const std::string& fragment) const {
        int n = 0;
        for (const std::string& l : logs.lines()) n += l.find(fragment) != std::string::npos;
        return n;
    }
    // Runs code as the chunk of a named script file, as the update scene runs a ".out" file.
    void script(const std::string& code, const char* file = "@game.out") {
        // The leading '@' in the default name tells Lua that the chunk came from a file, so
        // positions read as game.out:2 instead of quoting the source text.
        ASSERT_EQ(engine_->executeString(code.data(), code.size(), file), 0);
    }
    ScopedLogCapture logs;
};

TEST_F(ResourceWarnings, EachMissingResourceIsSaidOnceWithWhatIsWrong) {
    const std::string bogus = FileUtils::getInstance()->getWritablePath() + "bogus.png";
    // This file exists but holds no picture, which separates the "cannot be read" warning from the
    // "not found" one.
    ASSERT_TRUE(FileUtils::getInstance()->writeFile(bogus, "not a picture"));
    ASSERT_TRUE(FileUtils::getInstance()->writeFile(FileUtils::getInstance()->getWritablePath() + "bad.json", "{"));
    // The calls fail in different ways (null pointer, negative result, sound id 0), so each lambda
    // turns its own into true. The line may be just a fragment, as for bad.json, whose full path
    // depends on the writable directory.
    struct Case {
        std::function<bool()> call; // true when it returned "nothing"
        std::string line;
    } cases[] = {
        {[] { return Sprite::create("nope.png") == nullptr; }, "warning: picture \"nope.png\" not found"},
        {[&] { return Sprite::create(bogus) == nullptr; },
         "warning: picture \"" + bogus + "\" cannot be read as a PNG or JPEG picture"},
        {[] { return Scale9Sprite::create("frame_nope.png") == nullptr; }, "warning: picture \"frame_nope.png\" not found"},
        {[] { return Sprite::createWithSpriteFrameName("sym_nope") == nullptr; },
         "warning: sprite frame \"sym_nope\" is in no loaded sheet"},
        {[] { return SpriteFrameCache::getInstance()->addSpriteFramesWithFile("sheet_nope.json") < 0; },
         "warning: sheet \"sheet_nope.json\" not found"},
        {[] {
             return SpriteFrameCache::getInstance()->addSpriteFramesWithFile(
                        FileUtils::getInstance()->getWritablePath() + "bad.json") < 0;
         },
         "bad.json\" is not JSON"},
        {[] { return SoundEngine::getInstance()->playEffect("nope.wav") != 0; }, "warning: sound \"nope.wav\" not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_TRUE(c.call());
        // The second call must fail like the first but add no line, which is why the count below
        // is 1 and not 2.
        EXPECT_TRUE(c.call());
        EXPECT_EQ(linesWith(c.line), 1);
    }
    // Native callers have no script line to name; an empty sound is "no sound", not missing.
    EXPECT_EQ(linesWith("called from"), 0);
    SoundEngine::getInstance()->playEffect("");
    EXPECT_EQ(linesWith("warning: sound \"\""), 0);
    // A lookup that tries a name quietly says nothing.
    EXPECT_EQ(TextureCache::getInstance()->addImageQuietly("quiet_nope.png"), nullptr);
    EXPECT_EQ(linesWith("quiet_nope.png"), 0);
}

TEST_F(ResourceWarnings, AScriptCallNamesTheScriptFileAndLine) {
    script("local a = 1\n"
           "local s = Sprite:create('from_lua.png')\n"
           "assert(s == nil)\n"
           "local function deeper() return Sprite:createWithSpriteFrameName('frame_lua') end\n"
           "deeper()\n");
    EXPECT_EQ(linesWith("warning: picture \"from_lua.png\" not found (called from game.out:2)"), 1) << logs.lines().size();
    EXPECT_EQ(linesWith("warning: sprite frame \"frame_lua\" is in no loaded sheet (called from game.out:4)"), 1);
}

TEST_F(ResourceWarnings, ASymbolSpriteNamesItsPicture) {
    clearRecordedMessageBoxes();
    SymbolSpriteHelper* helper = SymbolSpriteHelper::singleton();
    helper->clearSpriteNames(1);
    for (int i = 1; i <= 4; ++i) helper->pushBackSpriteName(1, i, "sym_missing_7.png");
    const unsigned long before = lastMessageBoxNumber();
    // The binding's call, from a script line.
    lua_pushcfunction(L, [](lua_State* state) {
        lua_pushboolean(state, SymbolSprite::instantiate(1, 1) == nullptr);
        return 1;
    });
    lua_setglobal(L, "instantiateIsNil");
    script("local reel = 1\nassert(instantiateIsNil())\n");
    EXPECT_EQ(linesWith("warning: symbol picture \"sym_missing_7.png\" is neither a loaded sprite frame nor a "
                        "picture file (called from game.out:2)"),
              1);
    EXPECT_EQ(linesWith("picture \"sym_missing_7.png\" not found"), 0); // one line, not two
    // The specified box is still shown; what an author reads with it names the picture, the
    // script's line and what the call gave, not the native source.
    const auto boxes = messageBoxesAfter(before);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Assert error");
    EXPECT_NE(boxes[0].text.find("SymbolSprite.cpp function:instantiate line:"), std::string::npos);
    EXPECT_EQ(boxes[0].detail, "symbol picture \"sym_missing_7.png\" is neither a loaded sprite frame nor a picture "
                               "file (called from game.out:2); SymbolSprite:instantiate returns nil");
    EXPECT_EQ(boxes[0].where, "game.out:2");
    EXPECT_EQ(boxes[0].number, before + 1);
    EXPECT_EQ(lastMessageBoxNumber(), before + 1);
    EXPECT_EQ(linesWith("function:instantiate line:"), 1);
    EXPECT_EQ(linesWith("file (called from game.out:2); SymbolSprite:instantiate returns nil"), 1);
    helper->clearSpriteNames(1);
}

TEST_F(ResourceWarnings, EndlessMadeUpNamesStopBeingRemembered) {
    for (int i = 0; i < 1500; ++i) Sprite::create("made_up_" + std::to_string(i) + ".png");
    EXPECT_EQ(linesWith("more missing resources are not reported"), 1);
    // With 1500 different names and at most 1024 picture warnings, at least 476 failures pass
    // without a line of their own. The lower bound below catches a limit that cuts in much too
    // early.
    EXPECT_LE(linesWith("warning: picture"), 1024);
    EXPECT_GT(linesWith("warning: picture"), 1000);
}

} // namespace
