#include "reels/SymbolSprite.h"

#include <climits>
#include <cstdio>
#include <iostream>

#include "engine/platform/MessageBox.h"
#include "engine/platform/ResourceWarning.h"
#include "engine/scene/Texture2D.h"
#include "reels/SymbolSpriteHelper.h"

using engine::Point;
using engine::Rect;
using engine::SpriteFrame;

namespace {

constexpr const char* kNotAPicture = "is neither a loaded sprite frame nor a picture file";

// The assert box's text names this file, which means nothing to a script author: its detail
// names the picture, the script line that asked and what the call returns.
std::string missingPicture(const std::string& name, const char* call, const char* result) {
    std::string detail = "symbol picture \"" + name + "\" " + kNotAPicture;
    const std::string where = engine::currentScriptLocation();
    if (!where.empty()) detail += " (called from " + where + ")";
    return detail + "; " + call + " returns " + result;
}

} // namespace

SpriteFrame* SymbolSprite::resolveFrame(const std::string& name) {
    if (SpriteFrame* f = engine::SpriteFrameCache::getInstance()->spriteFrameByName(name)) return f;
    // The whole picture of the file, as a sprite made from it would show; the texture cache
    // keeps the decoded file, so only the frame is new.
    engine::Texture2D* t = engine::TextureCache::getInstance()->addImageQuietly(name);
    if (!t) {
        // The assert box names this file; the log names the picture and the script.
        engine::warnMissingResource("symbol picture", name, kNotAPicture);
        return nullptr;
    }
    const engine::Size s = t->getContentSize();
    SpriteFrame* f = SpriteFrame::create(t, Rect(0, 0, s.width, s.height));
    if (f) f->setName(name);
    return f;
}

SymbolSprite* SymbolSprite::instantiate(int reelNumber, int symbolNumber) {
    SymbolSpriteHelper* helper = SymbolSpriteHelper::singleton();
    // Computed wide: the numbers come from scripts and may be INT_MIN.
    const long long r = static_cast<long long>(reelNumber) - 1;
    const long long p = static_cast<long long>(symbolNumber) - 1;
    if (r < 0 || r >= SymbolSpriteHelper::kMaxReels) {
        std::cout << "[ERROR] SymbolSprite::instantiate() Invalid iReelIndex: " << reelNumber << std::endl;
        return nullptr;
    }
    const std::string* name =
        p < 0 || p > INT_MAX ? nullptr : helper->spriteNameAt(static_cast<int>(r), static_cast<int>(p));
    if (!name) {
        std::cout << "[ERROR] SymbolSprite::instantiate() Invalid iSymbolIndex: " << symbolNumber << " ,size of reel"
                  << helper->getCountOfSymbols(static_cast<int>(r)) << std::endl;
        return nullptr;
    }
    SpriteFrame* frame = resolveFrame(*name);
    if (!frame)
        engine::reportAssert(__FILE__, "instantiate", __LINE__, missingPicture(*name, "SymbolSprite:instantiate", "nil"));
    auto* sprite = new SymbolSprite(static_cast<int>(r), static_cast<int>(p));
    if (!sprite->initWithSpriteFrame(frame)) {
        delete sprite;
        return nullptr;
    }
    sprite->autorelease();
    sprite->setAnchorPoint(Point(0, 0));
    return sprite;
}

// On a strip of 10, position 8 plus a step of 4 shows position 2. The sum is made in long long, so
// it cannot overflow before it is wrapped.
bool SymbolSprite::switchTexture(int step) {
    const int position =
        SymbolSpriteHelper::singleton()->wrapPosition(reelIndex_, static_cast<long long>(symbolIndex_) + step);
    if (position < 0) return false; // the strip is empty
    // Stored before the picture is looked up: if that fails, the sprite keeps its old picture but
    // still counts as moved, so later steps stay in line with the strip.
    symbolIndex_ = position;
    return switchTexture();
}

bool SymbolSprite::switchTexture() {
    const std::string* name = SymbolSpriteHelper::singleton()->spriteNameAt(reelIndex_, symbolIndex_);
    // The name is missing when the strip has been shortened below this position; the old picture
    // then stays.
    return name && switchTextureByName(*name);
}

bool SymbolSprite::switchToResultTexture(int row) {
    int position = 0;
    if (!SymbolSpriteHelper::singleton()->getIndexOfResult(reelIndex_, row, position)) return false;
    // Later steps continue from the result position, not from where the spin had got to.
    symbolIndex_ = position;
    return switchTexture();
}

bool SymbolSprite::switchTextureByName(const char* name) {
    // Tested before the conversion, since building a std::string from null is undefined.
    if (!name || !*name) return false;
    return switchTextureByName(std::string(name));
}

bool SymbolSprite::switchTextureByName(const std::string& name) {
    if (name.empty()) return false;
    SpriteFrame* frame = resolveFrame(name);
    if (!frame) {
        engine::reportAssert(__FILE__, "switchTextureByName", __LINE__,
                             missingPicture(name, "switchTextureByName", "false"));
        return false;
    }
    const engine::Size kept = getContentSize();
    setDisplayFrame(frame);
    setContentSize(kept);
    return true;
}

void SymbolSprite::setPosition(const Point& p) { engine::Node::setPosition(p); }
