/*
 * Plain value types that are copied freely and own nothing. Transforms act on points through apply
 * and are chained with concat, which lets nested coordinate systems collapse into one matrix;
 * invert leads back. Comparisons are exact, with no tolerance for rounding.
 */
#pragma once
// Engine value types: point, size, rect, affine transform; all in points, 32-bit floats.
#include <cmath>

namespace engine {

struct Point {
    float x = 0, y = 0;
    Point() = default;
    Point(float x_, float y_) : x(x_), y(y_) {}
    Point operator+(const Point& o) const { return {x + o.x, y + o.y}; }
    Point operator-(const Point& o) const { return {x - o.x, y - o.y}; }
    Point operator*(float s) const { return {x * s, y * s}; }
    bool operator==(const Point& o) const { return x == o.x && y == o.y; }
    bool operator!=(const Point& o) const { return !(*this == o); }
    float getLength() const { return std::sqrt(x * x + y * y); }
    float getDistance(const Point& o) const { return (*this - o).getLength(); }
};

struct Size {
    float width = 0, height = 0;
    Size() = default;
    Size(float w, float h) : width(w), height(h) {}
    bool operator==(const Size& o) const { return width == o.width && height == o.height; }
    bool operator!=(const Size& o) const { return !(*this == o); }
};

// Sizes are expected to be non-negative: with a negative width the maximum lies left of the
// minimum and containsPoint rejects every point.
struct Rect {
    Point origin;
    Size size;
    Rect() = default;
    Rect(float x, float y, float w, float h) : origin(x, y), size(w, h) {}
    float getMinX() const { return origin.x; }
    float getMaxX() const { return origin.x + size.width; }
    float getMidX() const { return origin.x + size.width / 2; }
    float getMinY() const { return origin.y; }
    float getMaxY() const { return origin.y + size.height; }
    float getMidY() const { return origin.y + size.height / 2; }
    bool containsPoint(const Point& p) const {
        // All edges are inclusive, so a point on the border shared by two adjacent rectangles is
        // in both.
        return p.x >= getMinX() && p.x <= getMaxX() && p.y >= getMinY() && p.y <= getMaxY();
    }
    bool intersectsRect(const Rect& r) const {
        // Looks for a gap on either axis. Touching counts as intersecting: spans 0 to 10 and 10 to
        // 20 have no gap, because 10 < 10 is false.
        return !(getMaxX() < r.getMinX() || r.getMaxX() < getMinX() || getMaxY() < r.getMinY() ||
                 r.getMaxY() < getMinY());
    }
    bool operator==(const Rect& o) const { return origin == o.origin && size == o.size; }
};

// Row-vector affine transform: x' = a*x + c*y + tx, y' = b*x + d*y + ty.
struct AffineTransform {
    float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    static AffineTransform identity() { return {}; }
    Point apply(const Point& p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    // this first, then t
    AffineTransform concat(const AffineTransform& t) const {
        // Order matters: scaling by 2 and then moving by 5 takes x = 3 to 11, while moving first
        // and then scaling takes it to 16.
        return {a * t.a + b * t.c, a * t.b + b * t.d, c * t.a + d * t.c, c * t.b + d * t.d,
                tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
    }
    AffineTransform invert() const {
        // The determinant a*d - b*c must not be zero, as it is when a scale is 0. For scale 2 and
        // tx 10 the inverse has scale 0.5 and tx -5, so 16 maps back to 3.
        float det = 1.0f / (a * d - b * c);
        return {det * d, -det * b, -det * c, det * a, det * (c * ty - d * tx), det * (b * tx - a * ty)};
    }
    Rect applyToRect(const Rect& r) const;
};

struct Color3B {
    // Channels start at full value, so a default color is white.
    unsigned char r = 255, g = 255, b = 255;
    Color3B() = default;
    Color3B(unsigned char r_, unsigned char g_, unsigned char b_) : r(r_), g(g_), b(b_) {}
    bool operator==(const Color3B& o) const { return r == o.r && g == o.g && b == o.b; }
};

struct Color4B {
    unsigned char r = 255, g = 255, b = 255, a = 255;
    Color4B() = default;
    Color4B(unsigned char r_, unsigned char g_, unsigned char b_, unsigned char a_)
        : r(r_), g(g_), b(b_), a(a_) {}
    bool operator==(const Color4B& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

} // namespace engine
