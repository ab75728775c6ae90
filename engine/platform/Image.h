#pragma once
// A decoded picture: 8-bit RGBA pixels, rows top to bottom. Decodes PNG (libpng) and JPEG
// (libjpeg-turbo), told apart by their leading bytes, and saves either by the file's extension.
// Pictures come from content files and servers: a malformed one is refused or, where the
// decoder carries on (a JPEG cut short, palette indices past the palette), gives defined pixels.
#include <cstddef>
#include <string>
#include <vector>

#include "engine/base/Ref.h"

namespace engine {

class Image : public Ref {
public:
    enum class Format { Unknown, Png, Jpeg, Raw };

    // Pictures beyond these are refused before any pixel memory is taken.
    static constexpr int kMaxSide = 16384;
    static constexpr long kMaxPixels = 8192L * 8192L;

    Image() = default;
    static Image* create() { return static_cast<Image*>((new Image())->autorelease()); }

    static Format detectFormat(const unsigned char* data, size_t size);
    // The size a picture's header claims, without decoding it (for a budget to be checked
    // before the pixels are made); false when it is no PNG or JPEG header.
    static bool readSize(const unsigned char* data, size_t size, int& width, int& height);

    // Each init replaces the picture; on failure the image is left empty and false returned.
    bool initWithImageData(const unsigned char* data, size_t size);
    bool initWithImageData(const std::string& bytes) {
        return initWithImageData(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }
    // The path goes through FileUtils::fullPathForFilename.
    bool initWithImageFile(const std::string& path);
    // `rgba` holds width * height * 4 bytes.
    bool initWithRawData(const unsigned char* rgba, int width, int height);

    int getWidth() const { return width_; }
    int getHeight() const { return height_; }
    const unsigned char* getData() const { return pixels_.empty() ? nullptr : pixels_.data(); }
    size_t getDataLen() const { return pixels_.size(); }
    Format getFormat() const { return format_; }
    // Whether the source carried an alpha channel (the pixels always have one).
    bool hasAlpha() const { return hasAlpha_; }
    bool isEmpty() const { return pixels_.empty(); }
    // Hands the pixels over (no copy of a large picture) and leaves the image empty.
    std::vector<unsigned char> takePixels() {
        std::vector<unsigned char> px = std::move(pixels_);
        reset();
        return px;
    }

    // ".png" keeps the alpha channel unless toRGB; ".jpg"/".jpeg" is always RGB. Other
    // extensions and empty images give false. The file is replaced as a whole.
    bool saveToFile(const std::string& path, bool toRGB = false) const;

private:
    void reset();
    std::vector<unsigned char> pixels_;
    int width_ = 0;
    int height_ = 0;
    Format format_ = Format::Unknown;
    bool hasAlpha_ = false;
};

} // namespace engine
