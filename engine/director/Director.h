#pragma once
// The frame loop: scheduler tick (actions included), drawing walk, pool drain. Time comes from
// an injectable clock so tests and tools step frames with a fixed dt.
#include <functional>
#include <vector>

#include "engine/base/Geometry.h"

namespace engine {

class ActionManager;
class GLView;
class Renderer;
class Scene;
class Scheduler;
class TouchDispatcher;

class Director {
public:
    static Director* getInstance();
    // Null before the first getInstance(); lets destructors run safely at exit.
    static Director* getInstanceIfExists();

    void setOpenGLView(GLView* view);
    GLView* getOpenGLView() const { return glView_; }
    enum Projection { kProjection2D = 0, kProjection3D = 1 };
    void setProjection(Projection p) { projection_ = p; }
    Projection getProjection() const { return projection_; }
    void setGLDefaultValues() { ++glDefaultsSet_; }
    // The platform made a new GL context (the old one, and every name in it, is gone): the
    // renderer makes its drawing state, shaders and textures again for the next frame,
    // "event_come_to_foreground" is posted, and the GL defaults are set again.
    void reloadGraphics();
    int glDefaultsSetCount() const { return glDefaultsSet_; }

    // Window size in points: the design resolution once the GL view has one.
    Size getWinSize() const;
    Size getWinSizeInPixels() const;
    Size getVisibleSize() const;
    Point getVisibleOrigin() const;
    void setContentScaleFactor(float s) { contentScale_ = s; }
    float getContentScaleFactor() const { return contentScale_; }

    void setAnimationInterval(double seconds) { animationInterval_ = seconds; }
    double getAnimationInterval() const { return animationInterval_; }
    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return animating_; }
    void pause() { paused_ = true; }
    void resume() { paused_ = false; }
    bool isPaused() const { return paused_; }

    void runWithScene(Scene* scene);
    void replaceScene(Scene* scene);
    Scene* getRunningScene() const { return runningScene_; }

    // One frame with dt from the clock (the platform's loop calls this).
    void mainLoop();
    // One frame with the given dt, whatever the clock says (tests, tools, replay).
    void stepFrame(float dt);
    // Seconds since an arbitrary origin; the default is the steady clock.
    void setClock(std::function<double()> clock);
    unsigned getTotalFrames() const { return totalFrames_; }

    Scheduler* getScheduler() const { return scheduler_; }
    ActionManager* getActionManager() const { return actionManager_; }
    TouchDispatcher* getTouchDispatcher() const { return touchDispatcher_; }

    void setRenderer(Renderer* r); // not owned; nullptr restores the counting renderer
    Renderer* getRenderer() const { return renderer_; }
    // Drawing walk state, used by nodes while visiting.
    void pushMatrix(const AffineTransform& local, unsigned char opacity, const Color3B& color);
    void popMatrix();
    const AffineTransform& currentTransform() const { return stack_.back().world; }
    unsigned char currentOpacity() const { return stack_.back().opacity; }
    void countDraw() { ++drawCalls_; }
    unsigned getDrawCountOfLastFrame() const { return lastDrawCalls_; }

    // Memory figures in MiB shown by the stats display.
    void setMemoryUsage(long used, long total) {
        memoryUsed_ = used;
        memoryTotal_ = total;
    }
    long getMemoryUsed() const { return memoryUsed_; }
    long getMemoryTotal() const { return memoryTotal_; }
    void setDisplayStats(bool on) { displayStats_ = on; }
    bool isDisplayStats() const { return displayStats_; }

    // Drops the running scene and every job, action and delegate (tests).
    void reset();
    // reset(), then the shared GL view as a window of width x height showing that design size
    // (exact fit), and a new empty scene running in it: the stage of tests, tools, benchmarks.
    Scene* resetHeadless(float width, float height);

private:
    Director();
    void drawScene(float dt);
    void setNextScene();

    GLView* glView_ = nullptr;
    Projection projection_ = kProjection2D;
    int glDefaultsSet_ = 0;
    float contentScale_ = 1.0f;
    double animationInterval_ = 1.0 / 60;
    bool animating_ = false;
    bool paused_ = false;
    Scene* runningScene_ = nullptr;
    Scene* nextScene_ = nullptr;
    Scheduler* scheduler_;
    ActionManager* actionManager_;
    TouchDispatcher* touchDispatcher_;
    Renderer* renderer_;
    Renderer* defaultRenderer_;
    std::function<double()> clock_;
    double lastTime_ = -1;
    unsigned totalFrames_ = 0;
    struct Level {
        AffineTransform world;
        unsigned char opacity;
    };
    std::vector<Level> stack_;
    unsigned drawCalls_ = 0, lastDrawCalls_ = 0;
    long memoryUsed_ = 0, memoryTotal_ = 0;
    bool displayStats_ = false;
};

} // namespace engine
