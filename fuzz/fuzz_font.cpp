// Font files, damaged any way: FreeType refuses them with a reason or the text is laid out and
// drawn within the rasteriser's limits, and the placed glyphs draw exactly the mask.
#include <algorithm>
#include <vector>

#include "FuzzSupport.h"
#include "engine/render/FontRasterizer.h"

TARNWICK_FUZZ_TARGET(font) {
    engine::FontRasterizer font;
    if (!font.loadData(std::vector<unsigned char>(data, data + size))) {
        FUZZ_CHECK(!font.error().empty());
        FUZZ_CHECK(!font.isLoaded());
        return 0;
    }
    // Letters of the seed fonts and beyond, a missing glyph, two lines; sizes small and large,
    // wrapped and not.
    static const char* const kText = "AaBj W\xC3\xA9\xE2\x82\xAC\nBA \xF0\x9F\x8E\xB0";
    const struct {
        float size, wrap;
        int alignment;
    } runs[] = {{13, 0, 0}, {64, 40, 1}, {300, 0, 2}};
    for (const auto& r : runs) {
        engine::FontRasterizer::Layout l;
        font.layout(kText, r.size, r.alignment, l, r.wrap);
        engine::FontRasterizer::Mask m;
        font.render(kText, r.size, r.alignment, m, r.wrap);
        FUZZ_CHECK(l.width >= 0 && l.height >= 0 && l.width <= (1 << 20) && l.height <= (1 << 20));
        FUZZ_CHECK(m.coverage.size() == static_cast<size_t>(m.width) * m.height);
        FUZZ_CHECK(static_cast<long long>(m.width) * m.height <= (16LL << 20));
        const bool drawn = m.width > 0;
        FUZZ_CHECK(!drawn || (m.width == l.width && m.height == l.height));
        std::vector<uint8_t> composed(drawn ? m.coverage.size() : 0, 0);
        for (const auto& g : l.glyphs) {
            FUZZ_CHECK(g.bitmap && g.key.font == font.fontId());
            const auto& b = *g.bitmap;
            FUZZ_CHECK(b.width > 0 && b.height > 0 && b.coverage.size() == static_cast<size_t>(b.width) * b.height);
            FUZZ_CHECK(static_cast<float>(b.width) * b.height <= 4 * (r.size + 2) * (r.size + 2));
            if (!drawn) continue;
            for (int y = 0; y < b.height; ++y)
                for (int x = 0; x < b.width; ++x) {
                    const long long bx = static_cast<long long>(g.x) + x, by = static_cast<long long>(g.y) + y;
                    if (bx < 0 || by < 0 || bx >= l.width || by >= l.height) continue;
                    uint8_t& d = composed[static_cast<size_t>(by) * l.width + static_cast<size_t>(bx)];
                    d = std::max(d, b.coverage[static_cast<size_t>(y) * b.width + x]);
                }
        }
        FUZZ_CHECK(composed == m.coverage);
    }
    return 0;
}
