// Node tree, scheduler, actions, touch dispatch and the autorelease pool.
#include <gtest/gtest.h>

#include <vector>

#include "engine/actions/Action.h"
#include "engine/actions/ActionManager.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/Containers.h"
#include "engine/director/Director.h"
#include "engine/director/GLView.h"
#include "engine/director/Scheduler.h"
#include "engine/scene/Layer.h"
#include "engine/scene/Menu.h"
#include "engine/scene/MenuItem.h"
#include "engine/scene/Scene.h"
#include "engine/touch/Touch.h"
#include "engine/touch/TouchDispatcher.h"

using namespace engine;

namespace {

// One frame at 60 fps. The frame counts in these tests come from it: 0.1 s is 6 frames and 0.5 s
// is 30.
constexpr float kFrame = 1.0f / 60;

// Gives each test a director started afresh without a window, so nodes, jobs and touch delegates
// of one test do not reach the next.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The 960 x 640 design size matters to later tests: the window's middle is (480, 320), and
        // touch heights are flipped against 640.
        scene = Director::getInstance()->resetHeadless(960, 640);
    }
    void TearDown() override { Director::getInstance()->reset(); }
    // Steps the whole director, so scheduler jobs and actions both advance. Tests that build their
    // own Scheduler call its update() instead.
    void frames(int n, float dt = kFrame) {
        for (int i = 0; i < n; ++i) Director::getInstance()->stepFrame(dt);
    }
    // Borrowed from the director; the fixture takes no reference and must not release it.
    Scene* scene = nullptr;
};

void expectNear(const Point& p, float x, float y) {
    EXPECT_NEAR(p.x, x, 1e-3) << "x";
    EXPECT_NEAR(p.y, y, 1e-3) << "y";
}

TEST_F(EngineTest, ConversionsFollowAnchorsScalesAndParents) {
    Node* parent = Node::create();
    parent->setContentSize(Size(200, 100));
    parent->setAnchorPoint(Point(0.5f, 0.5f));
    parent->setPosition(Point(300, 200));
    parent->setScale(2);
    Node* child = Node::create();
    child->setContentSize(Size(10, 10));
    child->setAnchorPoint(Point(1, 1));
    child->setPosition(Point(50, 20));
    parent->addChild(child);
    scene->addChild(parent);

    // Parent's bottom-left sits at 300 - 200*0.5*2 = 100, 200 - 100*0.5*2 = 100.
    expectNear(parent->convertToWorldSpace(Point(0, 0)), 100, 100);
    // Child's top-right corner is at its position in the parent.
    expectNear(child->convertToWorldSpace(Point(10, 10)), 100 + 50 * 2, 100 + 20 * 2);
    // The way back: (200 - 100) / 2 = 50 and (140 - 100) / 2 = 20 is the child's position in its
    // parent. The child's anchor sits there, which is (10, 10) from its own corner and (0, 0) when
    // measured from the anchor.
    expectNear(child->convertToNodeSpace(Point(200, 140)), 10, 10);
    expectNear(child->convertToNodeSpaceAR(Point(200, 140)), 0, 0);
    expectNear(child->convertToWorldSpaceAR(Point(0, 0)), 200, 140);

    // The box is in the scene's space and includes the scale: the width is 200 * 2 = 400, and the
    // left edge 300 - 400 * 0.5 = 100.
    Rect box = parent->boundingBox();
    EXPECT_FLOAT_EQ(box.origin.x, 100);
    EXPECT_FLOAT_EQ(box.size.width, 400);

    // Ignoring the anchor for position puts the anchor at position + anchor offset; scaling
    // still happens around the anchor.
    parent->ignoreAnchorPointForPosition(true);
    // The anchor now lies at 300 + 100 = 400, 200 + 50 = 250. At scale 2 the corner is 200 and 100
    // away from it, which gives (200, 150).
    expectNear(parent->convertToWorldSpace(Point(0, 0)), 200, 150);
    // With no scale the corner falls back on the position itself: 400 - 100 = 300, 250 - 50 = 200.
    parent->setScale(1);
    expectNear(parent->convertToWorldSpace(Point(0, 0)), 300, 200);

    parent->ignoreAnchorPointForPosition(false);
    parent->setRotation(90);  // clockwise
    // The scale is 1 again and the anchor is at (300, 200). A quarter turn clockwise points the
    // node's x axis down, so 10 along it lowers y from 200 to 190.
    expectNear(parent->convertToWorldSpaceAR(Point(10, 0)), 300, 190);
}

