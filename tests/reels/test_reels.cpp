// Reel strips, symbol sprites and the reel roller, driven frame by frame with a fixed dt.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/director/Director.h"
#include "engine/director/GLView.h"
#include "engine/platform/Image.h"
#include "engine/platform/MessageBox.h"
#include "engine/platform/SoundEngine.h"
#include "engine/scene/Scene.h"
#include "engine/scene/Sprite.h"
#include "engine/scene/Texture2D.h"
#include "engine/script/ScriptEngine.h"
#include "reels/ReelRoller.h"
#include "reels/SymbolSprite.h"
#include "reels/SymbolSpriteHelper.h"
#include "support/TempDir.h"

using namespace engine;
using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Powers of two keep every position exact: 25 points a frame, a wrap every fourth frame.
constexpr float kDt = 1.0f / 64;
constexpr float kSpeed = 1600.0f;
// Matches the height of the 80 x 100 symbol frames made in SetUp. A column at rest has its bottom
// sprite at kH / 2 = 50 and the others at 150, 250 and 350, so changing one of these sizes means
// changing the other.
constexpr float kH = 100.0f;
constexpr float kX = 10.0f;

// Records what native code asks of the script engine.
class FakeScriptEngine : public ScriptEngine {
public:
    // Writable so that a test can pose as an engine without Lua; the roller's assert box depends
    // on it.
    ScriptType type = ScriptType::Lua;
    // Calls in the order they arrive, as short strings. Tests compare the whole list, so an extra
    // or misplaced call fails as surely as a missing one.
    std::vector<std::string> calls;
    ScriptType getScriptType() const override { return type; }
    int executeString(const char*) override { return 0; }
    void removeScriptHandler(int h) override { calls.push_back("remove " + std::to_string(h)); }
    void clearStack() override { calls.push_back("clear"); }
    void pushInt(int v) override { calls.push_back("int " + std::to_string(v)); }
    // The pushes from here to pushObject leave out the value. No test expects them, and their mere
    // presence in the list is enough to fail a comparison.
    void pushFloat(double) override { calls.push_back("float"); }
    void pushBoolean(bool) override { calls.push_back("bool"); }
    void pushString(const char*) override { calls.push_back("string"); }
    void pushNil() override { calls.push_back("nil"); }
    void pushObject(Ref*, const char*) override { calls.push_back("object"); }
    int executeFunctionByHandler(int h, int n) override {
        // Handler number, then argument count: handler 42 called with one argument gives "call
        // 42/1".
        calls.push_back("call " + std::to_string(h) + "/" + std::to_string(n));
        return 0;
    }
    // Not recorded, so objects that die during a test add nothing to the call lists under
    // comparison.
    void removeScriptObject(Ref*) override {}
};

// Builds an opaque white RGBA texture, four bytes a pixel, and registers a frame covering all of
// it under `name`. The cast comes first so that the whole product is computed in size_t.
void addFrame(const std::string& name, int w, int h) {
    std::vector<unsigned char> px(static_cast<size_t>(w) * h * 4, 0xff);
    Texture2D* t = Texture2D::createWithRGBA(std::move(px), w, h);
    SpriteFrameCache::getInstance()->addSpriteFrame(SpriteFrame::create(t, Rect(0, 0, float(w), float(h))), name);
}

// Zero-based, like the positions that getSymbolIndex() returns: the sprite at position 4 of a
// strip filled by loadStrip shows sym(4).
std::string sym(int i) { return "sym" + std::to_string(i); }

std::string shown(const Sprite* s) { return s->displayFrame() ? s->displayFrame()->getName() : ""; }

// Fills reel `reel` with sym0 … sym(n-1).
void loadStrip(int reel, int n) {
    // Clearing first lets a test call this again to swap in a strip of another length. `reel` is
    // one-based here. SetUp registers pictures for sym0 to sym9, so a sprite can be made for every
    // position as long as n is at most 10.
    SymbolSpriteHelper* h = SymbolSpriteHelper::singleton();
    h->clearSpriteNames(reel);
    for (int i = 0; i < n; ++i) h->pushBackSpriteName(reel, 0, sym(i).c_str());
}

