#include "engine/render/FontRasterizer.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdio>

#include <stb/stb_truetype.h>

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
        cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += len;
    return cp;
}

std::atomic<uint32_t> gNextFontId{1};

} // namespace

struct FontRasterizer::Face {
    std::vector<unsigned char> data;
    stbtt_fontinfo info{};
    int ascent = 0, descent = 0, lineGap = 0;
    float scale = 0; // of the size being laid out
};

FontRasterizer::FontRasterizer() = default;
FontRasterizer::~FontRasterizer() = default;

bool FontRasterizer::loadFile(const std::string& path) {
    face_.reset();
    glyphs_.clear();
    glyphIndex_.clear();
    fontId_ = 0;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    auto face = std::make_unique<Face>();
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) face->data.insert(face->data.end(), buf, buf + n);
    std::fclose(f);
    // stb_truetype trusts the offsets it reads: refuse files too short to hold a table directory.
    if (face->data.size() < 12) return false;
    const int offset = stbtt_GetFontOffsetForIndex(face->data.data(), 0);
    if (offset < 0 || !stbtt_InitFont(&face->info, face->data.data(), offset)) return false;
    stbtt_GetFontVMetrics(&face->info, &face->ascent, &face->descent, &face->lineGap);
    if (face->ascent - face->descent <= 0) return false;
    face_ = std::move(face);
    fontId_ = gNextFontId++;
    return true;
}

const FontRasterizer::Glyph& FontRasterizer::glyph(uint32_t index, uint32_t sizeKey) {
    const GlyphKey key{fontId_, index, sizeKey};
    auto it = glyphs_.find(key);
    if (it != glyphs_.end()) return it->second;
    if (glyphs_.size() >= kMaxCachedGlyphs) glyphs_.clear();
    Glyph g;
    int x0, y0, x1, y1;
    const float scale = face_->scale;
    stbtt_GetGlyphBitmapBox(&face_->info, static_cast<int>(index), scale, scale, &x0, &y0, &x1, &y1);
    if (x1 > x0 && y1 > y0) {
        auto b = std::make_shared<GlyphBitmap>();
        g.x0 = x0, g.y0 = y0, b->width = x1 - x0, b->height = y1 - y0;
        b->coverage.assign(static_cast<size_t>(b->width) * b->height, 0);
        stbtt_MakeGlyphBitmap(&face_->info, b->coverage.data(), b->width, b->height, b->width, scale, scale,
                              static_cast<int>(index));
        g.bitmap = std::move(b);
    }
    return glyphs_.emplace(key, std::move(g)).first->second;
}

uint32_t FontRasterizer::glyphIndex(uint32_t cp) {
    auto gi = glyphIndex_.find(cp);
    if (gi == glyphIndex_.end())
        gi = glyphIndex_
                 .emplace(cp, static_cast<uint32_t>(stbtt_FindGlyphIndex(&face_->info, static_cast<int>(cp))))
                 .first;
    return gi->second;
}

float FontRasterizer::advance(uint32_t index) const {
    int adv, bearing;
    stbtt_GetGlyphHMetrics(&face_->info, static_cast<int>(index), &adv, &bearing);
    return face_->scale * adv;
}

float FontRasterizer::kerning(uint32_t left, uint32_t right) const {
    return face_->scale * stbtt_GetGlyphKernAdvance(&face_->info, static_cast<int>(left), static_cast<int>(right));
}

FontRasterizer::Line FontRasterizer::shape(const std::vector<uint32_t>& text, size_t from, size_t to) {
    Line line;
    float pen = 0;
    bool first = true;
    uint32_t prev = 0;
    for (size_t i = from; i < to; ++i) {
        const uint32_t index = glyphIndex(text[i]);
        if (!first) pen += kerning(prev, index);
        line.glyphs.push_back(index);
        line.pens.push_back(pen);
        pen += advance(index);
        prev = index;
        first = false;
    }
    line.width = pen;
    return line;
}

