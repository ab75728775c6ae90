// ZtScrollView with a MachineMenu row in it: drags, fling, snap, paging, zoom, clipping, and
// the menu's restyling and lighting, all through touches fed to the GL view.
#include <cmath>
#include <cstring>

#include "LobbyTestSupport.h"
#include "engine/base/Containers.h"
#include "engine/scene/Label.h"
#include "engine/scene/Layer.h"
#include "engine/touch/TouchDispatcher.h"
#include "lobby/MachineMenu.h"
#include "lobby/MachineMenuItem.h"
#include "lobby/ZtScrollView.h"

using namespace engine;
using namespace lobbytest;

namespace {

constexpr int kViewHandler = 50;
constexpr int kItemHandlerBase = 100; // item i has tag i and handler 100 + i
constexpr float kSlot = 240;

class RowTest : public LobbyTest {
protected:
    // A 960 x 640 view at the origin holding `count` items at the slot centres slot / 2 + slot i.
    void build(int count = 20, int fieldScreen = 4, float slot = kSlot) {
        Array* items = Array::create();
        for (int i = 0; i < count; ++i) {
            MachineMenuItem* item = MachineMenuItem::create();
            item->setNormalSpriteFrame(frame(200, 200));
            item->setPosition(Point(slot / 2 + slot * i, 320));
            item->setTag(i);
            item->registerScriptTapHandler(kItemHandlerBase + i);
            items->addObject(item);
        }
        menu = MachineMenu::createWithArray(items);
        menu->setItemPerScreen(fieldScreen);
        menu->setItemZoomScale(0.5f);
        view = ZtScrollView::create(Size(kWinW, kWinH), menu);
        view->setDirection(kZtScrollViewDirectionHorizontal);
        view->setContentSize(Size(slot * count, kWinH));
        view->setFieldScreen(fieldScreen);
        view->setDragDelegate(menu);
        view->registerScriptDelegateHandler(kViewHandler);
        scene->addChild(view);
    }
    MenuItem* item(int i) const { return static_cast<MenuItem*>(menu->getChildByTag(i)); }
    float x() const { return view->getContentOffset().x; }
    bool decelerating() const { return view->isScheduled("deaccelerateScrolling"); }
    // (tag, event) pairs the items' handlers heard, in order.
    std::vector<std::pair<int, int>> itemCalls() const {
        std::vector<std::pair<int, int>> out;
        for (const Call& c : script.calls)
            if (c.handler >= kItemHandlerBase) out.emplace_back(c.intArg(0), c.intArg(1));
        return out;
    }
    std::vector<int> viewEvents() const { return script.firstInts(kViewHandler); }

