/*
 * Supplies the snapping, slowing and reporting steps of a horizontal scroll view. Dragging and
 * scrolling are passed to the drag delegate as they happen; relocateContainer then picks the
 * resting offset and either starts a move, settles on a page or reports the stop at once. Without
 * a delegate the hooks do nothing, and without a container positioning is skipped.
 */
#include "lobby/ZtScrollView.h"

#include <cmath>

#include "engine/base/Saturate.h"
#include "lobby/MachineMenu.h"

using namespace engine;

ZtScrollView* ZtScrollView::create(const Size& viewSize, Node* container) {
    auto* v = new ZtScrollView();
    if (!v->initWithViewSize(viewSize, container)) {
        delete v;
        return nullptr;
    }
    v->autorelease();
    return v;
}

ZtScrollView* ZtScrollView::create() { return create(Size(200, 200), nullptr); }

bool ZtScrollView::initWithViewSize(const Size& viewSize, Node* container) {
    if (!ScrollView::initWithViewSize(viewSize, container)) return false;
    // Set after the base init, so these values stand whatever it assigned.
    fieldScreen_ = 4;
    deaccelDist_ = 2.0f;
    deaccelRate_ = 0.95f;
    offsetDuration_ = 0.2f;
    return true;
}

ZtScrollView::~ZtScrollView() { safeRelease(dragDelegate_); }

void ZtScrollView::setDragDelegate(MachineMenu* menu) { safeAssign(dragDelegate_, menu); }

void ZtScrollView::initContainerPos(const Point& pos) {
    if (!container_) return;
    container_->setPosition(pos);
    if (dragDelegate_) {
        dragDelegate_->scrolling(this);
        dragDelegate_->stoppedAnimatedScroll(this);
    }
}

void ZtScrollView::relocateContainer(bool animated) {
    if (!container_) return;
    const Point old = container_->getPosition();
    Point target = clampedOffset(old);

    // Item snap along x: centre the slot under the view's centre, whatever the direction.
    const double width = viewSize_.width;
    // Slot width: a view 800 wide with 4 fields gives 200. Zero or fewer fields turn snapping off.
    const int w = fieldScreen_ > 0 ? saturate<int>(width / fieldScreen_) : 0;
    if (w > 0) {
        // With old.x = -250, k = (250 + 400) / 200 = 3 and shift = 600 + 100 - 400 = 300, so slot
        // 3's centre lands mid-view.
        const int k = saturate<int>((std::fabs(static_cast<double>(old.x)) + width / 2) / w);
        const int shift = saturate<int>(static_cast<double>(k) * w + w / 2.0 - width / 2);
        // At the far end an even field count puts a slot boundary mid-view, hence the half-slot
        // step back (100 here); an odd count needs none.
        if (target.x > minContainerOffset().x)
            target.x = static_cast<float>(-shift);
        else if (fieldScreen_ % 2 == 0)
            target.x = static_cast<float>(target.x + width / fieldScreen_ / 2);
    }

    if (target != old) {
        setContentOffset(target, animated);
        return;
    }
    // Already at rest: a paging view settles on a page, and the page animation's end tells the
    // menu; otherwise the menu hears at once.
    if (paging_ && !rapidPaging_) {
        // A page outside the range falls through to onStopped, so the delegate still hears.
        const int page = pageForOffset(old, swipeDirection_);
        if (page >= 0 && page < pageCount_) {
            setPage(page, true);
            return;
        }
    }
    onStopped();
}

bool ZtScrollView::dragStepMoves(const Point& move) const { return std::fabs(move.x) >= 2.0f; }

void ZtScrollView::decayScrollDistance() {
    // Only x decides, but both axes shrink. From 10, the defaults need 32 steps to get under 2.
    if (std::fabs(scrollDistance_.x) > deaccelDist_) scrollDistance_ = scrollDistance_ * deaccelRate_;
}

bool ZtScrollView::decelerationDone(const Point& pos, const Point& lower, const Point& upper) const {
    // Reaching either x limit ends the glide at any speed.
    return (std::fabs(scrollDistance_.x) <= deaccelDist_ && std::fabs(scrollDistance_.y) <= deaccelDist_) ||
           pos.x == upper.x || pos.x == lower.x;
}

void ZtScrollView::onDragged() {
    if (!dragDelegate_) return;
    dragDelegate_->scrollDraged();
    dragDelegate_->scrolling(this);
}

void ZtScrollView::onScrolling() {
    if (dragDelegate_) dragDelegate_->scrolling(this);
}

void ZtScrollView::onStopped() {
    if (dragDelegate_) dragDelegate_->stoppedAnimatedScroll(this);
}
