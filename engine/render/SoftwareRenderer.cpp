#include "engine/render/SoftwareRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/director/Director.h"
#include "engine/director/GLView.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Image.h"
#include "engine/platform/Log.h"
#include "engine/render/TextMasks.h"
#include "engine/scene/Texture2D.h"

// Texels are copied from byte arrays into words, and the code below takes red from the lowest byte
// and alpha from the highest.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "pixels are packed as little-endian RGBA words");

namespace engine {

namespace {

using PixelRect = SoftwareRenderer::PixelRect;

// Casting a double that does not fit an int is undefined, so values are cut first. The limit of
// 1e8 also leaves room to add or subtract sizes afterwards.
int toInt(double v) {
    if (!(v > -1e8)) return -100000000; // NaN too
    if (v > 1e8) return 100000000;
    return static_cast<int>(v);
}

// First pixel whose centre is at or right of (below) the edge `v`.
int edge(double v) { return toInt(std::ceil(v - 0.5)); }

int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// 16.16 fixed point: 1.5 becomes 98304, and >> 16 gives back the whole texel, rounding down below
// zero too.
int32_t fixed(double v) { return static_cast<int32_t>(std::lround(v * 65536.0)); }

// Rectangles that do not meet give x1 <= x0 or y1 <= y0. Further intersections only move the sides
// closer, so the result stays empty.
PixelRect intersect(const PixelRect& a, const PixelRect& b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

uint32_t pack(const Color4B& c) {
    return c.r | static_cast<uint32_t>(c.g) << 8 | static_cast<uint32_t>(c.b) << 16 | static_cast<uint32_t>(c.a) << 24;
}

// a * b / 255 rounded, without a division: 128 * 128 gives 16512 after the 128 is added, then
// (16512 + 64) >> 8 = 64. 255 * 255 gives exactly 255.
uint32_t mul255(uint32_t a, uint32_t b) {
    const uint32_t t = a * b + 128;
    return (t + (t >> 8)) >> 8;
}

// `src`'s colour over `dst` at alpha `a`, two channels per multiply; the result's alpha is
// a + dst.a * (1 - a), so an opaque image stays opaque.
inline uint32_t over(uint32_t dst, uint32_t src, uint32_t a) {
    const uint32_t ia = 255 - a;
    // With alpha forced to 255 the alpha lane adds `a` itself to the result; the texel's own alpha
    // has already gone into `a`.
    const uint32_t s = src | 0xFF000000u;
    // Two channels share a word with 16 bits each. The largest sum, 255 * 255 + 128 = 65153, fits,
    // so no lane carries into the next.
    uint32_t rb = (s & 0x00FF00FFu) * a + (dst & 0x00FF00FFu) * ia + 0x00800080u;
    rb = ((rb + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    uint32_t ga = ((s >> 8) & 0x00FF00FFu) * a + ((dst >> 8) & 0x00FF00FFu) * ia + 0x00800080u;
    // No shift down here: green and alpha already stand in the upper byte of their lanes, which is
    // their place in the pixel.
    ga = (ga + ((ga >> 8) & 0x00FF00FFu)) & 0xFF00FF00u;
    return rb | ga;
}

// Per-pixel operations, chosen once per quad.
struct OpPlain {
    void operator()(uint32_t& d, uint32_t s) const {
        const uint32_t a = s >> 24;
        // Opaque texels are stored as they are and clear ones leave the pixel alone, so only edges
        // and translucent parts pay for the blend.
        if (a == 255)
            d = s;
        else if (a)
            d = over(d, s, a);
    }
};
struct OpFade {
    uint32_t k;
    void operator()(uint32_t& d, uint32_t s) const {
        // `k` is the tint's alpha. The colour is handed on unscaled because over() weighs it by
        // the combined alpha.
        const uint32_t a = mul255(s >> 24, k);
        if (a) d = over(d, s, a);
    }
};
// Tinting multiplies every channel by its own factor: tables make that four loads.
struct TintTables {
    // Stands for "no tables yet". drawTexture() returns early for a tint with alpha 0, so set() is
    // not asked for this value and fills the tables before their first use.
    Color4B tint{0, 0, 0, 0};
    uint8_t r[256], g[256], b[256], a[256];
    void set(const Color4B& t) {
        if (t == tint) return;
        tint = t;
        for (uint32_t v = 0; v < 256; ++v) {
            r[v] = static_cast<uint8_t>(mul255(v, t.r));
            g[v] = static_cast<uint8_t>(mul255(v, t.g));
            b[v] = static_cast<uint8_t>(mul255(v, t.b));
            a[v] = static_cast<uint8_t>(mul255(v, t.a));
        }
    }
};
struct OpTint {
    const TintTables* t;
    void operator()(uint32_t& d, uint32_t s) const {
        const uint32_t a = t->a[s >> 24];
        if (!a) return;
        // The alpha byte of `c` stays 0, since over() overwrites it and takes the blend weight
        // from `a`.
        const uint32_t c = t->r[s & 255] | static_cast<uint32_t>(t->g[(s >> 8) & 255]) << 8 |
                           static_cast<uint32_t>(t->b[(s >> 16) & 255]) << 16;
        d = over(d, c, a);
    }
};

// The last tint's tables: sprites greyed out or coloured alike come one after another.
thread_local TintTables gTint;

// The four-texel blend of a bilinear sample, all channels of two texels per vector.
typedef uint16_t U16x8 __attribute__((vector_size(16)));
typedef uint8_t U8x8 __attribute__((vector_size(8)));

inline U16x8 widen(uint32_t p, uint32_t q) {
    const uint32_t pq[2] = {p, q};
    U8x8 b;
    std::memcpy(&b, pq, sizeof b);
    return __builtin_convertvector(b, U16x8);
}

// fu, fv: 0..255 of the way towards p10 and p01. The weights add up to 256 exactly.
inline uint32_t bilerp(uint32_t p00, uint32_t p10, uint32_t p01, uint32_t p11, uint32_t fu, uint32_t fv) {
    // With fu = 128 and fv = 64 the weights are w11 = 32, w10 = 96, w01 = 32 and w00 = 96.
    // Deriving the other three from the rounded w11 keeps their sum at 256.
    const uint16_t w11 = static_cast<uint16_t>((fu * fv) >> 8);
    const uint16_t w10 = static_cast<uint16_t>(fu - w11), w01 = static_cast<uint16_t>(fv - w11);
    const uint16_t w00 = static_cast<uint16_t>(256 - fu - fv + w11);
    const U16x8 top{w00, w00, w00, w00, w10, w10, w10, w10}, bottom{w01, w01, w01, w01, w11, w11, w11, w11};
    // The low four lanes gather the left pair of texels and the high four the right pair; the
    // halves are swapped and added below.
    U16x8 acc = widen(p00, p10) * top + widen(p01, p11) * bottom;
#if defined(__clang__)
    const U16x8 other = __builtin_shufflevector(acc, acc, 4, 5, 6, 7, 0, 1, 2, 3);
#else
    const U16x8 other = __builtin_shuffle(acc, U16x8{4, 5, 6, 7, 0, 1, 2, 3});
#endif
    // With weights that add up to 256 a lane holds at most 255 * 256 + 128 = 65408, which fits 16
    // bits. The low half carries the pixel.
    acc = (acc + other + 128) >> 8;
    const U8x8 out = __builtin_convertvector(acc, U8x8);
    uint32_t r;
    std::memcpy(&r, &out, sizeof r);
    return r;
}

inline uint32_t premultiply(uint32_t p) {
    const uint32_t a = p >> 24;
    uint32_t rb = (p & 0x00FF00FFu) * a + 0x00800080u;
    rb = ((rb + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    // Green is multiplied on its own, and alpha is kept as it is so that unpremultiply() can
    // divide by it.
    return rb | mul255((p >> 8) & 255, a) << 8 | a << 24;
}

inline uint32_t unpremultiply(uint32_t p) {
    // 255 * 65536 / a, so that c * k >> 16 undoes the multiply by a.
    static const auto* kInverse = [] {
        // Built once, on first use. Entry 0 is left at zero, and clear pixels return before they
        // would read it.
        static uint32_t t[256];
        for (uint32_t a = 1; a < 256; ++a) t[a] = (255u * 65536u + a / 2) / a;
        return t;
    }();
    const uint32_t a = p >> 24;
    if (!a) return 0;
    const uint32_t k = kInverse[a];
    const auto ch = [&](int shift) {
        // The cap is needed because rounding can leave a colour slightly above its alpha. The
        // largest product, for alpha 1, still fits 32 bits. The round trip is not exact at low
        // alpha: 200 at alpha 128 becomes 100 and comes back as 199.
        return std::min<uint32_t>(255, (((p >> shift) & 255) * k + 32768) >> 16) << shift;
    };
    return ch(0) | ch(8) | ch(16) | a << 24;
}

// Where a bilinear sample falls along one axis: the two texels around it (kept inside the
// source rectangle, so a sheet's neighbouring frames never bleed in) and the weight of the
// second, 0..255, with texel centres at +0.5.
struct Tap {
    int i0, i1;
    uint32_t f;
};
inline Tap tap(int32_t U, int lo, int hi) {
    // Moves from texel edges to texel centres. A position of 2.75 becomes 2.25, so texels 2 and 3
    // are mixed with weight 64 of 256 on the second.
    U -= 32768;
    const int i = U >> 16;
    // Left of the first centre i is lo - 1, so both indexes clamp to lo and the weight no longer
    // matters.
    return {clampi(i, lo, hi), clampi(i + 1, lo, hi), static_cast<uint32_t>(U >> 8) & 255};
}

// Texels of a texture, or of a text mask in one colour; bounds are inclusive texel indexes.
struct TextureSource {
    const unsigned char* px;
    size_t stride;
    int ix0, ix1, iy0, iy1;
    const unsigned char* row(int iv) const { return px + static_cast<size_t>(iv) * stride; }
    uint32_t at(const unsigned char* r, int iu) const {
        uint32_t v;
        // memcpy reads the four bytes without asking for an aligned pointer.
        std::memcpy(&v, r + static_cast<size_t>(iu) * 4, 4);
        return v;
    }
    __attribute__((always_inline)) uint32_t smooth(const unsigned char* r0, const unsigned char* r1, const Tap& u,
                                                   uint32_t fv) const {
        uint32_t p00 = at(r0, u.i0), p10 = at(r0, u.i1), p01 = at(r1, u.i0), p11 = at(r1, u.i1);
        if (p00 == p10 && p01 == p11 && p00 == p01) return p00; // flat: stretched panels, fills
        // The AND reaches 0xFF000000 only when all four alphas are 255, so the colours can be
        // mixed directly.
        if ((p00 & p10 & p01 & p11) >= 0xFF000000u) return bilerp(p00, p10, p01, p11, u.f, fv);
        // All four alphas are 0: the colours under clear texels are ignored.
        if ((p00 | p10 | p01 | p11) < 0x01000000u) return 0;
        // At an outline: weigh colours by their alpha, or clear texels darken the edge.
        return unpremultiply(bilerp(premultiply(p00), premultiply(p10), premultiply(p01), premultiply(p11), u.f, fv));
    }
};
struct MaskSource {
    const uint8_t* px;
    size_t stride;
    int ix0, ix1, iy0, iy1;
    uint32_t rgb;
    const uint8_t* row(int iv) const { return px + static_cast<size_t>(iv) * stride; }
    // Coverage becomes the alpha of one fixed colour, so `rgb` must have its top byte at 0.
    uint32_t at(const uint8_t* r, int iu) const { return static_cast<uint32_t>(r[iu]) << 24 | rgb; }
    uint32_t smooth(const uint8_t* r0, const uint8_t* r1, const Tap& u, uint32_t fv) const {
        const uint32_t top = r0[u.i0] * (256 - u.f) + r0[u.i1] * u.f;
        const uint32_t bottom = r1[u.i0] * (256 - u.f) + r1[u.i1] * u.f;
        // Both weight pairs add up to 256, so full coverage gives 255 * 65536 and shifts back to
        // 255. One colour needs no weighing by alpha, unlike the texture's version.
        return ((top * (256 - fv) + bottom * fv) >> 16) << 24 | rgb;
    }
};

// A quad (0,0)-(w,h) under a transform, seen from the image: source coordinates as affine
// functions of the image position, u = A X + B Y + C and v = D X + E Y + F, with rows from
// the top; the quad covers the pixels whose centre maps inside [u0,u1) x [v0,v1).
struct Quad {
    double A, B, C, D, E, F;
    double u0, u1, v0, v1;
    int rowBegin, rowEnd;
};

bool finite(const AffineTransform& m) {
    return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) &&
           std::isfinite(m.tx) && std::isfinite(m.ty);
}

bool setupQuad(const Size& size, const AffineTransform& m, const Rect& src, int imageHeight, const PixelRect& clip,
               Quad& q) {
    const double w = size.width, h = size.height, sw = src.size.width, sh = src.size.height;
    // The tests are written as "not greater than zero" so that NaN sizes fail them too.
    if (!(w > 0 && h > 0 && sw > 0 && sh > 0) || !finite(m) || !std::isfinite(src.origin.x) ||
        !std::isfinite(src.origin.y) || !std::isfinite(w) || !std::isfinite(h) || !std::isfinite(sw) ||
        !std::isfinite(sh))
        return false;
    const double a = m.a, b = m.b, c = m.c, d = m.d, tx = m.tx, ty = m.ty;
    const double det = a * d - b * c;
    // A quad squashed to a line or a point has no inverse, and nothing of it would cover a pixel.
    if (!(std::fabs(det) > 1e-12)) return false;
    // World to local: x = ia Xw + ic Yw + itx, y = ib Xw + id Yw + ity; the image has Yw = H - Y.
    const double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
    const double itx = (c * ty - d * tx) / det, ity = (b * tx - a * ty) / det;
    // Texels per unit of the quad: a source 50 wide shown 100 wide gives kx = 0.5, so one unscaled
    // pixel moves half a texel.
    const double kx = sw / w, ky = sh / h, H = imageHeight;
    q.A = kx * ia;
    q.B = -kx * ic;
    q.C = src.origin.x + kx * (ic * H + itx);
    q.D = -ky * ib;
    q.E = ky * id;
    // v is counted from the quad's top edge, ky * (h - y), because source rows run down while
    // local y runs up.
    q.F = src.origin.y + ky * h - ky * (id * H + ity);
    q.u0 = src.origin.x, q.u1 = src.origin.x + sw;
    q.v0 = src.origin.y, q.v1 = src.origin.y + sh;
    const double ys[4] = {ty, b * w + ty, d * h + ty, b * w + d * h + ty};
    const double lo = *std::min_element(ys, ys + 4), hi = *std::max_element(ys, ys + 4);
    // The highest corner gives the first row: with H = 600, a quad from y = 100 to 150 takes rows
    // 450 to 499. Only rows are bounded here; forEachSpan() finds the columns for each.
    q.rowBegin = std::max(clip.y0, toInt(std::floor(H - hi)));
    q.rowEnd = std::min(clip.y1, toInt(std::ceil(H - lo)));
    return q.rowBegin < q.rowEnd;
}

// Narrows [xlo, xhi) to where lo <= k X + m < hi; false when nothing is left.
inline bool narrow(double k, double m, double lo, double hi, double& xlo, double& xhi) {
    // The source coordinate does not change along this row, so the row is either wholly inside or
    // wholly outside, and dividing by k is avoided.
    if (std::fabs(k) < 1e-12) return m >= lo && m < hi;
    // With k = 0.5, m = -5 and the range 0 to 50, X runs from 10 to 110. A mirrored quad has a
    // negative k and yields the ends in reverse order, hence the swap.
    double p = (lo - m) / k, r = (hi - m) / k;
    if (p > r) std::swap(p, r);
    xlo = std::max(xlo, p);
    xhi = std::min(xhi, r);
    return xlo < xhi;
}

// Calls fn(row, x0, x1, u, v) for each covered run of pixels, u and v at the centre of x0.
template <class Fn>
void forEachSpan(const Quad& q, const PixelRect& clip, Fn&& fn) {
    for (int py = q.rowBegin; py < q.rowEnd; ++py) {
        const double yc = py + 0.5;
        const double ku = q.B * yc + q.C, kv = q.E * yc + q.F;
        double xlo = clip.x0, xhi = clip.x1;
        // A pixel has to be inside in both u and v, so the second call narrows what the first one
        // left.
        if (!narrow(q.A, ku, q.u0, q.u1, xlo, xhi) || !narrow(q.D, kv, q.v0, q.v1, xlo, xhi)) continue;
        // Pixels belong to a run by their centres: a quad that ends at x = 20 fills up to pixel
        // 19, and one that starts there begins with pixel 20.
        const int x0 = std::max(clip.x0, edge(xlo)), x1 = std::min(clip.x1, edge(xhi));
        if (x0 >= x1) continue;
        const double xc = x0 + 0.5;
        fn(py, x0, x1, q.A * xc + ku, q.D * xc + kv);
    }
}

// A run of source texels copied one to one.
template <class Src, class Op>
inline void unitRun(uint32_t* d, const Src& src, const decltype(Src().row(0)) r, int iu, int n, const Op& op) {
    for (int x = 0; x < n; ++x) op(d[x], src.at(r, iu + x));
}

// Pictures are mostly opaque or clear: four texels at a time are copied or skipped whole.
inline void unitRun(uint32_t* d, const TextureSource&, const unsigned char* r, int iu, int n, const OpPlain& op) {
    // For a texture drawn with OpPlain the compiler prefers this overload to the template, as a
    // plain function wins an equal match. It must give the same pixels as the loop above.
    const unsigned char* s = r + static_cast<size_t>(iu) * 4;
    int x = 0;
    for (; x + 4 <= n; x += 4) {
        uint32_t p[4];
        std::memcpy(p, s + static_cast<size_t>(x) * 4, sizeof p);
        // The AND of the four words shows that all are opaque, the OR below that at least one is
        // visible. Mixed groups go through `op` texel by texel.
        if ((p[0] & p[1] & p[2] & p[3]) >= 0xFF000000u) {
            std::memcpy(d + x, p, sizeof p);
        } else if ((p[0] | p[1] | p[2] | p[3]) >= 0x01000000u) {
            op(d[x], p[0]), op(d[x + 1], p[1]), op(d[x + 2], p[2]), op(d[x + 3], p[3]);
        }
    }
    // What is left after the groups of four: a run of 10 leaves 2.
    for (; x < n; ++x) {
        uint32_t p;
        std::memcpy(&p, s + static_cast<size_t>(x) * 4, 4);
        op(d[x], p);
    }
}

// Texel-for-pixel runs copy the nearest texel; stretched or turned quads sample bilinearly
// when `smooth`, else the nearest texel.
template <class Src, class Op>
void fillQuad(uint32_t* image, int width, const Quad& q, const PixelRect& clip, const Src& src, const Op& op,
              bool smooth) {
    const bool axisAligned = std::fabs(q.B) < 1e-9 && std::fabs(q.D) < 1e-9;
    // Only the horizontal step has to be 1, since each row chooses its source row separately.
    const bool unit = axisAligned && std::fabs(q.A - 1) < 1e-6;
    const int32_t dU = fixed(q.A), dV = fixed(q.D);
    // A stretched upright quad has the same columns on every row: their taps are worked out once.
    thread_local std::vector<Tap> columns;
    int columnsFrom = 0;
    bool haveColumns = false;
    forEachSpan(q, clip, [&](int py, int x0, int x1, double u, double v) {
        uint32_t* d = image + static_cast<size_t>(py) * width;
        int32_t U = fixed(u), V = fixed(v);
        if (axisAligned) {
            const int iu = toInt(std::floor(u));
            // The last texel of the run must be inside the bounds as well: with ix1 = 49 and iu =
            // 40, ten pixels may be copied, while eleven need the clamping paths below.
            if (unit && iu >= src.ix0 && iu + (x1 - x0) - 1 <= src.ix1) {
                // One texel per pixel: a straight walk along the source row.
                unitRun(d + x0, src, src.row(clampi(toInt(std::floor(v)), src.iy0, src.iy1)), iu, x1 - x0, op);
            } else if (smooth) {
                if (!haveColumns) {
                    haveColumns = true;
                    columnsFrom = x0;
                    columns.resize(static_cast<size_t>(x1 - x0));
                    // With no turn the first span's columns serve the later rows too. `columns` is
                    // kept per thread only to reuse its memory; haveColumns starts false for each
                    // quad, so old taps are not read.
                    for (int x = x0; x < x1; ++x, U += dU) columns[x - x0] = tap(U, src.ix0, src.ix1);
                }
                const Tap t = tap(V, src.iy0, src.iy1);
                const auto *r0 = src.row(t.i0), *r1 = src.row(t.i1);
                // Shifted back by the first column so that the pixel's x can be the index.
                const Tap* c = columns.data() - columnsFrom;
                for (int x = x0; x < x1; ++x) op(d[x], src.smooth(r0, r1, c[x], t.f));
            } else {
                const auto* r = src.row(clampi(toInt(std::floor(v)), src.iy0, src.iy1));
                // Adding up the rounded step can run a little past the edge texel, so the index is
                // clamped.
                for (int x = x0; x < x1; ++x, U += dU) op(d[x], src.at(r, clampi(U >> 16, src.ix0, src.ix1)));
            }
        } else if (smooth) {
            // On a turned quad both source coordinates change with each pixel, so rows and columns
            // are tapped anew every time.
            for (int x = x0; x < x1; ++x, U += dU, V += dV) {
                const Tap tu = tap(U, src.ix0, src.ix1), tv = tap(V, src.iy0, src.iy1);
                op(d[x], src.smooth(src.row(tv.i0), src.row(tv.i1), tu, tv.f));
            }
        } else {
            for (int x = x0; x < x1; ++x, U += dU, V += dV)
                op(d[x], src.at(src.row(clampi(V >> 16, src.iy0, src.iy1)), clampi(U >> 16, src.ix0, src.ix1)));
        }
    });
}

// The tint is looked at once per quad and picks the operation, so the pixel loops carry no test
// for it. White at full alpha leaves texels as they are, white at a lower alpha only fades them,
// and other colours need the tables.
template <class Src>
void fillWithColour(uint32_t* image, int width, const Quad& q, const PixelRect& clip, const Src& src,
                    const Color4B& tint, bool smooth) {
    if (tint.r == 255 && tint.g == 255 && tint.b == 255) {
        if (tint.a == 255)
            fillQuad(image, width, q, clip, src, OpPlain{}, smooth);
        else
            fillQuad(image, width, q, clip, src, OpFade{tint.a}, smooth);
    } else {
        gTint.set(tint);
        fillQuad(image, width, q, clip, src, OpTint{&gTint}, smooth);
    }
}

// Inclusive texel bounds of a source rectangle inside a texture of w x h; false when empty.
bool texelBounds(const Rect& src, int w, int h, int& ix0, int& ix1, int& iy0, int& iy1) {
    // A source from 10 with width 20 gives texels 10 to 29. With a start of 10.5 the partly
    // covered texel 30 is included. Parts outside the texture are cut off.
    ix0 = std::max(0, toInt(std::floor(src.origin.x)));
    ix1 = std::min(w - 1, toInt(std::ceil(src.origin.x + src.size.width)) - 1);
    iy0 = std::max(0, toInt(std::floor(src.origin.y)));
    iy1 = std::min(h - 1, toInt(std::ceil(src.origin.y + src.size.height)) - 1);
    return ix0 <= ix1 && iy0 <= iy1;
}

SoftwareRenderer* gShared = nullptr;

} // namespace

SoftwareRenderer::SoftwareRenderer() : text_(std::make_unique<TextMasks>()) {}
SoftwareRenderer::~SoftwareRenderer() = default;

SoftwareRenderer* SoftwareRenderer::install() {
    if (!gShared) gShared = new SoftwareRenderer(); // lives as long as the process, like the director
    Director::getInstance()->setRenderer(gShared);
    return gShared;
}

// ---- frames ----------------------------------------------------------------------------------

void SoftwareRenderer::beginFrame(const Size& designSize) {
    const int w = std::isfinite(designSize.width) ? static_cast<int>(std::lround(designSize.width)) : 0;
    const int h = std::isfinite(designSize.height) ? static_cast<int>(std::lround(designSize.height)) : 0;
    if (w <= 0 || h <= 0 || w > Image::kMaxSide || h > Image::kMaxSide ||
        static_cast<long>(w) * h > Image::kMaxPixels) {
        width_ = height_ = 0;
        pixels_.clear();
    } else {
        width_ = w, height_ = h;
        pixels_.assign(static_cast<size_t>(w) * h, pack(getClearColor()));
    }
    clips_.assign(1, PixelRect{0, 0, width_, height_});
    frameBegun();
}

void SoftwareRenderer::finishFrame() {
    FrameRenderer::finishFrame();
    hasFrame_ = !pixels_.empty();
    clips_.assign(1, PixelRect{0, 0, width_, height_});
}

// ---- clipping --------------------------------------------------------------------------------

SoftwareRenderer::PixelRect SoftwareRenderer::toImageRect(const Rect& r) const {
    if (!(r.size.width > 0 && r.size.height > 0)) return PixelRect{};
    // World y is turned into rows, so the upper edge comes first: in an image 600 high, y from 100
    // to 150 becomes rows 450 to 500, the last one excluded.
    const PixelRect p{edge(r.getMinX()), edge(static_cast<double>(height_) - r.getMaxY()), edge(r.getMaxX()),
                      edge(static_cast<double>(height_) - r.getMinY())};
    return intersect(p, PixelRect{0, 0, width_, height_});
}

SoftwareRenderer::PixelRect SoftwareRenderer::effectiveClip() const {
    PixelRect c = clips_.empty() ? PixelRect{0, 0, width_, height_} : clips_.back();
    Director* d = Director::getInstanceIfExists();
    GLView* gl = d ? d->getOpenGLView() : nullptr;
    if (gl && gl->isScissorEnabled() && gl->getScaleX() > 0 && gl->getScaleY() > 0) {
        // The scissor box is in frame pixels: back to design points, as pushClip gets them.
        const Rect s = gl->getScissorRect(), vp = gl->getViewPortRect();
        const float sx = gl->getScaleX(), sy = gl->getScaleY();
        // With a scale of 2 and a viewport starting at 100, a scissor edge at 300 is (300 - 100) /
        // 2 = 100 in design points.
        c = intersect(c, toImageRect(Rect((s.origin.x - vp.origin.x) / sx, (s.origin.y - vp.origin.y) / sy,
                                          s.size.width / sx, s.size.height / sy)));
    }
    return c;
}

void SoftwareRenderer::pushClip(const Rect& worldRect) {
    const PixelRect top = clips_.empty() ? PixelRect{0, 0, width_, height_} : clips_.back();
    // Nested clips can only shrink. One that leaves nothing is pushed all the same, so that the
    // matching popClip() removes the right entry.
    clips_.push_back(intersect(top, toImageRect(worldRect)));
}

void SoftwareRenderer::popClip() {
    // The bottom entry, the whole image, stays even after one pop too many.
    if (clips_.size() > 1) clips_.pop_back();
}

// ---- drawing ---------------------------------------------------------------------------------

void SoftwareRenderer::drawTexture(Texture2D* texture, const Rect& source, const Size& size,
                                   const AffineTransform& world, const Color4B& tint) {
    if (!texture || tint.a == 0 || pixels_.empty()) return;
    // A texture the GL renderer had uploaded may have dropped its pixels: they come back here.
    if (!texture->ensurePixels()) return;
    const int tw = texture->getPixelsWide(), th = texture->getPixelsHigh();
    const std::vector<unsigned char>& texels = texture->getPixels();
    if (tw <= 0 || th <= 0 || texels.size() < static_cast<size_t>(tw) * th * 4) return;
    const PixelRect clip = effectiveClip();
    if (clip.empty()) return;
    Quad q;
    if (!setupQuad(size, world, source, height_, clip, q)) return;
    TextureSource src{texels.data(), static_cast<size_t>(tw) * 4, 0, 0, 0, 0};
    if (!texelBounds(source, tw, th, src.ix0, src.ix1, src.iy0, src.iy1)) return;
    fillWithColour(pixels_.data(), width_, q, clip, src, tint, smooth_);
}

void SoftwareRenderer::drawSolidRect(const Size& size, const AffineTransform& world, const Color4B& color) {
    if (color.a == 0 || pixels_.empty()) return;
    const PixelRect clip = effectiveClip();
    if (clip.empty()) return;
    Quad q;
    // The source is the quad itself, so the Quad only tells which pixels are covered; u and v are
    // not used.
    if (!setupQuad(size, world, Rect(0, 0, size.width, size.height), height_, clip, q)) return;
    uint32_t* image = pixels_.data();
    const int width = width_;
    const uint32_t c = pack(color) | 0xFF000000u;
    if (color.a == 255) {
        forEachSpan(q, clip, [&](int py, int x0, int x1, double, double) {
            std::fill(image + static_cast<size_t>(py) * width + x0, image + static_cast<size_t>(py) * width + x1, c);
        });
        return;
    }
    // The colour's share is the same for every pixel: only the background's is multiplied.
    const uint32_t a = color.a, ia = 255 - a;
    // The rounding 128 is already in these two sums. Together with the loop they compute what
    // over() does, with the colour's half taken out of it.
    const uint32_t rbS = (c & 0x00FF00FFu) * a + 0x00800080u, gaS = ((c >> 8) & 0x00FF00FFu) * a + 0x00800080u;
    forEachSpan(q, clip, [&](int py, int x0, int x1, double, double) {
        uint32_t* d = image + static_cast<size_t>(py) * width;
        for (int x = x0; x < x1; ++x) {
            uint32_t rb = rbS + (d[x] & 0x00FF00FFu) * ia;
            rb = ((rb + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
            uint32_t ga = gaS + ((d[x] >> 8) & 0x00FF00FFu) * ia;
            ga = (ga + ((ga >> 8) & 0x00FF00FFu)) & 0xFF00FF00u;
            d[x] = rb | ga;
        }
    });
}

void SoftwareRenderer::drawText(const char* text, float fontSize, const Size& box, const AffineTransform& world,
                                const Color4B& color) {
    // Centred, without wrapping, free to run outside the box, in the default font.
    drawTextInBox(text, fontSize, box, world, color, 1, false);
}

void SoftwareRenderer::drawTextInBox(const char* text, float fontSize, const Size& box, const AffineTransform& world,
                                     const Color4B& color, int alignment, bool clipToBox, const char* fontFile) {
    if (color.a == 0 || pixels_.empty()) return;
    TextMasks::Placement p;
    if (!text_->place(text, fontSize, box, world, 1, alignment, clipToBox, fontFile, false, p)) return;
    const FontRasterizer::Mask* m = p.mask;
    AffineTransform at;
    at.tx = p.local.origin.x;
    at.ty = p.local.origin.y;
    const PixelRect clip = effectiveClip();
    if (clip.empty()) return;
    Quad q;
    if (!setupQuad(p.local.size, at.concat(world), p.source, height_, clip, q)) return;
    MaskSource src{m->coverage.data(), static_cast<size_t>(m->width), 0, 0, 0, 0, pack(color) & 0x00FFFFFFu};
    if (!texelBounds(p.source, m->width, m->height, src.ix0, src.ix1, src.iy0, src.iy1)) return;
    if (color.a == 255)
        fillQuad(pixels_.data(), width_, q, clip, src, OpPlain{}, smooth_);
    else
        fillQuad(pixels_.data(), width_, q, clip, src, OpFade{color.a}, smooth_);
}

// ---- text ------------------------------------------------------------------------------------

std::string SoftwareRenderer::defaultFontPath() { return TextMasks::defaultFontPath(); }

void SoftwareRenderer::setFontPath(const std::string& path) { text_->setFontPath(path); }

} // namespace engine
