#pragma once
// A layer of menu items that tracks one touch: waiting, or tracking the item under the finger.
// Ownership: the items are children; the item being pressed is a weak reference.
#include "engine/scene/Layer.h"

namespace engine {

class Array;
class MenuItem;

// Menus go before ordinary layers and swallow what they claim.
constexpr int kMenuHandlerPriority = -128;

enum MenuState { kMenuStateWaiting = 0, kMenuStateTrackingTouch = 1 };

class Menu : public Layer {
public:
    static Menu* create();
    static Menu* createWithArray(Array* items);
    static Menu* createWithItem(MenuItem* item);
    virtual bool initWithArray(Array* items);

    void registerWithTouchDispatcher() override;
    bool ccTouchBegan(Touch* touch, Event* event) override;
    void ccTouchMoved(Touch* touch, Event* event) override;
    void ccTouchEnded(Touch* touch, Event* event) override;
    void ccTouchCancelled(Touch* touch, Event* event) override;
    void onExit() override;

    // The first visible, enabled item (in child order) whose rectangle holds the touch.
    MenuItem* itemForTouch(Touch* touch) const;
    // Whether the menu and all its ancestors are visible.
    bool isVisibleInTree() const;
    void setEnabled(bool e) { enabled_ = e; }
    bool isEnabled() const { return enabled_; }
    MenuState getState() const { return state_; }
    MenuItem* getSelectedItem() const { return selectedItem_; }
    void setHandlerPriority(int p);

    void alignItemsVertically(float padding = 5);
    void alignItemsHorizontally(float padding = 5);

protected:
    Menu() = default;
    MenuState state_ = kMenuStateWaiting;
    WeakRef<MenuItem> selectedItem_; // a child; weak, since scripts may remove it mid-touch
    bool enabled_ = true;
    int handlerPriority_ = kMenuHandlerPriority;
};

} // namespace engine
