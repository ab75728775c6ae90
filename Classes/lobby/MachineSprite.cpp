/*
 * Turns a placeholder sprite into a tap button with normal, selected and locked pictures. It
 * listens for touches only between onEnter() and onExit(). A touch that begins inside shows the
 * selected picture, or plays the tip if the machine is locked; moving out and in switches the
 * picture, and ending inside calls the script handler. Three flags steer this: locked_ blocks
 * selection and activation, enabled_ is off while a tip plays, and selected_ tells whether the
 * selected picture was put up.
 */
#include "lobby/MachineSprite.h"

#include <cstdio>
#include <string>

#include "engine/actions/Action.h"
#include "engine/director/Director.h"
#include "engine/scene/Label.h"
#include "engine/scene/Layer.h"
#include "engine/script/ScriptEngine.h"
#include "engine/touch/Touch.h"

using namespace engine;

namespace {
// Finds a running tip so that it can be stopped, on a restart and in the destructor.
constexpr int kTipActionTag = 0x71C;

std::string levelText(int level) {
    char text[32];
    std::snprintf(text, sizeof text, "Level %d", level);
    return text;
}
} // namespace

MachineSprite* MachineSprite::create(Sprite* placeholder) {
    if (!placeholder) return nullptr;
    SpriteFrame* frame = placeholder->displayFrame();
    auto* s = new MachineSprite();
    if (!s->initWithSpriteFrame(frame)) {
        delete s;
        return nullptr;
    }
    s->setPosition(placeholder->getPosition());
    s->setAnchorPoint(placeholder->getAnchorPoint());
    s->setScaleX(placeholder->getScaleX());
    s->setScaleY(placeholder->getScaleY());
    // Recorded here because unselect() and setLocked(false) go back to this frame.
    s->setNormalSpriteFrame(frame);
    s->autorelease();
    return s;
}

MachineSprite::~MachineSprite() {
    // The director may already be gone at shutdown; this lookup allows for that, and the calls
    // that need it are skipped.
    if (Director* d = Director::getInstanceIfExists()) {
        d->getTouchDispatcher()->removeDelegate(this);
        // The tip's last step calls back into this sprite, so it must not run once the sprite is
        // destroyed.
        if (tipLayer_) tipLayer_->stopActionByTag(kTipActionTag);
    }
    unregisterScriptTapHandler();
    safeRelease(lockSprite_);
    safeRelease(levelLabel_);
    safeRelease(tipLayer_);
    safeRelease(lockedFrame_);
    safeRelease(normalFrame_);
    safeRelease(selectedFrame_);
}

bool MachineSprite::initWithSpriteFrame(SpriteFrame* frame) {
    if (!Sprite::initWithSpriteFrame(frame)) return false;
    lockSprite_ = Sprite::createWithSpriteFrameName("lock_lobby.png");
    // Without the badge's frame the badge is simply empty; the machine still works.
    if (!lockSprite_) lockSprite_ = Sprite::create();
    // A reference of its own, besides the parent's, keeps the pointer valid even if the child is
    // removed. The tip layer and label are held likewise, and the destructor releases all three.
    lockSprite_->retain();
    addChild(lockSprite_);
    lockSprite_->setAnchorPoint(Point(0, 0));
    lockSprite_->setPosition(Point(20, 20));
    lockSprite_->setVisible(false);

    tipLayer_ = LayerColor::create(Color4B(0, 0, 0, 255), 80, 22);
    tipLayer_->retain();
    tipLayer_->setPosition(Point(70, 30));
    tipLayer_->setAnchorPoint(Point(0, 0));
    addChild(tipLayer_);

    levelLabel_ = Label::create("Level", "Helvetica-Bold", 20);
    levelLabel_->retain();
    levelLabel_->setAnchorPoint(Point(0, 0));
    levelLabel_->setPosition(Point(0, 0));
    tipLayer_->addChild(levelLabel_);
    tipLayer_->setVisible(false);
    return true;
}

void MachineSprite::setDisplayFrame(SpriteFrame* frame) { Sprite::setDisplayFrame(frame); }

void MachineSprite::onEnter() {
    // Registered without swallowing, so a touch claimed here still reaches other delegates, and a
    // drag that starts on a machine can also move a scroll view.
    Director::getInstance()->getTouchDispatcher()->addTargetedDelegate(this, 0, false);
    Sprite::onEnter();
}

void MachineSprite::onExit() {
    Director::getInstance()->getTouchDispatcher()->removeDelegate(this);
    Sprite::onExit();
}

void MachineSprite::setLocked(bool locked) {
    locked_ = locked;
    if (locked) {
        // Without a locked frame the current picture stays and only the badge shows.
        if (lockedFrame_) setDisplayFrame(lockedFrame_);
        lockSprite_->setVisible(true);
    } else {
        lockSprite_->setVisible(false);
        setDisplayFrame(normalFrame_);
        selected_ = false; // the normal picture is showing now
    }
}