// Shared ground for all tests below. The director, the strip helper, the caches and the sound
// engine are singletons that outlive a test, so SetUp puts them into a known state and TearDown
// empties what would leak into the next one.
class ReelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        scene = Director::getInstance()->resetHeadless(960, 640);
        Director::getInstance()->stepFrame(kDt);
        for (int i = 0; i < 10; ++i) addFrame(sym(i), 80, 100);
        addFrame("wide", 200, 300);
        // Reel numbers run from 1 to kMaxReels for this call. Clearing empties the names but
        // leaves a reel's result index as it was, so a test that checks the landed pictures has to
        // set that index itself.
        for (int r = 1; r <= SymbolSpriteHelper::kMaxReels; ++r) SymbolSpriteHelper::singleton()->clearSpriteNames(r);
        clearRecordedMessageBoxes();
        SoundEngine::getInstance()->clearRecordedCalls();
        // `script` is a member of the fixture, so the manager holds a pointer that is good only
        // until the test ends; TearDown takes it out again.
        ScriptEngineManager::setEngine(&script);
    }
    void TearDown() override {
        // Rollers go first, while the fake engine is still installed, because a roller that dies
        // with a handler registered asks the engine to remove it. The engine is unset only after
        // the director has been reset.
        for (ReelRoller* r : rollers) r->release();
        Director::getInstance()->reset();
        ScriptEngineManager::setEngine(nullptr);
        // The caches outlive the test; emptied, they hold nothing at exit.
        SpriteFrameCache::getInstance()->removeSpriteFrames();
        TextureCache::getInstance()->removeAllTextures();
    }

    // A column under test. `sprites` keeps the order in which they were added to the roller, which
    // is the numbering getHeadIndex() refers to; after a wrap that is no longer the order from
    // bottom to top.
    struct Reel {
        Node* node = nullptr;
        std::vector<SymbolSprite*> sprites;
        ReelRoller* roller = nullptr;
        // Heights by sprite number, not by place in the column. They read 50, 150, 250, 350 only
        // when sprite 0 is the head again, that is after a multiple of four wraps.
        std::vector<float> ys() const {
            std::vector<float> v;
            for (auto* s : sprites) v.push_back(s->getPositionY());
            return v;
        }
        std::vector<std::string> pictures() const {
            std::vector<std::string> v;
            for (auto* s : sprites) v.push_back(shown(s));
            return v;
        }
    };

    // A column of four sprites at rest (bottom at h/2) showing positions first … first+3 of
    // reel `reel`, with its roller set up but not yet run.
    Reel makeReel(int reel, int first = 0, int rounds = 2, float speed = kSpeed) {
        Reel r;
        r.node = Node::create();
        scene->addChild(r.node);
        r.roller = ReelRoller::instantiate();
        // The extra reference keeps the roller alive after the engine drops the finished action,
        // so a test can still read its state or run it again. TearDown gives it back through
        // `rollers`.
        r.roller->retain();
        rollers.push_back(r.roller);
        for (int k = 0; k < 4; ++k) {
            // Counting takes a zero-based reel while instantiate() takes a one-based one, hence
            // the minus one. The strip must be filled before makeReel is called, since an empty
            // one would make the modulo below divide by zero.
            const int length = SymbolSpriteHelper::singleton()->getCountOfSymbols(reel - 1);
            // Positions run round the strip and are then made one-based. With first = 7 on ten
            // symbols the arguments are 8, 9, 10, 1, which shows sym7, sym8, sym9, sym0.
            SymbolSprite* s = SymbolSprite::instantiate(reel, (first + k) % length + 1);
            // EXPECT rather than ASSERT because this function returns a value, and the fatal
            // assertions of GoogleTest compile only in functions returning void.
            EXPECT_NE(s, nullptr);
            // Sprites are anchored at their bottom left corner, so y is the bottom edge: 50, 150,
            // 250, 350.
            s->setPosition(Point(kX, kH / 2 + kH * k));
            r.node->addChild(s);
            r.sprites.push_back(s);
            r.roller->addSymbol(s);
        }
        r.roller->setSpeed(speed);
        r.roller->setCountOfRounds(rounds);
        return r;
    }

    void frames(int n, float dt = kDt) {
        for (int i = 0; i < n; ++i) Director::getInstance()->stepFrame(dt);
    }

    // The column bottom to top: contiguous, one height apart, all at the head's x.
    static void expectContiguous(const Reel& r) {
        // The head is the bottom sprite. With head 1 the order upward is 1, 2, 3, 0, and each
        // neighbouring pair is compared, so one sprite that wraps to the wrong height or drifts
        // sideways is reported by number.
        const uint32_t head = r.roller->getHeadIndex();
        for (int j = 1; j < 4; ++j) {
            const Point below = r.sprites[(head + j - 1) % 4]->getPosition();
            const Point p = r.sprites[(head + j) % 4]->getPosition();
            EXPECT_EQ(p.x, below.x);
            EXPECT_EQ(p.y, below.y + kH) << "sprite " << (head + j) % 4;
        }
    }

    FakeScriptEngine script;
    Scene* scene = nullptr;
    std::vector<ReelRoller*> rollers;
};

// ---------------------------------------------------------------------------------------------
// Reel strips

TEST_F(ReelsTest, StripsAreFilledPerReelAndTheSecondNumberIsIgnored) {
    // Numbering differs by call: pushBackSpriteName and clearSpriteNames take reels from 1 to 10,
    // whereas getCountOfSymbols and getSpriteName take them from 0 to 9. Reel 10 filled below is
    // therefore read back as 9.
    SymbolSpriteHelper* h = SymbolSpriteHelper::singleton();
    EXPECT_EQ(h, SymbolSpriteHelper::singleton());
    EXPECT_TRUE(h->pushBackSpriteName(1, 7, "a"));
    // A repeated name makes a second entry, so the count becomes 2. Strips may hold the same
    // picture more than once.
    EXPECT_TRUE(h->pushBackSpriteName(1, 0, "a"));
    EXPECT_TRUE(h->pushBackSpriteName(10, 0, "z"));
    EXPECT_EQ(h->getCountOfSymbols(0), 2);
    EXPECT_EQ(h->getCountOfSymbols(9), 1);
    std::string name;
    EXPECT_TRUE(h->getSpriteName(0, 1, name));
    EXPECT_EQ(name, "a");
    EXPECT_FALSE(h->getSpriteName(0, 2, name)); // past the end: nothing read
    EXPECT_EQ(name, "a");
    h->clearSpriteNames(1);
    EXPECT_EQ(h->getCountOfSymbols(0), 0);
    EXPECT_EQ(h->getCountOfSymbols(9), 1);
}

TEST_F(ReelsTest, BadReelNumbersForFillingAreReportedAndChangeNothing) {
    SymbolSpriteHelper* h = SymbolSpriteHelper::singleton();
    // Errors are plain lines on stdout. The capture spans all four calls, so this checks their
    // order and that nothing else is printed.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(h->pushBackSpriteName(0, 0, "a"));
    EXPECT_FALSE(h->pushBackSpriteName(11, 0, "a"));
    EXPECT_FALSE(h->pushBackSpriteName(1, 0, nullptr));
    h->clearSpriteNames(-3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[ERROR] SymbolSpriteHelper::pushBackSpriteName() Invalid iReelIndex: 0\n"
              "[ERROR] SymbolSpriteHelper::pushBackSpriteName() Invalid iReelIndex: 11\n"
              "[ERROR] SymbolSpriteHelper::pushBackSpriteName() Invalid iName: NULL\n"
              "[ERROR] SymbolSpriteHelper::clearSpriteNames() Invalid iReelIndex: -3\n");
    // Ten zero-based reels, all emptied in SetUp, so a count above zero would mean that a rejected
    // call still stored something.
    for (int r = 0; r < 10; ++r) EXPECT_EQ(h->getCountOfSymbols(r), 0);
}

