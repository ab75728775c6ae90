#pragma once
// Routes touches to delegates. Targeted delegates see one touch at a time, claim it by
// returning true from began, and then alone get its moved/ended/cancelled; a swallowing one
// hides claimed touches from everyone after it. All-touches delegates get what is left.
// Lower priority numbers go first; equal priorities keep the order of registration.
#include <vector>

namespace engine {
class Event;
class Touch;
class TouchSet;

class TouchDelegate {
public:
    virtual ~TouchDelegate() = default;
    // Targeted form. Scripts call these four by their old "cc" names (the engine binding
    // exposes them on TouchDelegate), so the names stay.
    virtual bool ccTouchBegan(Touch* touch, Event* event) { (void)touch, (void)event; return false; }
    virtual void ccTouchMoved(Touch* touch, Event* event) { (void)touch, (void)event; }
    virtual void ccTouchEnded(Touch* touch, Event* event) { (void)touch, (void)event; }
    virtual void ccTouchCancelled(Touch* touch, Event* event) { (void)touch, (void)event; }
    // All-touches form
    virtual void touchesBegan(TouchSet* touches, Event* event) { (void)touches, (void)event; }
    virtual void touchesMoved(TouchSet* touches, Event* event) { (void)touches, (void)event; }
    virtual void touchesEnded(TouchSet* touches, Event* event) { (void)touches, (void)event; }
    virtual void touchesCancelled(TouchSet* touches, Event* event) { (void)touches, (void)event; }
};

class TouchDispatcher {
public:
    ~TouchDispatcher();
    void addTargetedDelegate(TouchDelegate* d, int priority, bool swallowsTouches);
    void addStandardDelegate(TouchDelegate* d, int priority);
    void removeDelegate(TouchDelegate* d);
    void removeAllDelegates();
    void setPriority(int priority, TouchDelegate* d);
    bool isRegistered(const TouchDelegate* d) const;
    bool isEnabled() const { return enabled_; }
    void setDispatchEvents(bool on) { enabled_ = on; }

    void touchesBegan(TouchSet* touches, Event* event);
    void touchesMoved(TouchSet* touches, Event* event);
    void touchesEnded(TouchSet* touches, Event* event);
    void touchesCancelled(TouchSet* touches, Event* event);

private:
    enum class Phase { Began, Moved, Ended, Cancelled };
    struct Handler {
        TouchDelegate* delegate;
        int priority;
        bool targeted;
        bool swallows;
        unsigned order;
        std::vector<Touch*> claimed; // retained
        bool removed = false;
    };
    void dispatch(TouchSet* touches, Event* event, Phase phase);
    void insert(Handler* h);
    void applyPending();
    std::vector<Handler*> handlers_;
    std::vector<Handler*> toAdd_;
    std::vector<TouchDelegate*> toRemove_;
    bool toClear_ = false;
    bool locked_ = false;
    bool enabled_ = true;
    unsigned nextOrder_ = 0;
};

} // namespace engine
