// MachineSprite: pictures, badge, level tip, and touches hit-tested in its great-grandparent.
#include "LobbyTestSupport.h"
#include "engine/scene/Label.h"
#include "engine/scene/Layer.h"
#include "engine/touch/TouchDispatcher.h"
#include "lobby/MachineSprite.h"

using namespace engine;
using namespace lobbytest;

namespace {

// Drives a MachineSprite with synthetic touches and reads back its shown frame, its flags and the
// calls recorded for kTap. The fixture holds three named frames, and place() hangs the sprite four
// levels below the scene, under offsets and a half scale, so a test can tell which space a touch
// is compared in. The touch tests put a finger down, move, lift or cancel it, and let frames run
// where time matters. The sprite must be in the running scene before a touch is sent, because that
// is what registers it with the dispatcher.
constexpr int kTap = 7;

class MachineSpriteTest : public LobbyTest {
protected:
    void SetUp() override {
        LobbyTest::SetUp();
        SpriteFrameCache::getInstance()->addSpriteFrame(frame(30, 30), "lock_lobby.png");
        normal = frame(200, 150, "normal");
        selected = frame(200, 150, "selected");
        locked = frame(200, 150, "locked");
        // The fixture keeps its own reference to each frame until TearDown, so the pointers stay
        // valid for comparison whatever the sprites or the frame cache let go.
        normal->retain(), selected->retain(), locked->retain();
    }
    void TearDown() override {
        // The frames are released last, so they are still alive while the base class tears down.
        LobbyTest::TearDown();
        SpriteFrameCache::getInstance()->removeSpriteFrames();
        normal->release(), selected->release(), locked->release();
    }
    // scene > root (50, 40) > layer (10, 10) > holder (scale 0.5) > sprite at (100, 100):
    // the sprite's corner is at world (110, 100), (60, 60) in root space.
    MachineSprite* place(bool withSelected = true) {
        Sprite* placeholder = Sprite::createWithSpriteFrame(normal);
        // With the anchor at the corner, the position is the corner itself. The holder halves
        // (100, 100) to (50, 50); adding the layer's (10, 10) and the root's (50, 40) gives the
        // world corner (110, 100).
        placeholder->setAnchorPoint(Point(0, 0));
        placeholder->setPosition(Point(100, 100));
        MachineSprite* s = MachineSprite::create(placeholder);
        if (withSelected) s->setSelectedSpriteFrame(selected);
        s->setLockedSpriteFrame(locked);
        s->registerScriptTapHandler(kTap);
        Node* root = Node::create();
        root->setPosition(Point(50, 40));
        Node* layer = Node::create();
        layer->setPosition(Point(10, 10));
        Node* holder = Node::create();
        holder->setScale(0.5f);
        scene->addChild(root);
        root->addChild(layer);
        layer->addChild(holder);
        holder->addChild(s);
        return s;
    }
    // Counts from the start of the test, so later expectations include earlier taps.
    size_t taps() const { return script.callsOf(kTap).size(); }

    SpriteFrame *normal = nullptr, *selected = nullptr, *locked = nullptr;
};

TEST_F(MachineSpriteTest, CreateTakesThePlaceholdersLooksAndBuildsBadgeAndTip) {
    Sprite* placeholder = Sprite::createWithSpriteFrame(normal);
    placeholder->setPosition(Point(30, 40));
    placeholder->setAnchorPoint(Point(0.25f, 0.75f));
    placeholder->setScaleX(2);
    placeholder->setScaleY(3);
    MachineSprite* s = MachineSprite::create(placeholder);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->getPosition(), Point(30, 40));
    EXPECT_EQ(s->getAnchorPoint(), Point(0.25f, 0.75f));
    EXPECT_EQ(s->getScaleX(), 2);
    EXPECT_EQ(s->getScaleY(), 3);
    EXPECT_EQ(s->displayFrame(), normal);
    EXPECT_EQ(s->getNormalSpriteFrame(), normal);
    EXPECT_EQ(placeholder->getPosition(), Point(30, 40));
    EXPECT_EQ(placeholder->getScaleX(), 2);

