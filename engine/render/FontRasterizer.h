#pragma once
// One font file, read by FreeType: glyph coverage bitmaps, cached per size, and the layout of a text's lines,
// either as positioned glyphs (for a renderer that draws each glyph from an atlas) or as one
// coverage mask (for the software renderer). Both come from the same layout, so they agree
// pixel for pixel.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace engine {

class FontRasterizer {
public:
    FontRasterizer();
    ~FontRasterizer();
    FontRasterizer(const FontRasterizer&) = delete;
    FontRasterizer& operator=(const FontRasterizer&) = delete;

    // Reads a TrueType or OpenType file (a collection's first font) through FreeType. False,
    // with nothing loaded and error() saying why, when the file is missing, larger than
    // 32 MiB, or a font FreeType refuses or that has no scalable outlines.
    bool loadFile(const std::string& path);
    // The same from the file's bytes.
    bool loadData(std::vector<unsigned char> bytes);
    const std::string& error() const { return error_; }
    // Bytes of the file held in memory while the font is loaded.
    size_t fileBytes() const;
    bool isLoaded() const { return face_ != nullptr; }
    // Differs between any two loads in the process (also of the same file), so glyph keys of
    // different fonts never meet in one atlas.
    uint32_t fontId() const { return fontId_; }

    // Names one rendered glyph bitmap: same key, same pixels, for as long as the process runs.
    struct GlyphKey {
        uint32_t font = 0;  // fontId() of the font that drew it
        uint32_t glyph = 0; // glyph index in the font
        uint32_t size = 0;  // pixels per em, in quarter pixels
        bool operator==(const GlyphKey& o) const { return font == o.font && glyph == o.glyph && size == o.size; }
        bool operator!=(const GlyphKey& o) const { return !(*this == o); }
    };
    struct GlyphKeyHash {
        size_t operator()(const GlyphKey& k) const {
            return std::hash<uint64_t>()((static_cast<uint64_t>(k.font) << 40) ^ (static_cast<uint64_t>(k.glyph) << 12) ^
                                         k.size);
        }
    };
    struct GlyphBitmap {
        int width = 0, height = 0;
        std::vector<uint8_t> coverage; // 0..255, width * height, rows from the top
    };
    // One glyph of a laid-out text: its bitmap's top-left corner in the text block's pixels
    // (x right, y down from the block's top). Glyphs without ink (spaces) are left out.
    struct PlacedGlyph {
        GlyphKey key;
        int x = 0, y = 0;
        // Shared with the cache: stays valid after the cache drops it.
        std::shared_ptr<const GlyphBitmap> bitmap;
    };
    struct Layout {
        int width = 0, height = 0; // the text block, margins included
        int originX = 0;           // column where the lines' pen starts (a margin for overhanging glyphs)
        std::vector<PlacedGlyph> glyphs;
    };
    // Lays out UTF-8 text at `pixelSize` pixels per em: lines split at '\n', each placed left,
    // centred or right (0, 1, 2) within the widest line. Invalid UTF-8 bytes show as U+FFFD.
    // With `wrapWidth` > 0 a line longer than that many pixels is broken at the last space
    // that fits (the spaces at the break are dropped), or inside a word too long for a line.
    // Empty (0 x 0) when nothing is loaded, the size is not positive or over 512, or a side
    // of the block would be over a million pixels (a hostile font's metrics).
    void layout(const std::string& utf8, float pixelSize, int alignment, Layout& out, float wrapWidth = 0);

    struct Mask {
        int width = 0, height = 0;
        int originX = 0;
        std::vector<uint8_t> coverage; // 0..255, rows from the top
    };
    // The layout above drawn into one mask of its block's size (overlapping glyphs keep the
    // higher coverage). Empty when the block is over 16 Mi pixels.
    void render(const std::string& utf8, float pixelSize, int alignment, Mask& out, float wrapWidth = 0);

private:
    struct Face;
    struct Line {
        std::vector<uint32_t> glyphs;
        std::vector<float> pens; // pen x of each glyph
        float width = 0;
    };
    struct Glyph {
        int x0 = 0, y0 = 0; // bitmap's top-left relative to the pen on the baseline (y down)
        std::shared_ptr<const GlyphBitmap> bitmap; // null for a glyph without ink
    };
    const Glyph& glyph(uint32_t index, uint32_t sizeKey);
    uint32_t glyphIndex(uint32_t codePoint);
    float advance(uint32_t index) const;
    float kerning(uint32_t left, uint32_t right) const;
    // Code points [from, to) of `text` as one line.
    Line shape(const std::vector<uint32_t>& text, size_t from, size_t to);
    void breakLines(const std::string& utf8, float wrapWidth, std::vector<Line>& lines);

    std::unique_ptr<Face> face_;
    uint32_t fontId_ = 0;
    std::unordered_map<GlyphKey, Glyph, GlyphKeyHash> glyphs_;
    size_t glyphBytes_ = 0;
    std::unordered_map<uint32_t, uint32_t> glyphIndex_;
    std::string error_;
};

// The fonts a renderer sets its labels in: the default face and each label's own file, each
// loaded on first use. A label's file that FreeType refuses is said once in the log (as a
// resource warning) and its labels use the default face; without a usable default face text
// is not drawn, which is said once for each path tried. Game thread.
class FontSet {
public:
    // One face for all text, whatever file the labels name; empty (the default) uses each
    // label's own file, and $TARNWICK_FONT or DejaVu Sans (engine/platform/FontNames.h) for
    // the rest. Takes effect at the next text drawn.
    void setFontPath(const std::string& path);
    const std::string& fontPath() const { return fontPath_; }
    // The face for a label's file (null or empty: the default one); null without any usable font.
    FontRasterizer* fontFor(const char* fontFile);

private:
    bool ensureDefault();
    std::string fontPath_;
    std::unique_ptr<FontRasterizer> default_;
    bool defaultTried_ = false;
    // Labels' own fonts by file; null for a file that could not be read.
    // Ordered with a transparent compare: a label's file is found every frame without a copy.
    std::map<std::string, std::unique_ptr<FontRasterizer>, std::less<>> byFile_;
    std::string defaultFile_; // looked up at the first text, as $TARNWICK_FONT is then
    size_t byFileBytes_ = 0;
};

} // namespace engine
