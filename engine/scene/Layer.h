#pragma once
// Layers take touches: by default as an all-touches delegate at priority 0, or one touch at
// a time when a subclass registers itself as targeted.
#include "engine/scene/Node.h"
#include "engine/touch/TouchDispatcher.h"

namespace engine {

class Layer : public Node, public TouchDelegate {
public:
    static Layer* create();
    bool init() override;

    virtual void registerWithTouchDispatcher();
    virtual void setTouchEnabled(bool enabled);
    bool isTouchEnabled() const { return touchEnabled_; }
    // Script touch handler: called with the event name ("began", "moved", "ended",
    // "cancelled") and x, y of the first touch; returning true from "began" claims it.
    void registerScriptTouchHandler(int handler, bool multiTouches = false, int priority = 0, bool swallows = false);
    void unregisterScriptTouchHandler();
    int getScriptTouchHandler() const { return scriptTouchHandler_; }

    void onEnter() override;
    void onExit() override;

    bool ccTouchBegan(Touch* touch, Event* event) override;
    void ccTouchMoved(Touch* touch, Event* event) override;
    void ccTouchEnded(Touch* touch, Event* event) override;
    void ccTouchCancelled(Touch* touch, Event* event) override;
    void touchesBegan(TouchSet* touches, Event* event) override;
    void touchesMoved(TouchSet* touches, Event* event) override;
    void touchesEnded(TouchSet* touches, Event* event) override;
    void touchesCancelled(TouchSet* touches, Event* event) override;

    ~Layer() override;

protected:
    Layer() = default;
    bool callScriptTouch(const char* phase, Touch* touch);
    bool touchEnabled_ = false;
    int scriptTouchHandler_ = 0;
    bool scriptMulti_ = false;
    int scriptPriority_ = 0;
    bool scriptSwallows_ = false;
};

// A layer filled with one colour.
class LayerColor : public Layer {
public:
    static LayerColor* create(const Color4B& color, float width, float height);
    static LayerColor* create(const Color4B& color);
    bool initWithColor(const Color4B& color, float width, float height);
    void draw() override;

protected:
    LayerColor() = default;
};

} // namespace engine
