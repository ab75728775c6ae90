/*
 * Runs the game frame by frame and owns which scene is on stage. mainLoop turns the clock into a
 * dt and, while animating, hands it to drawScene, which runs the scheduler, swaps in a pending
 * scene, draws the running one and drains the autorelease pool. Replacing a scene only queues it
 * in nextScene_ once one is running, so the swap happens at a fixed point of the frame. Drawing
 * code nests transforms and opacity through pushMatrix and popMatrix, which must be paired.
 */
#include "engine/director/Director.h"

#include <chrono>
#include <climits>

#include "engine/actions/ActionManager.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/director/GLView.h"
#include "engine/director/Renderer.h"
#include "engine/director/Scheduler.h"
#include "engine/network/HttpClient.h"
#include "engine/platform/NotificationCenter.h"
#include "engine/scene/Scene.h"
#include "engine/touch/TouchDispatcher.h"

namespace engine {

namespace {
Director* gDirector = nullptr;
// The action manager runs before every other per-frame job.
constexpr int kPrioritySystem = INT_MIN;
} // namespace

Director* Director::getInstance() {
    if (!gDirector) gDirector = new Director(); // lives as long as the process
    return gDirector;
}

// Null until the first getInstance call, as this never creates the director.
Director* Director::getInstanceIfExists() { return gDirector; }

Director::Director()
    : scheduler_(new Scheduler()),
      actionManager_(new ActionManager()),
      touchDispatcher_(new TouchDispatcher()),
      renderer_(new Renderer()),
      defaultRenderer_(renderer_) {
    scheduler_->scheduleUpdate([this](float dt) { actionManager_->update(dt); }, actionManager_, kPrioritySystem,
                               false);
    clock_ = [] {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    };
    // The bottom level is the neutral start for nesting; popMatrix never removes it, so
    // stack_.back() is valid at any time.
    stack_.push_back({AffineTransform::identity(), 255});
    // HTTP answers are handed to the game thread through the frame's scheduler.
    HttpClient::setDefaultSchedulerProvider([] { return Director::getInstance()->getScheduler(); });
}

void Director::setOpenGLView(GLView* view) { glView_ = view; }

Size Director::getWinSize() const {
    if (!glView_) return Size();
    return glView_->getDesignResolutionSize();
}

Size Director::getWinSizeInPixels() const {
    Size s = getWinSize();
    return Size(s.width * contentScale_, s.height * contentScale_);
}

Size Director::getVisibleSize() const { return glView_ ? glView_->getVisibleSize() : Size(); }
Point Director::getVisibleOrigin() const { return glView_ ? glView_->getVisibleOrigin() : Point(); }

void Director::startAnimation() {
    animating_ = true;
    lastTime_ = -1; // the first frame after a pause must not see the whole pause as dt
}

void Director::stopAnimation() { animating_ = false; }

void Director::runWithScene(Scene* scene) {
    // Does nothing once a scene is running; later changes go through replaceScene.
    if (!scene || runningScene_) return;
    replaceScene(scene);
    startAnimation();
}

void Director::replaceScene(Scene* scene) {
    if (!scene) return;
    // Retained before the pending scene is released, so queuing the same scene twice cannot
    // destroy it.
    scene->retain();
    if (nextScene_) nextScene_->release();
    nextScene_ = scene;
    // The first scene takes over at once so start-up code can use it before the first frame.
    if (!runningScene_) setNextScene();
}

void Director::setNextScene() {
    if (!nextScene_) return;
    Scene* old = runningScene_;
    // The reference taken in replaceScene moves along with the pointer. Both fields are updated
    // before any callback runs, so a replaceScene call from onExit or onEnter queues for a later
    // frame instead of nesting another swap.
    runningScene_ = nextScene_;
    nextScene_ = nullptr;
    if (old) {
        old->onExitTransitionDidStart();
        old->onExit();
        old->cleanup();
        old->release();
    }
    runningScene_->onEnter();
    runningScene_->onEnterTransitionDidFinish();
}

void Director::setClock(std::function<double()> clock) {
    clock_ = std::move(clock);
    lastTime_ = -1;
}

void Director::mainLoop() {
    const double now = clock_();
    // A negative lastTime_ means there is no previous frame, giving dt 0; otherwise readings of
    // 10.00 and 10.02 give 0.02.
    float dt = lastTime_ < 0 ? 0.0f : static_cast<float>(now - lastTime_);
    if (dt < 0) dt = 0;
    lastTime_ = now;
    if (!animating_) {
        // Autoreleased objects would pile up if the pool waited for animation to resume.
        PoolManager::current().drain();
        return;
    }
    drawScene(dt);
}

// Bypasses the clock and the animating flag, so the caller decides the dt.
void Director::stepFrame(float dt) { drawScene(dt); }

void Director::drawScene(float dt) {
    // Pausing stops scheduled work, actions included, while scene swaps and drawing go on.
    if (!paused_) scheduler_->update(dt);
    if (nextScene_) setNextScene();

    drawCalls_ = 0;
    renderer_->beginFrame(getWinSize());
    if (runningScene_) runningScene_->visit();
    renderer_->endFrame();
    lastDrawCalls_ = drawCalls_;
    ++totalFrames_;
    PoolManager::current().drain();
}

void Director::reloadGraphics() {
    renderer_->contextLost();
    NotificationCenter::getInstance()->postNotification("event_come_to_foreground");
    setGLDefaultValues();
}

void Director::setRenderer(Renderer* r) { renderer_ = r ? r : defaultRenderer_; }

void Director::pushMatrix(const AffineTransform& local, unsigned char opacity, const Color3B&) {
    const Level& top = stack_.back();
    // Opacity multiplies down the levels: 128 inside 128 gives 16384 / 255, cut to 64. The new
    // level is built before the vector grows, so the reference to the old top is still good when
    // read.
    stack_.push_back({local.concat(top.world), static_cast<unsigned char>(opacity * top.opacity / 255)});
}

void Director::popMatrix() {
    if (stack_.size() > 1) stack_.pop_back();
}

void Director::reset() {
    if (nextScene_) {
        // A pending scene was never entered, so it gets no exit calls.
        nextScene_->release();
        nextScene_ = nullptr;
    }
    if (runningScene_) {
        runningScene_->onExitTransitionDidStart();
        runningScene_->onExit();
        runningScene_->cleanup();
        runningScene_->release();
        runningScene_ = nullptr;
    }
    touchDispatcher_->removeAllDelegates();
    PoolManager::current().drain();
    animating_ = false;
    paused_ = false;
    lastTime_ = -1;
    totalFrames_ = 0;
    memoryUsed_ = memoryTotal_ = 0;
}

Scene* Director::resetHeadless(float width, float height) {
    GLView* view = GLView::sharedOpenGLView();
    view->setFrameSize(width, height);
    view->setDesignResolutionSize(width, height, kResolutionExactFit);
    setOpenGLView(view);
    // Must precede runWithScene, which ignores its scene while another is running.
    reset();
    Scene* scene = Scene::create();
    runWithScene(scene);
    return scene;
}

} // namespace engine
