/*
 * Sends each touch event first to targeted delegates, touch by touch, then to the standard ones
 * with the touches nobody swallowed. handlers_ is not restructured while a dispatch runs: locked_
 * diverts additions to toAdd_ and turns removals into marks, and the outermost dispatch applies
 * both at its end. A claim is a retained Touch in a handler's claimed list, made in the began
 * phase and given back on ended, cancelled or removal of the handler. Delegates are not owned.
 */
#include "engine/touch/TouchDispatcher.h"

#include <algorithm>

#include "engine/touch/Touch.h"

namespace engine {

namespace {

void releaseClaims(std::vector<Touch*>& claimed) {
    for (Touch* t : claimed) t->release();
    claimed.clear();
}
} // namespace

TouchDispatcher::~TouchDispatcher() {
    for (Handler* h : handlers_) {
        releaseClaims(h->claimed);
        delete h;
    }
    for (Handler* h : toAdd_) delete h;
}

void TouchDispatcher::insert(Handler* h) {
    // Goes after handlers of equal priority: adding 0 to priorities 0, 0, 5 places it third.
    auto pos = std::upper_bound(handlers_.begin(), handlers_.end(), h, [](const Handler* a, const Handler* b) {
        return a->priority < b->priority;
    });
    handlers_.insert(pos, h);
}

void TouchDispatcher::addTargetedDelegate(TouchDelegate* d, int priority, bool swallowsTouches) {
    if (!d) return;
    auto* h = new Handler{d, priority, true, swallowsTouches, nextOrder_++, {}};
    // During a dispatch an earlier registration stays in force; applyPending replaces it
    // afterwards.
    if (locked_) {
        toAdd_.push_back(h);
        return;
    }
    // Registering again replaces the old handler along with its claims, so handlers_ holds at most
    // one per delegate.
    removeDelegate(d);
    insert(h);
}

void TouchDispatcher::addStandardDelegate(TouchDelegate* d, int priority) {
    if (!d) return;
    auto* h = new Handler{d, priority, false, false, nextOrder_++, {}};
    if (locked_) {
        toAdd_.push_back(h);
        return;
    }
    removeDelegate(d);
    insert(h);
}

void TouchDispatcher::removeDelegate(TouchDelegate* d) {
    if (!d) return;
    // A pending add of the same delegate is dropped too.
    for (auto it = toAdd_.begin(); it != toAdd_.end();) {
        if ((*it)->delegate == d) {
            delete *it;
            it = toAdd_.erase(it);
        } else {
            ++it;
        }
    }
    // Deleting handlers here would leave the snapshot of a running dispatch with dangling
    // pointers.
    if (locked_) {
        // Marked now so it gets nothing more during this dispatch; erased afterwards.
        for (Handler* h : handlers_)
            if (h->delegate == d) h->removed = true;
        toRemove_.push_back(d);
        return;
    }
    for (auto it = handlers_.begin(); it != handlers_.end();) {
        if ((*it)->delegate == d) {
            releaseClaims((*it)->claimed);
            delete *it;
            it = handlers_.erase(it);
        } else {
            ++it;
        }
    }
}

void TouchDispatcher::removeAllDelegates() {
    if (locked_) {
        toClear_ = true;
        for (Handler* h : handlers_) h->removed = true;
        // Deleted at once, as no snapshot contains them. Delegates added later in this dispatch
        // survive, since applyPending clears before it adds.
        for (Handler* h : toAdd_) delete h;
        toAdd_.clear();
        return;
    }
    for (Handler* h : handlers_) {
        releaseClaims(h->claimed);
        delete h;
    }
    handlers_.clear();
}

void TouchDispatcher::setPriority(int priority, TouchDelegate* d) {
    // A delegate added during this dispatch (a menu a button's handler put on screen) waits
    // in the pending list: it takes its place there with the new priority.
    for (Handler* h : toAdd_)
        if (h->delegate == d) h->priority = priority;
    for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
        if ((*it)->delegate != d) continue;
        Handler* h = *it;
        if (locked_) {
            h->priority = priority; // takes its new place after the dispatch
            return;
        }
        // Taken out and inserted again, so it lands behind others that already have the new
        // priority; its claims go with it.
        handlers_.erase(it);
        h->priority = priority;
        insert(h);
        return;
    }
}

// Answers for the state after the dispatch: marked handlers count as gone and pending ones as
// present.
bool TouchDispatcher::isRegistered(const TouchDelegate* d) const {
    for (const Handler* h : handlers_)
        if (h->delegate == d && !h->removed) return true;
    for (const Handler* h : toAdd_)
        if (h->delegate == d) return true;
    return false;
}

