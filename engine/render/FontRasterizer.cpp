#include "engine/render/FontRasterizer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <sys/stat.h>

#include "engine/platform/FontNames.h"
#include "engine/platform/Log.h"
#include "engine/platform/ResourceWarning.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H
#include FT_BITMAP_H
#include FT_MODULE_H

namespace engine {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;
// Glyph bitmaps kept before the cache starts over: a few sizes of a few alphabets, and no
// more bytes than a handful of large headline sizes take.
constexpr size_t kMaxCachedGlyphs = 8192;
constexpr size_t kMaxCachedGlyphBytes = 16u << 20;
// A font file is read whole into memory: CJK fonts are 15-20 MiB, nothing legitimate is larger.
constexpr long kMaxFontFileBytes = 32L << 20;
// A glyph reaches at most this many ems from its pen on either axis (tall scripts and stacked
// marks stay well inside) and covers at most this many square ems (a wide ligature takes 3); a
// hostile outline beyond either draws no ink rather than a huge bitmap.
constexpr float kMaxGlyphEms = 4;
constexpr float kMaxGlyphSquareEms = 4;
// Sizes past this (pixels per em) lay out nothing: a renderer rasterises at most this large and
// scales up from there (the software renderer stops at 256).
constexpr float kMaxPixelSize = 512;
// A text block's side past this (a million pixels) comes from a font's metrics, not a text.
constexpr double kMaxBlockSide = 1 << 20;
// Label fonts a set keeps loaded before it starts over: a game uses a handful.
constexpr size_t kMaxSetFonts = 16;
constexpr size_t kMaxSetFontBytes = 64u << 20;
// A text block's mask of more pixels than this (16 MiB) is not drawn: a block that large is
// far off screen, and a hostile font's advances must not size an allocation.
constexpr long kMaxMaskPixels = 16L << 20;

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

std::atomic<uint32_t> gNextFontId{1};

// TrueType ("\0\1\0\0", "true"), OpenType with CFF outlines ("OTTO") or a collection of
// either ("ttcf"): only these are read, and only by FreeType's drivers for them, so its
// parsers of other formats (Type 1, PCF, BDF, ...) never see a content file.
bool isSfnt(const std::vector<unsigned char>& d) {
    if (d.size() < 12) return false;
    static const unsigned char kTrueType[4] = {0, 1, 0, 0};
    return memcmp(d.data(), kTrueType, 4) == 0 || memcmp(d.data(), "true", 4) == 0 || memcmp(d.data(), "OTTO", 4) == 0 ||
           memcmp(d.data(), "ttcf", 4) == 0;
}

// The face through one named driver alone.
FT_Error openWith(FT_Library library, const char* driver, const std::vector<unsigned char>& d, FT_Face* face) {
    FT_Module module = FT_Get_Module(library, driver);
    if (!module) return FT_Err_Missing_Module;
    FT_Open_Args args{};
    args.flags = FT_OPEN_MEMORY | FT_OPEN_DRIVER;
    args.memory_base = d.data();
    args.memory_size = static_cast<FT_Long>(d.size());
    args.driver = module;
    return FT_Open_Face(library, &args, 0, face);
}

// FreeType's own texts for its error codes, built from its error list as its documentation shows.
#undef FTERRORS_H_
#define FT_ERRORDEF(e, v, s) {e, s},
#define FT_ERROR_START_LIST {
#define FT_ERROR_END_LIST {0, nullptr}};
const struct {
    int code;
    const char* text;
} kFreetypeErrors[] =
#include FT_ERRORS_H

std::string freetypeError(FT_Error e) {
    for (const auto& k : kFreetypeErrors)
        if (k.text && k.code == e) return k.text;
    return "error " + std::to_string(e);
}

} // namespace

