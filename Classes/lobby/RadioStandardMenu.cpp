#include "lobby/RadioStandardMenu.h"

#include "engine/director/Director.h"
#include "engine/scene/MenuItem.h"
#include "engine/touch/Touch.h"

using namespace engine;

RadioStandardMenu* RadioStandardMenu::createWithArray(Array* items) {
    auto* m = new RadioStandardMenu();
    if (!m->initWithArray(items)) {
        delete m;
        return nullptr;
    }
    m->autorelease();
    return m;
}

RadioStandardMenu::~RadioStandardMenu() = default;

void RadioStandardMenu::registerWithTouchDispatcher() {
    Director::getInstance()->getTouchDispatcher()->addStandardDelegate(this, 0);
}

Touch* RadioStandardMenu::getTouchBySet(TouchSet* touches) const { return touches ? touches->anyObject() : nullptr; }

MenuItem* RadioStandardMenu::setForTouch(TouchSet* touches) const {
    Touch* touch = getTouchBySet(touches);
    return touch ? itemForTouch(touch) : nullptr;
}

void RadioStandardMenu::touchesBegan(TouchSet* touches, Event*) {
    if (state_ == kMenuStateWaiting && enabled_ && isVisibleInTree()) selectedItem_ = setForTouch(touches);
}

void RadioStandardMenu::touchesMoved(TouchSet*, Event*) {}

void RadioStandardMenu::touchesEnded(TouchSet* touches, Event*) {
    MenuItem* item = setForTouch(touches);
    // Forgotten now, so a touch that began while the menu was off cannot press a stale button.
    MenuItem* began = selectedItem_;
    selectedItem_ = nullptr;
    if (item && item == began) {
        item->retain();
        if (item->isSelected())
            item->unselected();
        else
            item->selected();
        item->activate();
        item->release();
    }
    state_ = kMenuStateWaiting;
}

void RadioStandardMenu::touchesCancelled(TouchSet*, Event*) {}
