#pragma once
// A clipped viewport onto a larger container node: one-finger drags, pinches, paging and an
// animated settle after release. This is the paging form the lobby builds on; subclasses
// change the drag threshold, the deceleration and the settle through the protected hooks.
#include <string>

#include "engine/actions/Action.h"
#include "engine/scene/Layer.h"

namespace engine {

class Array;

enum ScrollViewDirection {
    kScrollViewDirectionNone = -1,
    kScrollViewDirectionHorizontal = 0,
    kScrollViewDirectionVertical = 1,
    kScrollViewDirectionBoth = 2,
};

// Result of the last drag step.
enum ScrollViewMove {
    kScrollViewMoveNone = 0,
    kScrollViewMoveLeft = 1,
    kScrollViewMoveRight = 2,
    kScrollViewMoveUp = 3,
    kScrollViewMoveDown = 4,
};

// Events raised on the view's object delegate function.
enum ScrollViewScriptEvent {
    kScrollViewScriptDidScroll = 0,
    kScrollViewScriptDidZoom = 1,
    kScrollViewScriptDidChangePage = 2, // payload: the current page as an engine integer
};

// Lua type name of the page payload.
extern const char* const kScrollViewPageTypeName;

// Ownership: the container is retained and a child; the view stays alive through the delegate
// function it calls (Ref::raiseScriptEvent).
class ScrollView : public Layer, public ActionTweenDelegate {
public:
    static ScrollView* create(const Size& viewSize, Node* container = nullptr);
    static ScrollView* create();
    virtual bool initWithViewSize(const Size& viewSize, Node* container);
    ~ScrollView() override;

    // Offsets
    void setContentOffset(const Point& offset, bool animated);
    Point getContentOffset() const;
    void setContentOffsetInDuration(const Point& offset, float seconds);
    Point minContainerOffset() const;
    Point maxContainerOffset() const;
    bool isNodeVisible(Node* node) const;

    // Zoom; the limits are both 1.0, so requests only raise the event and re-apply the offset.
    void setZoomScale(float scale);
    void setZoomScale(float scale, bool animated);
    float getZoomScale() const;
    void setZoomScaleInDuration(float scale, float seconds);
    void updateTweenAction(float value, const std::string& key) override;

    void pause(Ref* sender);
    void resume(Ref* sender);

    bool isDragging() const { return dragging_; }
    bool isTouchMoved() const { return touchMoved_; }
    bool isBounceable() const { return bounceable_; }
    void setBounceable(bool b) { bounceable_ = b; }
    int getDirection() const { return direction_; }
    virtual void setDirection(int direction) { direction_ = direction; }
    bool isClippingToBounds() const { return clippingToBounds_; }
    void setClippingToBounds(bool b) { clippingToBounds_ = b; }
    bool isDraggingEnabled() const { return draggingEnabled_; }
    void setDraggingEnabled(bool b) { draggingEnabled_ = b; }
    int getSwipeDirection() const { return swipeDirection_; }

    // Paging
    void setPagingEnabled(bool enabled);
    bool isPagingEnabled() const { return paging_; }
    int getPageCount() const { return pageCount_; }
    int getCurPage() const { return curPage_; }
    void setPage(int page, bool animated);
    void setRapidPaging(bool b) { rapidPaging_ = b; }
    bool isRapidPaging() const { return rapidPaging_; }

    // View and container
    const Size& getViewSize() const { return viewSize_; }
    void setViewSize(const Size& size);
    Node* getContainer() const { return container_; }
    void setContainer(Node* node);
    void updateInset();
    Point getMinInset() const { return minInset_; }
    Point getMaxInset() const { return maxInset_; }
    // The view's frame in world space: its position through its parent, the view size.
    Rect getViewRect() const;
    // Both address the container.
    const Size& getContentSize() const override;
    void setContentSize(const Size& size) override;

    using Node::addChild;
    void addChild(Node* child, int zOrder, int tag) override;

    void setTouchEnabled(bool enabled) override;
    void registerWithTouchDispatcher() override;
    bool ccTouchBegan(Touch* touch, Event* event) override;
    void ccTouchMoved(Touch* touch, Event* event) override;
    void ccTouchEnded(Touch* touch, Event* event) override;
    void ccTouchCancelled(Touch* touch, Event* event) override;

    void visit() override;

    // The settle after a fling; public so owners can force one.
    virtual void relocateContainer(bool animated);
    size_t getClaimedTouchCount() const;

    // Seconds of an animated offset change.
    float getOffsetDuration() const { return offsetDuration_; }

protected:
    ScrollView() = default;

    // One step of a one-finger drag.
    void dragStep(Touch* touch);
    // The move of a dragging finger since its last event, along the view's direction; false
    // (nothing to move) when the finger has left the view.
    bool fingerMove(Touch* touch, Point& move);
    // The swipe a move makes beyond `threshold` points along the view's direction.
    int swipeFor(const Point& move, float threshold) const;
    // Two fingers: scale by the change of their distance.
    void pinch();
    // Frame job after a release, and the jobs of an animated offset change.
    void deaccelerateScrolling(float dt);
    void performedAnimatedScroll(float dt);
    void stoppedAnimatedScroll();
    // Offset animations: a page turn (setPage) or a settle (any other animated offset).
    void animateOffset(const Point& offset, float seconds, int tag);
    bool isPageTurnRunning() const;
    // Stops a settle under way, without its stop report: whoever stops it moves the content on.
    void stopSettle();

    // The offset clamped to the container's limits along the view's direction.
    Point clampedOffset(const Point& offset) const;
    // The page an offset at rest belongs to, rounding by the last swipe.
    int pageForOffset(const Point& offset, int swipe) const;

    // Hooks. Defaults are the plain scroll view's.
    virtual bool dragStepMoves(const Point& move) const;
    virtual void decayScrollDistance();
    virtual bool decelerationDone(const Point& pos, const Point& lower, const Point& upper) const;
    virtual void onDragged() {}      // a drag step or a deceleration frame moved the content
    virtual void onScrolling() {}    // a frame of an animated offset change
    virtual void onStopped() {}      // an animated offset change ended
    virtual void scrollViewDidScroll();
    virtual void scrollViewDidZoom();
    virtual void scrollViewDidChangePage();

    Node* container_ = nullptr; // retained, and a child of the view
    int direction_ = kScrollViewDirectionBoth;
    bool dragging_ = false;
    bool paging_ = false;
    int pageCount_ = 0;
    int curPage_ = 0;
    int swipeDirection_ = kScrollViewMoveNone;
    bool rapidPaging_ = false;
    bool touchMoved_ = false;
    Point maxInset_, minInset_;
    bool bounceable_ = true;
    bool clippingToBounds_ = true;
    Point scrollDistance_;
    Point touchPoint_;
    float touchLength_ = 0;
    Array* touches_ = nullptr;
    Size viewSize_;
    float minZoom_ = 1.0f, maxZoom_ = 1.0f;
    bool draggingEnabled_ = true;
    float swipeThreshold_ = 4.0f;
    float deaccelDist_ = 1.0f;
    float deaccelRate_ = 0.0f;
    float offsetDuration_ = 0.2f;
};

// Clamp that tolerates an empty range by favouring the lower bound.
float clampTo(float v, float lower, float upper);

} // namespace engine
