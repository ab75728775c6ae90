// Fonts: the glyph layout a GPU renderer draws from, and fonts that are broken or hostile.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/platform/FontNames.h"
#include "engine/render/FontRasterizer.h"

using namespace engine;

namespace {

::testing::AssertionResult fontInstalled() {
    const std::string path = defaultFontFile();
    if (access(path.c_str(), R_OK) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "text needs a font at " << path << " (fonts-dejavu-core, or TARNWICK_FONT)";
}

// The placed glyphs drawn into one block the way render() says it draws them.
std::vector<uint8_t> compose(const FontRasterizer::Layout& l) {
    std::vector<uint8_t> out(static_cast<size_t>(l.width) * l.height, 0);
    for (const auto& g : l.glyphs)
        for (int y = 0; y < g.bitmap->height; ++y)
            for (int x = 0; x < g.bitmap->width; ++x) {
                const int bx = g.x + x, by = g.y + y;
                if (bx < 0 || by < 0 || bx >= l.width || by >= l.height) continue;
                uint8_t& d = out[static_cast<size_t>(by) * l.width + bx];
                d = std::max(d, g.bitmap->coverage[static_cast<size_t>(y) * g.bitmap->width + x]);
            }
    return out;
}

TEST(GlyphLayout, PlacedGlyphsDrawExactlyTheMask) {
    ASSERT_TRUE(fontInstalled());
    FontRasterizer font;
    ASSERT_TRUE(font.loadFile(defaultFontFile()));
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
        ASSERT_GT(l.width, 0);
        EXPECT_EQ(l.width, m.width);
        EXPECT_EQ(l.height, m.height);
        EXPECT_EQ(l.originX, m.originX);
        EXPECT_TRUE(compose(l) == m.coverage);
        for (const auto& g : l.glyphs) {
            ASSERT_TRUE(g.bitmap);
            EXPECT_EQ(g.key.font, font.fontId());
            EXPECT_EQ(g.key.size, static_cast<uint32_t>(c.size * 4));
            EXPECT_EQ(g.bitmap->coverage.size(), static_cast<size_t>(g.bitmap->width) * g.bitmap->height);
        }
    }
}

TEST(GlyphLayout, KeysNameOneBitmapAndOutliveTheFont) {
    ASSERT_TRUE(fontInstalled());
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
            EXPECT_EQ(g.bitmap, kept.glyphs[0].bitmap);
        }
        EXPECT_LT(kept.glyphs[0].x, kept.glyphs[1].x);
        EXPECT_EQ(kept.glyphs[0].y, kept.glyphs[2].y);
        // Another size is another bitmap.
        FontRasterizer::Layout big;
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
    for (float size : {0.0f, -3.0f, 0.1f}) {
        font.layout("abc", size, 0, l);
        EXPECT_EQ(l.width, 0) << size;
        EXPECT_TRUE(l.glyphs.empty()) << size;
    }
}

} // namespace
