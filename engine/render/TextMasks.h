#pragma once
// Labels' texts laid out, and where a label's text goes: what both renderers share so that
// they set a label alike. The software renderer draws a text as one coverage mask, the GL
// renderer as positioned glyphs from its atlas; both come from FontRasterizer's one layout.
// Fonts: FontSet (each label's own file, DejaVu Sans for the rest, or one file for all).
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "engine/base/Geometry.h"
#include "engine/render/FontRasterizer.h"

namespace engine {

class TextMasks {
public:
    // A label's text placed: the text block's rectangle `source` (block pixels, rows from the
    // top) is drawn over `local` (the label's space, design points); the block is `mask` (the
    // software renderer) or `layout` (the GL renderer), whichever was asked for.
    struct Placement {
        const FontRasterizer::Mask* mask = nullptr;
        const FontRasterizer::Layout* layout = nullptr;
        Rect source, local;
        float scale = 1; // block pixels per design point
    };

    TextMasks();
    ~TextMasks();
    TextMasks(const TextMasks&) = delete;
    TextMasks& operator=(const TextMasks&) = delete;

    // The text of a drawTextInBox call, rasterised at the size it has on screen: `world`
    // scaled by `pixelsPerPoint` (1 when one pixel is one design point). `glyphs` asks for the
    // layout, else the mask. False when nothing is to be drawn (empty text, no font, a
    // degenerate transform, nothing inside the box).
    bool place(const char* text, float fontSize, const Size& box, const AffineTransform& world, float pixelsPerPoint,
               int alignment, bool clipToBox, const char* fontFile, bool glyphs, Placement& out);

    void setFontPath(const std::string& path);
    static std::string defaultFontPath();

private:
    std::unique_ptr<FontSet> fonts_;
    // Laid-out texts kept between frames, by text, size, alignment, wrap and font.
    std::unordered_map<std::string, FontRasterizer::Mask> masks_;
    std::unordered_map<std::string, FontRasterizer::Layout> layouts_;
    std::string key_; // reused for every lookup
};

} // namespace engine
