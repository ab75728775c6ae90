/*
 * Ties a scene node to the touch dispatcher and to one script function. Turning touch on for a
 * node that is not running only sets a flag; entering the stage makes the registration from it,
 * and leaving withdraws it. The handlers for single touches and for touch sets both end in
 * callScriptTouch, which hands the phase and position to the script. The coloured variant keeps
 * this behaviour and draws a filled rectangle.
 */
#include "engine/scene/Layer.h"

#include "engine/director/Director.h"
#include "engine/director/Renderer.h"
#include "engine/script/ScriptEngine.h"
#include "engine/touch/Touch.h"

namespace engine {

Layer* Layer::create() {
    auto* l = new Layer();
    l->init();
    l->autorelease();
    return l;
}

bool Layer::init() {
    ignoreAnchorPointForPosition(true);
    setAnchorPoint(Point(0.5f, 0.5f));
    setContentSize(Director::getInstance()->getWinSize());
    return true;
}

Layer::~Layer() {
    // The lookup may give null, so a layer destroyed when there is no director skips the removal.
    if (Director* d = Director::getInstanceIfExists()) d->getTouchDispatcher()->removeDelegate(this);
    unregisterScriptTouchHandler();
}

void Layer::registerWithTouchDispatcher() {
    TouchDispatcher* d = Director::getInstance()->getTouchDispatcher();
    // One-touch delivery needs a script handler registered without multi-touch. With priority -5
    // and swallowing on, that gives a targeted delegate at -5 that swallows; with no handler, the
    // layer is a standard delegate at 0.
    if (scriptTouchHandler_ && !scriptMulti_)
        d->addTargetedDelegate(this, scriptPriority_, scriptSwallows_);
    else
        d->addStandardDelegate(this, scriptTouchHandler_ ? scriptPriority_ : 0);
}

void Layer::setTouchEnabled(bool enabled) {
    // Repeating the current setting stops here, so the layer is not registered twice.
    if (touchEnabled_ == enabled) return;
    touchEnabled_ = enabled;
    // While the layer is not running the flag is enough, because onEnter reads it.
    if (!running_) return;
    if (enabled)
        registerWithTouchDispatcher();
    else
        Director::getInstance()->getTouchDispatcher()->removeDelegate(this);
}

void Layer::registerScriptTouchHandler(int handler, bool multiTouches, int priority, bool swallows) {
    unregisterScriptTouchHandler();
    scriptTouchHandler_ = handler;
    // These three are read by registerWithTouchDispatcher, so they shape the next registration and
    // not one already made.
    scriptMulti_ = multiTouches;
    scriptPriority_ = priority;
    scriptSwallows_ = swallows;
}

void Layer::unregisterScriptTouchHandler() {
    // Zero means no handler, which lets the destructor call this after an explicit unregister.
    if (!scriptTouchHandler_) return;
    if (ScriptEngine* se = ScriptEngineManager::getEngine()) se->removeScriptHandler(scriptTouchHandler_);
    scriptTouchHandler_ = 0;
}

void Layer::onEnter() {
    if (touchEnabled_) registerWithTouchDispatcher();
    Node::onEnter();
}

void Layer::onExit() {
    if (touchEnabled_) Director::getInstance()->getTouchDispatcher()->removeDelegate(this);
    Node::onExit();
}

bool Layer::callScriptTouch(const char* phase, Touch* touch) {
    ScriptEngine* se = ScriptEngineManager::getEngine();
    // A null touch is refused here, so the set handlers pass on what anyObject gives without a
    // check.
    if (!scriptTouchHandler_ || !se || !touch) return false;
    se->clearStack();
    se->pushString(phase);
    se->pushFloat(touch->getLocation().x);
    // The three pushes are phase, x and y, in that order; the count given to the call must match
    // them.
    se->pushFloat(touch->getLocation().y);
    // The claim on "began" is the script's to make; without a return value it claims.
    return se->executeFunctionByHandler(scriptTouchHandler_, 3) == 0;
}

bool Layer::ccTouchBegan(Touch* touch, Event*) { return callScriptTouch("began", touch); }
void Layer::ccTouchMoved(Touch* touch, Event*) { callScriptTouch("moved", touch); }
void Layer::ccTouchEnded(Touch* touch, Event*) { callScriptTouch("ended", touch); }
void Layer::ccTouchCancelled(Touch* touch, Event*) { callScriptTouch("cancelled", touch); }
void Layer::touchesBegan(TouchSet* touches, Event*) { callScriptTouch("began", touches->anyObject()); }
void Layer::touchesMoved(TouchSet* touches, Event*) { callScriptTouch("moved", touches->anyObject()); }
void Layer::touchesEnded(TouchSet* touches, Event*) { callScriptTouch("ended", touches->anyObject()); }
void Layer::touchesCancelled(TouchSet* touches, Event*) { callScriptTouch("cancelled", touches->anyObject()); }

LayerColor* LayerColor::create(const Color4B& color, float width, float height) {
    auto* l = new LayerColor();
    l->initWithColor(color, width, height);
    l->autorelease();
    return l;
}

LayerColor* LayerColor::create(const Color4B& color) {
    Size s = Director::getInstance()->getWinSize();
    return create(color, s.width, s.height);
}

bool LayerColor::initWithColor(const Color4B& color, float width, float height) {
    // The base init sets the window size, so the wanted size must be set after it.
    Layer::init();
    setColor(Color3B(color.r, color.g, color.b));
    setOpacity(color.a);
    setContentSize(Size(width, height));
    return true;
}

void LayerColor::draw() {
    Director* d = Director::getInstance();
    const Color3B& c = getColor();
    // The alpha is the director's current opacity, not the value stored by initWithColor.
    d->getRenderer()->drawSolidRect(contentSize_, d->currentTransform(), Color4B(c.r, c.g, c.b, d->currentOpacity()));
}

} // namespace engine