struct FontRasterizer::Face {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::vector<unsigned char> data; // FreeType reads the face from here for as long as it lives
    int ascent = 0, descent = 0, lineGap = 0; // font units, descent negative
    float scale = 0; // pixels per font unit at the size being laid out
    std::unordered_map<uint32_t, int> advances; // font units
    ~Face() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

FontRasterizer::FontRasterizer() = default;
FontRasterizer::~FontRasterizer() = default;

bool FontRasterizer::loadFile(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        loadData({});
        error_ = "not found";
        return false;
    }
    if (st.st_size > kMaxFontFileBytes) {
        loadData({});
        error_ = "larger than 32 MiB";
        return false;
    }
    std::vector<unsigned char> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        loadData({});
        error_ = "cannot be opened";
        return false;
    }
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && bytes.size() + n <= static_cast<size_t>(kMaxFontFileBytes))
        bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    return loadData(std::move(bytes));
}

bool FontRasterizer::loadData(std::vector<unsigned char> bytes) {
    face_.reset();
    glyphs_.clear();
    glyphIndex_.clear();
    glyphBytes_ = 0;
    fontId_ = 0;
    error_.clear();
    if (bytes.size() > static_cast<size_t>(kMaxFontFileBytes)) {
        error_ = "larger than 32 MiB";
        return false;
    }
    auto face = std::make_unique<Face>();
    face->data = std::move(bytes);
    if (!isSfnt(face->data)) {
        error_ = "is no TrueType or OpenType font";
        return false;
    }
    FT_Error e = FT_Init_FreeType(&face->library);
    if (!e) {
        // CFF outlines are the "cff" driver's; a collection may hold either kind.
        const bool cff = memcmp(face->data.data(), "OTTO", 4) == 0;
        e = openWith(face->library, cff ? "cff" : "truetype", face->data, &face->face);
        if (e && memcmp(face->data.data(), "ttcf", 4) == 0) e = openWith(face->library, "cff", face->data, &face->face);
    }
    if (e) {
        error_ = "refused by FreeType (" + freetypeError(e) + ")";
        return false;
    }
    FT_Face ft = face->face;
    if (!FT_IS_SCALABLE(ft)) {
        error_ = "has no scalable outlines";
        return false;
    }
    // The range OpenType allows; outside it the scale from font units to pixels runs past what
    // FreeType's 16.16 numbers hold on a 32-bit phone.
    if (ft->units_per_EM < 16 || ft->units_per_EM > 16384) {
        error_ = "has " + std::to_string(ft->units_per_EM) + " units per em";
        return false;
    }
    face->ascent = ft->ascender;
    face->descent = ft->descender;
    face->lineGap = std::max(0, ft->height - (ft->ascender - ft->descender));
    if (face->ascent - face->descent <= 0) {
        error_ = "has no line height";
        return false;
    }
    face_ = std::move(face);
    fontId_ = gNextFontId++;
    return true;
}

size_t FontRasterizer::fileBytes() const { return face_ ? face_->data.size() : 0; }

