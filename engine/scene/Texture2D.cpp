/*
 * Holds decoded RGBA pictures and a cache that finds them by resolved path within a byte budget. A
 * request goes through load: a cached picture comes back at once, otherwise the file is read, its
 * size checked, room made, and then it is decoded and stored. The cache owns one reference to each
 * stored texture, so a count of 1 means nobody else holds it and it may be evicted. A texture may
 * drop its pixels and get them back from its file or maker, while the cache still charges the full
 * decoded size.
 */
#include "engine/scene/Texture2D.h"

#include <algorithm>

#include "engine/platform/FileUtils.h"
#include "engine/platform/Image.h"
#include "engine/platform/Log.h"
#include "engine/platform/ResourceWarning.h"

namespace engine {

namespace {

// Rounds up to whole MiB: 1920 x 1080 x 4 = 8294400 bytes gives 8 MiB, and a single byte gives 1
// MiB.
std::string mebibytes(size_t bytes) {
    const size_t mib = size_t(1) << 20;
    return std::to_string((bytes + mib - 1) / mib) + " MiB";
}

size_t gCpuPixelBytes = 0;
Texture2D::GpuRelease gGpuRelease = nullptr;

} // namespace

Texture2D::~Texture2D() {
    gCpuPixelBytes -= pixels_.size();
    if (gpuName_ && gGpuRelease) gGpuRelease(gpuName_, gpuContext_);
}

void Texture2D::setPixels(std::vector<unsigned char> pixels) {
    // The old size leaves the shared total before the move and the new one enters after it;
    // assigning pixels_ directly would put the total out.
    gCpuPixelBytes -= pixels_.size();
    pixels_ = std::move(pixels);
    gCpuPixelBytes += pixels_.size();
}

// Expects width * height * 4 bytes; ensurePixels takes a shorter buffer as missing pixels. Until
// setPath names a file, dropPixels refuses.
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
    // Runs the maker once now, so a failure shows here; the failed texture is left to the
    // autorelease pool.
    return t->ensurePixels() ? t : nullptr;
}

size_t Texture2D::cpuPixelBytes() { return gCpuPixelBytes; }

void Texture2D::setGpuRelease(GpuRelease release) { gGpuRelease = release; }

