#pragma once
// Decoded pictures, shared by the sprites that show them.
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

    bool hasPixels() const { return !pixels_.empty(); }
    // Decodes the file again (or asks the maker) when the pixels were dropped; false when
    // they cannot be had (the file is gone or no longer a picture: said once in the log).
    bool ensurePixels();
    // Frees the CPU copy when it can be had again (a file or a maker); false when kept.
    bool dropPixels();
    // Bytes of decoded pixels all live textures hold on the CPU side.
    static size_t cpuPixelBytes();
    // Bytes of the decoded picture, wherever its pixels are (CPU or GPU).
    size_t decodedBytes() const { return static_cast<size_t>(width_) * height_ * 4; }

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

class TextureCache {
public:
    static TextureCache* getInstance();
    // Looks the name up through the file utilities; null when it is no readable picture,
    // which is said once in the log (see ResourceWarning.h).
    Texture2D* addImage(const std::string& name);
    // The same without the warning, for callers that try more than one name.
    Texture2D* addImageQuietly(const std::string& name);
    Texture2D* textureForKey(const std::string& name) const;
    void removeTextureForKey(const std::string& name);
    void removeAllTextures();
    // Drops textures nobody else holds.
    void removeUnusedTextures();

    // Decodes a picture file into RGBA pixels; false with `problem` set when it cannot.
    static bool decodeFile(const std::string& path, std::vector<unsigned char>& pixels, int& width, int& height,
                           std::string& problem);

private:
    // Null with `problem` set when the picture cannot be had.
    Texture2D* load(const std::string& name, std::string& problem);
    std::map<std::string, Texture2D*> textures_;
};

} // namespace engine
