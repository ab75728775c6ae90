#pragma once
// Decoded pictures, shared by the sprites that show them.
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
    // A PNG or JPEG file's bytes, of the size its header gives; decoded the first time its
    // pixels are asked for (nothing asks when frames are not drawn). A picture that turns
    // out damaged then is said once in the log and is clear.
    static Texture2D* createWithEncoded(std::string encoded, int width, int height);
    int getPixelsWide() const { return width_; }
    int getPixelsHigh() const { return height_; }
    Size getContentSize() const { return Size(static_cast<float>(width_), static_cast<float>(height_)); }
    // Width * height * 4 bytes. Game thread.
    const std::vector<unsigned char>& getPixels() const {
        if (!encoded_.empty()) decode();
        return pixels_;
    }
    const std::string& getPath() const { return path_; }
    void setPath(const std::string& p) { path_ = p; }

private:
    Texture2D() = default;
    void decode() const;
    mutable std::vector<unsigned char> pixels_;
    mutable std::string encoded_;
    int width_ = 0, height_ = 0;
    std::string path_;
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

private:
    // Null with `problem` set when the picture cannot be had.
    Texture2D* load(const std::string& name, std::string& problem);
    std::map<std::string, Texture2D*> textures_;
};

} // namespace engine
