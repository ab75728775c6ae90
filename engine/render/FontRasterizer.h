#pragma once
// One TrueType font over stb_truetype: glyph coverage bitmaps, cached per size, and the layout
// of a text's lines into one coverage mask.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <stb/stb_truetype.h>

namespace engine {

class FontRasterizer {
public:
    // False (and nothing loaded) when the file is missing or is no font stb_truetype reads.
    bool loadFile(const std::string& path);
    bool isLoaded() const { return loaded_; }

    struct Mask {
        int width = 0, height = 0;
        int originX = 0; // column where the lines' pen starts (a margin for overhanging glyphs)
        std::vector<uint8_t> coverage; // 0..255, rows from the top
    };
    // Lays out UTF-8 text at `pixelSize` pixels per em: lines split at '\n', each placed left,
    // centred or right (0, 1, 2) within the widest line. Invalid UTF-8 bytes show as U+FFFD.
    // With `wrapWidth` > 0 a line longer than that many pixels is broken at the last space
    // that fits (the spaces at the break are dropped), or inside a word too long for a line.
    void render(const std::string& utf8, float pixelSize, int alignment, Mask& out, float wrapWidth = 0);

private:
    struct Glyph {
        int x0 = 0, y0 = 0, w = 0, h = 0; // bitmap box relative to the pen on the baseline
        std::vector<uint8_t> bitmap;
    };
    struct Line {
        std::vector<int> glyphs;
        std::vector<float> pens; // pen x of each glyph
        float width = 0;
    };
    const Glyph& glyph(int index, float scale, uint32_t sizeKey);
    int glyphIndex(uint32_t codePoint);
    // Code points [from, to) of `text` as one line.
    Line shape(const std::vector<uint32_t>& text, size_t from, size_t to, float scale);
    void layout(const std::string& utf8, float scale, float wrapWidth, std::vector<Line>& lines);

    std::vector<unsigned char> data_;
    stbtt_fontinfo info_{};
    bool loaded_ = false;
    int ascent_ = 0, descent_ = 0, lineGap_ = 0;
    std::unordered_map<uint64_t, Glyph> glyphs_;
    std::unordered_map<uint32_t, int> glyphIndex_;
};

} // namespace engine
