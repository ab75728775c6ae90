#pragma once
// The platform's drawing surface: frame size in pixels, design resolution with its policy,
// the scissor state, and the touch entry points the platform (and touch replay) call.
#include <functional>
#include <map>
#include <vector>

#include "engine/base/Geometry.h"

namespace engine {
class Touch;

enum ResolutionPolicy {
    kResolutionExactFit = 0, // design area stretched to the frame, aspect not kept
    kResolutionNoBorder = 1, // design area scaled to cover the frame, aspect kept, overhang cropped
};

class GLView {
public:
    static GLView* sharedOpenGLView();
    ~GLView();

    void setFrameSize(float width, float height);
    Size getFrameSize() const { return frameSize_; }
    void setDesignResolutionSize(float width, float height, ResolutionPolicy policy);
    Size getDesignResolutionSize() const { return designSize_; }
    ResolutionPolicy getResolutionPolicy() const { return policy_; }
    float getScaleX() const { return scaleX_; }
    float getScaleY() const { return scaleY_; }
    Rect getViewPortRect() const { return viewPort_; }
    Size getVisibleSize() const;
    Point getVisibleOrigin() const;

    // Scissor box in frame pixels, as the GL call would get it; recorded for tests.
    void setScissorInPoints(float x, float y, float w, float h);
    void enableScissor(bool on) { scissorEnabled_ = on; }
    bool isScissorEnabled() const { return scissorEnabled_; }
    Rect getScissorRect() const { return scissorRect_; }

    // Touch entry points: count, ids, and positions in frame pixels (y down).
    void handleTouchesBegin(int num, const int ids[], const float xs[], const float ys[]);
    void handleTouchesMove(int num, const int ids[], const float xs[], const float ys[]);
    void handleTouchesEnd(int num, const int ids[], const float xs[], const float ys[]);
    void handleTouchesCancel(int num, const int ids[], const float xs[], const float ys[]);
    // Frame pixels to design points with y down, and to GL space (y up).
    Point viewToDesign(float x, float y) const;
    Point designViewToGL(const Point& p) const;
    size_t activeTouchCount() const { return touches_.size(); }
    // Sees every touch event as the platform handed it over, before dispatch (touch
    // recording). Phases: 0 began, 1 moved, 2 ended, 3 cancelled.
    using TouchObserver = std::function<void(int phase, int num, const int ids[], const float xs[], const float ys[])>;
    void setTouchObserver(TouchObserver observer) { touchObserver_ = std::move(observer); }

    void end() {}

private:
    GLView() = default;
    void updateScale();
    enum class Phase { Began, Moved, Ended, Cancelled };
    void dispatch(Phase phase, int num, const int ids[], const float xs[], const float ys[]);

    Size frameSize_;
    Size designSize_;
    ResolutionPolicy policy_ = kResolutionExactFit;
    float scaleX_ = 1, scaleY_ = 1;
    Rect viewPort_;
    bool scissorEnabled_ = false;
    Rect scissorRect_;
    std::map<int, Touch*> touches_;
    TouchObserver touchObserver_;
};

} // namespace engine
