#include "engine/render/TextMasks.h"

#include <algorithm>
#include <cmath>

#include "engine/platform/FontNames.h"
#include "engine/platform/Log.h"
#include "engine/render/FontRasterizer.h"

namespace engine {

namespace {
// Laid-out texts kept between frames; a lobby shows a few dozen, counters change every frame.
constexpr size_t kMaxCachedTexts = 256;
// Beyond this the text mask is drawn scaled up rather than rasterised larger.
constexpr float kMaxTextPixels = 256;
// A handful of label font files in practice; each holds its glyph cache.
constexpr size_t kMaxLabelFonts = 16;

bool finite(const AffineTransform& m) {
    return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) &&
           std::isfinite(m.tx) && std::isfinite(m.ty);
}
} // namespace

TextMasks::TextMasks() = default;
TextMasks::~TextMasks() = default;

std::string TextMasks::defaultFontPath() { return defaultFontFile(); }

void TextMasks::setFontPath(const std::string& path) {
    fontPath_ = path;
    fontTried_ = false;
    font_.reset();
    cache_.clear();
    firstLive_ = nextSerial_;
}

FontRasterizer* TextMasks::fontFor(const char* fontFile) {
    if (defaultPath_.empty()) defaultPath_ = defaultFontPath(); // at the first text, as $TARNWICK_FONT is then
    // $TARNWICK_FONT makes every label's file the default one.
    if (!fontPath_.empty() || !fontFile || !*fontFile || defaultPath_ == fontFile)
        return ensureFont() ? font_.get() : nullptr;
    auto it = labelFonts_.find(std::string_view(fontFile));
    if (it == labelFonts_.end()) {
        auto font = std::make_unique<FontRasterizer>();
        if (!font->loadFile(fontFile)) {
            font.reset();
            log("renderer: font %s cannot be read, its labels use the default font", fontFile);
        }
        if (labelFonts_.size() >= kMaxLabelFonts) {
            labelFonts_.clear();
            cache_.clear();
            firstLive_ = nextSerial_;
        }
        it = labelFonts_.emplace(fontFile, std::move(font)).first;
    }
    if (it->second) return it->second.get();
    return ensureFont() ? font_.get() : nullptr;
}

bool TextMasks::ensureFont() {
    if (!fontTried_) {
        fontTried_ = true;
        const std::string path = fontPath_.empty() ? defaultPath_ : fontPath_;
        font_ = std::make_unique<FontRasterizer>();
        if (!font_->loadFile(path)) {
            font_.reset();
            log("renderer: no usable font at %s, text is not drawn (install fonts-dejavu-core or set TARNWICK_FONT)",
                path.c_str());
        }
    }
    return font_ != nullptr;
}

const TextMasks::Mask* TextMasks::layout(FontRasterizer* font, const std::string& text, float pixelSize, int alignment,
                                         float wrapWidth) {
    key_ = text;
    key_ += '\0';
    key_ += std::to_string(std::lround(pixelSize * 4));
    key_ += '/';
    key_ += std::to_string(alignment);
    key_ += '/';
    key_ += std::to_string(std::lround(wrapWidth * 4));
    key_ += '/';
    key_ += std::to_string(reinterpret_cast<uintptr_t>(font));
    auto it = cache_.find(key_);
    if (it != cache_.end()) return &it->second;
    if (cache_.size() >= kMaxCachedTexts) {
        cache_.clear();
        firstLive_ = nextSerial_;
    }
    FontRasterizer::Mask m;
    font->render(text, pixelSize, alignment, m, wrapWidth);
    Mask& t = cache_[key_];
    t.width = m.width, t.height = m.height, t.originX = m.originX;
    t.coverage = std::move(m.coverage);
    t.serial = nextSerial_++;
    return &t;
}

bool TextMasks::place(const char* text, float fontSize, const Size& box, const AffineTransform& world,
                      float pixelsPerPoint, int alignment, bool clipToBox, const char* fontFile, Placement& out) {
    if (!text || !*text || !(fontSize > 0) || !finite(world) || !(pixelsPerPoint > 0)) return false;
    const double det = static_cast<double>(world.a) * world.d - static_cast<double>(world.b) * world.c;
    if (!(std::fabs(det) > 1e-12)) return false;
    FontRasterizer* font = fontFor(fontFile);
    if (!font) return false;
    // Rasterised at the size it appears on screen, so unscaled text is copied texel for pixel.
    float s = static_cast<float>(std::sqrt(std::fabs(det)) * pixelsPerPoint);
    if (std::fabs(s - 1) < 1e-3f) s = 1;
    if (fontSize * s > kMaxTextPixels) s = kMaxTextPixels / fontSize;
    const float wrap = clipToBox && box.width > 0 ? box.width * s : 0;
    const Mask* m = layout(font, text, fontSize * s, alignment, wrap);
    if (!m || m->width == 0 || m->height == 0) return false;

    // The text block in the label's space: aligned across the box, centred down it.
    const float textW = (m->width - 2 * m->originX) / s, maskW = m->width / s, maskH = m->height / s;
    float textX = 0;
    if (alignment == 1) textX = (box.width - textW) / 2;
    if (alignment == 2) textX = box.width - textW;
    Rect local(textX - m->originX / s, (box.height - maskH) / 2, maskW, maskH);
    Rect source(0, 0, static_cast<float>(m->width), static_cast<float>(m->height));
    if (clipToBox) {
        const float x0 = std::max(local.getMinX(), 0.0f), x1 = std::min(local.getMaxX(), box.width);
        const float y0 = std::max(local.getMinY(), 0.0f), y1 = std::min(local.getMaxY(), box.height);
        if (x0 >= x1 || y0 >= y1) return false;
        // Mask rows run from the top of the block.
        source = Rect((x0 - local.getMinX()) * s, (local.getMaxY() - y1) * s, (x1 - x0) * s, (y1 - y0) * s);
        local = Rect(x0, y0, x1 - x0, y1 - y0);
    }
    out.mask = m;
    out.source = source;
    out.local = local;
    return true;
}

} // namespace engine
