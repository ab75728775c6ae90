/*
 * Changes nodes over time. Starting an action stores its target and, where needed, the node's
 * present state; stepping adds up time and turns it into progress from 0 to 1, which update
 * applies. Sequence and RepeatForever drive other actions through the same calls and retain them
 * for their own lifetime. An action must be started before it is stepped, and stop gives up the
 * target, after which the updates that change a node do nothing.
 */
#include "engine/actions/Action.h"

#include <algorithm>
#include <cmath>

#include "engine/scene/Node.h"
#include "engine/script/ScriptEngine.h"

namespace engine {

Action::~Action() { safeRelease(target_); }

void Action::startWithTarget(Node* target) {
    // A restart on another node swaps the retained reference. originalTarget_ is set beside it and
    // is not cleared by stop, so it still tells which node the action was started on.
    safeAssign(target_, target);
    originalTarget_ = target;
}

void Action::stop() { safeRelease(target_); }

// Negative durations become 0, which the code below treats as complete at once.
void ActionInterval::initWithDuration(float d) { duration_ = d < 0 ? 0 : d; }

void ActionInterval::startWithTarget(Node* target) {
    Action::startWithTarget(target);
    elapsed_ = 0;
}

bool ActionInterval::isDone() const { return elapsed_ >= duration_; }

void ActionInterval::step(float dt) {
    elapsed_ += dt;
    // Progress is clamped but elapsed_ is not: with a duration of 0.5, going from 0.4 by 0.2 gives
    // update(1) and leaves 0.6, and RepeatForever reads that excess. A zero duration goes straight
    // to 1 and avoids the division.
    update(duration_ > 0 ? std::min(1.0f, std::max(0.0f, elapsed_ / duration_)) : 1.0f);
}

void ActionInstant::startWithTarget(Node* target) {
    Action::startWithTarget(target);
    done_ = false;
}

void ActionInstant::step(float) {
    // Set before update so that a callback run from there already sees isDone() as true.
    done_ = true;
    update(1);
}

// Gives up the creator's reference to the autorelease pool, so whoever wants to keep the action
// must retain it.
template <typename T>
static T* autoreleased(T* a) {
    a->autorelease();
    return a;
}

MoveTo* MoveTo::create(float duration, const Point& to) {
    auto* a = new MoveTo();
    a->initWithDuration(duration);
    a->end_ = to;
    return autoreleased(a);
}

void MoveTo::startWithTarget(Node* target) {
    ActionInterval::startWithTarget(target);
    if (!target) return;
    // Read at the start and not in create, so a move inside a Sequence begins where the previous
    // action left the node.
    start_ = target->getPosition();
    delta_ = end_ - start_;
}

void MoveTo::update(float t) {
    // The last update uses end_ itself, since start_ + delta_ may miss it by a rounding error.
    if (target_) target_->setPosition(t >= 1 ? end_ : start_ + delta_ * t);
}

MoveBy* MoveBy::create(float duration, const Point& delta) {
    auto* a = new MoveBy();
    a->initWithDuration(duration);
    a->delta_ = delta;
    return autoreleased(a);
}

void MoveBy::startWithTarget(Node* target) {
    ActionInterval::startWithTarget(target);
    if (!target) return;
    start_ = target->getPosition();
}

void MoveBy::update(float t) {
    // Computed from the stored start, not added to the current position, so anything else that
    // moves the node meanwhile is overwritten.
    if (target_) target_->setPosition(start_ + delta_ * t);
}

ScaleTo* ScaleTo::create(float duration, float scale) {
    auto* a = new ScaleTo();
    a->initWithDuration(duration);
    a->end_ = scale;
    return autoreleased(a);
}

void ScaleTo::startWithTarget(Node* target) {
    ActionInterval::startWithTarget(target);
    if (!target) return;
    // The axes start apart but share one end: from 1 and 0.5 towards 2, halfway gives 1.5 and
    // 1.25.
    startX_ = target->getScaleX();
    startY_ = target->getScaleY();
}

void ScaleTo::update(float t) {
    if (!target_) return;
    target_->setScaleX(startX_ + (end_ - startX_) * t);
    target_->setScaleY(startY_ + (end_ - startY_) * t);
}

RotateBy* RotateBy::create(float duration, float degrees) {
    auto* a = new RotateBy();
    a->initWithDuration(duration);
    a->delta_ = degrees;
    return autoreleased(a);
}

void RotateBy::startWithTarget(Node* target) {
    ActionInterval::startWithTarget(target);
    if (!target) return;
    start_ = target->getRotation();
}

void RotateBy::update(float t) {
    if (target_) target_->setRotation(start_ + delta_ * t);
}

FadeTo* FadeTo::create(float duration, unsigned char opacity) {
    auto* a = new FadeTo();
    a->initWithDuration(duration);
    a->to_ = opacity;
    return autoreleased(a);
}

void FadeTo::startWithTarget(Node* target) {
    ActionInterval::startWithTarget(target);
    if (!target) return;
    from_ = target->getOpacity();
}

void FadeTo::update(float t) {
    // The difference is taken as int, so fading down works with unsigned bytes. Halfway from 255
    // to 0 is 127.5, which rounds to 128.
    if (target_) target_->setOpacity(static_cast<unsigned char>(std::lround(from_ + (to_ - from_) * t)));
}

FadeIn* FadeIn::create(float duration) {
    auto* a = new FadeIn();
    a->initWithDuration(duration);
    a->to_ = 255;
    return autoreleased(a);
}

void FadeIn::startWithTarget(Node* target) {
    // Skips FadeTo's start on purpose of the fixed range: the node's current opacity is not read,
    // so a half-visible node drops towards 0 before it rises.
    ActionInterval::startWithTarget(target);
    from_ = 0;
    to_ = 255;
}

FadeOut* FadeOut::create(float duration) {
    auto* a = new FadeOut();
    a->initWithDuration(duration);
    a->to_ = 0;
    return autoreleased(a);
}

void FadeOut::startWithTarget(Node* target) {
    ActionInterval::startWithTarget(target);
    // Starts from full opacity whatever the node has now.
    from_ = 255;
    to_ = 0;
}

// Has no update of its own; the elapsed time is its whole effect.
DelayTime* DelayTime::create(float duration) {
    auto* a = new DelayTime();
    a->initWithDuration(duration);
    return autoreleased(a);
}

Sequence* Sequence::create(const std::vector<FiniteTimeAction*>& actions) {
    auto* s = new Sequence();
    float total = 0;
    for (FiniteTimeAction* a : actions) {
        // Null entries are skipped. ends_ holds running totals, parallel to actions_: durations
        // 0.5, 0 and 1 give 0.5, 0.5 and 1.5.
        if (!a) continue;
        a->retain();
        s->actions_.push_back(a);
        total += a->getDuration();
        s->ends_.push_back(total);
    }
    s->initWithDuration(total);
    return autoreleased(s);
}

Sequence* Sequence::createWithTwoActions(FiniteTimeAction* first, FiniteTimeAction* second) {
    return create({first, second});
}

Sequence::~Sequence() {
    for (FiniteTimeAction* a : actions_) a->release();
}

void Sequence::startWithTarget(Node* target) {
    ActionInterval::startWithTarget(target);
    // Children are not started here. Each is started in update when its turn comes, so that it
    // reads the node as its predecessor left it.
    current_ = 0;
    currentStarted_ = false;
}

void Sequence::stop() {
    // Only the current child can be running: earlier ones were stopped on finishing and later ones
    // have not started.
    if (currentStarted_ && current_ < actions_.size()) actions_[current_]->stop();
    currentStarted_ = false;
    ActionInterval::stop();
}

void Sequence::update(float t) {
    const float now = t * duration_;
    // Finish every action whose end lies at or before now, then advance the current one.
    // Retained across the calls: a call-function action may stop this sequence.
    retain();
    // target_ is tested on every pass because a callback that stops this sequence clears it, which
    // ends the loop. With ends 0.5, 0.5 and 1.5 and now = 0.6, the first two finish in this call
    // and the third gets progress 0.1.
    while (current_ < actions_.size() && target_) {
        FiniteTimeAction* a = actions_[current_];
        if (!currentStarted_) {
            a->startWithTarget(target_);
            currentStarted_ = true;
        }
        const float begin = current_ == 0 ? 0 : ends_[current_ - 1];
        const float end = ends_[current_];
        if (now >= end || t >= 1) {
            // Children receive update, not step, so their own elapsed_ and done_ do not advance; a
            // child has to do its work in update.
            a->update(1);
            a->stop();
            currentStarted_ = false;
            ++current_;
            continue;
        }
        const float d = end - begin;
        a->update(d > 0 ? (now - begin) / d : 1);
        break;
    }
    release();
}

RepeatForever* RepeatForever::create(ActionInterval* inner) {
    auto* r = new RepeatForever();
    if (inner) inner->retain();
    r->inner_ = inner;
    return autoreleased(r);
}

RepeatForever::~RepeatForever() { safeRelease(inner_); }

void RepeatForever::stop() {
    if (inner_) inner_->stop();
    ActionInterval::stop();
}

void RepeatForever::startWithTarget(Node* target) {
    ActionInterval::startWithTarget(target);
    if (inner_) inner_->startWithTarget(target);
}

void RepeatForever::step(float dt) {
    if (!inner_ || !target_) return;
    inner_->step(dt);
    if (inner_->isDone()) {
        // Must be read before the restart resets the elapsed time. Feeding the excess into the new
        // round keeps the pace: 0.6 elapsed of 0.5 starts the next round at 0.1.
        const float over = inner_->getElapsed() - inner_->getDuration();
        inner_->startWithTarget(target_);
        if (over > 0 && inner_->getDuration() > 0) inner_->step(over);
    }
}

ActionTween* ActionTween::create(float duration, const std::string& key, float from, float to) {
    auto* a = new ActionTween();
    a->initWithDuration(duration);
    a->key_ = key;
    a->from_ = from;
    a->to_ = to;
    return autoreleased(a);
}

void ActionTween::startWithTarget(Node* target) { ActionInterval::startWithTarget(target); }

void ActionTween::update(float t) {
    // The cast yields null for a missing target and for a node that is no ActionTweenDelegate;
    // both are ignored.
    if (auto* d = dynamic_cast<ActionTweenDelegate*>(target_)) d->updateTweenAction(from_ + (to_ - from_) * t, key_);
}

CallFunc* CallFunc::create(std::function<void()> fn) {
    auto* c = new CallFunc();
    c->fn_ = std::move(fn);
    return autoreleased(c);
}

CallFunc* CallFunc::create(std::function<void(Node*)> fn) {
    auto* c = new CallFunc();
    c->fnNode_ = std::move(fn);
    return autoreleased(c);
}

CallFunc* CallFunc::createWithScriptHandler(int handler) {
    auto* c = new CallFunc();
    c->scriptHandler_ = handler;
    return autoreleased(c);
}

CallFunc::~CallFunc() {
    // Handler 0 means none. The engine is checked because it may be absent when the action is
    // destroyed.
    if (scriptHandler_)
        if (ScriptEngine* se = ScriptEngineManager::getEngine()) se->removeScriptHandler(scriptHandler_);
}

void CallFunc::update(float) {
    // The create functions fill one of the three callbacks. They run even without a target, so
    // fnNode_ must accept null.
    if (fn_) fn_();
    if (fnNode_) fnNode_(target_);
    if (scriptHandler_) {
        if (ScriptEngine* se = ScriptEngineManager::getEngine()) {
            // Clears leftovers so that the one value pushed below, the node or nil, matches the
            // argument count of 1.
            se->clearStack();
            if (target_)
                se->pushObject(target_, "Node");
            else
                se->pushNil();
            se->executeFunctionByHandler(scriptHandler_, 1);
        }
    }
}

} // namespace engine
