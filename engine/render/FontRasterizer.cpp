/*
 * Loads one font into memory and turns UTF-8 text into a coverage mask. render() rounds the size
 * to quarter pixels, lets layout() decode the text and break it into lines, and then stamps the
 * cached glyph bitmaps into the mask line by line. layout() measures with the same advances and
 * kerning that shape() uses to place the pens. The glyph and index caches belong to the loaded
 * font, so loadFile() empties them before it reads another.
 */
#include "engine/render/FontRasterizer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace engine {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;
// Glyph bitmaps kept before the cache starts over; a few sizes of a few alphabets.
constexpr size_t kMaxCachedGlyphs = 8192;

// Next code point of `s` from `i`; malformed sequences give U+FFFD and skip one byte.
uint32_t nextCodePoint(const std::string& s, size_t& i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) {
        ++i;
        return c;
    }
    int len = 0;
    uint32_t cp = 0, min = 0;
    if ((c & 0xE0) == 0xC0) {
        // `min` is the smallest code point that needs this many bytes. It exposes overlong forms:
        // C0 80 decodes to 0, which is below 0x80.
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    if (i + len > s.size()) {
        ++i;
        return kReplacement;
    }
    for (int k = 1; k < len; ++k) {
        const unsigned char cc = byte(i + k);
        if ((cc & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        // Each following byte adds six bits: C3 A9 starts with 3 and becomes 3 << 6 | 0x29 = 0xE9.
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, values past the Unicode range and surrogates are refused. Only the lead byte
    // is skipped, so C0 80 shows as two replacement characters.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += len;
    return cp;
}

} // namespace

bool FontRasterizer::loadFile(const std::string& path) {
    loaded_ = false;
    data_.clear();
    glyphs_.clear();
    glyphIndex_.clear();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data_.insert(data_.end(), buf, buf + n);
    std::fclose(f);
    // stb_truetype trusts the offsets it reads: refuse files too short to hold a table directory.
    if (data_.size() < 12) {
        data_.clear();
        return false;
    }
    const int offset = stbtt_GetFontOffsetForIndex(data_.data(), 0);
    // info_ keeps a pointer into data_, so the vector must stay untouched for as long as the font
    // is in use.
    if (offset < 0 || !stbtt_InitFont(&info_, data_.data(), offset)) {
        data_.clear();
        return false;
    }
    stbtt_GetFontVMetrics(&info_, &ascent_, &descent_, &lineGap_);
    // Descent is negative below the baseline, so the difference is the font's height: 1900 and
    // -500 give 2400 font units. A font without height would give empty lines.
    loaded_ = ascent_ - descent_ > 0;
    if (!loaded_) data_.clear();
    return loaded_;
}

const FontRasterizer::Glyph& FontRasterizer::glyph(int index, float scale, uint32_t sizeKey) {
    // Glyph index in the upper half, quarter-pixel size in the lower. The scale is left out
    // because render() derives it from sizeKey.
    const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(index)) << 32) | sizeKey;
    auto it = glyphs_.find(key);
    if (it != glyphs_.end()) return it->second;
    // This ends the life of references returned earlier; render() is done with one glyph before it
    // asks for the next.
    if (glyphs_.size() >= kMaxCachedGlyphs) glyphs_.clear();
    Glyph g;
    int x0, y0, x1, y1;
    stbtt_GetGlyphBitmapBox(&info_, index, scale, scale, &x0, &y0, &x1, &y1);
    if (x1 > x0 && y1 > y0) {
        g.x0 = x0, g.y0 = y0, g.w = x1 - x0, g.h = y1 - y0;
        g.bitmap.assign(static_cast<size_t>(g.w) * g.h, 0);
        stbtt_MakeGlyphBitmap(&info_, g.bitmap.data(), g.w, g.h, g.w, scale, scale, index);
    }
    // Glyphs with an empty box, such as the space, are cached without a bitmap, and render() skips
    // them.
    return glyphs_.emplace(key, std::move(g)).first->second;
}

int FontRasterizer::glyphIndex(uint32_t cp) {
    auto gi = glyphIndex_.find(cp);
    if (gi == glyphIndex_.end()) gi = glyphIndex_.emplace(cp, stbtt_FindGlyphIndex(&info_, static_cast<int>(cp))).first;
    return gi->second;
}

FontRasterizer::Line FontRasterizer::shape(const std::vector<uint32_t>& text, size_t from, size_t to, float scale) {
    Line line;
    float pen = 0;
    int prev = -1;
    for (size_t i = from; i < to; ++i) {
        const int index = glyphIndex(text[i]);
        if (prev >= 0) pen += scale * stbtt_GetGlyphKernAdvance(&info_, prev, index);
        int advance, bearing;
        stbtt_GetGlyphHMetrics(&info_, index, &advance, &bearing);
        line.glyphs.push_back(index);
        line.pens.push_back(pen);
        pen += scale * advance;
        prev = index;
    }
    line.width = pen;
    return line;
}

