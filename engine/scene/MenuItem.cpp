/*
 * Implements pressable items and their looks. Activation runs the native callback first and then
 * the script handler. The picture variant holds up to three child nodes and works out which to
 * show from the enabled and selected flags, so a change of flag or picture ends in the same
 * refresh. The image variant builds sprites from file names or frames and passes them to those
 * same setters, while the label variant wraps a single node and takes its size.
 */
#include "engine/scene/MenuItem.h"

#include "engine/scene/Sprite.h"
#include "engine/script/ScriptEngine.h"

namespace engine {

MenuItem* MenuItem::create() {
    auto* m = new MenuItem();
    m->setAnchorPoint(Point(0.5f, 0.5f));
    m->autorelease();
    return m;
}

MenuItem::~MenuItem() { unregisterScriptTapHandler(); }

void MenuItem::setTarget(Ref* target, Callback callback) {
    target_ = target;
    callback_ = std::move(callback);
}

void MenuItem::callTarget() {
    // The callback receives the item as sender, not target_, which is only stored for getTarget.
    if (callback_) callback_(this);
}

void MenuItem::callScriptTap(int event) {
    ScriptEngine* se = ScriptEngineManager::getEngine();
    if (!scriptTapHandler_ || !se) return;
    se->clearStack();
    // The script gets the tag first and the event second: an activated item with tag 7 sends 7, 1.
    se->pushInt(getTag());
    se->pushInt(event);
    se->executeFunctionByHandler(scriptTapHandler_, 2);
}

void MenuItem::activate() {
    // A disabled item also ignores direct calls, not just touches.
    if (!enabled_) return;
    // The callbacks may remove this item from its menu.
    retain();
    callTarget();
    // The handler is checked after the native callback has run, so one unregistered there is not
    // called.
    callScriptTap(kMenuItemEventActivate);
    release();
}

Rect MenuItem::rect() const {
    // The anchor is a share of the size: at position (100, 50), size 40 by 20 and anchor (0.5,
    // 0.5), the origin is (80, 40).
    return Rect(position_.x - contentSize_.width * anchorPoint_.x, position_.y - contentSize_.height * anchorPoint_.y,
                contentSize_.width, contentSize_.height);
}

void MenuItem::registerScriptTapHandler(int handler) {
    unregisterScriptTapHandler();
    scriptTapHandler_ = handler;
}

void MenuItem::unregisterScriptTapHandler() {
    if (!scriptTapHandler_) return;
    if (ScriptEngine* se = ScriptEngineManager::getEngine()) se->removeScriptHandler(scriptTapHandler_);
    scriptTapHandler_ = 0;
}

MenuItemSprite* MenuItemSprite::create(Node* normal, Node* selected, Node* disabled) {
    auto* m = new MenuItemSprite();
    m->initWithNormalSprite(normal, selected, disabled);
    m->autorelease();
    return m;
}

MenuItemSprite::~MenuItemSprite() = default;

bool MenuItemSprite::initWithNormalSprite(Node* normal, Node* selected, Node* disabled) {
    setAnchorPoint(Point(0.5f, 0.5f));
    setNormalImage(normal);
    setSelectedImage(selected);
    setDisabledImage(disabled);
    return true;
}

void MenuItemSprite::replaceImage(WeakRef<Node>& slot, Node* n, int zOrder) {
    // Setting the same node again must stop here, or it would be removed below as the old picture.
    if (slot == n) return;
    if (n) {
        // The new node is added before the old one goes, so a refused node leaves the slot and its
        // picture as they were.
        addChild(n, zOrder);
        // A node that cannot be its child (one with a parent already, the item itself or an
        // ancestor) is no picture of it.
        if (n->getParent() != this) return;
        // Puts the picture's corner on the item's origin, so that it covers the item's rectangle.
        n->setAnchorPoint(Point(0, 0));
        n->setColor(getColor());
    }
    // A null n comes straight here and empties the slot.
    if (Node* old = slot) removeChild(old, true);
    slot = n;
}

void MenuItemSprite::setNormalImage(Node* n) {
    replaceImage(normal_, n, 0);
    // Only the normal picture sets the item's size, and with it the area Menu tests for touches.
    // Clearing it keeps the last size.
    if (normal_) setContentSize(normal_->getContentSize());
    updateImagesVisibility();
}

void MenuItemSprite::setSelectedImage(Node* n) {
    replaceImage(selectedImage_, n, 0);
    updateImagesVisibility();
}

void MenuItemSprite::setDisabledImage(Node* n) {
    replaceImage(disabled_, n, 0);
    updateImagesVisibility();
}

void MenuItemSprite::updateImagesVisibility() {
    // The disabled picture wins over selection. Without one, a disabled item falls through and
    // shows its normal or selected picture.
    if (!enabled_ && disabled_) {
        if (normal_) normal_->setVisible(false);
        if (selectedImage_) selectedImage_->setVisible(false);
        disabled_->setVisible(true);
        return;
    }
    // A selected item without a selected picture goes on showing the normal one instead of
    // vanishing.
    const bool showSelected = selected_ && selectedImage_;
    if (normal_) normal_->setVisible(!showSelected);
    if (selectedImage_) selectedImage_->setVisible(showSelected);
    if (disabled_) disabled_->setVisible(false);
}

void MenuItemSprite::selected() {
    // The base call changes the flag that the refresh reads, so it must come first; unselected and
    // setEnabled keep the same order.
    MenuItem::selected();
    updateImagesVisibility();
}

void MenuItemSprite::unselected() {
    MenuItem::unselected();
    updateImagesVisibility();
}

void MenuItemSprite::setEnabled(bool e) {
    MenuItem::setEnabled(e);
    updateImagesVisibility();
}

void MenuItemSprite::setColor(const Color3B& c) {
    // Stored on the item as well, because replaceImage gives this colour to pictures set later.
    MenuItem::setColor(c);
    for (Node* n : {normal_, selectedImage_, disabled_})
        if (n) n->setColor(c);
}

MenuItemImage* MenuItemImage::create() {
    auto* m = new MenuItemImage();
    // Starts with no pictures; the image or frame setters can fill them in later.
    m->initWithNormalSprite(nullptr, nullptr, nullptr);
    m->autorelease();
    return m;
}

MenuItemImage* MenuItemImage::create(const std::string& normalImage, const std::string& selectedImage,
                                     const std::string& disabledImage) {
    auto* m = new MenuItemImage();
    if (!m->initWithNormalImage(normalImage, selectedImage, disabledImage)) {
        delete m;
        return nullptr;
    }
    m->autorelease();
    return m;
}

bool MenuItemImage::initWithNormalImage(const std::string& normalImage, const std::string& selectedImage,
                                        const std::string& disabledImage) {
    Node* n = normalImage.empty() ? nullptr : Sprite::create(normalImage);
    // Only a named normal image that fails to load makes creation fail. A selected or disabled one
    // that gives null just leaves its slot empty.
    if (!normalImage.empty() && !n) return false;
    Node* s = selectedImage.empty() ? nullptr : Sprite::create(selectedImage);
    Node* d = disabledImage.empty() ? nullptr : Sprite::create(disabledImage);
    return initWithNormalSprite(n, s, d);
}

// Going through setNormalImage means a new frame also resizes the item and takes on its tint.
void MenuItemImage::setNormalSpriteFrame(SpriteFrame* frame) { setNormalImage(Sprite::createWithSpriteFrame(frame)); }
void MenuItemImage::setSelectedSpriteFrame(SpriteFrame* frame) {
    setSelectedImage(Sprite::createWithSpriteFrame(frame));
}
void MenuItemImage::setDisabledSpriteFrame(SpriteFrame* frame) {
    setDisabledImage(Sprite::createWithSpriteFrame(frame));
}

MenuItemLabel* MenuItemLabel::create(Node* label) {
    auto* m = new MenuItemLabel();
    m->setAnchorPoint(Point(0.5f, 0.5f));
    if (label) {
        m->label_ = label;
        label->setAnchorPoint(Point(0, 0));
        m->addChild(label);
        // The size is copied once, here; a null label leaves an item with no child.
        m->setContentSize(label->getContentSize());
    }
    m->autorelease();
    return m;
}

} // namespace engine
