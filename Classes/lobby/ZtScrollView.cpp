#include "lobby/ZtScrollView.h"

#include <algorithm>
#include <cmath>

#include "engine/base/Saturate.h"
#include "lobby/MachineMenu.h"

using namespace engine;

namespace {
// The base view's name for the frame job that carries a released drag on.
const char* const kDeaccelJob = "deaccelerateScrolling";
// A release step of a third of a slot in one frame (about 6,400 points a second for a 320-point
// slot at 60 frames a second) is a very fast flick: it may carry the row two slots.
constexpr float kVeryFastSlotFraction = 1.0f / 3;
// Enough frames for any fling to have decayed below the deceleration distance; a rate of 1 or
// more would never end, and the bound keeps the estimate finite.
constexpr int kMaxFlingFrames = 100000;
} // namespace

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
    const int w = slotWidth();
    if (w > 0) {
        const int k = slotAt(old.x);
        const int shift = saturate<int>(static_cast<double>(k) * w + w / 2.0 - width / 2);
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
        const int page = pageForOffset(old, swipeDirection_);
        if (page >= 0 && page < pageCount_) {
            setPage(page, true);
            return;
        }
    }
    onStopped();
}

int ZtScrollView::slotWidth() const {
    return fieldScreen_ > 0 ? saturate<int>(static_cast<double>(viewSize_.width) / fieldScreen_) : 0;
}

int ZtScrollView::slotAt(float containerX) const {
    const int w = slotWidth();
    if (w <= 0) return 0;
    return saturate<int>((std::fabs(static_cast<double>(containerX)) + viewSize_.width / 2.0) / w);
}

float ZtScrollView::flingTravel(float speed) const {
    // The deceleration job's own steps: move, then decay while above the distance.
    double s = std::fabs(speed), travel = 0;
    for (int frame = 0; frame < kMaxFlingFrames; ++frame) {
        travel += s;
        if (s > deaccelDist_) s *= deaccelRate_;
        if (s <= deaccelDist_) break;
    }
    return static_cast<float>(travel);
}

bool ZtScrollView::ccTouchBegan(Touch* touch, Event* event) {
    const bool claimed = ScrollView::ccTouchBegan(touch, event);
    if (claimed && getClaimedTouchCount() == 1) touchSlot_ = slotAt(container_->getPosition().x);
    return claimed;
}

void ZtScrollView::ccTouchEnded(Touch* touch, Event* event) {
    const bool flinging = isScheduled(kDeaccelJob);
    ScrollView::ccTouchEnded(touch, event);
    if (!flinging && isScheduled(kDeaccelJob)) limitFling();
}

void ZtScrollView::limitFling() {
    const int w = slotWidth();
    const float v = scrollDistance_.x;
    if (w <= 0 || v == 0 || !container_) return;
    const float x = container_->getPosition().x;
    // Content moving left brings later slots into the middle.
    const int reach = std::fabs(v) >= w * kVeryFastSlotFraction ? 2 : 1;
    const int released = slotAt(x);
    const int limit = v < 0 ? std::max(touchSlot_ + reach, released) : std::min(touchSlot_ - reach, released);
    // A fling that comes to rest within the limit slot's place keeps its course (x past the
    // row's start counts as slots before the first).
    const double end = x + std::copysign(static_cast<double>(flingTravel(v)), static_cast<double>(v));
    const double endSlot = std::floor((viewSize_.width / 2.0 - end) / w);
    if (v < 0 ? endSlot <= limit : endSlot >= limit) return;
    // Otherwise it ends where the snap centres that slot; a row released beyond that point
    // stops where it is.
    const double centred = -(static_cast<double>(limit) * w + w / 2.0 - viewSize_.width / 2.0);
    const bool ahead = v < 0 ? x > centred : x < centred;
    const double room = ahead ? std::fabs(centred - x) : 0;
    // The longest fling that stays within the room; travel grows with the speed.
    float lo = 0, hi = std::fabs(v);
    for (int i = 0; i < 40; ++i) {
        const float mid = (lo + hi) / 2;
        if (flingTravel(mid) <= room) lo = mid;
        else hi = mid;
    }
    const float factor = lo / std::fabs(v);
    scrollDistance_ = scrollDistance_ * factor;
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
