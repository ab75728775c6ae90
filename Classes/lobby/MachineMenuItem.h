#pragma once
// A machine button of the lobby's machine menu: an image item with an unlock tip that reads
// "Level N". Its script tap handler hears (tag, 1) when pressed and (tag, 2) when the item
// comes to rest in the middle of the menu.
#include "engine/scene/MenuItem.h"

namespace engine {
class Label;
class LayerColor;
} // namespace engine

// Event numbers sent to the item's script tap handler.
constexpr int kMachineMenuItemEventPress = 1;
constexpr int kMachineMenuItemEventRelocation = 2;

class MachineMenuItem : public engine::MenuItemImage {
public:
    static MachineMenuItem* create();
    ~MachineMenuItem() override;

    // Builds the tip: a layer of the colour at the point, holding the level label; hidden.
    void initLockSprite(const engine::Point& point, const engine::Color4B& color);
    void setUnlockLevel(int level);
    int getUnlockLevel() const { return unlockLevel_; }
    // Flashes the tip for 1.5 seconds, then presses the item.
    void showUnlockTip();
    void showUnlockTipEnd();
    // Calls the target and the script handler with (tag, 1), enabled or not.
    void activate() override;
    // Tells the script handler the item came to rest in the middle: (tag, 2). Spelled so in
    // the interface the machine menu calls: the spelling stays.
    void onReloation();

    engine::LayerColor* getLockLayer() const { return lockLayer_; }
    engine::Label* getLevelLabel() const { return levelLabel_; }

protected:
    MachineMenuItem() = default;
    engine::Label* levelLabel_ = nullptr;     // child of the lock layer
    engine::LayerColor* lockLayer_ = nullptr; // child of the item
    int unlockLevel_ = 0;
    bool hasLevel_ = false;
};
