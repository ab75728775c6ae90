#pragma once
// Compares two renderings of one scene pixel by pixel, allowing what rasterisation rules
// differ in: edges that land one pixel over, colours a few levels apart.
//
// The bound: at most `share` of the pixels differ by more than `level` (in any channel), and
// none by more than `hard` unless it is an edge: a pixel whose value the reference has within
// one pixel of it (within `hard` in every channel).
#include <string>

namespace imgdiff {

struct Bound {
    int level = 8;
    double share = 0.005; // 0.5 %
    int hard = 64;
};

struct Result {
    long pixels = 0;
    long overLevel = 0;      // differ by more than `level`
    long hardNotEdge = 0;    // differ by more than `hard` with no match within one pixel
    int largest = 0;         // the largest difference of any channel
    int firstBadX = -1, firstBadY = -1;
    bool sizeMismatch = false;
    bool ok = false;
    std::string describe() const;
};

// RGBA images of w x h, rows from the top.
Result compare(const unsigned char* reference, const unsigned char* other, int w, int h, const Bound& bound = Bound());
// The reference image scaled up by a whole factor (bilinear, edges clamped), for comparing a
// picture drawn at a multiple of the design size with one drawn at the design size.
void scaleUp(const unsigned char* rgba, int w, int h, int factor, unsigned char* out);

} // namespace imgdiff
