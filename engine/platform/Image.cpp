#include "engine/platform/Image.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "engine/platform/FileUtils.h"
#include "engine/platform/Log.h"

namespace engine {

namespace {

std::string lowerExtension(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

void appendToString(void* context, void* data, int size) {
    if (size > 0) static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

} // namespace

Image::Format Image::detectFormat(const unsigned char* data, size_t size) {
    static const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (!data) return Format::Unknown;
    if (size >= 8 && memcmp(data, png, 8) == 0) return Format::Png;
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return Format::Jpeg;
    return Format::Unknown;
}

void Image::reset() {
    pixels_.clear();
    pixels_.shrink_to_fit();
    width_ = height_ = 0;
    format_ = Format::Unknown;
    hasAlpha_ = false;
}

namespace {
// The decoder also takes formats without a signature (TGA): only PNG and JPEG may reach it,
// so random bytes are never mistaken for a picture.
bool header(const unsigned char* data, size_t size, int& w, int& h, int& comp) {
    if (Image::detectFormat(data, size) == Image::Format::Unknown || size > static_cast<size_t>(INT_MAX)) return false;
    if (!stbi_info_from_memory(data, static_cast<int>(size), &w, &h, &comp)) return false;
    if (w <= 0 || h <= 0 || w > Image::kMaxSide || h > Image::kMaxSide || static_cast<long>(w) * h > Image::kMaxPixels) {
        log("image of %d x %d refused: too large", w, h);
        return false;
    }
    return true;
}
} // namespace

bool Image::probe(const std::string& bytes, int& width, int& height) {
    int comp = 0;
    return header(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), width, height, comp);
}

std::vector<unsigned char> Image::takePixels() {
    std::vector<unsigned char> out;
    out.swap(pixels_);
    reset();
    return out;
}

bool Image::initWithImageData(const unsigned char* data, size_t size) {
    reset();
    const Format fmt = detectFormat(data, size);
    int w = 0, h = 0, comp = 0;
    if (!header(data, size, w, h, comp)) return false;
    const int len = static_cast<int>(size);
    unsigned char* px = stbi_load_from_memory(data, len, &w, &h, &comp, 4);
    if (!px) return false;
    pixels_.assign(px, px + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    stbi_image_free(px);
    width_ = w;
    height_ = h;
    format_ = fmt;
    hasAlpha_ = comp == 2 || comp == 4;
    return true;
}

bool Image::initWithImageFile(const std::string& path) {
    std::string bytes;
    if (!FileUtils::getInstance()->getFileData(path, bytes)) {
        reset();
        return false;
    }
    return initWithImageData(bytes);
}

bool Image::initWithRawData(const unsigned char* rgba, int width, int height) {
    reset();
    if (!rgba || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
        static_cast<long>(width) * height > kMaxPixels)
        return false;
    pixels_.assign(rgba, rgba + static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    width_ = width;
    height_ = height;
    format_ = Format::Raw;
    hasAlpha_ = true;
    return true;
}

bool Image::saveToFile(const std::string& path, bool toRGB) const {
    if (pixels_.empty() || path.empty()) return false;
    const std::string ext = lowerExtension(path);
    const bool jpeg = ext == ".jpg" || ext == ".jpeg";
    if (!jpeg && ext != ".png") {
        log("cannot save image %s: unknown extension", path.c_str());
        return false;
    }
    const int comps = (jpeg || toRGB) ? 3 : 4;
    std::vector<unsigned char> rgb;
    const unsigned char* src = pixels_.data();
    if (comps == 3) {
        rgb.resize(static_cast<size_t>(width_) * height_ * 3);
        for (size_t i = 0, n = static_cast<size_t>(width_) * height_; i < n; ++i) {
            rgb[i * 3] = pixels_[i * 4];
            rgb[i * 3 + 1] = pixels_[i * 4 + 1];
            rgb[i * 3 + 2] = pixels_[i * 4 + 2];
        }
        src = rgb.data();
    }
    std::string encoded;
    const int ok = jpeg ? stbi_write_jpg_to_func(appendToString, &encoded, width_, height_, comps, src, 90)
                        : stbi_write_png_to_func(appendToString, &encoded, width_, height_, comps, src, width_ * comps);
    if (!ok || encoded.empty()) {
        log("cannot encode image %s", path.c_str());
        return false;
    }
    return FileUtils::getInstance()->writeFile(path, encoded);
}

} // namespace engine
