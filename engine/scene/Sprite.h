#pragma once
// Sprites show a sprite frame: a rectangle of a texture. Frames remember the name they were
// cached or loaded under, which tests and debugging read back.
#include <map>
#include <string>

#include "engine/scene/Node.h"

namespace engine {

class Texture2D;

class SpriteFrame : public Ref {
public:
    static SpriteFrame* create(Texture2D* texture, const Rect& rect);
    static SpriteFrame* create(const std::string& imageFile, const Rect& rect);
    ~SpriteFrame() override;
    Texture2D* getTexture() const { return texture_; }
    const Rect& getRect() const { return rect_; }
    Size getOriginalSize() const { return rect_.size; }
    const std::string& getName() const { return name_; }
    void setName(const std::string& n) { name_ = n; }

private:
    SpriteFrame() = default;
    Texture2D* texture_ = nullptr;
    Rect rect_;
    std::string name_;
};

class SpriteFrameCache {
public:
    static SpriteFrameCache* getInstance();
    void addSpriteFrame(SpriteFrame* frame, const std::string& name);
    // A sheet description in JSON: {"texture": "sheet.png", "frames": {"name": [x, y, w, h], ...}}.
    // The texture is looked up relative to the sheet file's folder first. Returns the number of
    // frames added, or -1 when the sheet or its texture cannot be read.
    int addSpriteFramesWithFile(const std::string& sheetFile);
    SpriteFrame* spriteFrameByName(const std::string& name) const;
    void removeSpriteFrameByName(const std::string& name);
    void removeSpriteFrames();

private:
    std::map<std::string, SpriteFrame*> frames_;
};

class Sprite : public Node {
public:
    static Sprite* create();
    static Sprite* create(const std::string& imageFile);
    static Sprite* createWithSpriteFrame(SpriteFrame* frame);
    static Sprite* createWithSpriteFrameName(const std::string& name);
    static Sprite* createWithTexture(Texture2D* texture);
    ~Sprite() override;

    bool init() override;
    virtual bool initWithFile(const std::string& imageFile);
    virtual bool initWithSpriteFrame(SpriteFrame* frame);
    virtual bool initWithTexture(Texture2D* texture);

    // Shows the frame; the content size becomes the frame's size.
    virtual void setDisplayFrame(SpriteFrame* frame);
    virtual SpriteFrame* displayFrame() const { return frame_; }
    bool isFrameDisplayed(const SpriteFrame* frame) const { return frame_ == frame; }
    Texture2D* getTexture() const;
    void setFlipX(bool f) { flipX_ = f; }
    void setFlipY(bool f) { flipY_ = f; }
    bool isFlipX() const { return flipX_; }
    bool isFlipY() const { return flipY_; }

    void draw() override;

protected:
    Sprite() = default;
    SpriteFrame* frame_ = nullptr;
    bool flipX_ = false, flipY_ = false;
};

} // namespace engine
