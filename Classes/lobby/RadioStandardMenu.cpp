/*
 * Turns taps into toggling buttons from whole sets of touches. A begin stores the item under one
 * touch together with that touch's ID, and an end acts only when the item under its touch is the
 * stored one. Ending or cancelling the stored touch drops the choice. Movement is ignored, so a
 * finger may wander off a button and come back.
 */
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
    if (state_ == kMenuStateWaiting && enabled_ && isVisibleInTree()) {
        // A later touch replaces the choice, even with null when it lands beside the buttons.
        selectedItem_ = setForTouch(touches);
        Touch* touch = getTouchBySet(touches);
        choosing_ = touch != nullptr;
        choosingTouch_ = touch ? touch->getID() : 0;
    }
}

void RadioStandardMenu::touchesMoved(TouchSet*, Event*) {}

// The last touch that began chose the button; once that touch is gone so is the choice, so a
// touch that began while the menu was off cannot press a button chosen before.
void RadioStandardMenu::forgetChoiceOf(TouchSet* touches) {
    if (!touches || !choosing_) return;
    for (Touch* t : *touches)
        if (t->getID() == choosingTouch_) {
            selectedItem_ = nullptr;
            choosing_ = false;
        }
}

void RadioStandardMenu::touchesEnded(TouchSet* touches, Event*) {
    MenuItem* item = setForTouch(touches);
    // Copied before forgetChoiceOf, which may null selectedItem_; read afterwards, the tap would
    // not match.
    MenuItem* began = selectedItem_;
    forgetChoiceOf(touches);
    if (item && item == began) {
        // Held through activate(), whose handler may remove the item from the menu.
        item->retain();
        // The look flips first, so the handler sees the new state.
        if (item->isSelected())
            item->unselected();
        else
            item->selected();
        item->activate();
        item->release();
    }
    state_ = kMenuStateWaiting;
}

void RadioStandardMenu::touchesCancelled(TouchSet* touches, Event*) { forgetChoiceOf(touches); }
