#include "engine/scene/Texture2D.h"

#include "engine/platform/FileUtils.h"
#include "engine/platform/Image.h"
#include "engine/platform/Log.h"
#include "engine/platform/ResourceWarning.h"

namespace engine {

namespace {
size_t gCpuPixelBytes = 0;
Texture2D::GpuRelease gGpuRelease = nullptr;
} // namespace

Texture2D::~Texture2D() {
    gCpuPixelBytes -= pixels_.size();
    if (gpuName_ && gGpuRelease) gGpuRelease(gpuName_, gpuContext_);
}

void Texture2D::setPixels(std::vector<unsigned char> pixels) {
    gCpuPixelBytes -= pixels_.size();
    pixels_ = std::move(pixels);
    gCpuPixelBytes += pixels_.size();
}

Texture2D* Texture2D::createWithRGBA(std::vector<unsigned char> pixels, int width, int height) {
    auto* t = new Texture2D();
    t->setPixels(std::move(pixels));
    t->width_ = width;
    t->height_ = height;
    t->autorelease();
    return t;
}

Texture2D* Texture2D::createWithMaker(int width, int height, Maker maker) {
    if (!maker || width <= 0 || height <= 0) return nullptr;
    auto* t = new Texture2D();
    t->width_ = width;
    t->height_ = height;
    t->maker_ = std::move(maker);
    t->autorelease();
    return t->ensurePixels() ? t : nullptr;
}

size_t Texture2D::cpuPixelBytes() { return gCpuPixelBytes; }

void Texture2D::setGpuRelease(GpuRelease release) { gGpuRelease = release; }

bool Texture2D::ensurePixels() {
    const size_t want = decodedBytes();
    if (pixels_.size() >= want) return want > 0;
    if (reloadFailed_) return false;
    std::vector<unsigned char> px;
    if (maker_) {
        px.resize(want);
        if (maker_(px, width_, height_) && px.size() >= want) {
            setPixels(std::move(px));
            return true;
        }
        log("texture: the pixels of a %dx%d picture made in memory cannot be made again", width_, height_);
    } else if (!path_.empty()) {
        int w = 0, h = 0;
        std::string problem;
        if (TextureCache::decodeFile(path_, px, w, h, problem) && w == width_ && h == height_) {
            setPixels(std::move(px));
            return true;
        }
        if (problem.empty()) problem = "is no longer " + std::to_string(width_) + "x" + std::to_string(height_);
        log("texture: %s %s, not drawn", path_.c_str(), problem.c_str());
    }
    reloadFailed_ = true; // said once; the texture draws nothing from now on
    return false;
}

bool Texture2D::dropPixels() {
    if (pixels_.empty()) return true;
    if (!maker_ && path_.empty()) return false;
    setPixels({});
    pixels_.shrink_to_fit();
    return true;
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
    std::vector<unsigned char> pixels;
    int w = 0, h = 0;
    if (!decodeFile(path, pixels, w, h, problem)) return nullptr;
    Texture2D* t = Texture2D::createWithRGBA(std::move(pixels), w, h);
    t->setPath(path);
    t->retain();
    textures_[path] = t;
    return t;
}

bool TextureCache::decodeFile(const std::string& path, std::vector<unsigned char>& pixels, int& width, int& height,
                              std::string& problem) {
    std::string data;
    if (!FileUtils::getInstance()->getFileData(path, data)) {
        problem = "not found";
        return false;
    }
    Image image;
    if (!image.initWithImageData(reinterpret_cast<const unsigned char*>(data.data()), data.size())) {
        problem = "cannot be read as a PNG or JPEG picture";
        return false;
    }
    const unsigned char* px = image.getData();
    width = image.getWidth();
    height = image.getHeight();
    pixels.assign(px, px + static_cast<size_t>(width) * height * 4);
    return true;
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
