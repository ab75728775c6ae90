/*
 * Draws anti-aliased shapes and text in software onto a canvas of float pixels. A shape is a
 * signed distance function, negative inside, and a paint is a colour function. Both are lambdas
 * that copy what they need, so they can be combined freely and outlive their arguments. Filling
 * evaluates them at pixel centres, turns distance into coverage and blends the result over the
 * canvas. Pixels hold colour already multiplied by alpha, while paints and exported bytes use
 * plain colour. All canvases share one font, which must be loaded before text is drawn, or the
 * built-in letters are used.
 */
#include "Canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

// Static, so the engine may carry its own copy of the rasteriser.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>
#include <stb/stb_easy_font.h>
#pragma GCC diagnostic pop

#include "engine/platform/Image.h"

namespace artgen {

namespace {

constexpr float kPi = 3.14159265358979f;

float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// stb_truetype does not copy the file: info points into data, so the bytes must stay unchanged for
// as long as info is in use.
struct Font {
    std::vector<unsigned char> data;
    stbtt_fontinfo info;
};
std::unique_ptr<Font> gFont;

// Projects the point onto the line and clamps to the ends, which gives capsules their round caps.
// When a and b coincide, t stays 0 and the result is the distance to that point, with no division
// by zero.
float segmentDistance(float x, float y, P a, P b) {
    const float vx = b.x - a.x, vy = b.y - a.y, wx = x - a.x, wy = y - a.y;
    const float len2 = vx * vx + vy * vy;
    const float t = len2 > 0 ? std::clamp((wx * vx + wy * vy) / len2, 0.f, 1.f) : 0.f;
    const float dx = wx - t * vx, dy = wy - t * vy;
    return std::sqrt(dx * dx + dy * dy);
}

// Coverage mask of a text run, w x h, with its origin at (ox, oy) on the canvas.
struct Mask {
    int ox = 0, oy = 0, w = 0, h = 0;
    std::vector<float> a;
    // Reads outside the mask count as empty, which lets the outline search in text() look past the
    // edges without its own checks.
    float at(int x, int y) const { return x < 0 || y < 0 || x >= w || y >= h ? 0.f : a[size_t(y) * w + x]; }
};

// Centres the run on cx by measuring its full width first, kerning included, and then placing
// glyphs with the same advances. The two loops must stay in step, or the text drifts off centre.
// Each byte is taken as one code point, and the unsigned casts keep bytes above 127 from turning
// negative.
Mask textMask(const std::string& s, float cx, float cy, float px) {
    Mask m;
    if (gFont) {
        // px is not the em size: px = 73 asks for an em of 100 pixels. The baseline then sits px /
        // 2 below cy.
        const float scale = stbtt_ScaleForMappingEmToPixels(&gFont->info, px / 0.73f);
        int ascent, descent, gap;
        stbtt_GetFontVMetrics(&gFont->info, &ascent, &descent, &gap);
        float width = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            int adv, lsb;
            stbtt_GetCodepointHMetrics(&gFont->info, static_cast<unsigned char>(s[i]), &adv, &lsb);
            width += adv * scale;
            if (i + 1 < s.size())
                width += scale * stbtt_GetCodepointKernAdvance(&gFont->info, static_cast<unsigned char>(s[i]),
                                                              static_cast<unsigned char>(s[i + 1]));
        }
        const float baseline = cy + px / 2;
        const float left = cx - width / 2;
        // The margin of two pixels on each side leaves room for rounding and anti-aliased edges.
        // Whatever reaches further is cut off by the bounds check in the glyph loop.
        m.ox = static_cast<int>(std::floor(left)) - 2;
        m.oy = static_cast<int>(std::floor(baseline - ascent * scale)) - 2;
        m.w = static_cast<int>(std::ceil(width)) + 4;
        m.h = static_cast<int>(std::ceil((ascent - descent) * scale)) + 4;
        m.a.assign(size_t(m.w) * m.h, 0.f);
        float pen = left;
        for (size_t i = 0; i < s.size(); ++i) {
            const int c = static_cast<unsigned char>(s[i]);
            int x0, y0, x1, y1;
            // The glyph is rasterised at the pen's fractional position and placed at its whole
            // one, which keeps spacing even. A pen at 10.25 gives a shift of 0.25 and a start at
            // pixel 10 plus the glyph's own x0.
            const float shift = pen - std::floor(pen);
            stbtt_GetCodepointBitmapBoxSubpixel(&gFont->info, c, scale, scale, shift, 0, &x0, &y0, &x1, &y1);
            const int gw = x1 - x0, gh = y1 - y0;
            if (gw > 0 && gh > 0) {
                std::vector<unsigned char> g(size_t(gw) * gh);
                stbtt_MakeCodepointBitmapSubpixel(&gFont->info, g.data(), gw, gh, gw, scale, scale, shift, 0, c);
                const int bx = static_cast<int>(std::floor(pen)) + x0 - m.ox;
                const int by = static_cast<int>(std::lround(baseline)) + y0 - m.oy;
                for (int y = 0; y < gh; ++y)
                    for (int x = 0; x < gw; ++x) {
                        const int mx = bx + x, my = by + y;
                        if (mx < 0 || my < 0 || mx >= m.w || my >= m.h) continue;
                        float& dst = m.a[size_t(my) * m.w + mx];
                        // Added rather than overwritten, because the boxes of neighbouring glyphs
                        // can overlap, above all with kerning. The cap keeps coverage at 1.
                        dst = std::min(1.f, dst + g[size_t(y) * gw + x] / 255.f);
                    }
            }
            int adv, lsb;
            stbtt_GetCodepointHMetrics(&gFont->info, c, &adv, &lsb);
            pen += adv * scale;
            if (i + 1 < s.size())
                pen += scale * stbtt_GetCodepointKernAdvance(&gFont->info, c, static_cast<unsigned char>(s[i + 1]));
        }
        return m;
    }
    // No TrueType font: the blocky built-in one, scaled up. Its capitals are 7 units high.
    // stb writes floats into it: a plain char array need not be aligned for them.
    alignas(float) static char buffer[99999];
    const int quads = stb_easy_font_print(0, 0, const_cast<char*>(s.c_str()), nullptr, buffer, sizeof buffer);
    const float k = px / 7.f;
    const float width = stb_easy_font_width(const_cast<char*>(s.c_str())) * k;
    m.ox = static_cast<int>(cx - width / 2) - 2;
    m.oy = static_cast<int>(cy - px / 2) - 2;
    m.w = static_cast<int>(width) + 4;
    m.h = static_cast<int>(px * 1.5f) + 4;
    m.a.assign(size_t(m.w) * m.h, 0.f);
    for (int q = 0; q < quads; ++q) {
        // A quad takes 64 bytes: four vertices of 16 bytes, or four floats' space, each. Floats 0
        // and 1 are the first corner and 8 and 9 the opposite one, enough for an upright
        // rectangle.
        const float* v = reinterpret_cast<const float*>(buffer + q * 64);
        const float x0 = v[0] * k + (cx - width / 2) - m.ox, y0 = v[1] * k + (cy - px / 2) - m.oy;
        const float x1 = v[8] * k + (cx - width / 2) - m.ox, y1 = v[9] * k + (cy - px / 2) - m.oy;
        for (int y = std::max(0, int(y0)); y < std::min(m.h, int(std::ceil(y1))); ++y)
            for (int x = std::max(0, int(x0)); x < std::min(m.w, int(std::ceil(x1))); ++x) m.a[size_t(y) * m.w + x] = 1;
    }
    return m;
}

} // namespace

