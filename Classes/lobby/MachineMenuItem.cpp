#include "lobby/MachineMenuItem.h"

#include <cstdio>
#include <string>

#include "engine/actions/Action.h"
#include "engine/scene/Label.h"
#include "engine/scene/Layer.h"

using namespace engine;

namespace {
constexpr int kTipActionTag = 0x71B;

std::string levelText(int level) {
    char text[32];
    std::snprintf(text, sizeof text, "Level %d", level);
    return text;
}
} // namespace

MachineMenuItem* MachineMenuItem::create() {
    auto* m = new MachineMenuItem();
    if (!m->initWithNormalSprite(nullptr, nullptr, nullptr)) {
        delete m;
        return nullptr;
    }
    m->autorelease();
    return m;
}

MachineMenuItem::~MachineMenuItem() {
    // The action manager keeps the layer alive; its tip must not call back into a dead item.
    if (lockLayer_) lockLayer_->stopActionByTag(kTipActionTag);
    safeRelease(levelLabel_);
    safeRelease(lockLayer_);
}

void MachineMenuItem::initLockSprite(const Point& point, const Color4B& color) {
    // A second call replaces the tip rather than stacking another one.
    if (lockLayer_) {
        lockLayer_->stopActionByTag(kTipActionTag);
        removeChild(lockLayer_, true);
    }
    safeAssign(lockLayer_, LayerColor::create(color, 0, 0));
    lockLayer_->ignoreAnchorPointForPosition(false);
    addChild(lockLayer_);
    safeAssign(levelLabel_, Label::create("Level", "Helvetica-Bold", 20));
    levelLabel_->setAnchorPoint(Point(0.5f, 0.5f));
    lockLayer_->setPosition(point);
    lockLayer_->addChild(levelLabel_);
    lockLayer_->setVisible(false);
    if (hasLevel_) levelLabel_->setString(levelText(unlockLevel_));
}

void MachineMenuItem::setUnlockLevel(int level) {
    unlockLevel_ = level;
    hasLevel_ = true;
    if (levelLabel_) levelLabel_->setString(levelText(level));
}

void MachineMenuItem::showUnlockTip() {
    if (lockLayer_) {
        // A second tap restarts the tip: two sequences would fight over the opacity, and the
        // first one's end would hide the layer while the second still holds it.
        lockLayer_->stopActionByTag(kTipActionTag);
        lockLayer_->setVisible(true);
        Sequence* seq = Sequence::create({FadeIn::create(0.5f), DelayTime::create(0.5f), FadeOut::create(0.5f),
                                          CallFunc::create([this]() { showUnlockTipEnd(); })});
        seq->setTag(kTipActionTag);
        lockLayer_->runAction(seq);
    }
    activate();
}

void MachineMenuItem::showUnlockTipEnd() {
    if (lockLayer_) lockLayer_->setVisible(false);
}

void MachineMenuItem::activate() {
    retain(); // the callbacks may remove this item from its menu
    if (hasCallback()) callTarget();
    callScriptTap(kMachineMenuItemEventPress);
    release();
}

void MachineMenuItem::onReloation() {
    if (scriptTapHandler_) callScriptTap(kMachineMenuItemEventRelocation);
}