    MachineMenu* menu = nullptr;
    ZtScrollView* view = nullptr;
};

using Pairs = std::vector<std::pair<int, int>>;

TEST_F(RowTest, CreationDefaultsAndInsetsFollowTheContentSize) {
    ZtScrollView* v = ZtScrollView::create();
    EXPECT_EQ(v->getViewSize(), Size(200, 200));
    EXPECT_EQ(v->getDirection(), kZtScrollViewDirectionBoth);
    EXPECT_TRUE(v->isBounceable());
    EXPECT_TRUE(v->isClippingToBounds());
    EXPECT_EQ(v->getFieldScreen(), 4);
    EXPECT_FLOAT_EQ(v->getDeaccelDist(), 2.0f);
    float rate = v->getDeaccelRate();
    uint32_t bits;
    std::memcpy(&bits, &rate, sizeof bits);
    EXPECT_EQ(bits, 0x3F733333u);
    EXPECT_FLOAT_EQ(v->getOffsetDuration(), 0.2f);
    EXPECT_EQ(v->getZoomScale(), 1.0f);
    // Insets stay zero until the content size is set; then 20% of the view beyond each end.
    EXPECT_EQ(v->getMaxInset(), Point(0, 0));
    v->setContentSize(Size(1000, 400));
    EXPECT_EQ(v->getContentSize(), Size(1000, 400));
    EXPECT_EQ(v->getMaxInset(), Point(40, 40));
    EXPECT_EQ(v->getMinInset(), Point(200 - 1000 - 40, 200 - 400 - 40));

    // A child given to the view goes into the container, anchored at its corner.
    Node* child = Sprite::create();
    v->addChild(child, 3, 77);
    EXPECT_EQ(child->getParent(), v->getContainer());
    EXPECT_EQ(child->getAnchorPoint(), Point(0, 0));
    EXPECT_EQ(child->getTag(), 77);
}

TEST_F(RowTest, SnapCentresTheSlotUnderTheViewCentre) {
    build();
    // k = int((500 + 480) / 240) = 4, shift = 4 * 240 + 120 - 480 = 600.
    view->getContainer()->setPosition(Point(-500, 0));
    view->relocateContainer(true);
    frames(15);
    EXPECT_FLOAT_EQ(x(), -600);
    // The row came to rest: the item under the centre (x = 1080) is lit and its script told.
    EXPECT_EQ(item(4)->getColor(), Color3B(255, 255, 255));
    EXPECT_EQ(itemCalls(), (Pairs{{4, 2}}));

    // At the far end an even field screen backs off by half a slot...
    const float minX = view->minContainerOffset().x;
    ASSERT_FLOAT_EQ(minX, kWinW - 20 * kSlot);
    view->getContainer()->setPosition(Point(minX - 50, 0));
    view->relocateContainer(true);
    frames(15);
    EXPECT_FLOAT_EQ(x(), minX + 120);
}

TEST_F(RowTest, OddFieldScreenStaysAtTheFarEndAndTellsTheMenuAtOnce) {
    build(20, 3);
    menu->setItemPerScreen(3);
    const float minX = view->minContainerOffset().x;
    view->getContainer()->setPosition(Point(minX, 0));
    view->relocateContainer(true);
    // Nothing to animate: the menu hears the stop in the same call.
    EXPECT_FLOAT_EQ(x(), minX);
    EXPECT_EQ(itemCalls(), (Pairs{{17, 2}}));
}

TEST_F(RowTest, DragStepsBelowTwoPointsMoveNothingAndLargerOnesFollowTheFinger) {
    build();
    down(1, 500, 300);
    move(1, 499, 300);
    move(1, 497.5f, 300); // 1.5 points
    EXPECT_FLOAT_EQ(x(), 0);
    EXPECT_TRUE(viewEvents().empty());
    move(1, 487.5f, 300);
    EXPECT_FLOAT_EQ(x(), -10);
    EXPECT_TRUE(view->isTouchMoved());
    EXPECT_TRUE(menu->isDragged());
    EXPECT_EQ(viewEvents(), (std::vector<int>{ZtScrollViewDelegateTypeDidScroll}));
    // The menu restyled the row on the way.
    EXPECT_FALSE(item(0)->getColor() == Color3B(255, 255, 255));

    // Dragging past the start stops at the inset, 20% of the view width.
    move(1, 900, 300);
    EXPECT_FLOAT_EQ(x(), 192);
    up(1, 900, 300);
    EXPECT_TRUE(decelerating());
}

TEST_F(RowTest, FlingDeceleratesByTheRateEachFrameAndStopsAtTwoPointsPerFrame) {
    build();
    down(1, 500, 300);
    move(1, 480, 300); // one step of 20 points to the left
    up(1, 480, 300);
    // 20 * 0.95^44 > 2 >= 20 * 0.95^45: the 45th frame is the last one of the fling.
    frames(44);
    EXPECT_TRUE(decelerating());
    frames(1);
    EXPECT_FALSE(decelerating());
    const double travelled = 20 * (1 - std::pow(0.95, 45)) / 0.05;
    EXPECT_NEAR(x(), -20 - travelled, 0.05);
    // Then the snap: k = int((380.2 + 480) / 240) = 3, so x = -(720 + 120 - 480).
    frames(13);
    EXPECT_FLOAT_EQ(x(), -360);
    EXPECT_EQ(itemCalls(), (Pairs{{3, 2}})); // the drag pressed nothing
}

TEST_F(RowTest, ASecondFlickDuringTheSnapCarriesTheRowOn) {
    build();
    // The snap from -500 to -600 runs 0.2 s; three frames in, a 30-point flick to the left.
    view->getContainer()->setPosition(Point(-500, 0));
    view->relocateContainer(true);
    frames(3);
    const float during = x();
    ASSERT_LT(during, -500);
    ASSERT_GT(during, -600);
    down(1, 500, 300);
    move(1, 470, 300);
    EXPECT_FLOAT_EQ(x(), during - 30); // the finger has the row, not the snap
    up(1, 470, 300);
    frames(120);
    // The free fling (about 560 points) would pass two slots; a flick carries the row one slot
    // on from the one under the centre when the touch began (4), and the interrupted snap
    // never reported a rest.
    EXPECT_FLOAT_EQ(x(), -840);
    EXPECT_EQ(itemCalls(), (Pairs{{5, 2}}));

    // A touch that does not move (above the items) leaves the snap to finish.
    script.calls.clear();
    view->getContainer()->setPosition(Point(-500, 0));
    view->relocateContainer(true);
    frames(3);
    down(2, 500, 600);
    up(2, 500, 600);
    frames(30);
    EXPECT_FLOAT_EQ(x(), -600);
    EXPECT_EQ(itemCalls(), (Pairs{{4, 2}}));
}

TEST_F(RowTest, FlingStopsAtTheInsetLimitBeforeItHasSlowedDown) {
    build();
    // A very fast flick to the right (90 points in a frame) may reach slot 0, whose centred
    // offset (360) lies beyond the upper inset (192).
    down(1, 400, 300);
    move(1, 490, 300);
    up(1, 490, 300);
    int n = 0;
    while (decelerating() && n < 100) {
        frames(1);
        ++n;
    }
    EXPECT_LT(n, 10); // a fling that slows to 2 points a frame runs for dozens of frames
    EXPECT_FLOAT_EQ(x(), 192); // the upper inset
    frames(13);
    // Clamped to 0, then k = int((192 + 480) / 240) = 2 gives -120.
    EXPECT_FLOAT_EQ(x(), -120);
}

// The lobby's row: three 320-point slots across the view, slot k centred at x = -320 (k - 1).
TEST_F(RowTest, AFlickMovesTheRowOneSlotAndAVeryFastOneTwo) {
    struct Case {
        const char* what;
        int fromSlot;
        std::vector<float> steps; // finger moves, one a frame
        int toSlot;
    };
    // 720 points, slowing down before the finger lifts: the row stays where the finger left it.
    std::vector<float> slow(20, -25.f);
    for (float d : {60, 50, 40, 30, 20, 10, 5, 3, 2}) slow.push_back(-d);
    const Case cases[] = {
        {"a quick 340-point drag", 2, {-85, -85, -85, -85}, 3},
        {"the same to the right", 5, {85, 85, 85, 85}, 4},
        {"a very fast flick", 2, {-120, -120, -120}, 4},
        {"a short quick flick", 3, {-40, -40}, 4},
        {"a slow drag of two slots and a quarter", 1, slow, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        script.calls.clear();
        scene->removeAllChildren();
        build(9, 3, 320);
        view->initContainerPos(Point(-320.f * (c.fromSlot - 1), 0));
        float fx = c.steps[0] < 0 ? 900 : 60;
        down(1, fx, 300);
        for (float d : c.steps) {
            frames(1);
            fx += d;
            move(1, fx, 300);
        }
        up(1, fx, 300);
        frames(240);
        EXPECT_FLOAT_EQ(x(), -320.f * (c.toSlot - 1));
        EXPECT_EQ(itemCalls().back(), std::make_pair(c.toSlot, 2));
    }
}

TEST_F(RowTest, ATouchThatBecameADragDoesNotPressTheItemButATapDoes) {
    build();
    // On item 2 (x 500..700 at rest), dragged 30 points and released on the same item.
    down(1, 600, 300);
    EXPECT_TRUE(item(2)->isSelected());
    move(1, 585, 300);
    move(1, 570, 300);
    up(1, 570, 300);
    EXPECT_FALSE(item(2)->isSelected());
    frames(120);
    for (const auto& c : itemCalls()) EXPECT_NE(c.second, 1) << "item " << c.first << " was pressed";

    script.calls.clear();
    const float at = 120 + 240 * 3 + x(); // item 3 on screen now
    down(2, at, 300);
    up(2, at, 300);
    EXPECT_EQ(itemCalls(), (Pairs{{3, 1}}));
}

TEST_F(RowTest, ATapOnADisabledItemPlaysItsTipAndStillReachesItsHandler) {
    build();
    auto* locked = static_cast<MachineMenuItem*>(item(1));
    locked->initLockSprite(Point(100, 180), Color4B(0, 0, 0, 200));
    locked->setUnlockLevel(12);
    locked->setEnabled(false);
    EXPECT_EQ(locked->getLevelLabel()->getString(), "Level 12");
    EXPECT_FALSE(locked->getLockLayer()->isVisible());

    down(1, 360, 300);
    EXPECT_EQ(itemCalls(), (Pairs{{1, 1}}));
    EXPECT_EQ(menu->getState(), kMenuStateWaiting); // declined: the menu tracks nothing
    up(1, 360, 300);
    EXPECT_EQ(itemCalls(), (Pairs{{1, 1}}));

    // Fade in 0.5 s, hold 0.5 s, fade out 0.5 s, then hidden.
    EXPECT_TRUE(locked->getLockLayer()->isVisible());
    frames(45);
    EXPECT_EQ(locked->getLockLayer()->getOpacity(), 255);
    frames(40);
    EXPECT_TRUE(locked->getLockLayer()->isVisible());
    frames(10);
    EXPECT_FALSE(locked->getLockLayer()->isVisible());
}

TEST_F(RowTest, ASecondTapOnALockedItemRestartsItsTip) {
    build();
    auto* locked = static_cast<MachineMenuItem*>(item(1));
    locked->initLockSprite(Point(100, 180), Color4B(0, 0, 0, 200));
    locked->setEnabled(false);
    down(1, 360, 300);
    up(1, 360, 300);
    frames(42); // 0.7 s: the first tip is holding
    down(2, 360, 300);
    up(2, 360, 300);
    EXPECT_EQ(itemCalls(), (Pairs{{1, 1}, {1, 1}}));
    // One tip, from the second tap: fading in, then held past the first tip's end (1.5 s after
    // the first tap), and gone 1.5 s after the second tap. Had both run, the first one's end
    // would hide the layer while the second still held it.
    frames(15);
    EXPECT_LT(locked->getLockLayer()->getOpacity(), 255);
    frames(43); // 1.67 s after the first tap
    EXPECT_TRUE(locked->getLockLayer()->isVisible());
    EXPECT_EQ(locked->getLockLayer()->getOpacity(), 255);
    frames(30);
    EXPECT_TRUE(locked->getLockLayer()->isVisible());
    frames(3);
    EXPECT_FALSE(locked->getLockLayer()->isVisible());
}

TEST_F(RowTest, MenuScalesAndTintsByDistanceFromTheMiddle) {
    build(0);
    struct Case {
        float x;
        float scale;
        unsigned char grey;
    } cases[] = {
        {480, 1.0f, 150},  // the middle: twice the zoom scale
        {240, 0.75f, 150}, // half way to the edge
        {190, 0.5f + 0.5f * 190 / 480, 80}, // inside 0.8 of a slot from the left edge: dark
        {0, 0.5f, 80},
        {960, 0.5f, 80},   // the right edge and beyond keep the zoom scale
        {1200, 0.5f, 80},
    };
    for (const Case& c : cases) {
        Node* n = Node::create();
        n->setPosition(Point(c.x, 0));
        menu->addChild(n);
    }
    menu->scrolling(view);
    size_t i = 0;
    for (Node* n : menu->getChildren()) {
        SCOPED_TRACE(cases[i].x);
        EXPECT_NEAR(n->getScale(), cases[i].scale, 1e-6);
        EXPECT_EQ(n->getColor(), Color3B(cases[i].grey, cases[i].grey, cases[i].grey));
        ++i;
    }
    // Scrolled by one slot, the middle moves with it.
    view->getContainer()->setPosition(Point(-240, 0));
    menu->scrolling(view);
    EXPECT_FLOAT_EQ(menu->getChildren()[1]->getScale(), 0.5f); // x = 240 is the left edge now
}

TEST_F(RowTest, OnlyAnItemStrictlyInsideHalfASlotOfTheCentreIsLit) {
    build(0);
    view->getContainer()->setPosition(Point(-100, 0)); // C = 100 + 480
    const float c = 580;
    const float xs[] = {c + 120, c - 120, c + 119, c};
    for (int i = 0; i < 4; ++i) {
        MachineMenuItem* it = MachineMenuItem::create();
        it->setPosition(Point(xs[i], 0));
        it->setTag(10 + i);
        it->registerScriptTapHandler(kItemHandlerBase + i);
        it->setColor(Color3B(80, 80, 80));
        menu->addChild(it);
    }
    menu->stoppedAnimatedScroll(view);
    const auto& kids = menu->getChildren();
    EXPECT_EQ(kids[0]->getColor(), Color3B(80, 80, 80));
    EXPECT_EQ(kids[1]->getColor(), Color3B(80, 80, 80));
    EXPECT_EQ(kids[2]->getColor(), Color3B(255, 255, 255));
    EXPECT_EQ(kids[3]->getColor(), Color3B(80, 80, 80)); // the search stopped at the first
    EXPECT_EQ(itemCalls(), (Pairs{{12, 2}}));
}

TEST_F(RowTest, InitContainerPosRestylesAndLightsAtOnce) {
    build();
    view->initContainerPos(Point(-360, 0));
    EXPECT_FLOAT_EQ(x(), -360);
    EXPECT_EQ(item(3)->getColor(), Color3B(255, 255, 255));
    EXPECT_EQ(itemCalls(), (Pairs{{3, 2}}));
}

TEST_F(RowTest, AVerticalViewDoesNotMoveUnderAOneFingerDrag) {
    build();
    view->setDirection(kZtScrollViewDirectionVertical);
    down(1, 500, 300);
    move(1, 500, 250);
    move(1, 450, 200);
    EXPECT_EQ(view->getContentOffset(), Point(0, 0));
    EXPECT_TRUE(viewEvents().empty());
}

class RapidPagingTest : public RowTest {
protected:
    void SetUp() override {
        RowTest::SetUp();
        build(12);
        view->setContentSize(Size(3 * kWinW, kWinH));
        view->setPagingEnabled(true);
        view->setRapidPaging(true);
    }
    TouchDispatcher* dispatcher() const { return Director::getInstance()->getTouchDispatcher(); }
    // DidChangePage events with their page.
    std::vector<int> pages() const {
        std::vector<int> out;
        for (const Call& c : script.callsOf(kViewHandler)) {
            if (c.intArg(0) != ZtScrollViewDelegateTypeDidChangePage) continue;
            EXPECT_EQ(c.args.size(), 2u);
            EXPECT_EQ(c.args[1].text, "Integer");
            out.push_back(c.args.size() > 1 ? static_cast<int>(c.args[1].number) : -1);
        }
        return out;
    }
};

TEST_F(RapidPagingTest, ASwipeTurnsOnePageWithTouchOffWhileItTurns) {
    EXPECT_EQ(view->getPageCount(), 3);
    down(1, 500, 300);
    move(1, 494, 300); // 6 points to the left
    EXPECT_EQ(pages(), (std::vector<int>{1}));
    EXPECT_EQ(view->getCurPage(), 1);
    EXPECT_FALSE(view->isDragging());
    move(1, 300, 300); // the rest of the touch moves nothing
    EXPECT_EQ(pages().size(), 1u);
    frames(1);
    EXPECT_FALSE(dispatcher()->isRegistered(view));
    up(1, 300, 300);
    frames(12);
    EXPECT_FLOAT_EQ(x(), -960);
    EXPECT_TRUE(dispatcher()->isRegistered(view));
    EXPECT_FALSE(decelerating()); // rapid paging never flings

    // The last page does not turn further.
    view->setPage(2, false);
    script.calls.clear();
    down(2, 500, 300);
    move(2, 490, 300);
    EXPECT_TRUE(pages().empty());
    EXPECT_FALSE(view->isDragging());
    up(2, 490, 300);
}

TEST_F(RapidPagingTest, ASmallFirstMoveReSetsThePageAndASwipeBeforePageZeroDoesNothing) {
    down(1, 500, 300);
    move(1, 496, 300); // exactly 4 points: no swipe
    EXPECT_EQ(pages(), (std::vector<int>{0}));
    EXPECT_FALSE(view->isDragging());
    up(1, 496, 300);
    frames(15);

    script.calls.clear();
    down(2, 500, 300);
    move(2, 510, 300); // towards the previous page
    EXPECT_TRUE(pages().empty());
    EXPECT_TRUE(viewEvents().empty());
    EXPECT_FALSE(view->isDragging());
    move(2, 600, 300);
    EXPECT_FLOAT_EQ(x(), 0);
    up(2, 600, 300);
}

TEST_F(RowTest, PagingCountsPagesWhenSwitchedOnAndIgnoresPagesOutsideThem) {
    build();
    view->setContentSize(Size(1920, kWinH));
    view->setPagingEnabled(true);
    EXPECT_EQ(view->getPageCount(), 2);
    view->setContentSize(Size(4800, kWinH)); // too late: the count stays
    EXPECT_EQ(view->getPageCount(), 2);
    view->setPage(2, false);
    view->setPage(-1, false);
    EXPECT_TRUE(viewEvents().empty());
    view->setPage(1, false);
    EXPECT_FLOAT_EQ(x(), -960);
    EXPECT_EQ(viewEvents(), (std::vector<int>{ZtScrollViewDelegateTypeDidScroll, ZtScrollViewDelegateTypeDidChangePage}));
    view->setPagingEnabled(false);
    EXPECT_EQ(view->getPageCount(), 0);

    // Paging needs one axis: the box names the function and carries on.
    EXPECT_TRUE(boxTexts().empty());
    view->setDirection(kZtScrollViewDirectionBoth);
    view->setPagingEnabled(true);
    ASSERT_EQ(boxTexts().size(), 1u);
    EXPECT_EQ(boxTexts()[0].rfind("Assert error|", 0), 0u);
    EXPECT_NE(boxTexts()[0].find("ScrollView.cpp function:setPagingEnabled line:"), std::string::npos);
    EXPECT_TRUE(view->isPagingEnabled());
    EXPECT_EQ(view->getPageCount(), 0);
}

TEST_F(RowTest, ARowAtRestOnAPageSettlesByThePageRuleAndTellsTheMenuWhenItEnds) {
    build(8, 1);
    menu->setItemPerScreen(2);
    view->setContentSize(Size(4 * kWinW, kWinH));
    view->setPagingEnabled(true);
    // With one slot per screen the snap of -960 is -960 itself: nothing moves, so the page rule
    // picks the page, and the page animation's end tells the menu.
    view->getContainer()->setPosition(Point(-960, 0));
    view->relocateContainer(true);
    EXPECT_EQ(view->getCurPage(), 1);
    EXPECT_TRUE(itemCalls().empty());
    frames(15);
    EXPECT_EQ(itemCalls(), (Pairs{{5, 2}})); // x = 1320 within 240 of C = 1440
}

TEST_F(RowTest, PinchRaisesDidZoomButTheScaleStaysOne) {
    build();
    down(1, 300, 300);
    down(2, 600, 300);
    EXPECT_FALSE(view->isDragging());
    move(2, 700, 300);
    move(2, 750, 320);
    EXPECT_EQ(view->getZoomScale(), 1.0f);
    EXPECT_EQ(viewEvents(), (std::vector<int>{ZtScrollViewDelegateTypeDidZoom, ZtScrollViewDelegateTypeDidScroll,
                                              ZtScrollViewDelegateTypeDidZoom, ZtScrollViewDelegateTypeDidScroll}));
    EXPECT_EQ(view->getContentOffset(), Point(0, 0));
    up(2, 750, 320);
    up(1, 300, 300);

    // A request for the scale the container has is no change at all.
    script.calls.clear();
    view->setZoomScale(1.0f);
    EXPECT_TRUE(viewEvents().empty());
    view->setZoomScaleInDuration(3.0f, 0.5f);
    frames(40);
    EXPECT_EQ(view->getZoomScale(), 1.0f);
    EXPECT_FALSE(viewEvents().empty());
}

TEST_F(RowTest, ClippingRecordsTheScissorRectangleOfTheViewFrame) {
    Node* parent = Node::create();
    parent->setPosition(Point(100, 50));
    scene->addChild(parent);
    ZtScrollView* v = ZtScrollView::create(Size(400, 300), nullptr);
    v->setPosition(Point(20, 10));
    parent->addChild(v);
    GLView* gl = GLView::sharedOpenGLView();
    frames(1);
    EXPECT_EQ(gl->getScissorRect(), Rect(120, 60, 400, 300));
    EXPECT_FALSE(gl->isScissorEnabled()); // switched off again after the children
    v->setScale(2);
    frames(1);
    EXPECT_EQ(gl->getScissorRect(), Rect(240, 120, 800, 600));
    v->setClippingToBounds(false);
    v->setScale(1);
    frames(1);
    EXPECT_EQ(gl->getScissorRect(), Rect(240, 120, 800, 600)); // not touched
}

TEST_F(RowTest, TouchesOutsideTheFrameOrUnderAHiddenParentAreDeclined) {
    Node* parent = Node::create();
    scene->addChild(parent);
    ZtScrollView* v = ZtScrollView::create(Size(400, 300), nullptr);
    v->setPosition(Point(100, 100));
    v->setContentSize(Size(2000, 300));
    v->setDirection(kZtScrollViewDirectionHorizontal);
    parent->addChild(v);
    down(1, 50, 50);
    EXPECT_EQ(v->getClaimedTouchCount(), 0u);
    up(1, 50, 50);
    parent->setVisible(false);
    down(2, 200, 200);
    EXPECT_EQ(v->getClaimedTouchCount(), 0u);
    up(2, 200, 200);
    parent->setVisible(true);

    // A step whose new point lies outside the frame only moves the touch point.
    down(3, 200, 200);
    move(3, 600, 200);
    EXPECT_FLOAT_EQ(v->getContentOffset().x, 0);
    move(3, 490, 200); // back inside: 110 to the left of the last point
    EXPECT_FLOAT_EQ(v->getContentOffset().x, -110);
    up(3, 490, 200);
}

TEST_F(RowTest, ATouchEndingWhileTheViewIsHiddenDoesNotBlockLaterDrags) {
    build();
    down(1, 500, 300);
    move(1, 480, 300);
    view->setVisible(false);
    up(1, 480, 300);
    EXPECT_EQ(view->getClaimedTouchCount(), 0u);
    EXPECT_FALSE(decelerating());
    view->setVisible(true);
    const float before = x();
    down(2, 500, 300);
    EXPECT_TRUE(view->isDragging());
    move(2, 470, 300);
    EXPECT_FLOAT_EQ(x(), before - 30);
    up(2, 470, 300);
}

TEST_F(RowTest, WithoutBounceTheOffsetIsClampedAndTheContainerCanBeReplaced) {
    build();
    view->setBounceable(false);
    view->setContentOffset(Point(300, 0), false);
    EXPECT_FLOAT_EQ(x(), 0);
    view->setContentOffset(Point(-99999, 0), false);
    EXPECT_FLOAT_EQ(x(), view->minContainerOffset().x);

    Layer* other = Layer::create();
    other->setContentSize(Size(500, 500));
    view->setContainer(other);
    EXPECT_EQ(view->getContainer(), other);
    EXPECT_EQ(menu->getParent(), nullptr);
    EXPECT_EQ(view->getChildrenCount(), 1u);
    EXPECT_EQ(other->getAnchorPoint(), Point(0, 0));
    EXPECT_FALSE(other->isIgnoreAnchorPointForPosition());
    EXPECT_EQ(view->getContentSize(), Size(500, 500));
}

TEST_F(RowTest, MenuTouchOutOfTurnShowsTheAssertBoxAndCarriesOn) {
    build();
    menu->ccTouchEnded(nullptr, nullptr);
    ASSERT_EQ(boxTexts().size(), 1u);
    EXPECT_NE(boxTexts()[0].find("MachineMenu.cpp function:ccTouchEnded line:"), std::string::npos);
    EXPECT_EQ(menu->getState(), kMenuStateWaiting);
}

} // namespace
