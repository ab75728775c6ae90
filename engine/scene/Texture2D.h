#pragma once
// Decoded pictures, shared by the sprites that show them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/base/Geometry.h"
#include "engine/base/Ref.h"

namespace engine {

class Texture2D : public Ref {
public:
    ~Texture2D() override;
    // RGBA, rows from the top. The pixels are the texture's only source: they stay on the
    // CPU side whatever renderer draws it.
    static Texture2D* createWithRGBA(std::vector<unsigned char> pixels, int width, int height);
    // Pixels made by `maker` (RGBA, rows from the top, width * height * 4 bytes) whenever
    // they are needed: a GPU renderer may drop them once uploaded and have them made again
    // after a lost context. Null when the maker fails the first time.
    using Maker = std::function<bool(std::vector<unsigned char>& pixels, int width, int height)>;
    static Texture2D* createWithMaker(int width, int height, Maker maker);

    int getPixelsWide() const { return width_; }
    int getPixelsHigh() const { return height_; }
    Size getContentSize() const { return Size(static_cast<float>(width_), static_cast<float>(height_)); }
    // Empty while dropped (dropPixels); ensurePixels brings them back.
    const std::vector<unsigned char>& getPixels() const { return pixels_; }
    const std::string& getPath() const { return path_; }
    void setPath(const std::string& p) { path_ = p; }
    // What the picture takes decoded, width * height * 4 bytes, wherever its pixels are kept.
    size_t getDecodedBytes() const { return static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4; }

    bool hasPixels() const { return !pixels_.empty(); }
    // Decodes the file again (or asks the maker) when the pixels were dropped; false when
    // they cannot be had (the file is gone or no longer a picture: said once in the log).
    bool ensurePixels();
    // Frees the CPU copy when it can be had again (a file or a maker); false when kept.
    bool dropPixels();
    // Bytes of decoded pixels all live textures hold on the CPU side.
    static size_t cpuPixelBytes();

    // The texture's name in a GPU renderer's context (0: none) and that context's serial.
    // The renderer sets and reads these; a name from another context is stale and ignored.
    unsigned gpuName() const { return gpuName_; }
    unsigned gpuContext() const { return gpuContext_; }
    void setGpuName(unsigned name, unsigned context) {
        gpuName_ = name;
        gpuContext_ = context;
    }
    // Called when a texture with a GPU name dies, so the renderer can delete the name in its
    // own context (and on its own thread). One renderer at a time sets it.
    using GpuRelease = void (*)(unsigned name, unsigned context);
    static void setGpuRelease(GpuRelease release);

private:
    Texture2D() = default;
    void setPixels(std::vector<unsigned char> pixels);
    std::vector<unsigned char> pixels_;
    int width_ = 0, height_ = 0;
    std::string path_;
    Maker maker_;
    unsigned gpuName_ = 0, gpuContext_ = 0;
    bool reloadFailed_ = false;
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

    // Decodes a picture file into RGBA pixels; false with `problem` set when it cannot.
    static bool decodeFile(const std::string& path, std::vector<unsigned char>& pixels, int& width, int& height,
                           std::string& problem);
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