TEST_F(EngineTest, ChildrenKeepZOrderThenArrivalAndEnterExit) {
    Node* a = Node::create();
    Node* b = Node::create();
    Node* c = Node::create();
    // a and c share z 1, so only the order of arrival can put a ahead of c. b arrives second but
    // sorts first because of its -1.
    scene->addChild(a, 1, 7);
    scene->addChild(b, -1);
    scene->addChild(c, 1);
    const auto& kids = scene->getChildren();
    ASSERT_EQ(kids.size(), 3u);
    EXPECT_EQ(kids[0], b);
    EXPECT_EQ(kids[1], a);
    EXPECT_EQ(kids[2], c);
    EXPECT_EQ(scene->getChildByTag(7), a);
    EXPECT_TRUE(a->isRunning());

    // The extra reference keeps a alive after the scene lets go of it, so the checks that follow
    // read a live object.
    a->retain();
    scene->removeChild(a, true);
    EXPECT_FALSE(a->isRunning());
    EXPECT_EQ(a->getParent(), nullptr);
    a->release();
}

TEST_F(EngineTest, OnceJobOfPointOneSecondRunsOnTheSixthFrameAt60Fps) {
    Node* n = Node::create();
    scene->addChild(n);
    int runs = 0, frame = 0, ranAt = -1;
    // Six float steps of 1/60 need not add up to exactly 0.1f. A bare comparison of the two could
    // slip to the seventh frame, and this test pins the sixth.
    n->scheduleOnce([&](float) { ++runs, ranAt = frame; }, "once", 0.1f);
    // The loop counts in the outer variable because the job reads it by reference. Running on to
    // frame 20 would expose a second run.
    for (frame = 1; frame <= 20; ++frame) frames(1);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(ranAt, 6);
}

TEST_F(EngineTest, IntervalRepeatDelayAndUnscheduleFromInside) {
    Scheduler s;
    // Never given a value: the scheduler gets only its address, as the key that tells one target's
    // jobs from another's.
    int target;
    std::vector<int> at;
    int frame = 0;
    // delay 0.05 then every 0.1 s, 2 repeats after the first: 3 runs.
    s.schedule([&](float) { at.push_back(frame); }, &target, 0.1f, 2, 0.05f, false, "r");
    for (frame = 1; frame <= 60; ++frame) s.update(kFrame);
    // The delay of 0.05 s ends on frame 3, and each repeat comes 6 frames later: 3, 9, 15. The
    // other 45 updates show that the job ends after its repeats.
    EXPECT_EQ(at, (std::vector<int>{3, 9, 15}));

    int runs = 0;
    s.schedule(
        [&](float) {
            // The job removes itself while the scheduler is calling it, so update() must cope with
            // its list changing in the middle of a walk.
            if (++runs == 2) s.unschedule("self", &target);
        },
        &target, 0, false, "self");
    for (int i = 0; i < 10; ++i) s.update(kFrame);
    // An interval of 0 means a run on every update, so without the unschedule the ten updates
    // would give 10.
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(s.isScheduled("self", &target));
}

TEST_F(EngineTest, PausedTargetsDoNotRunAndResume) {
    Scheduler s;
    int target, runs = 0;
    s.schedule([&](float) { ++runs; }, &target, 0, false, "j");
    // Pausing holds the job without removing it: the resume below needs no new schedule() call.
    s.pauseTarget(&target);
    s.update(kFrame);
    EXPECT_EQ(runs, 0);
    s.resumeTarget(&target);
    s.update(kFrame);
    EXPECT_EQ(runs, 1);
    // A node not yet on the stage has its jobs held until it enters.
    Node* n = Node::create();
    // No parent holds the node while the first frames pass, so the test keeps a reference of its
    // own.
    n->retain();
    int nodeRuns = 0;
    n->schedule([&](float) { ++nodeRuns; }, "j");
    frames(2);
    EXPECT_EQ(nodeRuns, 0);
    scene->addChild(n);
    frames(2);
    // Two frames on the stage give two runs; the two frames spent waiting are not made up for.
    EXPECT_EQ(nodeRuns, 2);
    n->release();
}

