/*
 * Turns a single touch into the press of a menu item. The start of a touch picks and highlights an
 * item, movement shifts the highlight, the end activates what is highlighted, and a cancel only
 * drops the highlight. state_ guards this path: a new touch is refused while one is tracked, and
 * later phases are ignored when none is. The align functions set the items in a column or row
 * centred on the menu's origin.
 */
#include "engine/scene/Menu.h"

#include "engine/base/Containers.h"
#include "engine/director/Director.h"
#include "engine/scene/MenuItem.h"
#include "engine/touch/Touch.h"

namespace engine {

Menu* Menu::create() { return createWithArray(nullptr); }

Menu* Menu::createWithArray(Array* items) {
    auto* m = new Menu();
    if (!m->initWithArray(items)) {
        // The menu is not in the autorelease pool yet, so it is deleted directly.
        delete m;
        return nullptr;
    }
    m->autorelease();
    return m;
}

Menu* Menu::createWithItem(MenuItem* item) {
    Array* a = Array::create();
    a->addObject(item);
    return createWithArray(a);
}

bool Menu::initWithArray(Array* items) {
    if (!Layer::init()) return false;
    // Only the flag is set; Layer::onEnter does the registration.
    touchEnabled_ = true;
    enabled_ = true;
    // Items are placed relative to the menu's middle, which sits in the middle of the window.
    Size s = Director::getInstance()->getWinSize();
    ignoreAnchorPointForPosition(true);
    setAnchorPoint(Point(0.5f, 0.5f));
    setContentSize(s);
    setPosition(Point(s.width / 2, s.height / 2));
    if (items) {
        int z = 0;
        for (Ref* obj : *items) {
            if (auto* item = dynamic_cast<MenuItem*>(obj)) addChild(item, z);
            // Counts skipped entries too, so z is the array index: with a non-item in the middle
            // of three, the items get 0 and 2.
            ++z;
        }
    }
    selectedItem_ = nullptr;
    state_ = kMenuStateWaiting;
    return true;
}

void Menu::registerWithTouchDispatcher() {
    // A menu registers as targeted whatever mode or priority a script handler was given.
    Director::getInstance()->getTouchDispatcher()->addTargetedDelegate(this, handlerPriority_, true);
}

void Menu::setHandlerPriority(int p) {
    handlerPriority_ = p;
    Director::getInstance()->getTouchDispatcher()->setPriority(p, this);
}

void Menu::onExit() {
    // Leaving in mid-press must reset the state, or ccTouchBegan would refuse touches after the
    // menu returns.
    if (state_ == kMenuStateTrackingTouch) {
        if (selectedItem_) selectedItem_->unselected();
        state_ = kMenuStateWaiting;
        selectedItem_ = nullptr;
    }
    Layer::onExit();
}

bool Menu::isVisibleInTree() const {
    for (const Node* n = this; n; n = n->getParent())
        if (!n->isVisible()) return false;
    return true;
}

MenuItem* Menu::itemForTouch(Touch* touch) const {
    const Point location = touch->getLocation();
    for (Node* child : getChildren()) {
        auto* item = dynamic_cast<MenuItem*>(child);
        if (!item || !item->isVisible() || !item->isEnabled()) continue;
        // In the item's own space its rectangle starts at (0, 0), so position and anchor need no
        // handling here.
        const Point local = item->convertToNodeSpace(location);
        const Size s = item->getContentSize();
        if (Rect(0, 0, s.width, s.height).containsPoint(local)) return item;
    }
    return nullptr;
}

bool Menu::ccTouchBegan(Touch* touch, Event*) {
    if (state_ != kMenuStateWaiting || !enabled_ || !isVisibleInTree()) return false;
    selectedItem_ = itemForTouch(touch);
    if (!selectedItem_) return false;
    state_ = kMenuStateTrackingTouch;
    selectedItem_->selected();
    return true;
}

void Menu::ccTouchMoved(Touch* touch, Event*) {
    if (state_ != kMenuStateTrackingTouch) return;
    MenuItem* item = itemForTouch(touch);
    if (item == selectedItem_) return;
    if (selectedItem_) selectedItem_->unselected();
    // May become null when the finger slides off the items. Tracking goes on, so sliding back
    // highlights an item again.
    selectedItem_ = item;
    if (selectedItem_) selectedItem_->selected();
}

void Menu::ccTouchEnded(Touch*, Event*) {
    if (state_ != kMenuStateTrackingTouch) return;
    // Reset before the callbacks run: if one takes the menu off the stage, onExit finds no press
    // left to undo.
    state_ = kMenuStateWaiting;
    if (MenuItem* item = selectedItem_) {
        // Keeps the item alive through both calls, since activating it may remove it from the
        // menu.
        item->retain();
        item->unselected();
        item->activate();
        item->release();
    }
}

void Menu::ccTouchCancelled(Touch*, Event*) {
    if (state_ != kMenuStateTrackingTouch) return;
    if (selectedItem_) selectedItem_->unselected();
    state_ = kMenuStateWaiting;
}

void Menu::alignItemsVertically(float padding) {
    // Starting at minus one padding cancels the extra gap the loop adds. Two items 20 high with
    // padding 5 give 45, so the top is 22.5 and the middles fall at 12.5 and -12.5.
    float height = -padding;
    for (Node* c : getChildren()) height += c->getContentSize().height * c->getScaleY() + padding;
    float y = height / 2;
    for (Node* c : getChildren()) {
        const float h = c->getContentSize().height * c->getScaleY();
        c->setPosition(Point(0, y - h / 2));
        y -= h + padding;
    }
}

void Menu::alignItemsHorizontally(float padding) {
    // Same sum as for the column, but running left to right: widths 30 and 10 with padding 5 give
    // 45, a start at -22.5 and middles at -7.5 and 17.5.
    float width = -padding;
    for (Node* c : getChildren()) width += c->getContentSize().width * c->getScaleX() + padding;
    float x = -width / 2;
    for (Node* c : getChildren()) {
        const float w = c->getContentSize().width * c->getScaleX();
        c->setPosition(Point(x + w / 2, 0));
        x += w + padding;
    }
}

} // namespace engine
