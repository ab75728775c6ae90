#include "engine/render/TextMasks.h"

#include <algorithm>
#include <cmath>

#include "engine/platform/FontNames.h"

namespace engine {

namespace {
// Laid-out texts kept between frames; a lobby shows a few dozen, counters change every frame.
constexpr size_t kMaxCachedTexts = 256;
// Beyond this the text mask is drawn scaled up rather than rasterised larger.
constexpr float kMaxTextPixels = 256;

bool finite(const AffineTransform& m) {
    return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) &&
           std::isfinite(m.tx) && std::isfinite(m.ty);
}
} // namespace

TextMasks::TextMasks() : fonts_(std::make_unique<FontSet>()) {}
TextMasks::~TextMasks() = default;

std::string TextMasks::defaultFontPath() { return defaultFontFile(); }

void TextMasks::setFontPath(const std::string& path) {
    fonts_->setFontPath(path);
    masks_.clear();
    layouts_.clear();
}

bool TextMasks::place(const char* text, float fontSize, const Size& box, const AffineTransform& world,
                      float pixelsPerPoint, int alignment, bool clipToBox, const char* fontFile, bool glyphs,
                      Placement& out) {
    if (!text || !*text || !(fontSize > 0) || !finite(world) || !(pixelsPerPoint > 0)) return false;
    const double det = static_cast<double>(world.a) * world.d - static_cast<double>(world.b) * world.c;
    if (!(std::fabs(det) > 1e-12)) return false;
    FontRasterizer* font = fonts_->fontFor(fontFile);
    if (!font) return false;
    // Rasterised at the size it appears on screen, so unscaled text is copied texel for pixel.
    float s = static_cast<float>(std::sqrt(std::fabs(det)) * pixelsPerPoint);
    if (std::fabs(s - 1) < 1e-3f) s = 1;
    if (fontSize * s > kMaxTextPixels) s = kMaxTextPixels / fontSize;
    const float wrap = clipToBox && box.width > 0 ? box.width * s : 0;
    const float pixelSize = fontSize * s;

    key_ = text;
    key_ += '\0';
    key_ += std::to_string(std::lround(pixelSize * 4));
    key_ += '/';
    key_ += std::to_string(alignment);
    key_ += '/';
    key_ += std::to_string(std::lround(wrap * 4));
    key_ += '/';
    key_ += std::to_string(font->fontId()); // never reused, unlike the address of a font let go
    int width = 0, height = 0, originX = 0;
    out.mask = nullptr;
    out.layout = nullptr;
    if (glyphs) {
        auto it = layouts_.find(key_);
        if (it == layouts_.end()) {
            if (layouts_.size() >= kMaxCachedTexts) layouts_.clear();
            it = layouts_.emplace(key_, FontRasterizer::Layout()).first;
            font->layout(text, pixelSize, alignment, it->second, wrap);
        }
        out.layout = &it->second;
        width = it->second.width, height = it->second.height, originX = it->second.originX;
    } else {
        auto it = masks_.find(key_);
        if (it == masks_.end()) {
            if (masks_.size() >= kMaxCachedTexts) masks_.clear();
            it = masks_.emplace(key_, FontRasterizer::Mask()).first;
            font->render(text, pixelSize, alignment, it->second, wrap);
        }
        out.mask = &it->second;
        width = it->second.width, height = it->second.height, originX = it->second.originX;
    }
    if (width == 0 || height == 0) return false;

    // The text block in the label's space: aligned across the box, centred down it.
    const float textW = (width - 2 * originX) / s, blockW = width / s, blockH = height / s;
    float textX = 0;
    if (alignment == 1) textX = (box.width - textW) / 2;
    if (alignment == 2) textX = box.width - textW;
    Rect local(textX - originX / s, (box.height - blockH) / 2, blockW, blockH);
    Rect source(0, 0, static_cast<float>(width), static_cast<float>(height));
    if (clipToBox) {
        const float x0 = std::max(local.getMinX(), 0.0f), x1 = std::min(local.getMaxX(), box.width);
        const float y0 = std::max(local.getMinY(), 0.0f), y1 = std::min(local.getMaxY(), box.height);
        if (x0 >= x1 || y0 >= y1) return false;
        // Block rows run from its top.
        source = Rect((x0 - local.getMinX()) * s, (local.getMaxY() - y1) * s, (x1 - x0) * s, (y1 - y0) * s);
        local = Rect(x0, y0, x1 - x0, y1 - y0);
    }
    out.source = source;
    out.local = local;
    out.scale = s;
    return true;
}

} // namespace engine