// t is not limited here; the gradients clamp it before calling.
Color Color::mix(const Color& o, float t) const {
    return Color(r + (o.r - r) * t, g + (o.g - g) * t, b + (o.b - b) * t, a + (o.a - a) * t);
}

Color Color::grey() const {
    const float l = 0.3f * r + 0.59f * g + 0.11f * b;
    return Color(l, l, l, a);
}

Paint solid(Color c) {
    return [c](float, float) { return c; };
}

// Projects each point onto the line between the two ends, so colour is constant across it and
// holds steady beyond them. From (0, 0) to (0, 100), a point at y = 25 gets t = 0.25. If the ends
// coincide, the paint is a throughout.
Paint linear(P from, Color a, P to, Color b) {
    const float dx = to.x - from.x, dy = to.y - from.y, len2 = dx * dx + dy * dy;
    return [=](float x, float y) {
        const float t = len2 > 0 ? clamp01(((x - from.x) * dx + (y - from.y) * dy) / len2) : 0;
        return a.mix(b, t);
    };
}

Paint radial(P c, float radius, Color inner, Color outer) {
    return [=](float x, float y) {
        const float d = std::sqrt((x - c.x) * (x - c.x) + (y - c.y) * (y - c.y));
        return inner.mix(outer, clamp01(d / radius));
    };
}

