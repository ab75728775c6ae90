/*
 * A clipped window onto a larger container node: the content offset is simply the container's
 * position, so scrolling moves the container while the view stays put. One finger drags and two
 * pinch; lifting a dragging finger starts a fling, after which relocateContainer brings the
 * content back in range or snaps it to a page. Immediate moves go through setContentOffset and
 * animated ones through animateOffset, whose per-frame job and closing callback report progress.
 * touches_, dragging_ and touchMoved_ decide what a touch does, while scrollDistance_ carries the
 * speed from drag to fling.
 */
#include "engine/widgets/ScrollView.h"

#include <climits>
#include <cmath>
#include <cstdio>

#include "engine/base/Containers.h"
#include "engine/base/Saturate.h"
#include "engine/director/Director.h"
#include "engine/director/GLView.h"
#include "engine/director/Renderer.h"
#include "engine/platform/MessageBox.h"
#include "engine/touch/Touch.h"

namespace engine {

const char* const kScrollViewPageTypeName = "Integer";

namespace {
const char* const kDeaccelJob = "deaccelerateScrolling";
const char* const kAnimatedScrollJob = "performedAnimatedScroll";
// Tags of the container's offset animations, so a new one replaces a running one. A page turn
// has its own, so a release during it can leave it alone while a fling takes over a settle.
constexpr int kOffsetActionTag = 0x5C011;
constexpr int kPageTurnActionTag = 0x5C012;
constexpr float kZoomAnimationSeconds = 0.15f;
} // namespace

// The lower limit is tested last and wins when the two cross, as they do for content smaller than
// the view: clampTo(50, 100, 0) gives 100. NaN passes through unchanged.
float clampTo(float v, float lower, float upper) {
    if (v > upper) v = upper;
    if (v < lower) v = lower;
    return v;
}

ScrollView* ScrollView::create(const Size& viewSize, Node* container) {
    auto* v = new ScrollView();
    if (!v->initWithViewSize(viewSize, container)) {
        delete v;
        return nullptr;
    }
    v->autorelease();
    return v;
}

ScrollView* ScrollView::create() { return create(Size(200, 200), nullptr); }

bool ScrollView::initWithViewSize(const Size& viewSize, Node* container) {
    if (!Layer::init()) return false;
    if (!container) {
        // The default container is anchored at its origin, so its position can serve directly as
        // the content offset.
        container = Layer::create();
        container->ignoreAnchorPointForPosition(false);
        container->setAnchorPoint(Point(0, 0));
    }
    safeAssign(container_, container);
    touches_ = Array::create();
    touches_->retain();
    setViewSize(viewSize);
    setTouchEnabled(true);
    bounceable_ = true;
    clippingToBounds_ = true;
    direction_ = kScrollViewDirectionBoth;
    container_->setPosition(Point(0, 0));
    touchLength_ = 0;
    addChild(container_);
    // Equal limits hold the zoom at 1 until wider ones are set.
    minZoom_ = maxZoom_ = 1.0f;
    return true;
}

ScrollView::~ScrollView() {
    // The action manager keeps the container alive; its sequence must not call back into us.
    if (container_ && Director::getInstanceIfExists()) {
        container_->stopActionByTag(kOffsetActionTag);
        container_->stopActionByTag(kPageTurnActionTag);
    }
    safeRelease(container_);
    safeRelease(touches_);
}

// ---- offsets -------------------------------------------------------------------------------

Point ScrollView::getContentOffset() const { return container_ ? container_->getPosition() : Point(); }

Point ScrollView::maxContainerOffset() const { return Point(0, 0); }

// The offset that brings the far edges of the scaled content to the far edges of the view: content
// 500 wide in a view 200 wide gives -300 at scale 1 and -800 at scale 2.
Point ScrollView::minContainerOffset() const {
    if (!container_) return Point(0, 0);
    // Node's own version is named because a ScrollView used as the container would answer with the
    // size of its inner container.
    const Size& cs = container_->Node::getContentSize();
    return Point(viewSize_.width - cs.width * container_->getScaleX(),
                 viewSize_.height - cs.height * container_->getScaleY());
}

// Clamping applies only to immediate moves with bouncing off. With bouncing on, callers limit the
// overshoot themselves, and an animated move goes to the offset as given.
void ScrollView::setContentOffset(const Point& offset, bool animated) {
    if (animated) {
        setContentOffsetInDuration(offset, offsetDuration_);
        return;
    }
    if (!container_) return;
    Point o = offset;
    if (!bounceable_) {
        const Point lo = minContainerOffset(), hi = maxContainerOffset();
        o.x = clampTo(o.x, lo.x, hi.x);
        o.y = clampTo(o.y, lo.y, hi.y);
    }
    container_->setPosition(o);
    scrollViewDidScroll();
}

bool ScrollView::isPageTurnRunning() const {
    return container_ && container_->getActionByTag(kPageTurnActionTag) != nullptr;
}

// A stopped action never reaches its closing callback, so the per-frame job has to be unscheduled
// here. onStopped is not called for a settle cut short this way.
void ScrollView::stopSettle() {
    if (!container_ || !container_->getActionByTag(kOffsetActionTag)) return;
    container_->stopActionByTag(kOffsetActionTag);
    unschedule(kAnimatedScrollJob);
}

void ScrollView::setContentOffsetInDuration(const Point& offset, float seconds) {
    animateOffset(offset, seconds, kOffsetActionTag);
}

void ScrollView::animateOffset(const Point& offset, float seconds, int tag) {
    if (!container_) return;
    // Two offset animations would fight over the position and both report a stop.
    container_->stopActionByTag(kOffsetActionTag);
    container_->stopActionByTag(kPageTurnActionTag);
    // MoveTo changes the position without going through setContentOffset, so the per-frame job
    // scheduled below raises the scroll events. The sequence's last step ends that job.
    Sequence* seq = Sequence::createWithTwoActions(MoveTo::create(seconds, offset),
                                                   CallFunc::create([this]() { stoppedAnimatedScroll(); }));
    seq->setTag(tag);
    container_->runAction(seq);
    schedule([this](float dt) { performedAnimatedScroll(dt); }, kAnimatedScrollJob);
}

void ScrollView::performedAnimatedScroll(float) {
    if (paging_ && rapidPaging_) {
        // Touch stays off while a page turns.
        setTouchEnabled(false);
        return;
    }
    onScrolling();
    // A finger has taken hold meanwhile; from here on dragStep raises the scroll events through
    // setContentOffset.
    if (dragging_) {
        unschedule(kAnimatedScrollJob);
        return;
    }
    scrollViewDidScroll();
}

void ScrollView::stoppedAnimatedScroll() {
    unschedule(kAnimatedScrollJob);
    if (paging_ && rapidPaging_) setTouchEnabled(true);
    onStopped();
}

bool ScrollView::isNodeVisible(Node* node) const {
    if (!node) return false;
    const Point offset = getContentOffset();
    const float zoom = getZoomScale();
    // The window in container coordinates: offset -100, zoom 2 and a view 200 wide give x 50 and
    // width 100. The node's box has to be in the same space, so pass children of the container.
    const Rect visible(-offset.x / zoom, -offset.y / zoom, viewSize_.width / zoom, viewSize_.height / zoom);
    return visible.intersectsRect(node->boundingBox());
}

// ---- zoom ----------------------------------------------------------------------------------

float ScrollView::getZoomScale() const { return container_ ? container_->getScale() : 1.0f; }

// Keeps one point of the content still while scaling: the middle of the view, or touchPoint_ when
// touchLength_ is non-zero. With that point at 100 and the container at 0, going from scale 1 to 2
// carries it to 200, so the container moves to -100.
void ScrollView::setZoomScale(float scale) {
    if (!container_ || container_->getScale() == scale) return;
    const Point centre = touchLength_ != 0 ? convertToWorldSpace(touchPoint_)
                                           : convertToWorldSpace(Point(viewSize_.width / 2, viewSize_.height / 2));
    // Must be read before the scale changes, so that it names the same spot of content afterwards.
    const Point oldCentre = container_->convertToNodeSpace(centre);
    // Written so that a NaN request lands on the lower limit.
    float s = scale;
    if (!(s >= minZoom_)) s = minZoom_;
    if (s > maxZoom_) s = maxZoom_;
    container_->setScale(s);
    const Point newCentre = container_->convertToWorldSpace(oldCentre);
    scrollViewDidZoom();
    setContentOffset(container_->getPosition() + (centre - newCentre), false);
}

void ScrollView::setZoomScale(float scale, bool animated) {
    if (animated)
        setZoomScaleInDuration(scale, kZoomAnimationSeconds);
    else
        setZoomScale(scale);
}

// The tween runs on the view and feeds updateTweenAction under the key zoomScale, so the limits
// and the fixed point apply at each step. Zero, negative or NaN seconds set the scale at once.
void ScrollView::setZoomScaleInDuration(float scale, float seconds) {
    if (seconds > 0) {
        if (container_ && container_->getScale() != scale)
            runAction(ActionTween::create(seconds, "zoomScale", container_->getScale(), scale));
        return;
    }
    setZoomScale(scale);
}

void ScrollView::updateTweenAction(float value, const std::string& key) {
    if (key == "zoomScale") setZoomScale(value);
}

void ScrollView::pause(Ref*) {
    if (!container_) return;
    container_->pauseSchedulerAndActions();
    for (Node* child : container_->getChildren()) child->pauseSchedulerAndActions();
}

void ScrollView::resume(Ref*) {
    if (!container_) return;
    for (Node* child : container_->getChildren()) child->resumeSchedulerAndActions();
    container_->resumeSchedulerAndActions();
}

// ---- paging --------------------------------------------------------------------------------

void ScrollView::setPagingEnabled(bool enabled) {
    if (direction_ != kScrollViewDirectionHorizontal && direction_ != kScrollViewDirectionVertical)
        reportAssert(__FILE__, "setPagingEnabled", __LINE__);
    // A repeated call keeps the count already worked out; after a size change, turning paging off
    // and on computes it afresh.
    if (paging_ == enabled) return;
    paging_ = enabled;
    if (!enabled) {
        pageCount_ = 0;
        return;
    }
    // Rounded up so that a partial last page counts: 500 of content in a view of 200 is 2.5, hence
    // 3 pages. A view without extent has none, which also avoids dividing by zero.
    const Size cs = container_ ? container_->Node::getContentSize() : Size();
    if (direction_ == kScrollViewDirectionHorizontal)
        pageCount_ = viewSize_.width > 0 ? saturate<int>(std::ceil(cs.width / viewSize_.width)) : 0;
    else if (direction_ == kScrollViewDirectionVertical)
        pageCount_ = viewSize_.height > 0 ? saturate<int>(std::ceil(cs.height / viewSize_.height)) : 0;
}

// Pages outside 0 to pageCount_ - 1 are ignored without an event, so dragStep can step past either
// end without checking. For an animated turn the page event is raised at its start, not on
// arrival.
void ScrollView::setPage(int page, bool animated) {
    if (!paging_ || page < 0 || page >= pageCount_) return;
    Point target = getContentOffset();
    const bool horizontal = direction_ == kScrollViewDirectionHorizontal;
    if (horizontal || direction_ == kScrollViewDirectionVertical) {
        // Page 2 of a view 200 wide lies at -400. The product is taken in double, since page times
        // step could overflow int.
        const double step = saturate<int>(horizontal ? viewSize_.width : viewSize_.height);
        (horizontal ? target.x : target.y) = static_cast<float>(-page * step);
        if (animated)
            animateOffset(target, offsetDuration_, kPageTurnActionTag);
        else
            setContentOffset(target, false);
        curPage_ = page;
    }
    scrollViewDidChangePage();
}

// Going on in the swipe's direction takes only a quarter page. At -260 with width 200 there is 1
// whole page and a rest of 60: a left swipe passes 50 and gives 2, a right swipe stays under 150
// and gives 1. Vertical offsets go by the quarter alone, whatever the swipe.
int ScrollView::pageForOffset(const Point& offset, int swipe) const {
    if (direction_ == kScrollViewDirectionHorizontal) {
        const int w = saturate<int>(viewSize_.width);
        if (w <= 0) return 0;
        // Held as long long so that negating the smallest int does not overflow.
        const long long o = saturate<int>(offset.x);
        const long long a = o < 0 ? -o : o;
        const long long rest = std::llabs(o % w);
        int page = static_cast<int>(a / w);
        if ((swipe == kScrollViewMoveLeft && rest >= w / 4) || (swipe == kScrollViewMoveRight && rest > (3LL * w) / 4))
            ++page;
        return page;
    }
    if (direction_ == kScrollViewDirectionVertical) {
        const int h = saturate<int>(viewSize_.height);
        if (h <= 0) return 0;
        const long long o = saturate<int>(offset.y);
        const long long a = o < 0 ? -o : o;
        int page = static_cast<int>(a / h);
        if (a % h >= h / 4) ++page;
        return page;
    }
    return curPage_;
}

// ---- view, container, children -------------------------------------------------------------

void ScrollView::setViewSize(const Size& size) {
    viewSize_ = size;
    // Node's own setter is named because setContentSize is overridden here to size the container.
    Node::setContentSize(size);
}

void ScrollView::setContainer(Node* node) {
    if (!node) return;
    // The container becomes a child: the view itself, an ancestor or another node's child
    // cannot (the first two would hold the view in a loop).
    for (const Node* n = this; n; n = n->getParent())
        if (n == node) return;
    if (node->getParent() && node->getParent() != this) return;
    node->retain(); // it may be one of the children removed below
    removeAllChildrenWithCleanup(true);
    // Assigned before addChild, which would otherwise put the new node inside the old container.
    safeAssign(container_, node);
    node->release();
    container_->ignoreAnchorPointForPosition(false);
    container_->setAnchorPoint(Point(0, 0));
    addChild(container_);
    setViewSize(viewSize_);
}

const Size& ScrollView::getContentSize() const {
    return container_ ? container_->Node::getContentSize() : Node::getContentSize();
}

void ScrollView::setContentSize(const Size& size) {
    if (!container_) return;
    container_->setContentSize(size);
    updateInset();
}

// A fifth of the view may be overshot on each side: a view 200 wide on unscaled content 500 wide
// gets -340 to 40.
void ScrollView::updateInset() {
    if (!container_) return;
    const Point margin(viewSize_.width * 0.2f, viewSize_.height * 0.2f);
    maxInset_ = maxContainerOffset() + margin;
    minInset_ = minContainerOffset() - margin;
}

Rect ScrollView::getViewRect() const {
    const Point origin = parent_ ? parent_->convertToWorldSpace(position_) : position_;
    return Rect(origin.x, origin.y, viewSize_.width, viewSize_.height);
}

// All nodes but the container itself go into the container and so scroll with it. The anchor of
// each is reset to its origin, whatever the caller had set.
void ScrollView::addChild(Node* child, int zOrder, int tag) {
    if (!child) return;
    child->ignoreAnchorPointForPosition(false);
    child->setAnchorPoint(Point(0, 0));
    if (!container_ || child == container_)
        Layer::addChild(child, zOrder, tag);
    else
        container_->addChild(child, zOrder, tag);
}

// ---- touches -------------------------------------------------------------------------------

void ScrollView::setTouchEnabled(bool enabled) {
    Layer::setTouchEnabled(enabled);
    // A touch left in touches_ would make the next first finger count as a second one.
    if (!enabled) {
        dragging_ = false;
        touchMoved_ = false;
        if (touches_) touches_->removeAllObjects();
    }
}

void ScrollView::registerWithTouchDispatcher() {
    // Priority 0 without swallowing: delegates further down still see the touches this view
    // claims.
    Director::getInstance()->getTouchDispatcher()->addTargetedDelegate(this, 0, false);
}

size_t ScrollView::getClaimedTouchCount() const { return touches_ ? touches_->count() : 0; }

bool ScrollView::ccTouchBegan(Touch* touch, Event*) {
    if (!container_ || !touch) return false;
    for (Node* p = parent_; p; p = p->getParent())
        if (!p->isVisible()) return false;
    // Once a drag has moved, further fingers are refused, so a drag cannot turn into a pinch half
    // way.
    if (touches_->count() > 2 || touchMoved_) return false;
    const Point world = container_->convertToWorldSpace(container_->convertTouchToNodeSpace(touch));
    if (!getViewRect().containsPoint(world)) return false;
    if (!touches_->containsObject(touch)) touches_->addObject(touch);
    if (touches_->count() == 1) {
        touchPoint_ = convertTouchToNodeSpace(touch);
        touchMoved_ = false;
        dragging_ = true;
        scrollDistance_ = Point(0, 0);
        touchLength_ = 0;
    } else if (touches_->count() == 2) {
        auto* t0 = static_cast<Touch*>(touches_->objectAtIndex(0));
        auto* t1 = static_cast<Touch*>(touches_->objectAtIndex(1));
        const Point a = convertTouchToNodeSpace(t0), b = convertTouchToNodeSpace(t1);
        touchPoint_ = Point((a.x + b.x) / 2, (a.y + b.y) / 2);
        // Measured in container space, where the current zoom is divided out; pinch relies on
        // that.
        touchLength_ = container_->convertTouchToNodeSpace(t0).getDistance(container_->convertTouchToNodeSpace(t1));
        // Stays off when one of the two fingers lifts, so the remaining one does not drag.
        dragging_ = false;
    }
    if (!draggingEnabled_) dragging_ = false;
    return true;
}

void ScrollView::ccTouchMoved(Touch* touch, Event*) {
    if (!isVisible() || !touches_->containsObject(touch)) return;
    if (touches_->count() == 1 && dragging_)
        dragStep(touch);
    else if (touches_->count() == 2 && !dragging_)
        pinch();
}

bool ScrollView::fingerMove(Touch* touch, Point& move) {
    const Point newPoint = convertTouchToNodeSpace(touch);
    move = newPoint - touchPoint_;
    // Updated before the bounds check, so a finger that leaves the view and comes back causes no
    // jump.
    touchPoint_ = newPoint;
    if (!getViewRect().containsPoint(convertToWorldSpace(newPoint))) return false;
    if (direction_ == kScrollViewDirectionHorizontal)
        move.y = 0;
    else if (direction_ == kScrollViewDirectionVertical)
        move.x = 0;
    return true;
}

int ScrollView::swipeFor(const Point& move, float threshold) const {
    if (direction_ == kScrollViewDirectionHorizontal) {
        if (move.x > threshold) return kScrollViewMoveRight;
        if (move.x < -threshold) return kScrollViewMoveLeft;
    } else if (direction_ == kScrollViewDirectionVertical) {
        if (move.y > threshold) return kScrollViewMoveUp;
        if (move.y < -threshold) return kScrollViewMoveDown;
    }
    return kScrollViewMoveNone;
}

void ScrollView::dragStep(Touch* touch) {
    touchMoved_ = true;
    Point move;
    if (!fingerMove(touch, move)) return;
    // Kept beyond this step: relocateContainer passes it to pageForOffset when a fling ends.
    swipeDirection_ = swipeFor(move, swipeThreshold_);

    if (paging_ && rapidPaging_) {
        int page = curPage_;
        if (swipeDirection_ == kScrollViewMoveLeft || swipeDirection_ == kScrollViewMoveUp)
            ++page;
        else if (swipeDirection_ == kScrollViewMoveRight || swipeDirection_ == kScrollViewMoveDown)
            --page;
        setPage(page, true);
        onDragged();
        dragging_ = false; // the rest of this touch moves nothing
        return;
    }
    if (!dragStepMoves(move)) return;

    stopSettle(); // the finger takes the content from a settle still under way
    container_->setPosition(container_->getPosition() + move);
    const Point pos = container_->getPosition();
    // The content may be pulled as far as the insets; with bouncing off, setContentOffset narrows
    // this to the real limits.
    const float nx = clampTo(pos.x, minInset_.x, maxInset_.x);
    const float ny = clampTo(pos.y, minInset_.y, maxInset_.y);
    scrollDistance_ = move - Point(nx - pos.x, ny - pos.y);
    setContentOffset(Point(nx, ny), false);
    onDragged();
}

void ScrollView::pinch() {
    if (touches_->count() < 2) return;
    auto* t0 = static_cast<Touch*>(touches_->objectAtIndex(0));
    auto* t1 = static_cast<Touch*>(touches_->objectAtIndex(1));
    const float len = container_->convertTouchToNodeSpace(t0).getDistance(container_->convertTouchToNodeSpace(t1));
    // len shrinks as the zoom grows, so the product follows the finger distance on the screen.
    // Starting 100 apart at zoom 1, a spread to 150 gives 1.5; at the next event len is 100, and
    // 1.5 * 100 / 100 stays 1.5.
    setZoomScale(getZoomScale() * len / touchLength_);
}

void ScrollView::ccTouchEnded(Touch* touch, Event*) {
    // An invisible view still forgets the touch, or it would block every later drag.
    if (touches_->containsObject(touch)) {
        // Tested before the touch is removed, as the count must still be one. Rapid paging has no
        // fling, because dragStep has already started its page turn.
        if (isVisible() && !(paging_ && rapidPaging_) && touches_->count() == 1 && touchMoved_)
            schedule([this](float dt) { deaccelerateScrolling(dt); }, kDeaccelJob);
        touches_->removeObject(touch);
    }
    if (touches_->count() == 0) {
        dragging_ = false;
        touchMoved_ = false;
    }
}

void ScrollView::ccTouchCancelled(Touch* touch, Event*) {
    touches_->removeObject(touch);
    if (touches_->count() == 0) {
        dragging_ = false;
        touchMoved_ = false;
    }
}

// ---- deceleration and settle ---------------------------------------------------------------

void ScrollView::deaccelerateScrolling(float) {
    // A new drag, or a page turn already animating, takes over from the fling; the fling takes
    // over from a settle (the snap of an earlier fling) still under way.
    if (dragging_ || !container_ || isPageTurnRunning()) {
        unschedule(kDeaccelJob);
        return;
    }
    // A MoveTo still running would overwrite the position set below on its next step.
    stopSettle();
    container_->setPosition(container_->getPosition() + scrollDistance_);
    const Point pos = container_->getPosition();
    // With bouncing on, the fling may run into the margin, and relocateContainer pulls the content
    // back afterwards.
    const Point lower = bounceable_ ? minInset_ : minContainerOffset();
    const Point upper = bounceable_ ? maxInset_ : maxContainerOffset();
    const float nx = clampTo(pos.x, lower.x, upper.x);
    const float ny = clampTo(pos.y, lower.y, upper.y);
    scrollDistance_ = scrollDistance_ - Point(nx - pos.x, ny - pos.y);
    setContentOffset(Point(nx, ny), false);
    decayScrollDistance();
    onDragged();
    if (decelerationDone(Point(nx, ny), lower, upper)) {
        unschedule(kDeaccelJob);
        relocateContainer(true);
    }
}

// Horizontal views need 3 points in a single step; fingerMove has already moved touchPoint_ on, so
// smaller steps do not add up.
bool ScrollView::dragStepMoves(const Point& move) const {
    return direction_ != kScrollViewDirectionHorizontal || std::fabs(move.x) >= 3.0f;
}

// With a rate of 0.9, a speed of 10 points a frame becomes 9, then 8.1; a rate of 1 would keep the
// speed until a limit is reached.
void ScrollView::decayScrollDistance() { scrollDistance_ = scrollDistance_ * deaccelRate_; }

bool ScrollView::decelerationDone(const Point& pos, const Point& lower, const Point& upper) const {
    // Reaching a limit is tested by equality, which works because clampTo returns the limit
    // itself.
    return (std::fabs(scrollDistance_.x) <= deaccelDist_ && std::fabs(scrollDistance_.y) <= deaccelDist_) ||
           pos.x == upper.x || pos.x == lower.x || pos.y == upper.y || pos.y == lower.y;
}

Point ScrollView::clampedOffset(const Point& offset) const {
    Point p = offset;
    const Point lo = minContainerOffset(), hi = maxContainerOffset();
    if (direction_ == kScrollViewDirectionHorizontal || direction_ == kScrollViewDirectionBoth)
        p.x = clampTo(p.x, lo.x, hi.x);
    if (direction_ == kScrollViewDirectionVertical || direction_ == kScrollViewDirectionBoth)
        p.y = clampTo(p.y, lo.y, hi.y);
    return p;
}

void ScrollView::relocateContainer(bool animated) {
    if (!container_) return;
    const Point old = container_->getPosition();
    // Content out of range goes back to its limit, for example from 20 to 0; the snap to a page
    // happens only when nothing had to be clamped.
    const Point target = clampedOffset(old);
    if (target != old)
        setContentOffset(target, animated);
    else if (paging_ && !rapidPaging_)
        setPage(pageForOffset(old, swipeDirection_), true);
}

// ---- script events -------------------------------------------------------------------------

void ScrollView::scrollViewDidScroll() { raiseScriptEvent(kScrollViewScriptDidScroll); }
void ScrollView::scrollViewDidZoom() { raiseScriptEvent(kScrollViewScriptDidZoom); }
void ScrollView::scrollViewDidChangePage() {
    raiseScriptEvent(kScrollViewScriptDidChangePage, Integer::create(curPage_), kScrollViewPageTypeName);
}

// ---- drawing -------------------------------------------------------------------------------

void ScrollView::visit() {
    if (!visible_) return;
    if (!clippingToBounds_) {
        Layer::visit();
        return;
    }
    Director* d = Director::getInstance();
    GLView* gl = d->getOpenGLView();
    const Rect frame = getViewRect();
    const float s = getScale();
    if (gl) {
        gl->enableScissor(true);
        gl->setScissorInPoints(frame.origin.x * s, frame.origin.y * s, viewSize_.width * s, viewSize_.height * s);
    }
    // pushClip and popClip must stay paired around the drawing of the children, or the clip would
    // carry over to nodes drawn later.
    d->getRenderer()->pushClip(Rect(frame.origin.x * s, frame.origin.y * s, viewSize_.width * s, viewSize_.height * s));
    Layer::visit();
    d->getRenderer()->popClip();
    if (gl) gl->enableScissor(false);
}

} // namespace engine
