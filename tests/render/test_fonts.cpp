// Fonts: the glyph layout a GPU renderer draws from, and fonts that are broken or hostile.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/platform/FontNames.h"
#include "engine/render/FontRasterizer.h"
#include "support/TempDir.h"

using namespace engine;

namespace {

::testing::AssertionResult fontInstalled() {
    // Tests that must draw text assert on this, so a machine without the font fails with the path
    // it looked for. The random damage test only asks, and does without the font when it is
    // absent.
    const std::string path = defaultFontFile();
    if (access(path.c_str(), R_OK) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "text needs a font at " << path << " (fonts-dejavu-core, or TARNWICK_FONT)";
}

// The placed glyphs drawn into one block the way render() says it draws them.
std::vector<uint8_t> compose(const FontRasterizer::Layout& l) {
    // Widening to size_t comes before the multiplication, so the product is not computed in int.
    std::vector<uint8_t> out(static_cast<size_t>(l.width) * l.height, 0);
    for (const auto& g : l.glyphs)
        for (int y = 0; y < g.bitmap->height; ++y)
            for (int x = 0; x < g.bitmap->width; ++x) {
                const int bx = g.x + x, by = g.y + y;
                // A glyph's bitmap may stick out of the block, for instance at a negative x; those
                // pixels are dropped, not wrapped into the next row.
                if (bx < 0 || by < 0 || bx >= l.width || by >= l.height) continue;
                uint8_t& d = out[static_cast<size_t>(by) * l.width + bx];
                // Where glyphs overlap the stronger coverage wins. Adding them would darken shared
                // edges and could wrap past 255.
                d = std::max(d, g.bitmap->coverage[static_cast<size_t>(y) * g.bitmap->width + x]);
            }
    return out;
}

// Runs the same arguments through layout() and render(), then composes the placed glyphs by hand.
// A renderer that draws glyph by glyph therefore gets the same pixels, size and origin as the
// finished mask.
TEST(GlyphLayout, PlacedGlyphsDrawExactlyTheMask) {
    ASSERT_TRUE(fontInstalled());
    FontRasterizer font;
    ASSERT_TRUE(font.loadFile(defaultFontFile()));
    // A wrap of 0 means no wrapping. The cases cover the three alignments, a fractional size,
    // explicit and wrapped line breaks, and UTF-8 that ends in the middle of a character.
    struct Case {
        const char* text;
        float size;
        int alignment;
        float wrap;
    } cases[] = {
        {"Wag jiffy, 1,250!", 20, 0, 0},
        {"TOP\nmiddle line\nB", 17.5f, 1, 0},
        {"none use more ounce worse sour eras ream", 24, 2, 150},
        {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC 5 \xF0\x9F", 13, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FontRasterizer::Layout l;
        font.layout(c.text, c.size, c.alignment, l, c.wrap);
        FontRasterizer::Mask m;
        font.render(c.text, c.size, c.alignment, m, c.wrap);
        // Two empty results would also agree with each other, so the comparison counts only once
        // there is something to compare.
        ASSERT_GT(l.width, 0);
        EXPECT_EQ(l.width, m.width);
        EXPECT_EQ(l.height, m.height);
        EXPECT_EQ(l.originX, m.originX);
        // Plain == inside EXPECT_TRUE keeps a failure from printing both pixel arrays.
        EXPECT_TRUE(compose(l) == m.coverage);
        for (const auto& g : l.glyphs) {
            ASSERT_TRUE(g.bitmap);
            EXPECT_EQ(g.key.font, font.fontId());
            // Keys hold the size in quarter pixels: 17.5 becomes 70 and 20 becomes 80.
            EXPECT_EQ(g.key.size, static_cast<uint32_t>(c.size * 4));
            // One byte per pixel with no padding between rows, which compose() relies on when it
            // indexes by width.
            EXPECT_EQ(g.bitmap->coverage.size(), static_cast<size_t>(g.bitmap->width) * g.bitmap->height);
        }
    }
}

TEST(GlyphLayout, KeysNameOneBitmapAndOutliveTheFont) {
    ASSERT_TRUE(fontInstalled());
    // Declared outside the inner block because its glyphs must outlive the rasteriser that made
    // them.
    FontRasterizer::Layout kept;
    uint32_t firstId = 0;
    {
        FontRasterizer font;
        ASSERT_TRUE(font.loadFile(defaultFontFile()));
        firstId = font.fontId();
        font.layout("aa a", 30, 0, kept);
        ASSERT_EQ(kept.glyphs.size(), 3u); // the space has no ink
        for (const auto& g : kept.glyphs) {
            EXPECT_EQ(g.key, kept.glyphs[0].key);
            // This compares the handles, not the pixels: a repeated letter shares a single bitmap.
            EXPECT_EQ(g.bitmap, kept.glyphs[0].bitmap);
        }
        EXPECT_LT(kept.glyphs[0].x, kept.glyphs[1].x);
        EXPECT_EQ(kept.glyphs[0].y, kept.glyphs[2].y);
        // Another size is another bitmap.
        FontRasterizer::Layout big;
        // In quarter pixels, 30 is 120 and 31 is 124, so the two keys differ by size alone.
        font.layout("a", 31, 0, big);
        ASSERT_EQ(big.glyphs.size(), 1u);
        EXPECT_NE(big.glyphs[0].key, kept.glyphs[0].key);
    }
    // The font is gone; its bitmaps are still whole (ASan would see a freed one).
    int ink = 0;
    for (uint8_t v : kept.glyphs[0].bitmap->coverage) ink += v;
    EXPECT_GT(ink, 0);

    // A second load of the same file never reuses the first one's keys.
    FontRasterizer again;
    ASSERT_TRUE(again.loadFile(defaultFontFile()));
    EXPECT_NE(again.fontId(), firstId);
    FontRasterizer::Layout l;
    again.layout("a", 30, 0, l);
    ASSERT_EQ(l.glyphs.size(), 1u);
    EXPECT_NE(l.glyphs[0].key, kept.glyphs[0].key);
    // The pixels match although the keys do not: a key follows the load it came from, not what the
    // glyph looks like.
    EXPECT_TRUE(l.glyphs[0].bitmap->coverage == kept.glyphs[0].bitmap->coverage);
}

TEST(GlyphLayout, NothingLoadedOrNoSizeLaysOutNothing) {
    FontRasterizer none;
    FontRasterizer::Layout l;
    none.layout("abc", 20, 0, l);
    EXPECT_EQ(l.width, 0);
    EXPECT_TRUE(l.glyphs.empty());
    ASSERT_TRUE(fontInstalled());
    FontRasterizer font;
    ASSERT_TRUE(font.loadFile(defaultFontFile()));
    // 0.1 is positive but still counts as no size: in quarter pixels it is 0.4, which truncates to
    // 0.
    for (float size : {0.0f, -3.0f, 0.1f}) {
        font.layout("abc", size, 0, l);
        EXPECT_EQ(l.width, 0) << size;
        EXPECT_TRUE(l.glyphs.empty()) << size;
    }
}

} // namespace

// ---- broken and hostile font files -------------------------------------------------------------
// Built on the fuzz seed font (five glyphs: .notdef, space, "A" (also "a"), "B", "j"; 1000
// units per em; a kern pair A-B), patched where a parser trusts what it reads.

std::string readFile(const std::string& path) {
    std::string s;
    FILE* f = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened reads as empty, so callers have to check for that themselves.
    if (!f) return s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
}

const std::string& seedFont() {
    // Read from disk once and shared by the whole run; tests damage copies of it, never this
    // string.
    static const std::string bytes = readFile(std::string(TARNWICK_SOURCE_DIR) + "/fuzz/corpus/font/tiny.ttf");
    return bytes;
}

// Big-endian fields of an sfnt, found through its table directory.
struct Sfnt {
    // The struct's own copy of the font, patched in place and then handed to exercise().
    std::string b;
    // Returns where the table's 16-byte directory record starts, not the table itself. Records
    // begin at byte 12, so the second is at 28. Within a record the tag comes first, the offset is
    // at +8 and the length at +12.
    size_t entry(const char* tag) const {
        const size_t n = u16(4);
        for (size_t i = 0; i < n; ++i)
            if (b.compare(12 + 16 * i, 4, tag) == 0) return 12 + 16 * i;
        // Records a failure without stopping the test; the caller carries on with 0.
        ADD_FAILURE() << "no table " << tag;
        return 0;
    }
    size_t table(const char* tag) const { return u32(entry(tag) + 8); }
    unsigned u16(size_t at) const {
        // Going through unsigned char stops a byte of 0x80 or more from being sign-extended over
        // the other half. Bytes 03 E8 give 1000. There is no bounds check: at + 1 must lie inside
        // b.
        return static_cast<unsigned>(static_cast<unsigned char>(b[at]) << 8 | static_cast<unsigned char>(b[at + 1]));
    }
    unsigned u32(size_t at) const { return u16(at) << 16 | u16(at + 2); }
    void set16(size_t at, unsigned v) {
        // Only the low 16 bits of v are stored. Fields the format reads as signed take their two's
        // complement form, so 0x8000 means -32768.
        b[at] = static_cast<char>(v >> 8);
        b[at + 1] = static_cast<char>(v);
    }
    void set32(size_t at, unsigned v) {
        set16(at, v >> 16);
        set16(at + 2, v & 0xFFFF);
    }
    // Start of glyph `g`'s data (short loca: offsets in words).
    size_t glyph(unsigned g) const { return table("glyf") + 2 * u16(table("loca") + 2 * g); }
};

class HostileFont : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so no test patches an empty
        // string.
        ASSERT_FALSE(seedFont().empty()) << "seed font missing";
        path = tmp.file("hostile-font.ttf");
    }
    void write(const std::string& bytes) {
        // Each call replaces the whole file, so nothing of a longer earlier font remains behind a
        // shorter one.
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    // Loads the bytes and, when they load, lays out and draws texts that reach every glyph at
    // sizes from tiny to the largest, wrapped and not. Whatever the file, every result stays
    // inside the limits the rasteriser promises. True when the font loaded.
    bool exercise(const std::string& bytes) {
        write(bytes);
        FontRasterizer font;
        // A refusal has to be complete: a message to show and no half-loaded font.
        if (!font.loadFile(path)) {
            EXPECT_FALSE(font.error().empty());
            EXPECT_FALSE(font.isLoaded());
            return false;
        }
        for (float size : {1.0f, 20.0f, 256.0f, 512.0f})
            for (float wrap : {0.0f, 50.0f}) {
                FontRasterizer::Mask m;
                font.render("ABja Ba\nA B\xEF\xBF\xBD", size, 1, m, wrap);
                // The limit is 16777216 pixels, for instance 4096 by 4096, whatever metrics the
                // file claims.
                EXPECT_LE(static_cast<long>(m.width) * m.height, 16L << 20);
                EXPECT_EQ(m.coverage.size(), static_cast<size_t>(m.width) * m.height);
                FontRasterizer::Layout l;
                font.layout("AAAAAAAAjjjjjjjj", size, 2, l, wrap);
                for (const auto& g : l.glyphs) {
                    // No glyph reaches further than 4 ems each way or covers more than 4 square ems.
                    EXPECT_LE(g.bitmap->width, 8 * size + 6);
                    // At size 20 this allows 166 pixels: 8 ems of 20 plus a small margin. The area
                    // check below is tighter, 4 * 22 * 22 = 1936 pixels.
                    EXPECT_LE(g.bitmap->height, 8 * size + 6);
                    EXPECT_LE(static_cast<float>(g.bitmap->width) * g.bitmap->height, 4 * (size + 2) * (size + 2));
                }
            }
        // Reports only that the font loaded. Broken limits are recorded by the EXPECTs above and
        // do not change the result.
        return true;
    }
    testsupport::TempDir tmp;
    // exercise() leaves its last font here, so a test can load the same bytes again and look
    // closer.
    std::string path;
};

TEST_F(HostileFont, TheSeedFontLoadsAndDrawsEachGlyph) {
    ASSERT_TRUE(exercise(seedFont()));
    FontRasterizer font;
    ASSERT_TRUE(font.loadFile(path));
    FontRasterizer::Layout l;
    font.layout("AB j", 20, 0, l);
    ASSERT_EQ(l.glyphs.size(), 3u);
    // The kern pair pulls B towards A: 600 units less 80, at 20 pixels per 1000 units.
    FontRasterizer::Layout apart;
    font.layout("A j", 20, 0, apart);
    // (600 - 80) * 20 / 1000 is 10.4. Without the kern pair it would be 12, outside the tolerance
    // of 1, which leaves room for whole-pixel positions.
    EXPECT_NEAR(l.glyphs[1].x - l.glyphs[0].x, 10.4, 1);
    // "j" reaches below the baseline, A does not.
    EXPECT_GT(l.glyphs[2].y + l.glyphs[2].bitmap->height, l.glyphs[0].y + l.glyphs[0].bitmap->height);
}

TEST_F(HostileFont, EveryTruncationIsRefusedOrDrawnSafely) {
    const std::string& seed = seedFont();
    int loaded = 0;
    // Lengths run from the empty file to one byte short of the whole, and each that loads adds 1.
    for (size_t n = 0; n < seed.size(); ++n) loaded += exercise(seed.substr(0, n));
    // At least one length must be refused, or the loader would be accepting anything.
    EXPECT_LT(loaded, static_cast<int>(seed.size()));
}

TEST_F(HostileFont, FieldsAParserTrustsAreRefusedOrDrawnSafely) {
    // Each patch gets a fresh copy of the seed and overwrites big-endian fields in it. Glyph
    // numbers follow the seed's order: 2 is "A", 3 is "B".
    struct Case {
        const char* name;
        std::function<void(Sfnt&)> patch;
    } cases[] = {
        {"numTables 65535", [](Sfnt& f) { f.set16(4, 0xFFFF); }},
        {"head past the end", [](Sfnt& f) { f.set32(f.entry("head") + 8, 0x7FFFFFF0); }},
        {"glyf longer than the file", [](Sfnt& f) { f.set32(f.entry("glyf") + 12, 0x7FFFFFFF); }},
        {"unitsPerEm 0", [](Sfnt& f) { f.set16(f.table("head") + 18, 0); }},
        {"unitsPerEm 16, lines 4000 ems high", [](Sfnt& f) {
             // With 16 units per em, 32767 up and 32768 down are about 2048 ems each way.
             f.set16(f.table("head") + 18, 16);
             f.set16(f.table("hhea") + 4, 0x7FFF);
             f.set16(f.table("hhea") + 6, 0x8000);
         }},
        {"advance 65535 at 16 units per em", [](Sfnt& f) {
             f.set16(f.table("head") + 18, 16);
             // Metric records are 4 bytes each, so this is the advance of glyph 2: 65535 / 16 is
             // about 4096 ems.
             f.set16(f.table("hmtx") + 4 * 2, 0xFFFF);
         }},
        {"kerning -32768", [](Sfnt& f) { f.set16(f.table("kern") + 4 + 6 + 8 + 4, 0x8000); }},
        {"kern pairs 65535", [](Sfnt& f) { f.set16(f.table("kern") + 4 + 6, 0xFFFF); }},
        {"outline 32 ems from its pen", [](Sfnt& f) { f.set16(f.glyph(2) + 10 + 2 * 2 + 2 + 6, 0x7FFF); }},
        {"loca past glyf", [](Sfnt& f) { f.set16(f.table("loca") + 2 * 3, 0xFFFF); }},
        {"loca backwards", [](Sfnt& f) { f.set16(f.table("loca") + 2 * 2, f.u16(f.table("loca") + 2 * 4)); }},
        {"long loca read as short", [](Sfnt& f) { f.set16(f.table("head") + 50, 1); }},
        {"numGlyphs 65535", [](Sfnt& f) { f.set16(f.table("maxp") + 4, 0xFFFF); }},
        {"numberOfHMetrics 0", [](Sfnt& f) { f.set16(f.table("hhea") + 34, 0); }},
        {"numberOfHMetrics 65535", [](Sfnt& f) { f.set16(f.table("hhea") + 34, 0xFFFF); }},
        {"32767 contours", [](Sfnt& f) { f.set16(f.glyph(2), 0x7FFF); }},
        {"last point 65535", [](Sfnt& f) { f.set16(f.glyph(2) + 10 + 2, 0xFFFF); }},
        {"instructions past the glyph", [](Sfnt& f) { f.set16(f.glyph(2) + 10 + 4, 0xFFFF); }},
        {"composite of itself", [](Sfnt& f) {
             // The glyph header takes 10 bytes, then comes one component: flags, glyph number and
             // two one-byte arguments. Naming glyph 2 inside glyph 2 makes a loop for whoever
             // follows it.
             const size_t g = f.glyph(2);
             f.set16(g, 0xFFFF); // -1: composite
             f.set16(g + 10, 0x0000);
             f.set16(g + 12, 2);
             f.set16(g + 14, 0);
         }},
        {"composite of a glyph not there", [](Sfnt& f) {
             const size_t g = f.glyph(3);
             f.set16(g, 0xFFFF);
             f.set16(g + 10, 0x0000);
             // Far beyond the seed's five glyphs.
             f.set16(g + 12, 60000);
         }},
        {"cmap segments 32767", [](Sfnt& f) { f.set16(f.table("cmap") + 12 + 6, 0xFFFE); }},
        {"cmap subtable past the end", [](Sfnt& f) { f.set32(f.table("cmap") + 8, 0x7FFFFFFF); }},
        {"ascender below descender", [](Sfnt& f) {
             // Read as signed numbers these are -256 for the ascender and 256 for the descender,
             // which turns the line height negative.
             f.set16(f.table("hhea") + 4, 0xFF00);
             f.set16(f.table("hhea") + 6, 0x0100);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sfnt f{seedFont()};
        c.patch(f);
        // A patch that writes the value already there would test nothing, so it has to change the
        // bytes.
        ASSERT_NE(f.b, seedFont());
        // The result is ignored: refusing and loading are both fine, as long as the checks inside
        // hold.
        exercise(f.b);
    }
}

TEST_F(HostileFont, RandomDamageIsRefusedOrDrawnSafely) {
    // The seed must not be 0, because this xorshift would then return 0 forever.
    uint32_t state = 2463534242u; // fixed: the same damage every run
    const auto next = [&] {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        return state;
    };
    // Without the installed font this stays empty and the runs that would use it fall back to the
    // seed font.
    const std::string dejavu = fontInstalled() ? readFile(defaultFontFile()) : std::string();
    int loaded = 0, runs = 0;
    for (int i = 0; i < 400; ++i) {
        // Mostly the small seed; every tenth a real font, damaged near its tables' directory
        // and anywhere.
        std::string b = (i % 10 == 9 && !dejavu.empty()) ? dejavu : seedFont();
        const int hits = 1 + static_cast<int>(next() % 8);
        for (int k = 0; k < hits; ++k) {
            // Even hits land in the first 1024 bytes and odd ones anywhere. As k starts at 0,
            // every run has at least one hit near the front.
            const size_t span = (k % 2) ? b.size() : std::min<size_t>(b.size(), 1024);
            b[next() % span] = static_cast<char>(next());
        }
        loaded += exercise(b);
        ++runs;
    }
    EXPECT_GT(loaded, 0); // some damage leaves a font that still loads, and is drawn
    EXPECT_EQ(runs, 400);
}

TEST_F(HostileFont, OnlyTrueTypeAndOpenTypeReachTheParser) {
    // A bare "OTTO" has the right signature but nothing after it. The last two open like BDF and
    // Type 1 fonts, which FreeType has drivers for, so the refusal has to come before FreeType
    // sees them.
    for (const std::string& bytes : {std::string(), std::string("OTTO"), std::string(5000, '\x7f'),
                                     std::string("STARTFONT 2.1\nFONT x\n") + std::string(400, 'a'),
                                     std::string("%!PS-AdobeFont-1.0: x\n") + std::string(400, 'a')}) {
        EXPECT_FALSE(exercise(bytes));
        FontRasterizer font;
        // exercise() keeps its rasteriser to itself, so the file it wrote is loaded again to read
        // the message.
        font.loadFile(path);
        EXPECT_NE(font.error().find("no TrueType or OpenType"), std::string::npos) << font.error();
    }
    // Signatures alone are not enough: each kind goes to its own driver, which refuses junk.
    for (const char* tag : {"OTTO", "ttcf", "true"}) {
        EXPECT_FALSE(exercise(tag + std::string(400, '\x01'))) << tag;
        FontRasterizer font;
        font.loadFile(path);
        EXPECT_NE(font.error().find("refused by FreeType"), std::string::npos) << font.error();
    }
    FontRasterizer font;
    EXPECT_FALSE(font.loadFile(path + ".missing"));
    EXPECT_EQ(font.error(), "not found");
    // A directory exists but is not a font file, and is reported like a missing one.
    EXPECT_FALSE(font.loadFile("/"));
    EXPECT_EQ(font.error(), "not found");
    // A collection's first font.
    EXPECT_TRUE(exercise(readFile(std::string(TARNWICK_SOURCE_DIR) + "/fuzz/corpus/font/tiny.ttc")));
}