Sdf circle(float cx, float cy, float r) {
    return [=](float x, float y) { return std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy)) - r; };
}

Sdf ellipse(float cx, float cy, float rx, float ry) {
    // Scaled circle distance, corrected by the local stretch: close enough for edges.
    return [=](float x, float y) {
        const float nx = (x - cx) / rx, ny = (y - cy) / ry;
        const float k = std::sqrt(nx * nx + ny * ny);
        const float gx = nx / rx, gy = ny / ry;
        const float g = std::sqrt(gx * gx + gy * gy);
        // The centre has no gradient to divide by, so the shorter radius stands in as its depth.
        // With radii 20 and 10, a point 30 to the right of the centre has k = 1.5 and g = 0.075,
        // giving a distance of 10.
        return g > 0 ? (k - 1) * k / g : -std::min(rx, ry);
    };
}

Sdf box(float bx, float by, float w, float h, float radius) {
    // hx and hy are the half sizes of the core left after taking off the corner radius, which is
    // added back as distance. For a 100 by 40 box with radius 10 they are 40 and 10, and a point
    // 50 right of the centre gets 10 - 10 = 0, on the edge. Keep the radius within half the
    // shorter side so they don't go negative.
    const float cx = bx + w / 2, cy = by + h / 2, hx = w / 2 - radius, hy = h / 2 - radius;
    return [=](float x, float y) {
        const float qx = std::fabs(x - cx) - hx, qy = std::fabs(y - cy) - hy;
        const float ox = std::max(qx, 0.f), oy = std::max(qy, 0.f);
        return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.f) - radius;
    };
}

Sdf capsule(P a, P b, float r) {
    return [=](float x, float y) { return segmentDistance(x, y, a, b) - r; };
}

// The nearest edge gives the distance and an even-odd crossing count gives the sign, so
// overlapping parts of a self-crossing outline can become holes. The last point joins the first by
// itself. With no points, everywhere is far outside.
Sdf polygon(std::vector<P> pts) {
    return [pts](float x, float y) {
        float d = 1e9f;
        bool inside = false;
        for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
            d = std::min(d, segmentDistance(x, y, pts[j], pts[i]));
            // Comparing both ends with the same strict test counts a shared corner once. It also
            // skips horizontal edges, so the division below never has a zero divisor.
            if ((pts[i].y > y) != (pts[j].y > y) &&
                x < (pts[j].x - pts[i].x) * (y - pts[i].y) / (pts[j].y - pts[i].y) + pts[i].x)
                inside = !inside;
        }
        return inside ? -d : d;
    };
}