const FontRasterizer::Glyph& FontRasterizer::glyph(uint32_t index, uint32_t sizeKey) {
    const GlyphKey key{fontId_, index, sizeKey};
    auto it = glyphs_.find(key);
    if (it != glyphs_.end()) return it->second;
    if (glyphs_.size() >= kMaxCachedGlyphs || glyphBytes_ > kMaxCachedGlyphBytes) {
        glyphs_.clear();
        glyphBytes_ = 0;
    }
    Glyph g;
    FT_Face ft = face_->face;
    // Unscaled and unhinted: the outline in font units, scaled here by the exact size (no ppem
    // rounding), and none of the font's hinting programs run.
    if (FT_Load_Glyph(ft, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
        ft->glyph->format == FT_GLYPH_FORMAT_OUTLINE && ft->glyph->outline.n_points > 0) {
        FT_Outline& outline = ft->glyph->outline;
        // Font units to 26.6 pixels.
        const FT_Fixed k = static_cast<FT_Fixed>(std::lround(face_->scale * 64.0 * 65536.0));
        FT_Matrix m{k, 0, 0, k};
        FT_Outline_Transform(&outline, &m);
        FT_BBox box;
        FT_Outline_Get_CBox(&outline, &box);
        const float em = sizeKey / 4.0f, limit = kMaxGlyphEms * em + 2;
        // Checked in 26.6 before any rounding: a hostile outline's box may reach FT_Pos's limits.
        const auto within = [&](FT_Pos v) { return std::fabs(static_cast<double>(v)) <= limit * 64.0; };
        const bool inReach = within(box.xMin) && within(box.xMax) && within(box.yMin) && within(box.yMax);
        const long x0 = inReach ? box.xMin >> 6 : 0, y0 = inReach ? box.yMin >> 6 : 0; // floor
        const long x1 = inReach ? (box.xMax + 63) >> 6 : 0, y1 = inReach ? (box.yMax + 63) >> 6 : 0; // ceil
        const long w = x1 - x0, h = y1 - y0;
        if (inReach && w > 0 && h > 0 && static_cast<float>(w) * h <= kMaxGlyphSquareEms * (em + 2) * (em + 2)) {
            auto b = std::make_shared<GlyphBitmap>();
            b->width = static_cast<int>(w), b->height = static_cast<int>(h);
            b->coverage.assign(static_cast<size_t>(w) * h, 0);
            FT_Outline_Translate(&outline, -x0 * 64, -y0 * 64);
            FT_Bitmap target;
            FT_Bitmap_Init(&target);
            target.rows = static_cast<unsigned>(h);
            target.width = static_cast<unsigned>(w);
            target.pitch = static_cast<int>(w); // rows from the top
            target.buffer = b->coverage.data();
            target.pixel_mode = FT_PIXEL_MODE_GRAY;
            target.num_grays = 256;
            if (FT_Outline_Get_Bitmap(face_->library, &outline, &target) == 0) {
                g.x0 = static_cast<int>(x0);
                g.y0 = static_cast<int>(-y1);
                glyphBytes_ += b->coverage.size();
                g.bitmap = std::move(b);
            }
        }
    }
    return glyphs_.emplace(key, std::move(g)).first->second;
}

uint32_t FontRasterizer::glyphIndex(uint32_t cp) {
    auto gi = glyphIndex_.find(cp);
    if (gi == glyphIndex_.end()) {
        // A text may name every code point there is: the map stays at a few alphabets.
        if (glyphIndex_.size() >= kMaxCachedGlyphs) glyphIndex_.clear();
        gi = glyphIndex_.emplace(cp, FT_Get_Char_Index(face_->face, cp)).first;
    }
    return gi->second;
}

float FontRasterizer::advance(uint32_t index) const {
    auto it = face_->advances.find(index);
    if (it == face_->advances.end()) {
        FT_Fixed units = 0;
        if (FT_Get_Advance(face_->face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING, &units) != 0) units = 0;
        it = face_->advances.emplace(index, static_cast<int>(units)).first;
    }
    return face_->scale * it->second;
}

float FontRasterizer::kerning(uint32_t left, uint32_t right) const {
    if (!FT_HAS_KERNING(face_->face)) return 0;
    FT_Vector v{0, 0};
    if (FT_Get_Kerning(face_->face, left, right, FT_KERNING_UNSCALED, &v) != 0) return 0;
    return face_->scale * v.x;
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
    if (!face_ || !(pixelSize > 0) || !(pixelSize <= kMaxPixelSize)) return;
    // Quarter-pixel sizes: a label scaled by an action reuses its glyphs between close sizes.
    const uint32_t sizeKey = static_cast<uint32_t>(std::lround(pixelSize * 4));
    if (sizeKey == 0) return;
    face_->scale = sizeKey / 4.0f / face_->face->units_per_EM;
    const float scale = face_->scale;
    std::vector<Line> lines;
    breakLines(utf8, wrapWidth, lines);
    float widest = 0;
    for (const Line& l : lines) widest = std::max(widest, l.width);
    const float lineHeight = (face_->ascent - face_->descent + face_->lineGap) * scale;
    // Glyphs may reach past their advances (a leading "j", the tail of an "f"): a margin keeps them.
    const int pad = 1 + static_cast<int>(sizeKey / 32);
    const double w = std::ceil(static_cast<double>(widest)) + 2 * pad;
    const double h = std::ceil((lines.size() - 1) * static_cast<double>(lineHeight) +
                               (face_->ascent - face_->descent) * static_cast<double>(scale));
    // Beyond this a font's metrics, not a text, make the block: nothing is laid out.
    if (!(w > 0 && h > 0 && w <= kMaxBlockSide && h <= kMaxBlockSide)) return;
    const int width = static_cast<int>(w), height = static_cast<int>(h);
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
            // Negative kerning can pull a pen far outside the block: such a glyph is not placed.
            const double x = std::round(static_cast<double>(line.pens[k]) + shift);
            if (!(x >= -kMaxBlockSide && x <= kMaxBlockSide)) continue;
            PlacedGlyph p;
            p.key = GlyphKey{fontId_, line.glyphs[k], sizeKey};
            p.x = static_cast<int>(x) + pad + g.x0;
            p.y = baseline + g.y0;
            p.bitmap = g.bitmap;
            out.glyphs.push_back(std::move(p));
        }
    }
}