// Needs locked_ already false, or the removals called here would only be queued again. The order
// is clear, remove, add, so a delegate removed and then added during one dispatch ends up
// registered.
void TouchDispatcher::applyPending() {
    if (toClear_) {
        toClear_ = false;
        removeAllDelegates();
    }
    std::vector<TouchDelegate*> removes;
    removes.swap(toRemove_);
    for (TouchDelegate* d : removes) {
        for (auto it = handlers_.begin(); it != handlers_.end();) {
            if ((*it)->delegate == d && (*it)->removed) {
                releaseClaims((*it)->claimed);
                delete *it;
                it = handlers_.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::vector<Handler*> adds;
    // Emptied before the loop because removeDelegate also searches toAdd_ and would delete the
    // very handler about to be inserted. When one delegate was added twice, the later one wins.
    adds.swap(toAdd_);
    for (Handler* h : adds) {
        removeDelegate(h->delegate);
        insert(h);
    }
    // Priorities changed during the dispatch take effect now.
    std::stable_sort(handlers_.begin(), handlers_.end(),
                     [](const Handler* a, const Handler* b) { return a->priority < b->priority; });
}

void TouchDispatcher::dispatch(TouchSet* touches, Event* event, Phase phase) {
    if (!enabled_ || !touches || touches->count() == 0) return;
    touches->retain();
    // A callback may start another dispatch; only the outermost one unlocks and applies the
    // changes.
    const bool outer = !locked_;
    locked_ = true;

    TouchSet* rest = touches->mutableCopy();
    rest->retain();
    std::vector<Handler*> snapshot = handlers_;

    for (Touch* touch : *touches) {
        for (Handler* h : snapshot) {
            if (!h->targeted || h->removed) continue;
            bool claimed = false;
            auto it = std::find(h->claimed.begin(), h->claimed.end(), touch);
            // A delegate that is an engine object lives through its own call, whatever its
            // handlers remove (a menu whose item closes the dialog it is in).
            PinScope pin(dynamic_cast<Ref*>(h->delegate));
            if (phase == Phase::Began) {
                // A delegate removed during its own began call gets no claim even if it returns
                // true.
                if (h->delegate->ccTouchBegan(touch, event) && !h->removed) {
                    claimed = true;
                    // A repeated began for the same touch must not add a second claim, as ended
                    // erases and releases just one.
                    if (std::find(h->claimed.begin(), h->claimed.end(), touch) == h->claimed.end()) {
                        touch->retain();
                        h->claimed.push_back(touch);
                    }
                }
            } else if (it != h->claimed.end()) {
                claimed = true;
                // The claim's retain is dropped after the call, so the touch outlives it.
                if (phase == Phase::Ended || phase == Phase::Cancelled) h->claimed.erase(it);
                switch (phase) {
                case Phase::Moved: h->delegate->ccTouchMoved(touch, event); break;
                case Phase::Ended: h->delegate->ccTouchEnded(touch, event); touch->release(); break;
                case Phase::Cancelled: h->delegate->ccTouchCancelled(touch, event); touch->release(); break;
                default: break;
                }
            }
            // With touches A and B and a swallowing handler claiming A, later targeted handlers
            // are not offered A and the standard ones get only B. Without swallowing, A goes on to
            // both.
            if (claimed && h->swallows) {
                rest->removeObject(touch);
                break;
            }
        }
    }

    if (rest->count() > 0) {
        for (Handler* h : snapshot) {
            if (h->targeted || h->removed) continue;
            PinScope pin(dynamic_cast<Ref*>(h->delegate));
            switch (phase) {
            case Phase::Began: h->delegate->touchesBegan(rest, event); break;
            case Phase::Moved: h->delegate->touchesMoved(rest, event); break;
            case Phase::Ended: h->delegate->touchesEnded(rest, event); break;
            case Phase::Cancelled: h->delegate->touchesCancelled(rest, event); break;
            }
        }
    }
    rest->release();

    if (outer) {
        locked_ = false;
        applyPending();
    }
    touches->release();
}

void TouchDispatcher::touchesBegan(TouchSet* t, Event* e) { dispatch(t, e, Phase::Began); }
void TouchDispatcher::touchesMoved(TouchSet* t, Event* e) { dispatch(t, e, Phase::Moved); }
void TouchDispatcher::touchesEnded(TouchSet* t, Event* e) { dispatch(t, e, Phase::Ended); }
void TouchDispatcher::touchesCancelled(TouchSet* t, Event* e) { dispatch(t, e, Phase::Cancelled); }

} // namespace engine