bool Texture2D::ensurePixels() {
    const size_t want = getDecodedBytes();
    if (pixels_.size() >= want) return want > 0;
    if (reloadFailed_) return false;
    std::vector<unsigned char> px;
    if (maker_) {
        px.resize(want);
        // The maker may resize the buffer it is given, so the length is checked again after the
        // call.
        if (maker_(px, width_, height_) && px.size() >= want) {
            setPixels(std::move(px));
            return true;
        }
        log("texture: the pixels of a %dx%d picture made in memory cannot be made again", width_, height_);
    } else if (!path_.empty()) {
        int w = 0, h = 0;
        std::string problem;
        // The size must match, since width_ and height_ stay fixed and the cache's byte count
        // rests on them. A readable file of another size leaves problem empty, which selects the
        // message below.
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
    // Goes through setPixels so the shared total falls; shrink_to_fit then asks for any leftover
    // capacity back.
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
    bool budget = false;
    Texture2D* t = load(name, problem, budget);
    if (!t) warnMissingResource("picture", name, problem);
    return t;
}

Texture2D* TextureCache::addImageQuietly(const std::string& name) {
    std::string problem;
    bool budget = false;
    Texture2D* t = load(name, problem, budget);
    if (budget) warnMissingResource("picture", name, problem);
    return t;
}

Texture2D* TextureCache::load(const std::string& name, std::string& problem, bool& budgetRefused) {
    if (name.empty()) {
        problem = "has no name";
        return nullptr;
    }
    const std::string path = FileUtils::getInstance()->fullPathForFilename(name);
    // The key is the full path, so two names that resolve to the same file share one texture.
    auto it = textures_.find(path);
    if (it != textures_.end()) {
        it->second.lastUse = ++uses_;
        // Kept through this pool, so making room for the next picture cannot free this one
        // under a caller that has not retained it yet.
        it->second.texture->retain();
        it->second.texture->autorelease();
        return it->second.texture;
    }
    std::string data;
    if (!FileUtils::getInstance()->getFileData(path, data)) {
        problem = "not found";
        return nullptr;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    int w = 0, h = 0;
    if (!Image::readSize(bytes, data.size(), w, h)) {
        problem = "cannot be read as a PNG or JPEG picture";
        return nullptr;
    }
    if (w > Image::kMaxSide || h > Image::kMaxSide || static_cast<long long>(w) * h > Image::kMaxPixels) {
        problem = "of " + std::to_string(w) + " x " + std::to_string(h) + " refused: too large";
        return nullptr;
    }
    // Room is made before decoding: a picture that cannot be kept costs no pixel memory.
    const size_t needed = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    if (!makeRoom(needed)) {
        budgetRefused = true;
        problem = "of " + std::to_string(w) + " x " + std::to_string(h) + " refused: it takes " + mebibytes(needed) +
                  " decoded, and pictures in use hold " + mebibytes(cachedBytes_) + " of the " + mebibytes(budget_) +
                  " picture budget";
        return nullptr;
    }
    Image image;
    if (!image.initWithImageData(bytes, data.size())) {
        problem = "cannot be read as a PNG or JPEG picture";
        return nullptr;
    }
    const int iw = image.getWidth(), ih = image.getHeight();
    Texture2D* t = Texture2D::createWithRGBA(image.takePixels(), iw, ih);
    t->setPath(path);
    // The cache's own reference, given back by drop. The autoreleased one from creation lasts
    // until the pool drains, so makeRoom passes this texture over meanwhile.
    t->retain();
    textures_[path] = Entry{t, ++uses_};
    cachedBytes_ += t->getDecodedBytes();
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
    width = image.getWidth();
    height = image.getHeight();
    pixels = image.takePixels();
    return true;
}

bool TextureCache::makeRoom(size_t needed) {
    // Must come first: the sizes are unsigned, so budget_ - needed would wrap for a larger
    // request. It also refuses before anything is evicted.
    if (needed > budget_) return false;
    if (cachedBytes_ <= budget_ - needed) return true;
    std::vector<std::map<std::string, Entry>::iterator> unheld;
    for (auto it = textures_.begin(); it != textures_.end(); ++it)
        if (it->second.texture->getReferenceCount() == 1) unheld.push_back(it);
    std::sort(unheld.begin(), unheld.end(), [](const auto& a, const auto& b) { return a->second.lastUse < b->second.lastUse; });
    for (auto it : unheld) {
        // With a 256 MiB budget, 250 cached and 16 needed, the cache must shrink to 240; dropping
        // an 8 MiB picture leaves 242, so another goes.
        if (cachedBytes_ <= budget_ - needed) break;
        drop(it);
    }
    return cachedBytes_ <= budget_ - needed;
}

void TextureCache::drop(std::map<std::string, Entry>::iterator it) {
    // The size is read before release, which may destroy the texture.
    cachedBytes_ -= it->second.texture->getDecodedBytes();
    it->second.texture->release();
    textures_.erase(it);
}

void TextureCache::setBudget(size_t bytes) {
    budget_ = bytes;
    makeRoom(0);
}

Texture2D* TextureCache::textureForKey(const std::string& name) const {
    auto it = textures_.find(FileUtils::getInstance()->fullPathForFilename(name));
    // A plain lookup: it does not count as a use for eviction, and the picture is not retained for
    // the caller.
    return it == textures_.end() ? nullptr : it->second.texture;
}

void TextureCache::removeTextureForKey(const std::string& name) {
    auto it = textures_.find(FileUtils::getInstance()->fullPathForFilename(name));
    // Dropped even while others hold it: they keep their texture, but its bytes leave the count
    // and the next addImage decodes a new one.
    if (it != textures_.end()) drop(it);
}

void TextureCache::removeAllTextures() {
    for (auto& kv : textures_) kv.second.texture->release();
    textures_.clear();
    cachedBytes_ = 0;
}

void TextureCache::removeUnusedTextures() {
    for (auto it = textures_.begin(); it != textures_.end();) {
        // Taken first because drop erases the current entry.
        auto next = std::next(it);
        if (it->second.texture->getReferenceCount() == 1) drop(it);
        it = next;
    }
}

} // namespace engine
