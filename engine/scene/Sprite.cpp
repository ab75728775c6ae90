/*
 * Cuts textures into named frames, caches the frames by name, and draws them as nodes. A sheet
 * file is parsed into frames that share one texture, and sprites then look them up or build their
 * own from an image. Ownership runs in a chain: sprite and cache each retain the frame, and the
 * frame retains its texture. Dropping a frame from the cache therefore leaves sprites that show it
 * intact.
 */
#include "engine/scene/Sprite.h"

#include <cjson/cJSON.h>

#include "engine/director/Director.h"
#include "engine/director/Renderer.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/ResourceWarning.h"
#include "engine/scene/Texture2D.h"

namespace engine {

SpriteFrame* SpriteFrame::create(Texture2D* texture, const Rect& rect) {
    if (!texture) return nullptr;
    auto* f = new SpriteFrame();
    texture->retain();
    f->texture_ = texture;
    f->rect_ = rect;
    f->name_ = texture->getPath();
    f->autorelease();
    return f;
}

// An image that fails to load gives a null texture, which the other create turns into a null
// frame.
SpriteFrame* SpriteFrame::create(const std::string& imageFile, const Rect& rect) {
    SpriteFrame* f = create(TextureCache::getInstance()->addImage(imageFile), rect);
    if (f) f->name_ = imageFile;
    return f;
}

SpriteFrame::~SpriteFrame() { safeRelease(texture_); }

SpriteFrameCache* SpriteFrameCache::getInstance() {
    // Never destroyed, like the texture cache.
    static SpriteFrameCache* cache = new SpriteFrameCache();
    return cache;
}

void SpriteFrameCache::addSpriteFrame(SpriteFrame* frame, const std::string& name) {
    if (!frame) return;
    // Retained before the old entry is released, so caching the same frame again under the same
    // name cannot destroy it in between. The frame is also renamed, so one cached under two names
    // reports the later one.
    frame->retain();
    frame->setName(name);
    auto it = frames_.find(name);
    if (it != frames_.end()) it->second->release();
    frames_[name] = frame;
}

int SpriteFrameCache::addSpriteFramesWithFile(const std::string& sheetFile) {
    FileUtils* fu = FileUtils::getInstance();
    const std::string path = fu->fullPathForFilename(sheetFile);
    std::string text;
    if (!fu->getFileData(path, text)) {
        warnMissingResource("sheet", sheetFile);
        return -1;
    }
    cJSON* root = cJSON_ParseWithLength(text.data(), text.size());
    if (!root) {
        warnMissingResource("sheet", sheetFile, "is not JSON");
        return -1;
    }
    // Stays -1 until the texture has loaded. A result of 0 thus means the sheet was readable but
    // held no usable frame.
    int added = -1;
    const cJSON* tex = cJSON_GetObjectItemCaseSensitive(root, "texture");
    const cJSON* frames = cJSON_GetObjectItemCaseSensitive(root, "frames");
    if (!cJSON_IsString(tex) || !cJSON_IsObject(frames))
        warnMissingResource("sheet", sheetFile, "has no \"texture\" name or no \"frames\" object");
    if (cJSON_IsString(tex) && cJSON_IsObject(frames)) {
        const std::string texName = tex->valuestring;
        // For a sheet at "ui/a.json" naming "a.png", "ui/a.png" is tried first. That try is quiet
        // because a miss there still has the fallback.
        const size_t slash = path.rfind('/');
        Texture2D* texture = nullptr;
        // Next to the sheet first, then wherever resources are found (which says when it fails).
        if (slash != std::string::npos && !FileUtils::isAbsolutePath(texName))
            texture = TextureCache::getInstance()->addImageQuietly(path.substr(0, slash + 1) + texName);
        if (!texture) texture = TextureCache::getInstance()->addImage(texName);
        if (texture) {
            added = 0;
            const cJSON* item = nullptr;
            cJSON_ArrayForEach(item, frames) {
                // A malformed entry is skipped and the rest of the sheet still loads.
                if (!cJSON_IsArray(item) || cJSON_GetArraySize(item) != 4) continue;
                float v[4];
                bool ok = true;
                for (int i = 0; i < 4; ++i) {
                    const cJSON* n = cJSON_GetArrayItem(item, i);
                    // Once one value is not a number, ok stays false and the remaining values
                    // become 0 without being read.
                    ok = ok && cJSON_IsNumber(n);
                    v[i] = ok ? static_cast<float>(n->valuedouble) : 0;
                }
                // A frame must lie inside its texture.
                if (!ok || v[0] < 0 || v[1] < 0 || v[2] <= 0 || v[3] <= 0 ||
                    v[0] + v[2] > texture->getPixelsWide() || v[1] + v[3] > texture->getPixelsHigh())
                    continue;
                // In a 64 pixel wide texture, x 32 with width 32 passes because 64 is not beyond
                // the edge, while x 33 is skipped. A repeated name replaces the earlier frame, yet
                // both are counted.
                addSpriteFrame(SpriteFrame::create(texture, Rect(v[0], v[1], v[2], v[3])), item->string);
                ++added;
            }
        }
    }
    // The parsed tree owns the names and the texture string, so it is freed after their last use.
    // Paths past a successful parse all come through here.
    cJSON_Delete(root);
    return added;
}

// The caller gets no reference of its own: it must retain the frame to keep it past a removal from
// the cache.
SpriteFrame* SpriteFrameCache::spriteFrameByName(const std::string& name) const {
    auto it = frames_.find(name);
    return it == frames_.end() ? nullptr : it->second;
}

void SpriteFrameCache::removeSpriteFrameByName(const std::string& name) {
    auto it = frames_.find(name);
    if (it == frames_.end()) return;
    it->second->release();
    frames_.erase(it);
}

void SpriteFrameCache::removeSpriteFrames() {
    for (auto& kv : frames_) kv.second->release();
    frames_.clear();
}


// Has no frame yet and draws nothing until setDisplayFrame gives it one.
Sprite* Sprite::create() {
    auto* s = new Sprite();
    s->init();
    s->autorelease();
    return s;
}

Sprite* Sprite::create(const std::string& imageFile) {
    auto* s = new Sprite();
    if (!s->initWithFile(imageFile)) {
        delete s;
        return nullptr;
    }
    s->autorelease();
    return s;
}

Sprite* Sprite::createWithSpriteFrame(SpriteFrame* frame) {
    auto* s = new Sprite();
    if (!s->initWithSpriteFrame(frame)) {
        delete s;
        return nullptr;
    }
    s->autorelease();
    return s;
}

Sprite* Sprite::createWithSpriteFrameName(const std::string& name) {
    SpriteFrame* frame = SpriteFrameCache::getInstance()->spriteFrameByName(name);
    // Reports the name, then passes the null frame on, which makes the creator return null.
    if (!frame) warnMissingResource("sprite frame", name, "is in no loaded sheet");
    return createWithSpriteFrame(frame);
}

Sprite* Sprite::createWithTexture(Texture2D* texture) {
    auto* s = new Sprite();
    if (!s->initWithTexture(texture)) {
        delete s;
        return nullptr;
    }
    s->autorelease();
    return s;
}

Sprite::~Sprite() { safeRelease(frame_); }

bool Sprite::init() {
    setAnchorPoint(Point(0.5f, 0.5f));
    return true;
}

bool Sprite::initWithFile(const std::string& imageFile) {
    Texture2D* t = TextureCache::getInstance()->addImage(imageFile);
    if (!t) return false;
    // The new frame is autoreleased; the sprite's own reference is taken in setDisplayFrame.
    SpriteFrame* f = SpriteFrame::create(t, Rect(0, 0, t->getContentSize().width, t->getContentSize().height));
    f->setName(imageFile);
    return initWithSpriteFrame(f);
}

bool Sprite::initWithSpriteFrame(SpriteFrame* frame) {
    if (!frame) return false;
    // A virtual call, so a subclass's init runs here, before the frame and the content size are
    // set.
    init();
    setDisplayFrame(frame);
    return true;
}

bool Sprite::initWithTexture(Texture2D* texture) {
    if (!texture) return false;
    return initWithSpriteFrame(
        SpriteFrame::create(texture, Rect(0, 0, texture->getContentSize().width, texture->getContentSize().height)));
}

// Null keeps the current frame and size. Any other frame overwrites a content size set earlier, so
// custom sizes belong after this call.
void Sprite::setDisplayFrame(SpriteFrame* frame) {
    if (!frame) return;
    safeAssign(frame_, frame);
    setContentSize(frame->getOriginalSize());
}

Texture2D* Sprite::getTexture() const { return frame_ ? frame_->getTexture() : nullptr; }

void Sprite::draw() {
    if (!frame_) return;
    Director* d = Director::getInstance();
    const Color3B& c = getColor();
    Rect src = frame_->getRect();
    AffineTransform world = d->currentTransform();
    // Mirrors about the node's own middle: with width 100, x becomes 100 - x. Without the shift
    // the image would land to the left of the node, from -100 to 0. The mirror applies to this one
    // draw, so children are not flipped.
    if (flipX_ || flipY_) {
        AffineTransform flip;
        flip.a = flipX_ ? -1 : 1;
        flip.d = flipY_ ? -1 : 1;
        flip.tx = flipX_ ? contentSize_.width : 0;
        flip.ty = flipY_ ? contentSize_.height : 0;
        world = flip.concat(world);
    }
    // The frame is drawn at the content size, so changing that size stretches the image.
    d->getRenderer()->drawTexture(frame_->getTexture(), src, contentSize_, world,
                                  Color4B(c.r, c.g, c.b, d->currentOpacity()));
}

} // namespace engine