void FontRasterizer::render(const std::string& utf8, float pixelSize, int alignment, Mask& out, float wrapWidth) {
    Layout l;
    layout(utf8, pixelSize, alignment, l, wrapWidth);
    out.width = out.height = out.originX = 0;
    out.coverage.clear();
    if (static_cast<long long>(l.width) * l.height > kMaxMaskPixels) return;
    out.width = l.width, out.height = l.height, out.originX = l.originX;
    out.coverage.assign(static_cast<size_t>(l.width) * l.height, 0);
    for (const PlacedGlyph& p : l.glyphs) {
        const GlyphBitmap& b = *p.bitmap;
        const int cx0 = std::max(0, -p.x), cy0 = std::max(0, -p.y);
        const int cx1 = std::min(b.width, l.width - p.x), cy1 = std::min(b.height, l.height - p.y);
        for (int y = cy0; y < cy1; ++y) {
            // Indexed from the row's start: a glyph hanging off the left edge would put a pointer
            // to its own first column before the mask.
            uint8_t* dst = &out.coverage[static_cast<size_t>(p.y + y) * l.width];
            const uint8_t* src = &b.coverage[static_cast<size_t>(y) * b.width];
            for (int x = cx0; x < cx1; ++x) dst[p.x + x] = std::max(dst[p.x + x], src[x]);
        }
    }
}

// ---- the set of a renderer's fonts ------------------------------------------------------------

void FontSet::setFontPath(const std::string& path) {
    fontPath_ = path;
    defaultTried_ = false;
    default_.reset();
}

bool FontSet::ensureDefault() {
    if (!defaultTried_) {
        defaultTried_ = true;
        const std::string path = fontPath_.empty() ? defaultFontFile() : fontPath_;
        default_ = std::make_unique<FontRasterizer>();
        if (!default_->loadFile(path)) {
            log("text: no usable font at %s (%s), text is not drawn (install fonts-dejavu-core or set TARNWICK_FONT)",
                path.c_str(), default_->error().c_str());
            default_.reset();
        }
    }
    return default_ != nullptr;
}

FontRasterizer* FontSet::fontFor(const char* fontFile) {
    if (defaultFile_.empty()) defaultFile_ = defaultFontFile();
    // A set path, or $TARNWICK_FONT, makes every label's file the default one.
    if (!fontPath_.empty() || !fontFile || !*fontFile || defaultFile_ == fontFile)
        return ensureDefault() ? default_.get() : nullptr;
    auto it = byFile_.find(std::string_view(fontFile));
    if (it == byFile_.end()) {
        auto font = std::make_unique<FontRasterizer>();
        if (!font->loadFile(fontFile)) {
            warnMissingResource("font", fontFile, font->error() + ", drawn in the default font");
            font.reset();
        }
        const size_t bytes = font ? font->fileBytes() : 0;
        if (byFile_.size() >= kMaxSetFonts || byFileBytes_ + bytes > kMaxSetFontBytes) {
            byFile_.clear();
            byFileBytes_ = 0;
        }
        byFileBytes_ += bytes;
        it = byFile_.emplace(fontFile, std::move(font)).first;
    }
    if (it->second) return it->second.get();
    return ensureDefault() ? default_.get() : nullptr;
}

} // namespace engine