void FontRasterizer::layout(const std::string& utf8, float scale, float wrapWidth, std::vector<Line>& lines) {
    lines.clear();
    std::vector<uint32_t> paragraph;
    const auto flush = [&] {
        const size_t n = paragraph.size();
        if (!(wrapWidth > 0)) {
            lines.push_back(shape(paragraph, 0, n, scale));
            paragraph.clear();
            return;
        }
        size_t start = 0;
        // The body runs at least once, so an empty paragraph still gives a line and blank lines
        // keep their height.
        do {
            // Widest run from `start` that fits: up to the last space before the overflow, else
            // (one word wider than the line) up to the overflowing character, at least one.
            float pen = 0;
            int prev = -1;
            size_t end = n, next = n, lastSpace = 0;
            bool haveSpace = false;
            for (size_t i = start; i < n; ++i) {
                const int index = glyphIndex(paragraph[i]);
                int advance, bearing;
                stbtt_GetGlyphHMetrics(&info_, index, &advance, &bearing);
                const float kern = prev >= 0 ? scale * stbtt_GetGlyphKernAdvance(&info_, prev, index) : 0;
                if (paragraph[i] == ' ') {
                    // Only the first space after a word counts as a break. Spaces are not tested
                    // against the width, so they may hang over the end of a line.
                    if (i > start && paragraph[i - 1] != ' ') lastSpace = i, haveSpace = true;
                } else if (pen + kern + scale * advance > wrapWidth && i > start) {
                    // With advances of 10 and a width of 85, "one two three" overflows at the 't'
                    // of "three", index 8, and breaks at the space, index 7. Without a space the
                    // break is at the overflowing character itself.
                    end = next = haveSpace ? lastSpace : i;
                    break;
                }
                pen += kern + scale * advance;
                prev = index;
            }
            size_t trimmed = end;
            while (trimmed > start && paragraph[trimmed - 1] == ' ') --trimmed;
            lines.push_back(shape(paragraph, start, trimmed, scale));
            start = next;
            while (start < n && paragraph[start] == ' ') ++start;
        } while (start < n);
        paragraph.clear();
    };
    for (size_t i = 0; i < utf8.size();) {
        uint32_t cp = nextCodePoint(utf8, i);
        if (cp == '\n') {
            flush();
            continue;
        }
        if (cp == '\t') cp = ' ';
        // Other control characters, '\r' among them, are dropped, so "\r\n" ends a line just as
        // '\n' does.
        if (cp < 0x20 || cp == 0x7F) continue;
        paragraph.push_back(cp);
    }
    flush();
}

void FontRasterizer::render(const std::string& utf8, float pixelSize, int alignment, Mask& out, float wrapWidth) {
    out.width = out.height = out.originX = 0;
    out.coverage.clear();
    if (!loaded_ || pixelSize <= 0) return;
    // Quarter-pixel sizes: a label scaled by an action reuses its glyphs between close sizes.
    const uint32_t sizeKey = static_cast<uint32_t>(std::lround(pixelSize * 4));
    // Sizes below an eighth of a pixel round to 0 and draw nothing.
    if (sizeKey == 0) return;
    // Taken from the rounded size, not from pixelSize, so a cached glyph fits every request with
    // its key: 12.1 pixels gives key 48 and is drawn at 12.
    const float scale = stbtt_ScaleForMappingEmToPixels(&info_, sizeKey / 4.0f);
    std::vector<Line> lines;
    layout(utf8, scale, wrapWidth, lines);
    float widest = 0;
    for (const Line& l : lines) widest = std::max(widest, l.width);
    const float lineHeight = (ascent_ - descent_ + lineGap_) * scale;
    // Glyphs may reach past their advances (a leading "j", the tail of an "f"): a margin keeps them.
    const int pad = 1 + static_cast<int>(sizeKey / 32);
    const int width = static_cast<int>(std::ceil(widest)) + 2 * pad;
    // The line gap counts only between lines. layout() returns at least one line, so size() - 1
    // cannot wrap.
    const int height = static_cast<int>(std::ceil((lines.size() - 1) * lineHeight + (ascent_ - descent_) * scale));
    if (width <= 0 || height <= 0) return;
    out.width = width, out.height = height, out.originX = pad;
    out.coverage.assign(static_cast<size_t>(width) * height, 0);
    for (size_t li = 0; li < lines.size(); ++li) {
        const Line& line = lines[li];
        float shift = 0;
        if (alignment == 1) shift = (widest - line.width) / 2;
        if (alignment == 2) shift = widest - line.width;
        const int baseline = static_cast<int>(std::lround(li * lineHeight + ascent_ * scale));
        for (size_t k = 0; k < line.glyphs.size(); ++k) {
            const Glyph& g = glyph(line.glyphs[k], scale, sizeKey);
            if (g.bitmap.empty()) continue;
            const int gx = static_cast<int>(std::lround(line.pens[k] + shift)) + pad + g.x0;
            const int gy = baseline + g.y0;
            // The glyph's own rows and columns that fall inside the mask: with gx = -2 drawing
            // starts at its column 2.
            const int cx0 = std::max(0, -gx), cy0 = std::max(0, -gy);
            const int cx1 = std::min(g.w, width - gx), cy1 = std::min(g.h, height - gy);
            for (int y = cy0; y < cy1; ++y) {
                uint8_t* dst = &out.coverage[static_cast<size_t>(gy + y) * width + gx];
                const uint8_t* src = &g.bitmap[static_cast<size_t>(y) * g.w];
                // The larger coverage wins where neighbouring glyphs overlap, so the sum cannot
                // run past 255.
                for (int x = cx0; x < cx1; ++x) dst[x] = std::max(dst[x], src[x]);
            }
        }
    }
}

} // namespace engine