// Outer and inner corners alternate every 180 / points degrees, starting with an outer one at
// rotationDeg. Since y grows downwards, -90 points the first tip up; with five points, the next
// inner corner is at -54.
Sdf star(float cx, float cy, float outer, float inner, int points, float rotationDeg) {
    std::vector<P> pts;
    for (int i = 0; i < points * 2; ++i) {
        const float a = (rotationDeg + i * 180.f / points) * kPi / 180.f;
        const float r = i % 2 ? inner : outer;
        pts.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return polygon(pts);
}

Sdf unite(Sdf a, Sdf b) {
    return [=](float x, float y) { return std::min(a(x, y), b(x, y)); };
}
// Negating b swaps its inside and outside, so the larger value is negative only where a holds and
// b does not.
Sdf subtract(Sdf a, Sdf b) {
    return [=](float x, float y) { return std::max(a(x, y), -b(x, y)); };
}
Sdf intersect(Sdf a, Sdf b) {
    return [=](float x, float y) { return std::max(a(x, y), b(x, y)); };
}
// The band straddles the original edge: a width of 4 covers 2 pixels on each side.
Sdf outline(Sdf s, float width) {
    return [=](float x, float y) { return std::fabs(s(x, y)) - width / 2; };
}
// A positive value grows the shape and a negative one shrinks it.
Sdf offset(Sdf s, float by) {
    return [=](float x, float y) { return s(x, y) - by; };
}
// Turns the sample point back by deg instead of turning the shape, hence the minus sign. A
// positive angle looks clockwise on the canvas because y grows downwards.
Sdf rotated(Sdf s, float cx, float cy, float deg) {
    const float a = -deg * kPi / 180.f, c = std::cos(a), sn = std::sin(a);
    return [=](float x, float y) {
        const float dx = x - cx, dy = y - cy;
        return s(cx + dx * c - dy * sn, cy + dx * sn + dy * c);
    };
}

Canvas::Canvas(int w, int h) : w_(w), h_(h), px_(size_t(w) * h * 4, 0.f) {}

void Canvas::clear(Color c) {
    for (size_t i = 0; i < px_.size(); i += 4) {
        px_[i] = c.r * c.a;
        px_[i + 1] = c.g * c.a;
        px_[i + 2] = c.b * c.a;
        px_[i + 3] = c.a;
    }
}

// Source-over blending on premultiplied values. Half-covered white over opaque black gives 0.5 in
// each colour and alpha 0.5 + 1 * 0.5 = 1. There is no bounds check, so callers must pass a pixel
// inside the canvas.
void Canvas::blend(int x, int y, const Color& c, float coverage) {
    const float a = clamp01(c.a * coverage);
    if (a <= 0) return;
    float* p = &px_[(size_t(y) * w_ + x) * 4];
    p[0] = c.r * a + p[0] * (1 - a);
    p[1] = c.g * a + p[1] * (1 - a);
    p[2] = c.b * a + p[2] * (1 - a);
    p[3] = a + p[3] * (1 - a);
}

void Canvas::fill(const Sdf& shape, const Paint& paint, float opacity) {
    for (int y = 0; y < h_; ++y)
        for (int x = 0; x < w_; ++x) {
            const float fx = x + 0.5f, fy = y + 0.5f;
            // Distance becomes a ramp one pixel wide: full half a pixel inside the edge, 0.5 on
            // it, none half a pixel outside. This relies on distances being in pixels.
            const float cov = clamp01(0.5f - shape(fx, fy));
            if (cov <= 0) continue;
            Color c = paint(fx, fy);
            c.a *= opacity;
            blend(x, y, c, cov);
        }
}

// Samples the shape at the point moved back by (dx, dy), which shifts the shadow forward. The ramp
// is blur pixels wide, centred on the edge, and squaring softens its outer part. With blur 20,
// coverage is 0 at 10 pixels outside, 0.25 on the edge and 1 at 10 inside. blur must be above
// zero.
void Canvas::shadow(const Sdf& shape, float dx, float dy, float blur, Color c) {
    for (int y = 0; y < h_; ++y)
        for (int x = 0; x < w_; ++x) {
            const float d = shape(x + 0.5f - dx, y + 0.5f - dy);
            const float cov = clamp01(0.5f - d / blur);
            if (cov > 0) blend(x, y, c, cov * cov);
        }
}

// Draws even without a loaded font; false only tells the caller that the built-in letters were
// used. The paint is sampled in canvas coordinates, so a gradient must be placed where the text
// lies.
bool Canvas::text(const std::string& s, float cx, float cy, float px, const Paint& paint, Color outlineColor,
                  float outlineWidth) {
    const Mask m = textMask(s, cx, cy, px);
    // Spreads the mask outwards by taking the strongest nearby coverage, fading with distance. At
    // width 2, a full pixel 1.5 or less away counts fully and one 2 away counts half. The outline
    // goes first and also lies beneath the letters, so their soft edges blend into it and not into
    // the background.
    if (outlineWidth > 0 && outlineColor.a > 0) {
        const int r = static_cast<int>(std::ceil(outlineWidth));
        for (int y = -r; y < m.h + r; ++y)
            for (int x = -r; x < m.w + r; ++x) {
                const int cxp = m.ox + x, cyp = m.oy + y;
                if (cxp < 0 || cyp < 0 || cxp >= w_ || cyp >= h_) continue;
                float best = 0;
                for (int oy = -r; oy <= r && best < 1; ++oy)
                    for (int ox = -r; ox <= r; ++ox) {
                        const float d = std::sqrt(float(ox * ox + oy * oy));
                        if (d > outlineWidth + 0.5f) continue;
                        best = std::max(best, m.at(x + ox, y + oy) * clamp01(outlineWidth + 0.5f - d));
                    }
                blend(cxp, cyp, outlineColor, best);
            }
    }
    for (int y = 0; y < m.h; ++y)
        for (int x = 0; x < m.w; ++x) {
            const int cxp = m.ox + x, cyp = m.oy + y;
            if (cxp < 0 || cyp < 0 || cxp >= w_ || cyp >= h_) continue;
            const float cov = m.at(x, y);
            if (cov > 0) blend(cxp, cyp, paint(cxp + 0.5f, cyp + 0.5f), cov);
        }
    return gFont != nullptr;
}

void Canvas::draw(const Canvas& src, int ox, int oy) {
    for (int y = 0; y < src.h_; ++y)
        for (int x = 0; x < src.w_; ++x) {
            const int dx = ox + x, dy = oy + y;
            if (dx < 0 || dy < 0 || dx >= w_ || dy >= h_) continue;
            const float* s = &src.px_[(size_t(y) * src.w_ + x) * 4];
            float* d = &px_[(size_t(dy) * w_ + dx) * 4];
            // The source is already premultiplied, so its colour is added as it is and only the
            // destination is scaled by what shows through.
            for (int k = 0; k < 4; ++k) d[k] = s[k] + d[k] * (1 - s[3]);
        }
}

// Hands f plain colours by dividing alpha out and multiplies the result by the alpha f returns, so
// f may change alpha too. Fully transparent pixels are skipped, since they have no colour to
// recover.
void Canvas::map(const std::function<Color(Color)>& f) {
    for (size_t i = 0; i < px_.size(); i += 4) {
        const float a = px_[i + 3];
        if (a <= 0) continue;
        Color c = f(Color(px_[i] / a, px_[i + 1] / a, px_[i + 2] / a, a));
        px_[i] = clamp01(c.r) * c.a;
        px_[i + 1] = clamp01(c.g) * c.a;
        px_[i + 2] = clamp01(c.b) * c.a;
        px_[i + 3] = clamp01(c.a);
    }
}

Canvas Canvas::rotatedCounterClockwise() const {
    // Width and height swap. On a canvas 4 wide, the top right pixel (3, 0) lands at (0, 0) and
    // the top left one at (0, 3).
    Canvas out(h_, w_);
    for (int y = 0; y < h_; ++y)
        for (int x = 0; x < w_; ++x) {
            // (x, y) goes to (y, w - 1 - x)
            const float* s = &px_[(size_t(y) * w_ + x) * 4];
            float* d = &out.px_[(size_t(w_ - 1 - x) * out.w_ + y) * 4];
            std::copy(s, s + 4, d);
        }
    return out;
}

// Divides alpha out again before rounding to bytes: a stored red of 0.25 at alpha 0.5 is written
// as 128, with alpha 128. Transparent pixels come out as four zeros.
std::vector<unsigned char> Canvas::rgba() const {
    std::vector<unsigned char> out(px_.size());
    for (size_t i = 0; i < px_.size(); i += 4) {
        const float a = clamp01(px_[i + 3]);
        for (int k = 0; k < 3; ++k) out[i + k] = static_cast<unsigned char>(std::lround(a > 0 ? clamp01(px_[i + k] / a) * 255 : 0));
        out[i + 3] = static_cast<unsigned char>(std::lround(a * 255));
    }
    return out;
}

bool Canvas::savePng(const std::string& path) const {
    const std::vector<unsigned char> pixels = rgba();
    engine::Image image;
    return image.initWithRawData(pixels.data(), w_, h_) && image.saveToFile(path);
}

bool Canvas::loadFont(const std::string& ttfPath) {
    std::ifstream in(ttfPath, std::ios::binary);
    if (!in) return false;
    // The new font is built aside and replaces the shared one only after it parses, so a failed
    // load leaves the previous font in use. The empty check must come first, because finding the
    // font offset reads the data's first bytes.
    auto f = std::make_unique<Font>();
    f->data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (f->data.empty() || !stbtt_InitFont(&f->info, f->data.data(), stbtt_GetFontOffsetForIndex(f->data.data(), 0)))
        return false;
    gFont = std::move(f);
    return true;
}

bool Canvas::hasFont() { return gFont != nullptr; }

} // namespace artgen
