#pragma once
// Menu items: a target and callback for native code, and a script tap handler that is called
// with the item's tag and an event number.
#include <functional>

#include "engine/scene/Node.h"

namespace engine {

class Sprite;
class SpriteFrame;

// Event number the engine's items send to their tap handler when activated.
constexpr int kMenuItemEventActivate = 1;

class MenuItem : public Node {
public:
    using Callback = std::function<void(Ref* sender)>;
    static MenuItem* create();
    ~MenuItem() override;

    // The target is not retained; it is the callback's receiver.
    void setTarget(Ref* target, Callback callback);
    Ref* getTarget() const { return target_; }
    bool hasCallback() const { return static_cast<bool>(callback_); }

    virtual void activate();
    virtual void selected() { selected_ = true; }
    virtual void unselected() { selected_ = false; }
    bool isSelected() const { return selected_; }
    virtual void setEnabled(bool e) { enabled_ = e; }
    bool isEnabled() const { return enabled_; }
    // The item's own rectangle in its parent's space.
    Rect rect() const;

    void registerScriptTapHandler(int handler);
    void unregisterScriptTapHandler();
    int getScriptTapHandler() const { return scriptTapHandler_; }

protected:
    MenuItem() = default;
    void callTarget();
    void callScriptTap(int event);
    Ref* target_ = nullptr;
    Callback callback_;
    int scriptTapHandler_ = 0;
    bool selected_ = false;
    bool enabled_ = true;
};

// An item that shows one of three sprites: normal, selected, disabled.
// Ownership: the pictures are children, held weakly (scripts may remove them).
class MenuItemSprite : public MenuItem {
public:
    static MenuItemSprite* create(Node* normal, Node* selected, Node* disabled = nullptr);
    ~MenuItemSprite() override;
    bool initWithNormalSprite(Node* normal, Node* selected, Node* disabled);
    void setNormalImage(Node* n);
    void setSelectedImage(Node* n);
    void setDisabledImage(Node* n);
    Node* getNormalImage() const { return normal_; }
    Node* getSelectedImage() const { return selectedImage_; }
    Node* getDisabledImage() const { return disabled_; }

    void selected() override;
    void unselected() override;
    void setEnabled(bool e) override;
    // Tints reach the pictures, which draw the item (opacity passes down the tree by itself).
    void setColor(const Color3B& c) override;

protected:
    MenuItemSprite() = default;
    void updateImagesVisibility();
    void replaceImage(WeakRef<Node>& slot, Node* n, int zOrder);
    WeakRef<Node> normal_;
    WeakRef<Node> selectedImage_;
    WeakRef<Node> disabled_;
};

class MenuItemImage : public MenuItemSprite {
public:
    static MenuItemImage* create();
    static MenuItemImage* create(const std::string& normalImage, const std::string& selectedImage,
                                 const std::string& disabledImage = std::string());
    bool initWithNormalImage(const std::string& normalImage, const std::string& selectedImage,
                             const std::string& disabledImage);
    void setNormalSpriteFrame(SpriteFrame* frame);
    void setSelectedSpriteFrame(SpriteFrame* frame);
    void setDisabledSpriteFrame(SpriteFrame* frame);

protected:
    MenuItemImage() = default;
};

// A text button. Ownership: the label is a child, held weakly.
class MenuItemLabel : public MenuItem {
public:
    static MenuItemLabel* create(Node* label);
    Node* getLabel() const { return label_; }

protected:
    MenuItemLabel() = default;
    WeakRef<Node> label_;
};

} // namespace engine