void FontRasterizer::breakLines(const std::string& utf8, float wrapWidth, std::vector<Line>& lines) {
    lines.clear();
    std::vector<uint32_t> paragraph;
    const auto flush = [&] {
        const size_t n = paragraph.size();
        if (!(wrapWidth > 0)) {
            lines.push_back(shape(paragraph, 0, n));
            paragraph.clear();
            return;
        }
        size_t start = 0;
        do {
            // Widest run from `start` that fits: up to the last space before the overflow, else
            // (one word wider than the line) up to the overflowing character, at least one.
            float pen = 0;
            bool first = true;
            uint32_t prev = 0;
            size_t end = n, next = n, lastSpace = 0;
            bool haveSpace = false;
            for (size_t i = start; i < n; ++i) {
                const uint32_t index = glyphIndex(paragraph[i]);
                const float adv = advance(index);
                const float kern = first ? 0 : kerning(prev, index);
                if (paragraph[i] == ' ') {
                    if (i > start && paragraph[i - 1] != ' ') lastSpace = i, haveSpace = true;
                } else if (pen + kern + adv > wrapWidth && i > start) {
                    end = next = haveSpace ? lastSpace : i;
                    break;
                }
                pen += kern + adv;
                prev = index;
                first = false;
            }
            size_t trimmed = end;
            while (trimmed > start && paragraph[trimmed - 1] == ' ') --trimmed;
            lines.push_back(shape(paragraph, start, trimmed));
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
        if (cp < 0x20 || cp == 0x7F) continue;
        paragraph.push_back(cp);
    }
    flush();
}

void FontRasterizer::layout(const std::string& utf8, float pixelSize, int alignment, Layout& out, float wrapWidth) {
    out.width = out.height = out.originX = 0;
    out.glyphs.clear();
    if (!face_ || !(pixelSize > 0)) return;
    // Quarter-pixel sizes: a label scaled by an action reuses its glyphs between close sizes.
    const uint32_t sizeKey = static_cast<uint32_t>(std::lround(pixelSize * 4));
    if (sizeKey == 0) return;
    face_->scale = stbtt_ScaleForMappingEmToPixels(&face_->info, sizeKey / 4.0f);
    const float scale = face_->scale;
    std::vector<Line> lines;
    breakLines(utf8, wrapWidth, lines);
    float widest = 0;
    for (const Line& l : lines) widest = std::max(widest, l.width);
    const float lineHeight = (face_->ascent - face_->descent + face_->lineGap) * scale;
    // Glyphs may reach past their advances (a leading "j", the tail of an "f"): a margin keeps them.
    const int pad = 1 + static_cast<int>(sizeKey / 32);
    const int width = static_cast<int>(std::ceil(widest)) + 2 * pad;
    const int height =
        static_cast<int>(std::ceil((lines.size() - 1) * lineHeight + (face_->ascent - face_->descent) * scale));
    if (width <= 0 || height <= 0) return;
    out.width = width, out.height = height, out.originX = pad;
    for (size_t li = 0; li < lines.size(); ++li) {
        const Line& line = lines[li];
        float shift = 0;
        if (alignment == 1) shift = (widest - line.width) / 2;
        if (alignment == 2) shift = widest - line.width;
        const int baseline = static_cast<int>(std::lround(li * lineHeight + face_->ascent * scale));
        for (size_t k = 0; k < line.glyphs.size(); ++k) {
            const Glyph& g = glyph(line.glyphs[k], sizeKey);
            if (!g.bitmap) continue;
            PlacedGlyph p;
            p.key = GlyphKey{fontId_, line.glyphs[k], sizeKey};
            p.x = static_cast<int>(std::lround(line.pens[k] + shift)) + pad + g.x0;
            p.y = baseline + g.y0;
            p.bitmap = g.bitmap;
            out.glyphs.push_back(std::move(p));
        }
    }
}

void FontRasterizer::render(const std::string& utf8, float pixelSize, int alignment, Mask& out, float wrapWidth) {
    Layout l;
    layout(utf8, pixelSize, alignment, l, wrapWidth);
    out.width = l.width, out.height = l.height, out.originX = l.originX;
    out.coverage.assign(static_cast<size_t>(l.width) * l.height, 0);
    for (const PlacedGlyph& p : l.glyphs) {
        const GlyphBitmap& b = *p.bitmap;
        const int cx0 = std::max(0, -p.x), cy0 = std::max(0, -p.y);
        const int cx1 = std::min(b.width, l.width - p.x), cy1 = std::min(b.height, l.height - p.y);
        for (int y = cy0; y < cy1; ++y) {
            uint8_t* dst = &out.coverage[static_cast<size_t>(p.y + y) * l.width + p.x];
            const uint8_t* src = &b.coverage[static_cast<size_t>(y) * b.width];
            for (int x = cx0; x < cx1; ++x) dst[x] = std::max(dst[x], src[x]);
        }
    }
}

} // namespace engine
