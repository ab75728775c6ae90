#pragma once
// Labels' texts laid out into coverage masks, and where a label's mask goes: what both
// renderers share so that they set a label alike. Fonts: each label's own TrueType file (see
// engine/platform/FontNames.h), DejaVu Sans for the rest, or one file for all
// ($TARNWICK_FONT, setFontPath). Without a readable font, text is not drawn and the log says
// so once.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/base/Geometry.h"

namespace engine {

class FontRasterizer;

class TextMasks {
public:
    struct Mask {
        int width = 0, height = 0, originX = 0;
        std::vector<uint8_t> coverage; // rows from the top
        // Never the same for two masks made by one TextMasks: a key for what caches their pixels.
        uint64_t serial = 0;
    };
    // A label's text placed: `mask`'s rectangle `source` (mask pixels, rows from the top) is
    // drawn over `local` (the label's space, design points).
    struct Placement {
        const Mask* mask = nullptr;
        Rect source, local;
    };

    TextMasks();
    ~TextMasks();
    TextMasks(const TextMasks&) = delete;
    TextMasks& operator=(const TextMasks&) = delete;

    // The text of a drawTextInBox call, rasterised at the size it has on screen: `world`
    // scaled by `pixelsPerPoint` (1 when one pixel is one design point). False when nothing is
    // to be drawn (empty text, no font, a degenerate transform, nothing inside the box).
    bool place(const char* text, float fontSize, const Size& box, const AffineTransform& world, float pixelsPerPoint,
               int alignment, bool clipToBox, const char* fontFile, Placement& out);

    void setFontPath(const std::string& path);
    static std::string defaultFontPath();
    // Masks made since the cache last started over: a renderer that keeps copies of them
    // (an atlas) may drop those older than this.
    uint64_t firstLiveSerial() const { return firstLive_; }

private:
    bool ensureFont();
    FontRasterizer* fontFor(const char* fontFile);
    const Mask* layout(FontRasterizer* font, const std::string& text, float pixelSize, int alignment, float wrapWidth);

    std::unique_ptr<FontRasterizer> font_;
    std::string fontPath_;
    bool fontTried_ = false;
    // Labels' own fonts by file; null for a file that could not be read (said once).
    std::map<std::string, std::unique_ptr<FontRasterizer>, std::less<>> labelFonts_;
    std::string defaultPath_; // looked up at the first text: labels compare their file with it every frame
    std::unordered_map<std::string, Mask> cache_;
    std::string key_; // reused for every lookup
    uint64_t nextSerial_ = 1, firstLive_ = 1;
};

} // namespace engine
