/*
 * Handles the touches of a menu that sits inside a scroll view, and styles its items by their
 * distance from the middle of that view. A touch on an enabled item starts tracking, and its end
 * presses the item under the finger unless scrollDraged() was called meanwhile. The scroll view
 * drives the rest: scrolling() sets scale and colour of the children as the row moves, and
 * stoppedAnimatedScroll() lights one of them and reports to it. Both compare child x positions
 * with the content offset, so the two must share one scale and origin.
 */
#include "lobby/MachineMenu.h"

#include <cmath>

#include "engine/base/Containers.h"
#include "engine/base/Saturate.h"
#include "engine/director/Director.h"
#include "engine/platform/MessageBox.h"
#include "engine/touch/Touch.h"
#include "lobby/MachineMenuItem.h"
#include "lobby/ZtScrollView.h"

using namespace engine;

namespace {
// Sees every touch after the scroll view (priority 0), and keeps those it claims.
constexpr int kMachineMenuPriority = 100;

bool touchInside(const Node* item, const Touch* touch) {
    const Point local = item->convertToNodeSpace(touch->getLocation());
    const Size& s = item->getContentSize();
    return Rect(0, 0, s.width, s.height).containsPoint(local);
}
} // namespace

MachineMenu* MachineMenu::createWithArray(Array* items) {
    auto* m = new MachineMenu();
    if (!m->initWithArray(items)) {
        delete m;
        return nullptr;
    }
    m->autorelease();
    return m;
}

MachineMenu::~MachineMenu() = default;

void MachineMenu::registerWithTouchDispatcher() {
    Director::getInstance()->getTouchDispatcher()->addTargetedDelegate(this, kMachineMenuPriority, true);
}

MenuItem* MachineMenu::getLockMenuItem(Touch* touch) const {
    if (!touch) return nullptr;
    for (Node* child : getChildren()) {
        auto* item = dynamic_cast<MenuItem*>(child);
        if (!item || !item->isVisible() || !touchInside(item, touch)) continue;
        // An enabled hit ends the search with null, so a disabled item later in the list that
        // overlaps it is not reported.
        return item->isEnabled() ? nullptr : item;
    }
    return nullptr;
}

bool MachineMenu::ccTouchBegan(Touch* touch, Event*) {
    // A second finger is refused while the first is tracked, so selectedItem_ and dragged_ belong
    // to one touch.
    if (state_ != kMenuStateWaiting || !enabled_ || !isVisibleInTree()) return false;
    selectedItem_ = itemForTouch(touch);
    if (selectedItem_) {
        // Cleared for each tracked touch, or the drag of an earlier one would suppress this press.
        dragged_ = false;
        state_ = kMenuStateTrackingTouch;
        selectedItem_->selected();
        return true;
    }
    if (MenuItem* locked = getLockMenuItem(touch))
        if (auto* item = dynamic_cast<MachineMenuItem*>(locked)) item->showUnlockTip();
    // A locked item's tip plays without the touch being claimed: state_ stays waiting and
    // selectedItem_ stays null.
    return false;
}

void MachineMenu::ccTouchMoved(Touch* touch, Event*) {
    if (state_ != kMenuStateTrackingTouch) reportAssert(__FILE__, "ccTouchMoved", __LINE__);
    MenuItem* item = itemForTouch(touch);
    if (item == selectedItem_) return;
    if (selectedItem_) selectedItem_->unselected();
    selectedItem_ = item;
    // After a drag the item under the finger is still remembered, but no longer highlighted.
    if (selectedItem_ && !dragged_) selectedItem_->selected();
}

void MachineMenu::ccTouchEnded(Touch*, Event*) {
    if (state_ != kMenuStateTrackingTouch) reportAssert(__FILE__, "ccTouchEnded", __LINE__);
    if (MenuItem* item = selectedItem_) {
        item->retain(); // the handler may remove it
        item->unselected();
        if (!dragged_) item->activate();
        item->release();
    }
    state_ = kMenuStateWaiting;
}

void MachineMenu::ccTouchCancelled(Touch*, Event*) {
    if (state_ != kMenuStateTrackingTouch) reportAssert(__FILE__, "ccTouchCancelled", __LINE__);
    if (selectedItem_) selectedItem_->unselected();
    state_ = kMenuStateWaiting;
}

void MachineMenu::scrolling(ZtScrollView* view) {
    if (!view || getChildrenCount() == 0) return;
    const double width = view->getViewSize().width;
    // Only the size of the offset counts: -300 with a view 600 wide puts the middle at 600 and the
    // edges at 300 and 900.
    const double offsetX = std::fabs(static_cast<double>(view->getContentOffset().x));
    const float centre = static_cast<float>(offsetX + width / 2);
    const float left = static_cast<float>(centre - width / 2);
    const float right = static_cast<float>(centre + width / 2);
    const int slot = saturate<int>(width / itemsPerScreen_);
    const float zoom = itemZoomScale_;
    static const Color3B kMedium(150, 150, 150), kDark(80, 80, 80);
    for (Node* child : getChildren()) {
        const float x = child->getPositionX();
        // The scale climbs linearly from zoom at the edges to twice zoom in the middle. With zoom
        // 0.5 and edges 300 and 900, x = 450 gives 0.5 + 0.5 * 150 / 300 = 0.75, and x = 600 gives
        // 1.
        float scale;
        if (left < x && x <= centre)
            scale = zoom + zoom * (x - left) / (centre - left);
        else if (centre < x && x < right)
            scale = zoom + zoom * (right - x) / (right - centre);
        else
            scale = zoom;
        child->setScale(scale);
        // The lighter tint needs 0.8 of a slot to both edges: three items on 600 make a slot of
        // 200, so x must lie between 460 and 740.
        const bool inside = x > left + 0.8 * slot && x < right - 0.8 * slot;
        child->setColor(inside ? kMedium : kDark);
    }
}

void MachineMenu::stoppedAnimatedScroll(ZtScrollView* view) {
    if (!view || getChildrenCount() == 0) return;
    const double width = view->getViewSize().width;
    const double centre = std::fabs(static_cast<double>(view->getContentOffset().x)) + width / 2;
    const int slot = saturate<int>(width / itemsPerScreen_);
    // Half a slot to each side, bounds excluded: slot 200 around 600 accepts x between 500 and
    // 700. Dividing by 2.0 keeps the half of an odd slot.
    const double low = centre - slot / 2.0, high = centre + slot / 2.0;
    // Copied: the script told below may rearrange the menu.
    std::vector<Node*> children = getChildren();
    for (Node* child : children) {
        const double x = child->getPositionX();
        if (low < x && x < high) {
            child->setColor(Color3B(255, 255, 255));
            if (auto* item = dynamic_cast<MachineMenuItem*>(child)) {
                item->retain();
                item->onReloation();
                item->release();
            }
            break;
        }
    }
}