TEST_F(EngineTest, WorkFromOtherThreadsRunsAtTheNextFrame) {
    int runs = 0;
    // Posted from the test's own thread, and still queued instead of being called in place: the
    // count stays 0 until a frame is stepped.
    Director::getInstance()->getScheduler()->performFunctionInGameThread([&] { ++runs; });
    EXPECT_EQ(runs, 0);
    frames(1);
    EXPECT_EQ(runs, 1);
}

TEST_F(EngineTest, MoveToReachesItsEndOnTheLastFrameAndIsRemoved) {
    Node* n = Node::create();
    scene->addChild(n);
    n->runAction(MoveTo::create(0.5f, Point(300, 0)));  // 30 frames
    frames(15);
    // After 15 of 30 frames the move from 0 to 300 is half done. The tolerance covers the rounding
    // of the summed frame times.
    EXPECT_NEAR(n->getPositionX(), 150, 1e-2);
    EXPECT_EQ(n->numberOfRunningActions(), 1u);
    frames(15);
    // The end is compared more tightly than the midpoint: the last step must land on the target,
    // and the action must be gone in that same frame.
    EXPECT_FLOAT_EQ(n->getPositionX(), 300);
    EXPECT_EQ(n->numberOfRunningActions(), 0u);
}

TEST_F(EngineTest, SequenceRunsInOrderAndCallsAtItsPlace) {
    Node* n = Node::create();
    scene->addChild(n);
    std::vector<std::pair<int, float>> calls;
    int frame = 0;
    // Starts transparent, so that reaching 255 can only be the work of the fade-in.
    n->setOpacity(0);
    // Each timed part takes 6 frames: the fade-in ends on frame 6, the delay on 12 and the
    // fade-out on 18. The call takes no time and runs in the frame that ends the delay.
    n->runAction(Sequence::create({FadeIn::create(0.1f), DelayTime::create(0.1f),
                                   CallFunc::create([&] { calls.emplace_back(frame, n->getOpacity()); }),
                                   FadeOut::create(0.1f)}));
    for (frame = 1; frame <= 6; ++frame) frames(1);
    EXPECT_EQ(n->getOpacity(), 255);
    EXPECT_TRUE(calls.empty());
    // Goes on from frame 7, where the loop before stopped, so the number that the call records is
    // counted from the start of the sequence.
    for (; frame <= 12; ++frame) frames(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, 12);
    for (; frame <= 20; ++frame) frames(1);
    EXPECT_EQ(n->getOpacity(), 0);
    EXPECT_EQ(n->numberOfRunningActions(), 0u);
}

// Is both the node that runs the tween and the delegate that receives its values, since
// ActionTween::create is given no separate receiver.
struct TweenNode : Node, ActionTweenDelegate {
    static TweenNode* create() {
        auto* t = new TweenNode();
        // The caller gets no reference of its own, so the node must be added to a parent or
        // retained before the pool drains.
        t->autorelease();
        return t;
    }
    void updateTweenAction(float v, const std::string& key) override { values.emplace_back(key, v); }
    std::vector<std::pair<std::string, float>> values;
};

TEST_F(EngineTest, TweenHandsEveryValueForItsKeyAndActionsStopFromTheirOwnStep) {
    TweenNode* t = TweenNode::create();
    scene->addChild(t);
    // Two frames long: the first step gives 1 + (2 - 1) * 0.5 = 1.5 and the second gives 2. The
    // third frame below shows that nothing more is handed over once the tween has ended.
    t->runAction(ActionTween::create(2 * kFrame, "zoomScale", 1, 2));
    frames(3);
    ASSERT_EQ(t->values.size(), 2u);
    EXPECT_EQ(t->values[0].first, "zoomScale");
    EXPECT_NEAR(t->values[0].second, 1.5f, 1e-4);
    EXPECT_FLOAT_EQ(t->values[1].second, 2);

    // A call that stops every action of its target, itself included, is safe.
    t->runAction(Sequence::create({CallFunc::create([t] { t->stopAllActions(); }), MoveTo::create(1, Point(5, 5))}));
    frames(3);
    EXPECT_EQ(t->numberOfRunningActions(), 0u);
    // Had the sequence gone on to its MoveTo, the position would have left the origin within these
    // three frames.
    EXPECT_EQ(t->getPosition(), Point(0, 0));
}