    EXPECT_EQ(s->getLockSprite()->displayFrame()->getName(), "lock_lobby.png");
    EXPECT_FALSE(s->getLockSprite()->isVisible());
    EXPECT_EQ(s->getLockSprite()->getPosition(), Point(20, 20));
    EXPECT_EQ(s->getTipLayer()->getContentSize(), Size(80, 22));
    EXPECT_EQ(s->getTipLayer()->getPosition(), Point(70, 30));
    EXPECT_FALSE(s->getTipLayer()->isVisible());
    EXPECT_EQ(s->getLevelLabel()->getString(), "Level");
    EXPECT_EQ(s->getLevelLabel()->getFontName(), "Helvetica-Bold");
    EXPECT_EQ(s->getLevelLabel()->getFontSize(), 20);
    s->setUnlockLevel(12);
    EXPECT_EQ(s->getLevelLabel()->getString(), "Level 12");

    EXPECT_EQ(MachineSprite::create(nullptr), nullptr);
    EXPECT_EQ(MachineSprite::create(Sprite::create()), nullptr); // no frame to show
    // Without the badge's picture the machine still works, with an empty badge.
    SpriteFrameCache::getInstance()->removeSpriteFrames();
    // The placeholder still shows a frame the fixture holds, so emptying the cache takes away only
    // the badge's picture.
    MachineSprite* plain = MachineSprite::create(placeholder);
    ASSERT_NE(plain, nullptr);
    plain->setLocked(true);
    EXPECT_TRUE(plain->getLockSprite()->isVisible());
}

TEST_F(MachineSpriteTest, HitRectangleLivesInTheGreatGrandparentWithTheUnscaledSize) {
    MachineSprite* s = place();
    EXPECT_EQ(s->rect(), Rect(60, 60, 200, 150));
    // Drawn at half size, the sprite still takes touches over its full content size.
    down(1, 110 + 150, 100 + 100);
    EXPECT_EQ(s->displayFrame(), selected);
    up(1, 110 + 150, 100 + 100);
    EXPECT_EQ(taps(), 1u);
    EXPECT_EQ(script.callsOf(kTap)[0].args.size(), 0u);
    EXPECT_EQ(s->displayFrame(), normal);

    // World x 320 is 270 in root space, past the right edge at 260.
    down(2, 110 + 210, 110); // right of the rectangle
    EXPECT_EQ(s->displayFrame(), normal);
    up(2, 110 + 150, 110); // ends inside, but was never claimed
    EXPECT_EQ(taps(), 1u);
}

TEST_F(MachineSpriteTest, LeavingUnselectsReturningSelectsAndEndingOutsidePressesNothing) {
    MachineSprite* s = place();
    // World (150, 150) is (100, 110) in root space, inside the rectangle; x = 400 below is 350
    // there and outside.
    down(1, 150, 150);
    EXPECT_TRUE(s->isSelected());
    move(1, 400, 150);
    EXPECT_FALSE(s->isSelected());
    EXPECT_EQ(s->displayFrame(), normal);
    move(1, 160, 150);
    EXPECT_TRUE(s->isSelected());
    move(1, 400, 150);
    up(1, 400, 150);
    EXPECT_EQ(taps(), 0u);
    EXPECT_FALSE(s->isSelected());

    // The touch is cancelled inside the rectangle, where lifting the finger would have pressed.
    down(2, 150, 150);
    cancel(2);
    EXPECT_FALSE(s->isSelected());
    EXPECT_EQ(taps(), 0u);
}

TEST_F(MachineSpriteTest, WithoutASelectedFrameThePictureNeverChanges) {
    MachineSprite* s = place(false);
    down(1, 150, 150);
    EXPECT_EQ(s->displayFrame(), normal);
    // The selected flag stays false under the finger, yet the tap below counts: a press depends on
    // a claimed touch ending inside, not on the flag.
    EXPECT_FALSE(s->isSelected());
    up(1, 150, 150);
    EXPECT_EQ(s->displayFrame(), normal);
    EXPECT_EQ(taps(), 1u);
}