TEST_F(ReelsTest, ResultRowsWrapOnceRoundTheStrip) {
    loadStrip(1, 10);
    SymbolSpriteHelper* h = SymbolSpriteHelper::singleton();
    // Set with a one-based reel, read back with a zero-based one. Row k is (9 + k) mod 10, which
    // gives 9, 0, 1.
    EXPECT_TRUE(h->setIndexOfResult(1, 9));
    int p = -1;
    std::vector<int> rows;
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(h->getIndexOfResult(0, k, p));
        rows.push_back(p);
    }
    EXPECT_THAT(rows, ElementsAre(9, 0, 1));
}

TEST_F(ReelsTest, OutOfRangeResultIndexIsReportedKeptOutAndStillTrue) {
    loadStrip(2, 10);
    SymbolSpriteHelper* h = SymbolSpriteHelper::singleton();
    ASSERT_TRUE(h->setIndexOfResult(2, 4));
    // These lines print the reel after it has been made zero-based, unlike the other helper
    // errors, which repeat the caller's number: reel 2 appears as 1 and reel 0 as -1. The number
    // in brackets at the end is the strip's length, 0 for a reel that does not exist.
    struct Case {
        int reel, index;
        const char* line;
    } cases[] = {
        {2, 10, "[ERROR] setIndexOfResult(iReelIndex=1, iResultIndex=10) out of range(10)!\n"},
        {2, -1, "[ERROR] setIndexOfResult(iReelIndex=1, iResultIndex=-1) out of range(10)!\n"},
        {0, 3, "[ERROR] setIndexOfResult(iReelIndex=-1, iResultIndex=3) out of range(0)!\n"},
        {11, 3, "[ERROR] setIndexOfResult(iReelIndex=10, iResultIndex=3) out of range(0)!\n"},
        {3, 0, "[ERROR] setIndexOfResult(iReelIndex=2, iResultIndex=0) out of range(0)!\n"}, // empty strip
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        // The return value does not tell a rejected index from an accepted one; the printed line
        // and the unchanged result do.
        EXPECT_TRUE(h->setIndexOfResult(c.reel, c.index));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    }
    int p = -1;
    EXPECT_TRUE(h->getIndexOfResult(1, 0, p));
    EXPECT_EQ(p, 4) << "the earlier index stays";
    EXPECT_FALSE(h->getIndexOfResult(2, 0, p)) << "an empty strip has no result rows";
}

TEST_F(ReelsTest, ResultRowsStayInsideAStripThatShrankAfterTheIndexWasSet) {
    loadStrip(1, 10);
    SymbolSpriteHelper* h = SymbolSpriteHelper::singleton();
    h->setIndexOfResult(1, 8);
    // Refilling keeps the index 8 set above. Rows are reduced by the present length at the time of
    // reading: 8 mod 3 = 2, then 0 and 1.
    loadStrip(1, 3);
    std::vector<int> rows;
    for (int k = 0; k < 3; ++k) {
        int p = -1;
        EXPECT_TRUE(h->getIndexOfResult(0, k, p));
        rows.push_back(p);
    }
    EXPECT_THAT(rows, ElementsAre(2, 0, 1));
}

