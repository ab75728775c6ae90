#pragma once
// Decoded pictures, shared by the sprites that show them.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/base/Geometry.h"
#include "engine/base/Ref.h"

namespace engine {

class Texture2D : public Ref {
public:
    // RGBA, rows from the top.
    static Texture2D* createWithRGBA(std::vector<unsigned char> pixels, int width, int height);
    int getPixelsWide() const { return width_; }
    int getPixelsHigh() const { return height_; }
    Size getContentSize() const { return Size(static_cast<float>(width_), static_cast<float>(height_)); }
    const std::vector<unsigned char>& getPixels() const { return pixels_; }
    const std::string& getPath() const { return path_; }
    void setPath(const std::string& p) { path_ = p; }
    // What the picture takes decoded, width * height * 4 bytes, wherever its pixels are kept.
    size_t getDecodedBytes() const { return static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4; }

private:
    Texture2D() = default;
    std::vector<unsigned char> pixels_;
    int width_ = 0, height_ = 0;
    std::string path_;
};

// The pictures named by file, each decoded once and kept while it is used. Together they take
// at most the budget (decoded bytes); a picture that would go past it first makes room by
// dropping the least recently asked-for pictures nobody else holds, and when that is not
// enough it is refused, said once in the log. Game thread.
class TextureCache {
public:
    // Sized for a phone: a few full-screen backgrounds and sprite sheets of a lobby, with room
    // to spare; a deployment can change it (the "picture_budget" setting).
    static constexpr size_t kDefaultBudget = size_t(256) << 20;

    static TextureCache* getInstance();
    // Looks the name up through the file utilities; null when it is no readable picture or
    // does not fit the budget, which is said once in the log (see ResourceWarning.h). A
    // picture handed out stays until the current autorelease pool drains, even if the caller
    // keeps none of it.
    Texture2D* addImage(const std::string& name);
    // The same without the warning when the picture is missing or unreadable, for callers that
    // try more than one name; one refused for the budget is still said.
    Texture2D* addImageQuietly(const std::string& name);
    Texture2D* textureForKey(const std::string& name) const;
    void removeTextureForKey(const std::string& name);
    void removeAllTextures();
    // Drops textures nobody else holds.
    void removeUnusedTextures();

    // Bytes of decoded pixels the cached pictures may take together. Lowering it drops unheld
    // pictures until the rest fit (the held ones stay, however many bytes they take).
    void setBudget(size_t bytes);
    size_t getBudget() const { return budget_; }
    // Decoded bytes of the pictures cached now.
    size_t getCachedBytes() const { return cachedBytes_; }

private:
    struct Entry {
        Texture2D* texture;
        uint64_t lastUse;
    };
    // Null with `problem` set when the picture cannot be had; `budgetRefused` when it is
    // there but does not fit.
    Texture2D* load(const std::string& name, std::string& problem, bool& budgetRefused);
    // Drops unheld pictures, least recently used first, until `needed` more bytes fit.
    bool makeRoom(size_t needed);
    void drop(std::map<std::string, Entry>::iterator it);
    std::map<std::string, Entry> textures_;
    size_t budget_ = kDefaultBudget;
    size_t cachedBytes_ = 0;
    uint64_t uses_ = 0;
};

} // namespace engine
