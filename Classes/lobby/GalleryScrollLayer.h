#pragma once
// A picture gallery on the engine's paging scroll view: a drag moves the pictures freely, one
// quick swipe turns exactly one page, and after release the layer settles on a page.
#include "engine/widgets/ScrollView.h"

// Swipe directions, as scripts see them.
enum MoveDirection {
    MoveDirectionLeft = engine::kScrollViewMoveLeft,
    MoveDirectionRight = engine::kScrollViewMoveRight,
    MoveDirectionUp = engine::kScrollViewMoveUp,
    MoveDirectionDown = engine::kScrollViewMoveDown,
};

class GalleryScrollLayer : public engine::ScrollView {
public:
    static GalleryScrollLayer* create(const engine::Size& viewSize, engine::Node* container);
    ~GalleryScrollLayer() override;

    // Movement of one touch-moved event, in points, beyond which a page turns.
    float getPageMaxMovedDistance() const { return pageMaxMovedDistance_; }
    void setPageMaxMovedDistance(float d) { pageMaxMovedDistance_ = d; }

    void ccTouchMoved(engine::Touch* touch, engine::Event* event) override;

protected:
    GalleryScrollLayer() = default;
    float pageMaxMovedDistance_ = 30.0f;
};
