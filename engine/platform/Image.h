#pragma once
// A decoded picture: 8-bit RGBA pixels, rows top to bottom. Decodes PNG and JPEG (told
// apart by their leading bytes), saves PNG or JPEG by the file's extension.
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

    // Each init replaces the picture; on failure the image is left empty and false returned.
    bool initWithImageData(const unsigned char* data, size_t size);
    bool initWithImageData(const std::string& bytes) {
        return initWithImageData(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }
    // What initWithImageData checks before it decodes (format, header, size limits), alone:
    // true with the picture's size when the bytes would be tried.
    static bool probe(const std::string& bytes, int& width, int& height);
    // The pixels, handed over; the image is empty afterwards.
    std::vector<unsigned char> takePixels();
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
