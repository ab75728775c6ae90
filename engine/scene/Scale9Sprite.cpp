/*
 * Draws a sprite frame as up to nine textured pieces, so that it can be resized without distorting
 * its corners. The creators lead to initWithSpriteFrame, which retains the frame, chooses the cap
 * insets and starts at the frame's own size. Drawing works out the pieces afresh each time from
 * frame, insets and content size, so a later change to any of them needs no rebuild.
 */
#include "engine/scene/Scale9Sprite.h"

#include <algorithm>

#include "engine/director/Director.h"
#include "engine/director/Renderer.h"
#include "engine/platform/ResourceWarning.h"
#include "engine/scene/Texture2D.h"

namespace engine {

Scale9Sprite* Scale9Sprite::create(const std::string& imageFile, const Rect& rect, const Rect& capInsets) {
    Texture2D* t = TextureCache::getInstance()->addImage(imageFile);
    if (!t) return nullptr;
    Rect r = rect;
    // An empty rectangle selects the whole texture.
    if (r.size.width <= 0 || r.size.height <= 0) r = Rect(0, 0, t->getContentSize().width, t->getContentSize().height);
    SpriteFrame* f = SpriteFrame::create(t, r);
    f->setName(imageFile);
    return createWithSpriteFrame(f, capInsets);
}

Scale9Sprite* Scale9Sprite::create(const std::string& imageFile) { return create(imageFile, Rect(), Rect()); }

Scale9Sprite* Scale9Sprite::createWithSpriteFrame(SpriteFrame* frame, const Rect& capInsets) {
    auto* s = new Scale9Sprite();
    if (!s->initWithSpriteFrame(frame, capInsets)) {
        // The sprite was never autoreleased, so a failed init deletes it directly.
        delete s;
        return nullptr;
    }
    s->autorelease();
    return s;
}

Scale9Sprite* Scale9Sprite::createWithSpriteFrameName(const std::string& name) {
    SpriteFrame* frame = SpriteFrameCache::getInstance()->spriteFrameByName(name);
    // Just reports the name; the null frame then makes initWithSpriteFrame fail, and the caller
    // gets null.
    if (!frame) warnMissingResource("sprite frame", name, "is in no loaded sheet");
    return createWithSpriteFrame(frame, Rect());
}

Scale9Sprite::~Scale9Sprite() { safeRelease(frame_); }

bool Scale9Sprite::initWithSpriteFrame(SpriteFrame* frame, const Rect& capInsets) {
    if (!frame) return false;
    setAnchorPoint(Point(0.5f, 0.5f));
    safeAssign(frame_, frame);
    const Size o = frame->getOriginalSize();
    // Without insets the middle third stretches.
    capInsets_ = (capInsets.size.width > 0 && capInsets.size.height > 0)
                     ? capInsets
                     : Rect(o.width / 3, o.height / 3, o.width / 3, o.height / 3);
    setContentSize(o);
    return true;
}

Size Scale9Sprite::getOriginalSize() const { return frame_ ? frame_->getOriginalSize() : Size(); }

void Scale9Sprite::draw() {
    if (!frame_) return;
    Director* d = Director::getInstance();
    const Rect src = frame_->getRect();
    const Size dst = contentSize_;
    // Column and row edges in the source (relative) and destination.
    const float sx[4] = {0, capInsets_.getMinX(), capInsets_.getMaxX(), src.size.width};
    const float sy[4] = {0, capInsets_.getMinY(), capInsets_.getMaxY(), src.size.height};
    const float right = src.size.width - capInsets_.getMaxX(), top = src.size.height - capInsets_.getMaxY();
    // The outer columns keep their source width until they would meet, then each gets half. With
    // insets from 30 to 60 in a 90 wide frame, a width of 200 gives edges 0, 30, 170, 200; a width
    // of 40 gives 0, 20, 20, 40, and the middle vanishes.
    const float dx[4] = {0, std::min(capInsets_.getMinX(), dst.width / 2), std::max(dst.width - right, dst.width / 2),
                         dst.width};
    const float dy[4] = {0, std::min(capInsets_.getMinY(), dst.height / 2),
                         std::max(dst.height - top, dst.height / 2), dst.height};
    const Color3B& c = getColor();
    const Color4B tint(c.r, c.g, c.b, d->currentOpacity());
    // Texture rows run from the top, nodes from the bottom: row 0 here is the texture's last.
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            const float w = dx[col + 1] - dx[col], h = dy[row + 1] - dy[row];
            // Columns or rows squeezed to nothing are skipped, as are those that the insets leave
            // empty.
            if (w <= 0 || h <= 0) continue;
            // With a 60 high frame and row edges 0, 20, 40, 60, row 0 reads from 60 - 20 = 40 down
            // to the frame's lower edge.
            Rect part(src.origin.x + sx[col], src.origin.y + (src.size.height - sy[row + 1]), sx[col + 1] - sx[col],
                      sy[row + 1] - sy[row]);
            // Shifts the piece to its cell inside the node first; the node's own transform is
            // applied after that.
            AffineTransform local;
            local.tx = dx[col];
            local.ty = dy[row];
            d->getRenderer()->drawTexture(frame_->getTexture(), part, Size(w, h), local.concat(d->currentTransform()),
                                          tint);
        }
    }
}

} // namespace engine