// Writes each call it receives into a log shared with other recorders, so one list shows the order
// across delegates as well as within one.
struct Recorder : TouchDelegate {
    Recorder(std::vector<std::string>& into, std::string who, bool claims) : log(into), name(std::move(who)), claim(claims) {}
    // Logs before running the hook, so the entry stands in its place whatever the hook does to the
    // dispatcher. The return value decides whether this delegate claims the touch.
    bool ccTouchBegan(Touch*, Event*) override {
        log.push_back(name + ":began");
        // Calling an empty std::function throws, and most recorders have no hook.
        if (onBegan) onBegan();
        return claim;
    }
    void ccTouchMoved(Touch*, Event*) override { log.push_back(name + ":moved"); }
    void ccTouchEnded(Touch*, Event*) override { log.push_back(name + ":ended"); }
    void ccTouchCancelled(Touch*, Event*) override { log.push_back(name + ":cancelled"); }
    // The number of touches in the set becomes part of the entry, so one finger gives
    // "std:all-began1".
    void touchesBegan(TouchSet* s, Event*) override { log.push_back(name + ":all-began" + std::to_string(s->count())); }
    void touchesEnded(TouchSet* s, Event*) override { log.push_back(name + ":all-ended" + std::to_string(s->count())); }
    // A reference, so the log must outlive the recorder.
    std::vector<std::string>& log;
    std::string name;
    bool claim;
    std::function<void()> onBegan;
};

// A whole touch at one spot. The move is sent even though the finger stays put, so that a claiming
// delegate can log all three phases.
void tap(float x, float y, int id = 1) {
    GLView* v = GLView::sharedOpenGLView();
    v->handleTouchesBegin(1, &id, &x, &y);
    v->handleTouchesMove(1, &id, &x, &y);
    v->handleTouchesEnd(1, &id, &x, &y);
}

TEST_F(EngineTest, TouchPrioritySwallowingAndClaiming) {
    std::vector<std::string> log;
    TouchDispatcher* d = Director::getInstance()->getTouchDispatcher();
    Recorder low(log, "p10", true), high(log, "p-5", false), swallow(log, "p0", true), all(log, "std", false);
    // Added before the delegate with priority -5, so the expected order can come only from the
    // priorities and not from the order of adding.
    d->addTargetedDelegate(&low, 10, false);
    d->addTargetedDelegate(&high, -5, false);
    d->addStandardDelegate(&all, 0);
    tap(10, 10);
    // Lower numbers first; only the claimer gets moved/ended; nobody swallowed, so the
    // all-touches delegate sees the touch.
    EXPECT_EQ(log, (std::vector<std::string>{"p-5:began", "p10:began", "std:all-began1", "p10:moved", "p10:ended",
                                             "std:all-ended1"}));
    log.clear();
    d->addTargetedDelegate(&swallow, 0, true);
    tap(10, 10);
    // p-5 still comes first but does not claim. p0 claims and swallows, so neither p10 nor the
    // all-touches delegate hears of this touch.
    EXPECT_EQ(log, (std::vector<std::string>{"p-5:began", "p0:began", "p0:moved", "p0:ended"}));
    // The recorders live on the stack, so the dispatcher must drop its pointers before they go out
    // of scope.
    d->removeAllDelegates();
}

