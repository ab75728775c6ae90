#include "engine/scene/Texture2D.h"

#include "engine/platform/FileUtils.h"
#include "engine/platform/Image.h"
#include "engine/platform/ResourceWarning.h"

namespace engine {

Texture2D* Texture2D::createWithRGBA(std::vector<unsigned char> pixels, int width, int height) {
    auto* t = new Texture2D();
    t->pixels_ = std::move(pixels);
    t->width_ = width;
    t->height_ = height;
    t->autorelease();
    return t;
}

Texture2D* Texture2D::createWithEncoded(std::string encoded, int width, int height) {
    auto* t = new Texture2D();
    t->encoded_ = std::move(encoded);
    t->width_ = width;
    t->height_ = height;
    t->autorelease();
    return t;
}

void Texture2D::decode() const {
    Image image;
    const bool ok = image.initWithImageData(encoded_) && image.getWidth() == width_ && image.getHeight() == height_;
    std::string().swap(encoded_);
    if (ok) {
        pixels_ = image.takePixels();
        return;
    }
    warnMissingResource("picture", path_, "is damaged: drawn clear");
    pixels_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4, 0);
}

TextureCache* TextureCache::getInstance() {
    // Never destroyed: pictures stay cached until the process ends, and a destructor at exit
    // would drop textures that script values may still name.
    static TextureCache* cache = new TextureCache();
    return cache;
}

Texture2D* TextureCache::addImage(const std::string& name) {
    std::string problem;
    Texture2D* t = load(name, problem);
    if (!t) warnMissingResource("picture", name, problem);
    return t;
}

Texture2D* TextureCache::addImageQuietly(const std::string& name) {
    std::string problem;
    return load(name, problem);
}

Texture2D* TextureCache::load(const std::string& name, std::string& problem) {
    if (name.empty()) {
        problem = "has no name";
        return nullptr;
    }
    const std::string path = FileUtils::getInstance()->fullPathForFilename(name);
    auto it = textures_.find(path);
    if (it != textures_.end()) return it->second;
    std::string data;
    if (!FileUtils::getInstance()->getFileData(path, data)) {
        problem = "not found";
        return nullptr;
    }
    // Only the header is read now: the pixels are decoded when something draws them.
    int width = 0, height = 0;
    if (!Image::probe(data, width, height)) {
        problem = "cannot be read as a PNG or JPEG picture";
        return nullptr;
    }
    Texture2D* t = Texture2D::createWithEncoded(std::move(data), width, height);
    t->setPath(path);
    t->retain();
    textures_[path] = t;
    return t;
}

Texture2D* TextureCache::textureForKey(const std::string& name) const {
    auto it = textures_.find(FileUtils::getInstance()->fullPathForFilename(name));
    return it == textures_.end() ? nullptr : it->second;
}

void TextureCache::removeTextureForKey(const std::string& name) {
    auto it = textures_.find(FileUtils::getInstance()->fullPathForFilename(name));
    if (it == textures_.end()) return;
    it->second->release();
    textures_.erase(it);
}

void TextureCache::removeAllTextures() {
    for (auto& kv : textures_) kv.second->release();
    textures_.clear();
}

void TextureCache::removeUnusedTextures() {
    for (auto it = textures_.begin(); it != textures_.end();) {
        if (it->second->getReferenceCount() == 1) {
            it->second->release();
            it = textures_.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace engine
