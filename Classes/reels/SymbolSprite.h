#pragma once
// One place of a reel column: an engine sprite that knows its reel and its strip position,
// and steps along the strip, jumps to a result row or shows any picture by name.
//
// The anchor is the bottom-left corner (the roller stacks by bottom edges), and the content
// size stays that of the first picture, whatever the sprite shows later.
#include <string>

#include "engine/scene/Sprite.h"

class SymbolSprite : public engine::Sprite {
public:
    // 1-based numbers; null (with an error line) when they lie outside the strips, or when the
    // picture resolves to nothing.
    static SymbolSprite* instantiate(int reelNumber, int symbolNumber);

    // Advances `step` places along the circular strip, then shows that symbol.
    bool switchTexture(int step);
    // Shows the symbol at the current position.
    bool switchTexture();
    // Row 0, 1 or 2 of the reel's result rows.
    bool switchToResultTexture(int row);
    // Frame cache first, then an image file of that name. False when the name is null or
    // empty, or resolves to no picture (the sprite keeps what it showed).
    bool switchTextureByName(const char* name);
    bool switchTextureByName(const std::string& name);

    // Only forwards to the node's own; declared so scripts can call it on a symbol sprite.
    void setPosition(const engine::Point& p) override;
    using engine::Sprite::setPosition;

    int getReelIndex() const { return reelIndex_; }
    int getSymbolIndex() const { return symbolIndex_; }

    // The frame a picture name stands for; null when there is none.
    static engine::SpriteFrame* resolveFrame(const std::string& name);

protected:
    SymbolSprite(int reelIndex, int symbolIndex) : reelIndex_(reelIndex), symbolIndex_(symbolIndex) {}

private:
    int reelIndex_;
    int symbolIndex_;
};
