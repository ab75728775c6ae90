/*
 * Declares a node that stretches a retained sprite frame around its cap insets. The preferred size
 * is simply the content size, so setting either one resizes the drawn result. Creators return null
 * when no frame can be had.
 */
#pragma once
// A nine-patch sprite: corners keep their size, edges and middle stretch to the preferred size.
#include "engine/scene/Sprite.h"

namespace engine {

class Scale9Sprite : public Node {
public:
    static Scale9Sprite* create(const std::string& imageFile, const Rect& rect, const Rect& capInsets);
    static Scale9Sprite* create(const std::string& imageFile);
    static Scale9Sprite* createWithSpriteFrame(SpriteFrame* frame, const Rect& capInsets);
    static Scale9Sprite* createWithSpriteFrameName(const std::string& name);
    ~Scale9Sprite() override;
    bool initWithSpriteFrame(SpriteFrame* frame, const Rect& capInsets);

    void setPreferredSize(const Size& s) { setContentSize(s); }
    Size getPreferredSize() const { return contentSize_; }
    const Rect& getCapInsets() const { return capInsets_; }
    // Takes effect at the next draw. The rectangle is stored as given, relative to the frame.
    void setCapInsets(const Rect& r) { capInsets_ = r; }
    SpriteFrame* getSpriteFrame() const { return frame_; }
    Size getOriginalSize() const;

    void draw() override;

private:
    Scale9Sprite() = default;
    // Retained, and null until an init succeeds; draw does nothing without it.
    SpriteFrame* frame_ = nullptr;
    Rect capInsets_;
};

} // namespace engine