TEST_F(ReelsTest, ChangeSpriteNameChecksReelThenSymbolThenName) {
    loadStrip(1, 5);
    SymbolSpriteHelper* h = SymbolSpriteHelper::singleton();
    // Both numbers are one-based here, so symbol 5 is position 4 when read through getSpriteName.
    EXPECT_TRUE(h->changeSpriteName(1, 5, "last"));
    EXPECT_TRUE(h->changeSpriteName(1, 1, "first"));
    std::string name;
    h->getSpriteName(0, 4, name);
    EXPECT_EQ(name, "last");
    h->getSpriteName(0, 0, name);
    EXPECT_EQ(name, "first");

    // Several rows are wrong in more than one way to pin the order of the checks: reel 11 with
    // symbol 99 and a null name reports the reel alone, and symbol 0 with a null name reports the
    // symbol.
    struct Case {
        int reel, symbol;
        const char* name;
        const char* line;
    } cases[] = {
        {0, 1, "x", "[ERROR] SymbolSpriteHelper::changeSpriteName() Invalid iReelIndex: 0\n"},
        {11, 99, nullptr, "[ERROR] SymbolSpriteHelper::changeSpriteName() Invalid iReelIndex: 11\n"},
        {1, 6, "x", "[ERROR] SymbolSpriteHelper::changeSpriteName() Invalid iSymbolIndex: 6 ,size of reel5\n"},
        {1, 0, nullptr, "[ERROR] SymbolSpriteHelper::changeSpriteName() Invalid iSymbolIndex: 0 ,size of reel5\n"},
        {1, 2, nullptr, "[ERROR] SymbolSpriteHelper::changeSpriteName() Invalid iName: NULL\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_FALSE(h->changeSpriteName(c.reel, c.symbol, c.name));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    }
    // Symbol 2, the target of the null name, still has its original picture at position 1.
    h->getSpriteName(0, 1, name);
    EXPECT_EQ(name, sym(1));
}

// ---------------------------------------------------------------------------------------------
// Symbol sprites

TEST_F(ReelsTest, InstantiateTakesOneBasedNumbersAndAnchorsAtTheBottomLeft) {
    loadStrip(1, 10);
    loadStrip(4, 10);
    SymbolSprite* s = SymbolSprite::instantiate(1, 1);
    ASSERT_NE(s, nullptr);
    // instantiate() takes one-based numbers but the sprite stores zero-based ones, so (4, 10)
    // below reads back as reel 3, symbol 9.
    EXPECT_EQ(s->getReelIndex(), 0);
    EXPECT_EQ(s->getSymbolIndex(), 0);
    EXPECT_EQ(shown(s), "sym0");
    EXPECT_EQ(s->getAnchorPoint().x, 0);
    EXPECT_EQ(s->getAnchorPoint().y, 0);
    EXPECT_EQ(s->getContentSize().height, 100);
    SymbolSprite* t = SymbolSprite::instantiate(4, 10);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getReelIndex(), 3);
    EXPECT_EQ(t->getSymbolIndex(), 9);
    EXPECT_EQ(shown(t), "sym9");
    s->setPosition(Point(3, 4));
    EXPECT_EQ(s->getPositionX(), 3);
    EXPECT_EQ(s->getPositionY(), 4);
}

TEST_F(ReelsTest, InstantiateOutsideTheStripsGivesNullAndAnErrorLine) {
    loadStrip(1, 10);
    // Reel 2 has no strip in this test, so even symbol 1 lies outside it and the line reports size
    // 0.
    struct Case {
        int reel, symbol;
        const char* line;
    } cases[] = {
        {0, 1, "[ERROR] SymbolSprite::instantiate() Invalid iReelIndex: 0\n"},
        {11, 1, "[ERROR] SymbolSprite::instantiate() Invalid iReelIndex: 11\n"},
        {1, 0, "[ERROR] SymbolSprite::instantiate() Invalid iSymbolIndex: 0 ,size of reel10\n"},
        {1, 11, "[ERROR] SymbolSprite::instantiate() Invalid iSymbolIndex: 11 ,size of reel10\n"},
        {2, 1, "[ERROR] SymbolSprite::instantiate() Invalid iSymbolIndex: 1 ,size of reel0\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(SymbolSprite::instantiate(c.reel, c.symbol), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    }
    // Bad numbers give a console line and null. The assert box is kept for a valid position whose
    // picture cannot be found, as the next test shows.
    EXPECT_THAT(recordedMessageBoxes(), IsEmpty());
}

TEST_F(ReelsTest, APictureThatResolvesToNothingShowsTheAssertBox) {
    // Storing the name succeeds although no picture has it; names are resolved when a sprite needs
    // them, not when the strip is filled.
    SymbolSpriteHelper::singleton()->pushBackSpriteName(1, 0, "no-such-picture.png");
    SymbolSpriteHelper::singleton()->pushBackSpriteName(1, 0, "sym3");
    EXPECT_EQ(SymbolSprite::instantiate(1, 1), nullptr);
    auto boxes = recordedMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Assert error");
    // The pattern fixes the file and function but accepts any line number, so edits in the source
    // that shift lines do not break it.
    EXPECT_THAT(boxes[0].text, ContainsRegex("reels/SymbolSprite\\.cpp function:instantiate line:[0-9]+$"));

    // Empties the record so that the count of one further down belongs to switchTextureByName
    // alone.
    clearRecordedMessageBoxes();
    SymbolSprite* s = SymbolSprite::instantiate(1, 2);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->switchTextureByName("no-such-picture.png"));
    EXPECT_EQ(shown(s), "sym3") << "keeps its picture";
    boxes = recordedMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_THAT(boxes[0].text, ContainsRegex("reels/SymbolSprite\\.cpp function:switchTextureByName line:[0-9]+$"));
}

TEST_F(ReelsTest, StepsAlongTheCircularStrip) {
    loadStrip(1, 10);
    // The new position is (position + step) wrapped into the strip. From 8 on ten symbols, a step
    // of 4 gives 12, so 2, then 6. On three symbols a step of 4 goes from 0 to 1 to 2. A negative
    // result is brought back into range too: 0 - 1 becomes 9.
    struct Case {
        int strip, start, step;
        std::vector<int> after; // position after each of two steps
    } cases[] = {
        {10, 8, 4, {2, 6}},
        {10, 0, 4, {4, 8}},
        {10, 6, 10, {6, 6}},
        {3, 0, 4, {1, 2}},  // a strip shorter than the step still lands in range
        {10, 0, -1, {9, 8}}, // scripts may step back
    };
    for (const Case& c : cases) {
        loadStrip(1, c.strip);
        SymbolSprite* s = SymbolSprite::instantiate(1, c.start + 1);
        ASSERT_NE(s, nullptr);
        for (int expected : c.after) {
            EXPECT_TRUE(s->switchTexture(c.step));
            EXPECT_EQ(s->getSymbolIndex(), expected) << "strip " << c.strip << " step " << c.step;
            EXPECT_EQ(shown(s), sym(expected));
        }
    }
}

TEST_F(ReelsTest, ResultTexturesFollowTheResultRows) {
    loadStrip(1, 10);
    SymbolSpriteHelper::singleton()->setIndexOfResult(1, 9);
    std::vector<std::string> pictures;
    for (int row = 0; row < 3; ++row) {
        // Starts on sym4, which is not among the expected pictures, so a row that failed to switch
        // would be noticed.
        SymbolSprite* s = SymbolSprite::instantiate(1, 5);
        EXPECT_TRUE(s->switchToResultTexture(row));
        pictures.push_back(shown(s));
    }
    EXPECT_THAT(pictures, ElementsAre("sym9", "sym0", "sym1"));
}

TEST_F(ReelsTest, ShowingAnotherPictureKeepsTheContentSize) {
    loadStrip(1, 10);
    SymbolSprite* s = SymbolSprite::instantiate(1, 1);
    // The frame is 200 x 300, yet the sprite goes on reporting the 80 x 100 it was made with.
    EXPECT_TRUE(s->switchTextureByName("wide"));
    EXPECT_EQ(shown(s), "wide");
    EXPECT_EQ(s->getContentSize().width, 80);
    EXPECT_EQ(s->getContentSize().height, 100);
    // The cast gives the null the type const char*, so the call is resolved as one with a C
    // string.
    EXPECT_FALSE(s->switchTextureByName(static_cast<const char*>(nullptr)));
    EXPECT_FALSE(s->switchTextureByName(""));
    EXPECT_EQ(shown(s), "wide");
    EXPECT_THAT(recordedMessageBoxes(), IsEmpty());
}

TEST_F(ReelsTest, NamesNotInTheFrameCacheAreImageFiles) {
    testsupport::TempDir dir;
    const std::string file = dir.file("cherry.png");
    // Four bytes a pixel at 30 x 40, a size unlike the 80 x 100 frames, so the checks below can
    // tell the file's picture from a cached one.
    std::vector<unsigned char> px(30 * 40 * 4, 0x80);
    Image* img = Image::create();
    ASSERT_TRUE(img->initWithRawData(px.data(), 30, 40));
    ASSERT_TRUE(img->saveToFile(file));

    SymbolSpriteHelper::singleton()->pushBackSpriteName(1, 0, file.c_str());
    SymbolSprite* s = SymbolSprite::instantiate(1, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->getContentSize().width, 30);
    EXPECT_EQ(s->getContentSize().height, 40);
    // Goes to a cached frame and back, which shows that the file path can still be resolved on a
    // later switch and that the content size stays at 40 throughout.
    EXPECT_TRUE(s->switchTextureByName("sym2"));
    EXPECT_TRUE(s->switchTextureByName(file.c_str()));
    EXPECT_EQ(s->getTexture()->getPixelsHigh(), 40);
    EXPECT_EQ(s->getContentSize().height, 40);
    TextureCache::getInstance()->removeTextureForKey(file);
}

// ---------------------------------------------------------------------------------------------
// Reel roller

// One whole spin: stop before the first wrap, two rounds, result index changed mid-spin.
TEST_F(ReelsTest, AWholeSpinLandsOnTheResultRowsAndTellsTheTag) {
    loadStrip(1, 10);
    SymbolSpriteHelper::singleton()->setIndexOfResult(1, 3);
    const unsigned spinId = SoundEngine::getInstance()->playEffect("spin.wav", true);
    // Drops the record of starting spin.wav, so the list checked at the end holds just what the
    // roller asked for.
    SoundEngine::getInstance()->clearRecordedCalls();
    Reel r = makeReel(1);
    r.roller->setTag(3);
    r.roller->setSpinSound(spinId);
    r.roller->setStopSound("stop.wav");
    r.roller->registerScriptHandler(42);
    r.node->runAction(r.roller);
    // Asked before the first frame, when the wrap counter is 0 and so already a multiple of four.
    // The run-out begins in frame 1.
    r.roller->readyToStop();

    std::vector<int> wrapFrames;
    int landed = 0, done = 0;
    std::vector<float> settle;
    for (int f = 1; f <= 80 && !done; ++f) {
        // Changes the result from 3 to 9 four frames before the landing. Landing on sym9 proves
        // that the index is read then and not at the start or at the stop request.
        if (f == 30) SymbolSpriteHelper::singleton()->setIndexOfResult(1, 9); // read at the landing
        const uint32_t wrapsBefore = r.roller->getWrapCounter();
        const uint32_t phaseBefore = r.roller->getPhase();
        const std::vector<std::string> picturesBefore = r.pictures();
        frames(1);
        const uint32_t phase = r.roller->getPhase();
        // A changed counter stands for a wrap. Frames that begin in the spin phase are left out
        // because the counter starts again from 0 when the run-out begins, and that would look
        // like a wrap.
        if (r.roller->getWrapCounter() != wrapsBefore && phaseBefore != ReelRoller::kPhaseSpin) wrapFrames.push_back(f);
        if (phase == ReelRoller::kPhaseSettle && phaseBefore == ReelRoller::kPhaseLastRound) landed = f;
        if (r.roller->isDone()) done = f;
        expectContiguous(r);
        EXPECT_EQ(r.sprites[0]->getPositionX(), kX);

        // Phases by frame: run-out from frame 1 (no wrap needed), last round from the fourth
        // run-out wrap (frame 17), landing on the frame after the eighth wrap.
        const uint32_t expectedPhase = f <= 16   ? ReelRoller::kPhaseRunOut
                                       : f <= 33 ? ReelRoller::kPhaseLastRound
                                                 : ReelRoller::kPhaseSettle;
        EXPECT_EQ(phase, expectedPhase) << "frame " << f;

        if (phaseBefore == ReelRoller::kPhaseLastRound && phase == ReelRoller::kPhaseLastRound) {
            EXPECT_EQ(r.pictures(), picturesBefore) << "the last round keeps its pictures, frame " << f;
        }
        if (f == 33) {
            // Listed by sprite number. In the run-out the sprites wrapped once each and moved four
            // symbols on, from 0, 1, 2, 3 to 4, 5, 6, 7. The four wraps of the last round then
            // left them alone.
            EXPECT_THAT(r.pictures(), ElementsAre("sym4", "sym5", "sym6", "sym7"));
        }
        if (phase == ReelRoller::kPhaseSettle) settle.push_back(r.sprites[r.roller->getHeadIndex()]->getPositionY());
        if (f < 34) {
            EXPECT_THAT(script.calls, IsEmpty());
        }
    }
    // The head starts at 50 and sinks 25 a frame. At -50, after frame 4, it stays; at -75, in
    // frame 5, it wraps and leaves the next sprite as head at 25. That one needs four more frames
    // to reach -75, hence the spacing.
    EXPECT_THAT(wrapFrames, ElementsAre(5, 9, 13, 17, 21, 25, 29, 33));
    EXPECT_EQ(landed, 34);
    // The head lands at 0, which is 50 short, and each later frame leaves four fifths of the
    // distance. After 20 such frames 0.58 is left, after 21 it is 0.46, which is under half a
    // point and snaps. Frame 34 + 21 = 55.
    EXPECT_EQ(done, 55);

    // Landed with the head (sprite 0 after eight wraps) on row 0; the spare keeps sym7.
    EXPECT_EQ(r.roller->getHeadIndex(), 0u);
    EXPECT_THAT(r.pictures(), ElementsAre("sym9", "sym0", "sym1", "sym7"));
    EXPECT_THAT(r.ys(), ElementsAre(50.0f, 150.0f, 250.0f, 350.0f));
    // Upward only, a fifth of the way per frame, then the snap.
    ASSERT_EQ(settle.size(), 22u); // frames 34 … 55
    EXPECT_EQ(settle.front(), 0.0f);
    for (size_t i = 1; i < settle.size(); ++i) EXPECT_GT(settle[i], settle[i - 1]);
    EXPECT_FLOAT_EQ(settle[1], 10.0f);
    EXPECT_FLOAT_EQ(settle[2], 18.0f);
    EXPECT_GE(50.0f - settle[settle.size() - 2], 0.5f) << "not yet within half a point";
    EXPECT_EQ(settle.back(), 50.0f);

    auto sounds = SoundEngine::getInstance()->recordedCalls();
    // The stop sound comes first and the looping spin sound is stopped after it, by the id that
    // playEffect returned.
    ASSERT_EQ(sounds.size(), 2u);
    EXPECT_EQ(sounds[0].operation, "playEffect");
    EXPECT_EQ(sounds[0].file, "stop.wav");
    EXPECT_EQ(sounds[1].operation, "stopEffect");
    EXPECT_EQ(sounds[1].id, spinId);
    EXPECT_THAT(SoundEngine::getInstance()->activeEffects(), IsEmpty());

    // The tag is the handler's single argument, and the stack is cleared before it is pushed.
    EXPECT_THAT(script.calls, ElementsAre("clear", "int 3", "call 42/1"));
    EXPECT_THAT(recordedMessageBoxes(), IsEmpty());
    // The remaining reference is the one taken in makeReel.
    EXPECT_EQ(r.roller->getReferenceCount(), 1u) << "the engine removed the finished action";
    EXPECT_EQ(r.node->numberOfRunningActions(), 0u);
}

TEST_F(ReelsTest, SpinAndRunOutShowConsecutiveSymbolsUpward) {
    loadStrip(1, 10);
    Reel r = makeReel(1, 7, 3); // 7, 8, 9, 0 at the start
    r.node->runAction(r.roller);
    for (int f = 1; f <= 60; ++f) {
        // Two wraps have happened by now, in frames 5 and 9, so the spin goes on until the fourth
        // wrap in frame 17. With three rounds the run-out then takes eight more wraps, which end
        // in frame 49, inside the limit of 60.
        if (f == 10) r.roller->readyToStop();
        frames(1);
        // Leaves before comparing: sprites keep their pictures when they wrap in the last round,
        // so neighbours no longer show consecutive symbols.
        if (r.roller->getPhase() == ReelRoller::kPhaseLastRound) break;
        const uint32_t head = r.roller->getHeadIndex();
        const int base = r.sprites[head]->getSymbolIndex();
        for (int j = 1; j < 4; ++j)
            EXPECT_EQ(shown(r.sprites[(head + j) % 4]), sym((base + j) % 10)) << "frame " << f;
    }
    EXPECT_EQ(r.roller->getPhase(), ReelRoller::kPhaseLastRound);
}

// When the spin ends depends on where the wrap counter stands at the request.
TEST_F(ReelsTest, StopRequestTakesEffectOnAWholeRound) {
    loadStrip(1, 10);
    struct Case {
        int requestAfterFrame; // 0: before the first frame
        int runOutFrame;
    } cases[] = {
        {0, 1},   // counter 0 is a multiple of four: the next frame, no wrap needed
        {3, 4},   // still 0 after frame 3, and frame 4 does not wrap
        {4, 17},  // frame 5 wraps before it checks: counter 1, wait for the fourth wrap
        {6, 17},  // one wrap behind
        {17, 18}, // requested right after the fourth wrap: the next frame
    };
    for (const Case& c : cases) {
        Reel r = makeReel(1);
        r.node->runAction(r.roller);
        // The loop below sends the request after a finished frame, and its counting starts at 1,
        // so a request before the first frame has to be made here.
        if (c.requestAfterFrame == 0) r.roller->readyToStop();
        int runOut = 0;
        for (int f = 1; f <= 40 && !runOut; ++f) {
            frames(1);
            if (r.roller->getPhase() == ReelRoller::kPhaseRunOut) runOut = f;
            if (f == c.requestAfterFrame) r.roller->readyToStop();
        }
        EXPECT_EQ(runOut, c.runOutFrame) << "request after frame " << c.requestAfterFrame;
        // The run-out counts its own wraps from zero, however many the spin had made.
        EXPECT_EQ(r.roller->getWrapCounter(), 0u);
        // Stops this column before the next case builds another in the same scene; otherwise both
        // would go on running.
        r.node->stopAllActions();
    }
}

TEST_F(ReelsTest, CountOfRoundsDecidesWhenTheLastRoundStarts) {
    loadStrip(1, 10);
    struct Case {
        int rounds;
        float speed;
        int lastRoundFrame;
        // True when the frame that enters the last round also wraps a sprite. A lastRoundFrame of
        // 0 means that no fixed frame is checked for that case.
        bool wrapsThere;
    } cases[] = {
        {1, kSpeed, 18, false}, // first run-out frame, no wrap in it
        {1, 99 * 64, 0, true},  // 99 points a frame: the first run-out frame wraps too
        {2, kSpeed, 33, true},  // the frame of the fourth run-out wrap
    };
    for (const Case& c : cases) {
        Reel r = makeReel(1, 0, c.rounds, c.speed);
        r.node->runAction(r.roller);
        frames(6);
        r.roller->readyToStop(); // counter 1 by now in both speeds
        int runOutFrame = 0, lastFrame = 0;
        bool wrapped = false;
        for (int f = 7; f <= 80 && !lastFrame; ++f) {
            const uint32_t before = r.roller->getWrapCounter();
            frames(1);
            if (!runOutFrame && r.roller->getPhase() == ReelRoller::kPhaseRunOut) runOutFrame = f;
            if (r.roller->getPhase() == ReelRoller::kPhaseLastRound) {
                lastFrame = f;
                wrapped = r.roller->getWrapCounter() != before;
            }
        }
        if (c.rounds == 1) {
            // One round asks for (1 - 1) * 4 = 0 run-out wraps, so the last round starts in the
            // very next frame whatever the speed.
            EXPECT_EQ(lastFrame, runOutFrame + 1) << "speed " << c.speed;
        }
        if (c.lastRoundFrame) {
            EXPECT_EQ(lastFrame, c.lastRoundFrame) << "rounds " << c.rounds;
        }
        EXPECT_EQ(wrapped, c.wrapsThere) << "rounds " << c.rounds << " speed " << c.speed;
        // The counter runs on from the run-out into the last round. The cases give 0, then 1 for
        // the wrap made by the entering frame itself, then 4 for two rounds.
        EXPECT_EQ(r.roller->getWrapCounter(), uint32_t((c.rounds - 1) * 4 + (c.rounds == 1 && c.wrapsThere)));
        r.node->stopAllActions();
    }
}

TEST_F(ReelsTest, AtMostOneSpriteWrapsPerFrame) {
    loadStrip(1, 10);
    Reel r = makeReel(1, 0, 1, 250 * 64); // two and a half heights a frame
    r.node->runAction(r.roller);
    for (uint32_t f = 1; f <= 6; ++f) {
        frames(1);
        // At 250 points a frame the head falls far enough for more than one wrap, yet the counter
        // rises by exactly one each time, so the column lags behind its nominal speed.
        EXPECT_EQ(r.roller->getWrapCounter(), f);
    }
}

TEST_F(ReelsTest, LongFramesMoveTheColumnByThirtyMillisecondsAtMost) {
    loadStrip(1, 10);
    for (float dt : {0.1f, 0.03f, 0.02f}) {
        Reel r = makeReel(1, 0, 1, 1000);
        // Started and stepped by hand, so the roller gets exactly this dt without going through
        // the director's frame.
        r.roller->startWithTarget(r.node);
        r.roller->step(dt);
        const float moved = std::min(dt, 0.03f);
        // At 1000 points a second, both 0.1 and 0.03 move the column 30 points, from 50 to 20,
        // while 0.02 stays below the limit and moves it 20.
        EXPECT_EQ(r.sprites[0]->getPositionY(), kH / 2 - 1000.0f * moved) << "dt " << dt;
        EXPECT_EQ(r.sprites[3]->getPositionY(), r.sprites[0]->getPositionY() + 3 * kH);
    }
}

TEST_F(ReelsTest, HandlerHearsTheDefaultTagAndAnAssertBoxWithoutLua) {
    loadStrip(1, 10);
    // The box depends on the engine being Lua, the calls on an engine and a handler being there.
    // An engine of type None therefore gets its calls and raises the box as well, and a missing
    // engine raises the box alone.
    struct Case {
        bool withEngine;
        ScriptType type;
        int handler;
        std::vector<std::string> calls;
        bool box;
    } cases[] = {
        {true, ScriptType::Lua, 5, {"clear", "int -1", "call 5/1"}, false},
        {true, ScriptType::None, 5, {"clear", "int -1", "call 5/1"}, true},
        {true, ScriptType::Lua, 0, {}, false}, // no handler: finishes all the same
        {false, ScriptType::None, 5, {}, true},
    };
    for (const Case& c : cases) {
        script.type = c.type;
        script.calls.clear();
        clearRecordedMessageBoxes();
        ScriptEngineManager::setEngine(c.withEngine ? &script : nullptr);
        Reel r = makeReel(1, 0, 1);
        if (c.handler) r.roller->registerScriptHandler(c.handler);
        // Forgets whatever the setup recorded, so the expected list covers the spin only.
        script.calls.clear();
        r.node->runAction(r.roller);
        r.roller->readyToStop();
        // Enough for one round at this speed: the fourth wrap falls in frame 17, the landing in
        // 18, and settling takes 21 more frames.
        frames(60);
        EXPECT_TRUE(r.roller->isDone());
        EXPECT_EQ(script.calls, c.calls);
        auto boxes = recordedMessageBoxes();
        ASSERT_EQ(boxes.size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(boxes[0].title, "Assert error");
            EXPECT_THAT(boxes[0].text, ContainsRegex("reels/ReelRoller\\.cpp function:update line:[0-9]+$"));
        }
        r.roller->unregisterScriptHandler(); // the fake engine may be gone when it dies
        EXPECT_THAT(r.ys(), ElementsAre(50.0f, 150.0f, 250.0f, 350.0f));
    }
    ScriptEngineManager::setEngine(&script);
}

TEST_F(ReelsTest, SpinSoundIsStoppedUnlessItIsTheNoneId) {
    loadStrip(1, 10);
    // Id 0, the value when none was set, is stopped like any other id. Only 0xFFFFFFFF makes the
    // roller skip stopEffect.
    struct Case {
        bool set;
        unsigned id;
        bool stopped;
    } cases[] = {{false, 0, true}, {true, 17, true}, {true, 0xFFFFFFFFu, false}};
    for (const Case& c : cases) {
        SoundEngine::getInstance()->clearRecordedCalls();
        Reel r = makeReel(1, 0, 1);
        if (c.set) r.roller->setSpinSound(c.id);
        r.node->runAction(r.roller);
        r.roller->readyToStop();
        frames(60);
        auto calls = SoundEngine::getInstance()->recordedCalls();
        ASSERT_EQ(calls.size(), c.stopped ? 2u : 1u);
        EXPECT_EQ(calls[0].operation, "playEffect");
        EXPECT_EQ(calls[0].file, "") << "no stop sound set";
        if (c.stopped) {
            EXPECT_EQ(calls[1].operation, "stopEffect");
            EXPECT_EQ(calls[1].id, c.id);
        }
    }
}

TEST_F(ReelsTest, HandlersAreReleasedWhenReplacedUnregisteredOrDestroyed) {
    ReelRoller* r = ReelRoller::instantiate();
    // Not put into `rollers`: the test lets go of this roller itself, and TearDown would otherwise
    // release an object that is already gone.
    r->retain();
    // No handler is registered yet, so nothing reaches the engine; the list at the end starts with
    // 7.
    r->unregisterScriptHandler();
    r->registerScriptHandler(7);
    // Replacing a handler releases the old one, which records "remove 7".
    r->registerScriptHandler(8);
    r->unregisterScriptHandler();
    r->registerScriptHandler(9);
    // A null symbol is not added, and a null stop sound below leaves the earlier name in place.
    r->addSymbol(nullptr);
    r->setStopSound("a.wav");
    r->setStopSound(nullptr);
    EXPECT_EQ(r->getSymbolCount(), 0u);
    EXPECT_EQ(r->getStopSound(), "a.wav");
    EXPECT_EQ(r->getTag(), -1);
    EXPECT_EQ(r->getSpinSound(), 0u);
    EXPECT_EQ(r->getSpeed(), 0.0f);
    // Gives back the reference from retain(). The one from instantiate() is held by the
    // autorelease pool until the next frame.
    r->release();
    frames(1); // drains the autorelease: the roller dies
    EXPECT_THAT(script.calls, ElementsAre("remove 7", "remove 8", "remove 9"));
}

TEST_F(ReelsTest, ARestartKeepsTheStopRequest) {
    loadStrip(1, 10);
    Reel r = makeReel(1, 0, 1);
    r.node->runAction(r.roller);
    frames(6); // one wrap: sprite 1 is the head now
    ASSERT_EQ(r.roller->getHeadIndex(), 1u);
    // The roller survives this because the fixture still holds a reference, so the same object can
    // be run a second time.
    r.node->stopAllActions();
    r.node->runAction(r.roller);
    // Starting again resets the head index and the wrap counter, here from 1 back to 0.
    EXPECT_EQ(r.roller->getHeadIndex(), 0u);
    EXPECT_EQ(r.roller->getWrapCounter(), 0u);
    r.roller->readyToStop();
    frames(60);
    ASSERT_TRUE(r.roller->isDone());
    r.roller->readyToStop(); // not spinning: nothing changes
    r.node->runAction(r.roller);
    EXPECT_FALSE(r.roller->isDone());
    EXPECT_EQ(r.roller->getPhase(), ReelRoller::kPhaseSpin);
    EXPECT_EQ(r.roller->getHeadIndex(), 0u);
    EXPECT_EQ(r.roller->getWrapCounter(), 0u);
    // Left over from the finished spin, as the call made after it was ignored. With the counter at
    // 0, the new spin goes into its run-out in the first frame without being asked.
    EXPECT_TRUE(r.roller->isStopRequested());
    frames(1);
    EXPECT_EQ(r.roller->getPhase(), ReelRoller::kPhaseRunOut);
    frames(60);
    EXPECT_TRUE(r.roller->isDone());
    EXPECT_THAT(r.ys(), ElementsAre(50.0f, 150.0f, 250.0f, 350.0f));
}

TEST_F(ReelsTest, SettleOnlyMovesUpAndSnapsExactlyWhateverDt) {
    loadStrip(1, 10);
    SymbolSpriteHelper::singleton()->setIndexOfResult(1, 2);
    // The second value is longer than the 0.03 seconds a step may use, so the column sinks 38.4
    // points a frame instead of 20 and lands at other heights.
    for (float dt : {kDt, 0.1f}) {
        Reel r = makeReel(1, 0, 1, 1280); // 20 points a frame at 1/64
        r.node->runAction(r.roller);
        r.roller->readyToStop();
        float last = 0;
        bool settling = false;
        for (int f = 0; f < 200 && !r.roller->isDone(); ++f) {
            frames(1, dt);
            const float y = r.sprites[r.roller->getHeadIndex()]->getPositionY();
            // Compares only when the previous frame was already settling. The landing frame itself
            // may still end lower than the one before it.
            if (settling) {
                EXPECT_GE(y, last) << "dt " << dt;
            }
            settling = r.roller->getPhase() == ReelRoller::kPhaseSettle;
            last = y;
        }
        EXPECT_TRUE(r.roller->isDone());
        const uint32_t head = r.roller->getHeadIndex();
        // Exact comparison on purpose: the final snap has to put the column on its resting heights
        // without a rounding remainder, whichever heights it landed at.
        for (int j = 0; j < 4; ++j) EXPECT_EQ(r.sprites[(head + j) % 4]->getPositionY(), kH / 2 + kH * j);
        std::vector<std::string> rows;
        // Three rows from the head upward; the fourth sprite is the spare and does not take a
        // result picture.
        for (int j = 0; j < 3; ++j) rows.push_back(shown(r.sprites[(head + j) % 4]));
        EXPECT_THAT(rows, ElementsAre("sym2", "sym3", "sym4"));
    }
}

} // namespace
