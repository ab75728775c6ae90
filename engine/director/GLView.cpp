/*
 * Maps a frame in pixels to a design area in points, and turns the platform's touch arrays into
 * Touch objects for the director's dispatcher. A change of frame size, design size or policy
 * reruns updateScale(), whose scales and viewport then serve the visible area, the scissor box and
 * the touch conversion. The touch handlers all go through dispatch(), which keeps one retained
 * Touch per finger id from began until ended or cancelled.
 */
#include "engine/director/GLView.h"

#include <algorithm>

#include "engine/director/Director.h"
#include "engine/touch/Touch.h"
#include "engine/touch/TouchDispatcher.h"

namespace engine {

GLView* GLView::sharedOpenGLView() {
    static GLView* view = new GLView(); // lives as long as the process, like the surface
    return view;
}

GLView::~GLView() {
    for (auto& kv : touches_) kv.second->release();
}

void GLView::setFrameSize(float width, float height) {
    frameSize_ = Size(width, height);
    // Until a design size is given, the first frame size stands in for it, so points equal pixels;
    // later frame changes only rescale.
    if (designSize_.width == 0 || designSize_.height == 0) designSize_ = frameSize_;
    updateScale();
}

void GLView::setDesignResolutionSize(float width, float height, ResolutionPolicy policy) {
    if (width <= 0 || height <= 0) return;
    designSize_ = Size(width, height);
    policy_ = policy;
    updateScale();
}

// No border takes the larger scale for both axes: a 1920x1080 frame with a 960x640 design gives
// max(2, 1.6875) = 2, an area of 1920x1280 and a viewport origin of (0, -100), cropping 100 pixels
// at top and bottom.
void GLView::updateScale() {
    if (designSize_.width <= 0 || designSize_.height <= 0) return;
    scaleX_ = frameSize_.width / designSize_.width;
    scaleY_ = frameSize_.height / designSize_.height;
    if (policy_ == kResolutionNoBorder) scaleX_ = scaleY_ = std::max(scaleX_, scaleY_);
    const float vw = designSize_.width * scaleX_, vh = designSize_.height * scaleY_;
    viewPort_ = Rect((frameSize_.width - vw) / 2, (frameSize_.height - vh) / 2, vw, vh);
}

Size GLView::getVisibleSize() const {
    // A frame size still at zero gives a zero scale; the design size is returned then instead of
    // dividing by it.
    if (policy_ == kResolutionNoBorder && scaleX_ > 0)
        return Size(frameSize_.width / scaleX_, frameSize_.height / scaleY_);
    return designSize_;
}

Point GLView::getVisibleOrigin() const {
    if (policy_ == kResolutionNoBorder) {
        Size v = getVisibleSize();
        return Point((designSize_.width - v.width) / 2, (designSize_.height - v.height) / 2);
    }
    return Point();
}

void GLView::setScissorInPoints(float x, float y, float w, float h) {
    scissorRect_ = Rect(x * scaleX_ + viewPort_.origin.x, y * scaleY_ + viewPort_.origin.y, w * scaleX_, h * scaleY_);
}

// Inverse of the viewport mapping. In the no-border example above, pixel y 0 becomes (0 + 100) / 2
// = 50, which designViewToGL() flips to 640 - 50 = 590, the top of the visible area.
Point GLView::viewToDesign(float x, float y) const {
    return Point((x - viewPort_.origin.x) / scaleX_, (y - viewPort_.origin.y) / scaleY_);
}

Point GLView::designViewToGL(const Point& p) const { return Point(p.x, designSize_.height - p.y); }

void GLView::dispatch(Phase phase, int num, const int ids[], const float xs[], const float ys[]) {
    if (num <= 0 || !ids || !xs || !ys) return;
    if (touchObserver_) touchObserver_(static_cast<int>(phase), num, ids, xs, ys);
    TouchSet* set = TouchSet::create();
    for (int i = 0; i < num; ++i) {
        Touch* touch = nullptr;
        auto it = touches_.find(ids[i]);
        if (phase == Phase::Began) {
            if (it != touches_.end()) continue; // the platform repeated a began: keep the first
            touch = Touch::create(ids[i]);
            touch->retain();
            touches_[ids[i]] = touch;
        } else {
            if (it == touches_.end()) continue; // unknown finger: nothing claimed it
            touch = it->second;
        }
        Point inView = viewToDesign(xs[i], ys[i]);
        touch->setTouchInfo(inView, designViewToGL(inView));
        set->addObject(touch);
    }
    // When every id was skipped, the dispatcher is not called, though the observer has already
    // seen the event.
    if (set->count() == 0) return;

    TouchDispatcher* d = Director::getInstance()->getTouchDispatcher();
    switch (phase) {
    case Phase::Began: d->touchesBegan(set, nullptr); break;
    case Phase::Moved: d->touchesMoved(set, nullptr); break;
    case Phase::Ended: d->touchesEnded(set, nullptr); break;
    case Phase::Cancelled: d->touchesCancelled(set, nullptr); break;
    }
    // Entries go only after the dispatcher has returned, so handlers still find the finger
    // counted. The map is searched again and the pointer compared because a handler may have
    // changed the map meanwhile.
    if (phase == Phase::Ended || phase == Phase::Cancelled) {
        for (Touch* t : *set) {
            auto it = touches_.find(t->getID());
            if (it != touches_.end() && it->second == t) {
                touches_.erase(it);
                t->release();
            }
        }
    }
}

void GLView::handleTouchesBegin(int num, const int ids[], const float xs[], const float ys[]) {
    dispatch(Phase::Began, num, ids, xs, ys);
}
void GLView::handleTouchesMove(int num, const int ids[], const float xs[], const float ys[]) {
    dispatch(Phase::Moved, num, ids, xs, ys);
}
void GLView::handleTouchesEnd(int num, const int ids[], const float xs[], const float ys[]) {
    dispatch(Phase::Ended, num, ids, xs, ys);
}
void GLView::handleTouchesCancel(int num, const int ids[], const float xs[], const float ys[]) {
    dispatch(Phase::Cancelled, num, ids, xs, ys);
}

} // namespace engine
