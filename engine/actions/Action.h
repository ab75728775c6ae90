#pragma once
// Actions change a node over time. The manager steps every running action once a frame and
// removes it when isDone() says so.
#include <functional>
#include <string>
#include <vector>

#include "engine/base/Geometry.h"
#include "engine/base/Ref.h"

namespace engine {

class Node;

constexpr int kActionTagInvalid = -1;

// Ownership: the target is retained from start to stop (or the action's end); the original
// target is a weak reference.
class Action : public Ref {
public:
    ~Action() override;
    // A null target is none: the action then changes nothing.
    virtual void startWithTarget(Node* target);
    virtual void stop();
    virtual bool isDone() const { return true; }
    // Called once a frame with the elapsed seconds.
    virtual void step(float dt) { (void)dt; }
    // Progress from 0 to 1 for timed actions.
    virtual void update(float t) { (void)t; }
    Node* getTarget() const { return target_; }
    Node* getOriginalTarget() const { return originalTarget_.get(); }
    int getTag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }

protected:
    Action() = default;
    Node* target_ = nullptr;
    WeakRef<Node> originalTarget_;
    int tag_ = kActionTagInvalid;
};

class FiniteTimeAction : public Action {
public:
    float getDuration() const { return duration_; }

protected:
    float duration_ = 0;
};

// Runs for a fixed duration; the first step already counts its dt.
class ActionInterval : public FiniteTimeAction {
public:
    void startWithTarget(Node* target) override;
    bool isDone() const override;
    void step(float dt) override;
    float getElapsed() const { return elapsed_; }

protected:
    void initWithDuration(float d);
    float elapsed_ = 0;
};

class ActionInstant : public FiniteTimeAction {
public:
    bool isDone() const override { return done_; }
    void startWithTarget(Node* target) override;
    void step(float dt) override;

protected:
    bool done_ = false;
};

class MoveTo : public ActionInterval {
public:
    static MoveTo* create(float duration, const Point& to);
    void startWithTarget(Node* target) override;
    void update(float t) override;

protected:
    Point start_, end_, delta_;
};

class MoveBy : public ActionInterval {
public:
    static MoveBy* create(float duration, const Point& delta);
    void startWithTarget(Node* target) override;
    void update(float t) override;

private:
    Point start_, delta_;
};

class ScaleTo : public ActionInterval {
public:
    static ScaleTo* create(float duration, float scale);
    void startWithTarget(Node* target) override;
    void update(float t) override;

private:
    float startX_ = 1, startY_ = 1, end_ = 1;
};

class RotateBy : public ActionInterval {
public:
    static RotateBy* create(float duration, float degrees);
    void startWithTarget(Node* target) override;
    void update(float t) override;

private:
    float start_ = 0, delta_ = 0;
};

class FadeTo : public ActionInterval {
public:
    static FadeTo* create(float duration, unsigned char opacity);
    void startWithTarget(Node* target) override;
    void update(float t) override;

protected:
    unsigned char from_ = 255, to_ = 255;
};

class FadeIn : public FadeTo {
public:
    static FadeIn* create(float duration);
    void startWithTarget(Node* target) override;
};

class FadeOut : public FadeTo {
public:
    static FadeOut* create(float duration);
    void startWithTarget(Node* target) override;
};

class DelayTime : public ActionInterval {
public:
    static DelayTime* create(float duration);
};

// Runs its actions one after another.
class Sequence : public ActionInterval {
public:
    static Sequence* create(const std::vector<FiniteTimeAction*>& actions);
    static Sequence* createWithTwoActions(FiniteTimeAction* first, FiniteTimeAction* second);
    ~Sequence() override;
    void startWithTarget(Node* target) override;
    void stop() override;
    void update(float t) override;

private:
    std::vector<FiniteTimeAction*> actions_;
    std::vector<float> ends_; // end time of each action
    size_t current_ = 0;
    bool currentStarted_ = false;
};

// Repeats an interval action until stopped.
class RepeatForever : public ActionInterval {
public:
    static RepeatForever* create(ActionInterval* inner);
    ~RepeatForever() override;
    void startWithTarget(Node* target) override;
    void stop() override;
    void step(float dt) override;
    bool isDone() const override { return false; }

private:
    ActionInterval* inner_ = nullptr;
};

// A node that can be tweened by key, e.g. a scroll view's "zoomScale".
class ActionTweenDelegate {
public:
    virtual ~ActionTweenDelegate() = default;
    virtual void updateTweenAction(float value, const std::string& key) = 0;
};

class ActionTween : public ActionInterval {
public:
    static ActionTween* create(float duration, const std::string& key, float from, float to);
    void startWithTarget(Node* target) override;
    void update(float t) override;

private:
    std::string key_;
    float from_ = 0, to_ = 0;
};

// Calls a native function, or a Lua handler with the target node, when reached.
class CallFunc : public ActionInstant {
public:
    static CallFunc* create(std::function<void()> fn);
    static CallFunc* create(std::function<void(Node*)> fn);
    // The action owns the handler and releases it with itself.
    static CallFunc* createWithScriptHandler(int handler);
    ~CallFunc() override;
    void update(float t) override;
    int getScriptHandler() const { return scriptHandler_; }

private:
    std::function<void()> fn_;
    std::function<void(Node*)> fnNode_;
    int scriptHandler_ = 0;
};

} // namespace engine
