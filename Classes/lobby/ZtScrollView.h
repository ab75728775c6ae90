#pragma once
// The lobby's paging scroll view: a row of equally wide items that can be dragged and flung,
// snaps one item into the middle when it comes to rest, and keeps a machine menu informed so
// it can restyle its items while the row moves. A flick carries the row at most one item on
// from where the touch began (two for a very fast one), as a paging row does.
// Ownership: the drag delegate (a machine menu) is retained.
#include "engine/widgets/ScrollView.h"

class MachineMenu;

enum ZtScrollViewDirection {
    kZtScrollViewDirectionNone = engine::kScrollViewDirectionNone,
    kZtScrollViewDirectionHorizontal = engine::kScrollViewDirectionHorizontal,
    kZtScrollViewDirectionVertical = engine::kScrollViewDirectionVertical,
    kZtScrollViewDirectionBoth = engine::kScrollViewDirectionBoth,
};

// Events raised on the view's object delegate function.
enum ZtScrollViewDelegateType {
    ZtScrollViewDelegateTypeDidScroll = engine::kScrollViewScriptDidScroll,
    ZtScrollViewDelegateTypeDidZoom = engine::kScrollViewScriptDidZoom,
    ZtScrollViewDelegateTypeDidChangePage = engine::kScrollViewScriptDidChangePage,
};

class ZtScrollView : public engine::ScrollView {
public:
    static ZtScrollView* create(const engine::Size& viewSize, engine::Node* container);
    static ZtScrollView* create();
    static ZtScrollView* viewWithViewSize(const engine::Size& viewSize, engine::Node* container) {
        return create(viewSize, container);
    }
    static ZtScrollView* node() { return create(); }
    bool initWithViewSize(const engine::Size& viewSize, engine::Node* container) override;
    ~ZtScrollView() override;

    // Sets the container's position directly, then lets the drag delegate restyle and light.
    void initContainerPos(const engine::Point& pos);
    void setDirection(int direction) override { direction_ = direction; }

    // The drag delegate is retained so a menu removed from the scene cannot leave it dangling.
    void setDragDelegate(MachineMenu* menu);
    MachineMenu* getDragDelegate() const { return dragDelegate_; }

    void setFieldScreen(int n) { fieldScreen_ = n; }
    int getFieldScreen() const { return fieldScreen_; }
    void setDeaccelDist(float d) { deaccelDist_ = d; }
    float getDeaccelDist() const { return deaccelDist_; }
    void setDeaccelRate(float r) { deaccelRate_ = r; }
    float getDeaccelRate() const { return deaccelRate_; }
    void setOffsetDuration(float s) { offsetDuration_ = s; }

    // Clamps, snaps the slot under the view's centre into the middle and animates there.
    void relocateContainer(bool animated) override;

    bool ccTouchBegan(engine::Touch* touch, engine::Event* event) override;
    void ccTouchEnded(engine::Touch* touch, engine::Event* event) override;

    // The slot width (view width / field screen, whole points; 0 when there are no slots) and
    // the slot whose place holds the view's centre at a container x.
    int slotWidth() const;
    int slotAt(float containerX) const;
    // Points a fling released at `speed` points a frame travels before the deceleration ends
    // (limits aside).
    float flingTravel(float speed) const;

protected:
    ZtScrollView() = default;
    bool dragStepMoves(const engine::Point& move) const override;
    void decayScrollDistance() override;
    bool decelerationDone(const engine::Point& pos, const engine::Point& lower,
                          const engine::Point& upper) const override;
    void onDragged() override;
    void onScrolling() override;
    void onStopped() override;

    // Slows the fling just begun so that it comes to rest on the furthest slot a flick may
    // reach from the slot the touch began on.
    void limitFling();

    MachineMenu* dragDelegate_ = nullptr;
    int fieldScreen_ = 4;
    int touchSlot_ = 0; // slot under the centre when the current touch began
};
