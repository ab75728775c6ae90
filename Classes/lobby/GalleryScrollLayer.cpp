#include "lobby/GalleryScrollLayer.h"

#include "engine/base/Containers.h"
#include "engine/touch/Touch.h"

using namespace engine;

GalleryScrollLayer* GalleryScrollLayer::create(const Size& viewSize, Node* container) {
    auto* g = new GalleryScrollLayer();
    if (!g->initWithViewSize(viewSize, container)) {
        delete g;
        return nullptr;
    }
    g->autorelease();
    return g;
}

GalleryScrollLayer::~GalleryScrollLayer() = default;

void GalleryScrollLayer::ccTouchMoved(Touch* touch, Event*) {
    if (!isVisible() || !touch || !touches_->containsObject(touch)) return;
    if (touches_->count() == 2 && !dragging_) {
        pinch();
        return;
    }
    if (touches_->count() != 1 || !dragging_) return;

    touchMoved_ = true;
    const Point newPoint = convertTouchToNodeSpace(touch);
    Point move = newPoint - touchPoint_;
    touchPoint_ = newPoint;
    if (!getViewRect().containsPoint(convertToWorldSpace(newPoint))) return;
    if (direction_ == kScrollViewDirectionHorizontal)
        move.y = 0;
    else if (direction_ == kScrollViewDirectionVertical)
        move.x = 0;

    container_->setPosition(container_->getPosition() + move);
    scrollDistance_ = move;
    setContentOffset(container_->getPosition(), false);

    // The swipe serves this step only; the base's swipe direction stays as it was.
    const float d = pageMaxMovedDistance_;
    int swipe = kScrollViewMoveNone;
    if (direction_ == kScrollViewDirectionHorizontal) {
        if (move.x > d)
            swipe = MoveDirectionRight;
        else if (move.x < -d)
            swipe = MoveDirectionLeft;
    } else if (direction_ == kScrollViewDirectionVertical) {
        if (move.y > d)
            swipe = MoveDirectionUp;
        else if (move.y < -d)
            swipe = MoveDirectionDown;
    }
    if (swipe == MoveDirectionLeft || swipe == MoveDirectionUp) {
        setPage(curPage_ + 1, true);
        dragging_ = false;
    } else if (swipe == MoveDirectionRight || swipe == MoveDirectionDown) {
        setPage(curPage_ - 1, true);
        dragging_ = false;
    }
}
