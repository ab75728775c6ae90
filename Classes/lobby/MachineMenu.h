#pragma once
// The lobby's row of machine buttons inside a ZtScrollView. A tap that became a drag presses
// nothing; the buttons grow and brighten towards the middle of the view while the row moves;
// the one that comes to rest in the middle is lit and its script told; a tap on a locked
// (disabled) button plays its unlock tip.
#include "engine/scene/Menu.h"

class ZtScrollView;

class MachineMenu : public engine::Menu {
public:
    static MachineMenu* createWithArray(engine::Array* items);
    ~MachineMenu() override;

    void setItemPerScreen(int n) { itemsPerScreen_ = n; }
    int getItemPerScreen() const { return itemsPerScreen_; }
    void setItemZoomScale(float s) { itemZoomScale_ = s; }
    float getItemZoomScale() const { return itemZoomScale_; }
    bool isDragged() const { return dragged_; }

    // Called by the scroll view: a drag moved the row; the row moved; the row came to rest.
    virtual void scrollDraged() { dragged_ = true; }
    void scrolling(ZtScrollView* view);
    void stoppedAnimatedScroll(ZtScrollView* view);

    // The first visible item under the touch, if it is disabled.
    engine::MenuItem* getLockMenuItem(engine::Touch* touch) const;
    bool isLocked(engine::Touch* touch) const { return getLockMenuItem(touch) != nullptr; }

    void registerWithTouchDispatcher() override;
    bool ccTouchBegan(engine::Touch* touch, engine::Event* event) override;
    void ccTouchMoved(engine::Touch* touch, engine::Event* event) override;
    void ccTouchEnded(engine::Touch* touch, engine::Event* event) override;
    void ccTouchCancelled(engine::Touch* touch, engine::Event* event) override;

protected:
    MachineMenu() = default;
    bool dragged_ = false;
    int itemsPerScreen_ = 1;
    float itemZoomScale_ = 1.0f;
};
