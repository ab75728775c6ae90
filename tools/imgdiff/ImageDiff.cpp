/*
 * Judges whether two RGBA pictures of equal size agree within a bound, and enlarges a picture by a
 * whole factor so that one drawn larger can be compared with it. The comparison makes one pass
 * over the pixels, counts mild and hard differences separately and settles the verdict from both
 * counts at the end. The caller must check the sizes first and set the mismatch mark itself.
 */
#include "ImageDiff.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace imgdiff {

namespace {
// The largest difference of the four channels, alpha included: (10,20,30,255) against
// (12,20,90,255) gives 60.
int channelDiff(const unsigned char* a, const unsigned char* b) {
    int d = 0;
    for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(a[c] - b[c]));
    return d;
}
} // namespace

std::string Result::describe() const {
    if (sizeMismatch) return "the images differ in size";
    char text[256];
    std::snprintf(text, sizeof text,
                  "%ld of %ld pixels (%.3f%%) differ by more than the level, %ld by more than the hard bound away from "
                  "an edge (first at %d,%d); largest difference %d",
                  overLevel, pixels, pixels ? 100.0 * overLevel / pixels : 0.0, hardNotEdge, firstBadX, firstBadY,
                  largest);
    return text;
}

Result compare(const unsigned char* ref, const unsigned char* other, int w, int h, const Bound& bound) {
    Result r;
    r.pixels = static_cast<long>(w) * h;
    const auto at = [w](const unsigned char* img, int x, int y) { return img + (static_cast<size_t>(y) * w + x) * 4; };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const unsigned char* p = at(other, x, y);
            const int d = channelDiff(at(ref, x, y), p);
            r.largest = std::max(r.largest, d);
            if (d > bound.level) ++r.overLevel;
            if (d <= bound.hard) continue;
            bool edge = false;
            // Looks for the other picture's pixel among the reference's neighbours, never the
            // reverse, and stops at the first match.
            for (int dy = -1; dy <= 1 && !edge; ++dy)
                for (int dx = -1; dx <= 1 && !edge; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx >= 0 && ny >= 0 && nx < w && ny < h && channelDiff(at(ref, nx, ny), p) <= bound.hard)
                        edge = true;
                }
            if (!edge) {
                if (r.hardNotEdge == 0) r.firstBadX = x, r.firstBadY = y;
                ++r.hardNotEdge;
            }
        }
    }
    // The cast rounds the allowance down: a share of 0.005 of 1010 pixels is 5.05, so 5 may
    // differ.
    r.ok = r.hardNotEdge == 0 && r.overLevel <= static_cast<long>(bound.share * r.pixels);
    return r;
}

void scaleUp(const unsigned char* rgba, int w, int h, int factor, unsigned char* out) {
    const size_t outW = static_cast<size_t>(w) * factor;
    const auto at = [&](int x, int y, int c) {
        x = std::min(std::max(x, 0), w - 1);
        y = std::min(std::max(y, 0), h - 1);
        return static_cast<double>(rgba[(static_cast<size_t>(y) * w + x) * 4 + c]);
    };
    for (int y = 0; y < h * factor; ++y) {
        // Maps pixel centres: with factor 2, row 0 falls at -0.25 and row 1 at 0.25.
        const double sy = (y + 0.5) / factor - 0.5;
        // floor, not a cast, which would turn -0.25 into 0 and make the weight negative. Here it
        // gives row -1, weight 0.75, and at() clamps that row to 0.
        const int y0 = static_cast<int>(std::floor(sy));
        const double fy = sy - y0;
        for (size_t x = 0; x < outW; ++x) {
            const double sx = (static_cast<double>(x) + 0.5) / factor - 0.5;
            const int x0 = static_cast<int>(std::floor(sx));
            const double fx = sx - x0;
            for (int c = 0; c < 4; ++c) {
                const double top = at(x0, y0, c) * (1 - fx) + at(x0 + 1, y0, c) * fx;
                const double bottom = at(x0, y0 + 1, c) * (1 - fx) + at(x0 + 1, y0 + 1, c) * fx;
                out[(static_cast<size_t>(y) * outW + x) * 4 + c] =
                    static_cast<unsigned char>(std::lround(top * (1 - fy) + bottom * fy));
            }
        }
    }
}

} // namespace imgdiff
