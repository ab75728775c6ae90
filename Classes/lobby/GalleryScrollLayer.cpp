/*
 * Handles finger movement for the paging scroll view: two fingers without a drag pinch, while a
 * single dragging finger shifts the container and, if that one step is large enough, turns a page.
 */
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
    Point move;
    if (!fingerMove(touch, move)) return;

    container_->setPosition(container_->getPosition() + move);
    scrollDistance_ = move;
    setContentOffset(container_->getPosition(), false);

    // The swipe serves this step only; the base's swipe direction stays as it was.
    const int swipe = swipeFor(move, pageMaxMovedDistance_);
    // Left and up go forward, right and down go back: from page 2 they ask for page 3 or page 1.
    if (swipe == MoveDirectionLeft || swipe == MoveDirectionUp) {
        setPage(curPage_ + 1, true);
        // Further moves now stop at the dragging_ check above, so one swipe cannot turn several
        // pages.
        dragging_ = false;
    } else if (swipe == MoveDirectionRight || swipe == MoveDirectionDown) {
        setPage(curPage_ - 1, true);
        dragging_ = false;
    }
}