TEST_F(EngineTest, DelegatesAddedOrRemovedDuringDispatchAreSafe) {
    std::vector<std::string> log;
    TouchDispatcher* d = Director::getInstance()->getTouchDispatcher();
    auto* late = new Recorder(log, "late", true);
    Recorder first(log, "first", false), second(log, "second", true);
    first.onBegan = [&] {
        d->removeDelegate(&second);        // not called any more in this dispatch
        d->addTargetedDelegate(late, -1, true); // takes part from the next touch on
    };
    d->addTargetedDelegate(&first, 0, false);
    d->addTargetedDelegate(&second, 1, false);
    tap(5, 5);
    EXPECT_EQ(log, (std::vector<std::string>{"first:began"}));
    log.clear();
    // Without this the second tap would run the hook again and change the delegates once more.
    first.onBegan = nullptr;
    tap(5, 5);
    // late has priority -1, ahead of first at 0, and it claims and swallows, so first gets
    // nothing.
    EXPECT_EQ(log, (std::vector<std::string>{"late:began", "late:moved", "late:ended"}));
    // Must come before the delete, or the dispatcher would be left with a pointer to freed memory.
    d->removeDelegate(late);
    delete late;
    d->removeDelegate(&first);
}

// A dialog opened from a button's handler: its menu is added during the dispatch and then
// given a priority ahead of everything else; it must get the next touch first.
TEST_F(EngineTest, APriorityGivenDuringADispatchHoldsForADelegateAddedThen) {
    std::vector<std::string> log;
    TouchDispatcher* d = Director::getInstance()->getTouchDispatcher();
    Recorder button(log, "button", true), dialog(log, "dialog", true);
    // The priority is changed while the add is still waiting for the dispatch to end. If the
    // change were lost, dialog would join at 0, behind button at -5, which swallows the touch.
    button.onBegan = [&] {
        d->addTargetedDelegate(&dialog, 0, true);
        d->setPriority(-10, &dialog);
    };
    d->addTargetedDelegate(&button, -5, true);
    tap(5, 5);
    // Only the second tap is judged; the first one just runs the handler.
    log.clear();
    button.onBegan = nullptr;
    tap(5, 5);
    EXPECT_EQ(log, (std::vector<std::string>{"dialog:began", "dialog:moved", "dialog:ended"}));
    d->removeAllDelegates();
}

TEST_F(EngineTest, TouchLocationsAreDesignPointsWithYUp) {
    GLView* v = GLView::sharedOpenGLView();
    v->setFrameSize(480, 320);  // half the design size: exact fit scales by 0.5
    std::vector<Point> seen;
    // A local struct cannot use the test's own variables, so the list reaches it through a
    // pointer.
    struct Probe : TouchDelegate {
        std::vector<Point>* seen;
        bool ccTouchBegan(Touch* t, Event*) override {
            seen->push_back(t->getLocation());
            seen->push_back(t->getLocationInView());
            return true;
        }
    } probe;
    probe.seen = &seen;
    Director::getInstance()->getTouchDispatcher()->addTargetedDelegate(&probe, 0, true);
    int id = 3;
    float x = 100, y = 20;
    v->handleTouchesBegin(1, &id, &x, &y);
    v->handleTouchesEnd(1, &id, &x, &y);
    ASSERT_EQ(seen.size(), 2u);
    // Window (100, 20) divided by the scale of 0.5 is (200, 40) in design units with y down. With
    // y up the height becomes 640 - 40 = 600.
    expectNear(seen[0], 200, 640 - 40);
    expectNear(seen[1], 200, 40);
    // A finished touch must be given up, or its id would stay taken.
    EXPECT_EQ(v->activeTouchCount(), 0u);
    // probe is a local object, so it has to be unregistered before the test returns.
    Director::getInstance()->getTouchDispatcher()->removeDelegate(&probe);
    v->setFrameSize(960, 640);
}

TEST_F(EngineTest, MenuPressesTheItemUnderTheFingerOnRelease) {
    MenuItem* item = MenuItem::create();
    item->setContentSize(Size(100, 50));
    item->setPosition(Point(0, 0));  // menu's middle: the window's middle
    int pressed = 0;
    item->setTarget(item, [&](Ref*) { ++pressed; });
    Array* items = Array::create();
    items->addObject(item);
    Menu* menu = Menu::createWithArray(items);
    scene->addChild(menu);
    tap(480, 320);  // on the item
    EXPECT_EQ(pressed, 1);
    tap(10, 10);    // elsewhere
    EXPECT_EQ(pressed, 1);
    // The last tap repeats the spot that worked before, so the unchanged count can only come from
    // the item being disabled.
    item->setEnabled(false);
    tap(480, 320);
    EXPECT_EQ(pressed, 1);
}