void MachineSprite::setLockedSpriteFrame(SpriteFrame* frame) { safeAssign(lockedFrame_, frame); }
void MachineSprite::setNormalSpriteFrame(SpriteFrame* frame) { safeAssign(normalFrame_, frame); }
void MachineSprite::setSelectedSpriteFrame(SpriteFrame* frame) { safeAssign(selectedFrame_, frame); }

void MachineSprite::setUnlockLevel(int level) {
    unlockLevel_ = level;
    levelLabel_->setString(levelText(level));
}

void MachineSprite::showUnlockTip() {
    // New touches are refused for the 1.5 seconds of the tip; showUnlockTipEnd(), the last step of
    // the sequence, accepts them again.
    enabled_ = false;
    tipLayer_->stopActionByTag(kTipActionTag);
    tipLayer_->setVisible(true);
    Sequence* seq = Sequence::create({FadeIn::create(0.5f), DelayTime::create(0.5f), FadeOut::create(0.5f),
                                      CallFunc::create([this]() { showUnlockTipEnd(); })});
    seq->setTag(kTipActionTag);
    tipLayer_->runAction(seq);
}

void MachineSprite::showUnlockTipEnd() {
    tipLayer_->setVisible(false);
    enabled_ = true;
}

void MachineSprite::select() {
    // Called for each move inside the sprite, so selected_ keeps the same frame from being set
    // again and again.
    if (!selectedFrame_ || locked_ || selected_) return;
    setDisplayFrame(selectedFrame_);
    selected_ = true;
}

void MachineSprite::unselect() {
    if (!selected_ || locked_) return;
    setDisplayFrame(normalFrame_);
    selected_ = false;
}

void MachineSprite::activate() {
    // A handler of 0 or less counts as none.
    if (!enabled_ || locked_ || tapHandler_ <= 0) return;
    ScriptEngine* se = ScriptEngineManager::getEngine();
    if (!se) return;
    retain(); // the script may remove this sprite
    se->clearStack();
    se->executeFunctionByHandler(tapHandler_, 0);
    release();
}

void MachineSprite::registerScriptTapHandler(int handler) {
    // Replaces rather than adds: the previous handler is first handed back to the script engine.
    unregisterScriptTapHandler();
    tapHandler_ = handler;
}

void MachineSprite::unregisterScriptTapHandler() {
    if (!tapHandler_) return;
    if (ScriptEngine* se = ScriptEngineManager::getEngine()) se->removeScriptHandler(tapHandler_);
    tapHandler_ = 0;
}

const Node* MachineSprite::hitSpace() const {
    // The great-grandparent; a sprite placed higher in the tree uses its topmost ancestor.
    const Node* space = nullptr;
    const Node* n = getParent();
    // With no parent the loop does not run, and null tells the callers to use world coordinates.
    for (int i = 0; i < 3 && n; ++i, n = n->getParent()) space = n;
    return space;
}

Rect MachineSprite::rect() const {
    // The sprite's own origin, carried through world space into the hit space. The content size is
    // added without the sprite's scale: a corner at (40, 60) with content of 100 by 80 covers x 40
    // to 140 and y 60 to 140.
    const Point world = convertToWorldSpace(Point(0, 0));
    const Node* space = hitSpace();
    const Point origin = space ? space->convertToNodeSpace(world) : world;
    return Rect(origin.x, origin.y, contentSize_.width, contentSize_.height);
}

bool MachineSprite::containsTouch(const Touch* touch) const {
    const Node* space = hitSpace();
    // Must use the same space as rect(), or the point and the rectangle could not be compared.
    const Point p = space ? space->convertTouchToNodeSpace(touch) : touch->getLocation();
    return rect().containsPoint(p);
}

bool MachineSprite::ccTouchBegan(Touch* touch, Event*) {
    if (!enabled_ || !touch || !containsTouch(touch)) return false;
    if (locked_)
        showUnlockTip();
    else
        select();
    // Claimed for a locked machine too, so its move and end events still arrive; select(),
    // unselect() and activate() do nothing while locked_ is set.
    return true;
}

void MachineSprite::ccTouchMoved(Touch* touch, Event*) {
    if (containsTouch(touch))
        select();
    else
        unselect();
}

void MachineSprite::ccTouchEnded(Touch* touch, Event*) {
    // Spans unselect() as well, since the script run by activate() may drop the last other
    // reference to this sprite.
    retain();
    if (containsTouch(touch) && !locked_) activate();
    unselect();
    release();
}

void MachineSprite::ccTouchCancelled(Touch*, Event*) { unselect(); }