TEST_F(MachineSpriteTest, ALockedMachineFlashesItsTipForOneAndAHalfSecondsAndIsNeverPressed) {
    MachineSprite* s = place();
    s->setUnlockLevel(7);
    s->setLocked(true);
    EXPECT_EQ(s->displayFrame(), locked);
    EXPECT_TRUE(s->getLockSprite()->isVisible());

    down(1, 150, 150);
    EXPECT_TRUE(s->getTipLayer()->isVisible());
    // Showing the tip disables the sprite, and that is how a second touch gets declined until the
    // tip ends.
    EXPECT_FALSE(s->isEnabled());
    EXPECT_EQ(s->displayFrame(), locked); // a locked machine is not selected
    // At 60 frames a second this is 1 s into the tip. With 25 more frames it has run about 1.42 s
    // and still shows; with another 10 it is at about 1.58 s and gone. A restart by touch 2 would
    // keep it visible at that last check.
    frames(60);
    // A second touch while the tip shows is declined, so the tip is not restarted.
    down(2, 150, 150);
    up(2, 150, 150);
    up(1, 150, 150);
    EXPECT_EQ(taps(), 0u);
    frames(25);
    EXPECT_TRUE(s->getTipLayer()->isVisible());
    EXPECT_FALSE(s->isEnabled());
    frames(10);
    EXPECT_FALSE(s->getTipLayer()->isVisible());
    EXPECT_TRUE(s->isEnabled());

    s->setLocked(false);
    EXPECT_EQ(s->displayFrame(), normal);
    EXPECT_FALSE(s->getLockSprite()->isVisible());
    down(3, 150, 150);
    up(3, 150, 150);
    EXPECT_EQ(taps(), 1u);

    // A disabled machine takes no touches at all; one without a handler calls nothing.
    s->setEnabled(false);
    down(4, 150, 150);
    EXPECT_FALSE(s->isSelected());
    up(4, 150, 150);
    s->setEnabled(true);
    s->unregisterScriptTapHandler();
    down(5, 150, 150);
    up(5, 150, 150);
    EXPECT_EQ(taps(), 1u);
}

TEST_F(MachineSpriteTest, RegistersForTouchesOnlyWhileInTheRunningScene) {
    TouchDispatcher* d = Director::getInstance()->getTouchDispatcher();
    MachineSprite* s = place();
    EXPECT_TRUE(d->isRegistered(s));
    // The extra reference keeps the sprite alive once its parent lets go, so the dispatcher can
    // still be asked about it.
    s->retain();
    s->removeFromParent();
    EXPECT_FALSE(d->isRegistered(s));
    s->release();
}

TEST_F(MachineSpriteTest, TapHandlersAndFramesAreReleasedWhenReplacedAndAtTheEnd) {
    {
        ScopedAutoreleasePool pool;
        Sprite* placeholder = Sprite::createWithSpriteFrame(normal);
        MachineSprite* s = MachineSprite::create(placeholder);
        s->setSelectedSpriteFrame(selected);
        // Read after the setter, so the count includes the sprite's own reference, which the next
        // setter must give back.
        const unsigned held = selected->getReferenceCount();
        s->setSelectedSpriteFrame(locked);
        EXPECT_EQ(selected->getReferenceCount(), held - 1);
        s->registerScriptTapHandler(5);
        s->registerScriptTapHandler(6);
        EXPECT_EQ(script.removed, (std::vector<int>{5}));
        s->unregisterScriptTapHandler();
        // The second call finds no handler, so 6 is reported removed once.
        s->unregisterScriptTapHandler();
        EXPECT_EQ(script.removed, (std::vector<int>{5, 6}));
        // Handler 8 is still registered when the pool closes. The sprite's last reference goes
        // with the pool, and its destruction removes the handler.
        s->registerScriptTapHandler(8);
    }
    EXPECT_EQ(script.removed, (std::vector<int>{5, 6, 8}));
}

} // namespace
