#pragma once
// A free-standing, touchable machine picture: normal, selected and locked pictures, a lock
// badge, and a "Level N" tip that flashes when a locked machine is touched. A tap on an
// unlocked, enabled machine calls the script's tap function.
// Ownership: the three frames and the badge, label and tip it keeps using are retained; it
// stays alive through its own tap function.
#include "engine/scene/Sprite.h"
#include "engine/touch/TouchDispatcher.h"

namespace engine {
class Label;
class LayerColor;
} // namespace engine

class MachineSprite : public engine::Sprite, public engine::TouchDelegate {
public:
    // Takes the placeholder's displayed frame, position, anchor point and scale; the
    // placeholder itself is left as it is.
    static MachineSprite* create(engine::Sprite* placeholder);
    ~MachineSprite() override;

    void onEnter() override;
    void onExit() override;
    bool initWithSpriteFrame(engine::SpriteFrame* frame) override;
    void setDisplayFrame(engine::SpriteFrame* frame) override;

    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e) { enabled_ = e; }
    bool isLocked() const { return locked_; }
    void setLocked(bool locked);
    bool isSelected() const { return selected_; }
    void setLockedSpriteFrame(engine::SpriteFrame* frame);
    void setNormalSpriteFrame(engine::SpriteFrame* frame);
    void setSelectedSpriteFrame(engine::SpriteFrame* frame);
    engine::SpriteFrame* getNormalSpriteFrame() const { return normalFrame_; }
    void setUnlockLevel(int level);
    int getUnlockLevel() const { return unlockLevel_; }
    // Ignores touches for the 1.5 seconds the tip shows.
    void showUnlockTip();
    void showUnlockTipEnd();
    void select();
    void unselect();
    // Calls the tap function when enabled, unlocked and one is registered.
    void activate();
    void registerScriptTapHandler(int handler);
    void unregisterScriptTapHandler();
    int getScriptTapHandler() const { return tapHandler_; }
    // The hit rectangle, in the space of the sprite's great-grandparent.
    engine::Rect rect() const;

    engine::Sprite* getLockSprite() const { return lockSprite_; }
    engine::LayerColor* getTipLayer() const { return tipLayer_; }
    engine::Label* getLevelLabel() const { return levelLabel_; }

    bool ccTouchBegan(engine::Touch* touch, engine::Event* event) override;
    void ccTouchMoved(engine::Touch* touch, engine::Event* event) override;
    void ccTouchEnded(engine::Touch* touch, engine::Event* event) override;
    void ccTouchCancelled(engine::Touch* touch, engine::Event* event) override;

protected:
    MachineSprite() = default;
    // The node whose space the hit test uses.
    const engine::Node* hitSpace() const;
    bool containsTouch(const engine::Touch* touch) const;

    int tapHandler_ = 0;
    bool enabled_ = true;
    bool locked_ = false;
    bool selected_ = false;
    int unlockLevel_ = 0;
    engine::SpriteFrame* lockedFrame_ = nullptr;
    engine::SpriteFrame* normalFrame_ = nullptr;
    engine::SpriteFrame* selectedFrame_ = nullptr;
    // Children, retained too: scripts may remove children of any node.
    engine::Sprite* lockSprite_ = nullptr;
    engine::Label* levelLabel_ = nullptr;
    engine::LayerColor* tipLayer_ = nullptr;
};