TEST(Pool, DrainReleasesAutoreleasedObjectsOnceAndKeepsRetainedOnes) {
    // There is no director fixture here, so the test opens a pool of its own for the objects that
    // create() hands out.
    ScopedAutoreleasePool pool;
    Array* kept = Array::create();
    kept->retain();
    Array* dropped = Array::create();
    Integer* inner = Integer::create(4);
    dropped->addObject(inner);
    inner->retain();
    EXPECT_EQ(inner->getReferenceCount(), 3u);  // pool, array, us
    // Takes away one reference per pooled object. dropped falls to zero and releases inner, so
    // inner goes from 3 to 1 by losing both the pool's and the array's reference.
    PoolManager::current().drain();
    EXPECT_EQ(kept->getReferenceCount(), 1u);
    EXPECT_EQ(inner->getReferenceCount(), 1u);  // the dropped array released its element
    // Gives back the test's own retains, which are the last references to both objects.
    kept->release();
    inner->release();
}

TEST(Containers, DictionaryKeepsInsertionOrderOfTextKeys) {
    ScopedAutoreleasePool pool;
    Dictionary* d = Dictionary::create();
    d->setObject(String::create("1"), "zeta");
    d->setObject(String::create("2"), "alpha");
    d->setObject(Integer::create(3), "mid");
    d->setObject(String::create("4"), "zeta");  // replaces, keeps its place
    EXPECT_EQ(d->allTextKeys(), (std::vector<std::string>{"zeta", "alpha", "mid"}));
    EXPECT_EQ(d->valueForKey("zeta"), "4");
    // The stored object is an Integer, yet it reads back as text.
    EXPECT_EQ(d->valueForKey("mid"), "3");
    d->removeObjectForKey("alpha");
    EXPECT_EQ(d->count(), 2u);
    // The long literal picks the integer-key form of setObject, after text keys were used in the
    // same dictionary.
    d->setObject(String::create("x"), 5L);
    EXPECT_NE(d->objectForKey(5L), nullptr);
}

} // namespace

namespace {
TEST_F(EngineTest, MenuItemTintReachesItsPictures) {
    Node* normal = Node::create();
    Node* selected = Node::create();
    MenuItemSprite* item = MenuItemSprite::create(normal, selected);
    // The tint is set on the item alone and must be passed on to both pictures.
    item->setColor(Color3B(80, 80, 80));
    EXPECT_EQ(normal->getColor(), Color3B(80, 80, 80));
    EXPECT_EQ(selected->getColor(), Color3B(80, 80, 80));
    Node* later = Node::create();
    // This picture arrives after the colour was set, so the item has to remember its tint and
    // apply it to newcomers.
    item->setDisabledImage(later);
    EXPECT_EQ(later->getColor(), Color3B(80, 80, 80));
}
} // namespace

namespace {
TEST(SchedulerNesting, AnUpdateInsideAJobLeavesTheOuterWalkSafe) {
    Scheduler s;
    int a, b, runs = 0;
    // Stops the recursion: the nested update may call the first job again, which would otherwise
    // start another update each time.
    bool inner = false;
    // The first job runs a nested update that retires the second job; the outer walk must
    // still be able to look at it afterwards.
    s.schedule(
        [&](float) {
            if (inner) return;
            inner = true;
            // The outer walk has not reached the second job yet, so it must find it retired when
            // it gets there.
            s.unschedule("second", &b);
            s.update(0);
            inner = false;
        },
        &a, 0, false, "first");
    s.schedule([&](float) { ++runs; }, &b, 0, false, "second");
    s.update(1.0f / 60);
    // On this round the first job unschedules a job that is already gone, which must do no harm.
    s.update(1.0f / 60);
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(s.isScheduled("second", &b));
}
} // namespace
