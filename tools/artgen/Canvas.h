#pragma once
// A small antialiased rasteriser for the sample's art. Shapes are signed distance functions
// (negative inside, in pixels), so one sample a pixel gives smooth edges. Pixels are kept
// premultiplied in floats and written as 8-bit straight-alpha RGBA.
#include <functional>
#include <string>
#include <vector>

namespace artgen {

struct Color {
    float r = 0, g = 0, b = 0, a = 1;
    Color() = default;
    Color(float r_, float g_, float b_, float a_ = 1) : r(r_), g(g_), b(b_), a(a_) {}
    // 0xRRGGBB
    static Color hex(unsigned rgb, float a = 1) {
        return Color(((rgb >> 16) & 0xFF) / 255.f, ((rgb >> 8) & 0xFF) / 255.f, (rgb & 0xFF) / 255.f, a);
    }
    Color mix(const Color& o, float t) const;
    Color lighter(float t) const { return mix(Color(1, 1, 1, a), t); }
    Color darker(float t) const { return mix(Color(0, 0, 0, a), t); }
    Color withAlpha(float a_) const { return Color(r, g, b, a_); }
    Color grey() const;
};

struct P {
    float x = 0, y = 0;
};

// Distance from a point to the shape's edge; negative inside.
using Sdf = std::function<float(float x, float y)>;
// The colour at a point.
using Paint = std::function<Color(float x, float y)>;

Paint solid(Color c);
Paint linear(P from, Color a, P to, Color b);
Paint radial(P centre, float radius, Color inner, Color outer);

// Shapes. Coordinates in pixels, y down.
Sdf circle(float cx, float cy, float r);
Sdf ellipse(float cx, float cy, float rx, float ry);
Sdf box(float x, float y, float w, float h, float radius = 0);
Sdf capsule(P a, P b, float r);
Sdf polygon(std::vector<P> points);
Sdf star(float cx, float cy, float outer, float inner, int points, float rotationDeg = -90);
Sdf unite(Sdf a, Sdf b);
Sdf subtract(Sdf a, Sdf b);
Sdf intersect(Sdf a, Sdf b);
Sdf outline(Sdf shape, float width);  // a band of the given width centred on the edge
Sdf offset(Sdf shape, float by);      // grows (by > 0) or shrinks the shape
Sdf rotated(Sdf shape, float cx, float cy, float deg);

class Canvas {
public:
    Canvas(int w, int h);
    int width() const { return w_; }
    int height() const { return h_; }

    void clear(Color c);
    void fill(const Sdf& shape, const Paint& paint, float opacity = 1);
    void fill(const Sdf& shape, Color c) { fill(shape, solid(c)); }
    // A soft drop shadow of the shape.
    void shadow(const Sdf& shape, float dx, float dy, float blur, Color c);
    // Text centred on (cx, cy); px is the cap height in pixels. Without a font it draws
    // nothing and returns false.
    bool text(const std::string& s, float cx, float cy, float px, const Paint& paint, Color outlineColor = Color(0, 0, 0, 0),
              float outlineWidth = 0);
    void draw(const Canvas& src, int x, int y);
    // Every pixel through f (straight alpha).
    void map(const std::function<Color(Color)>& f);
    Canvas rotatedCounterClockwise() const;

    // Straight-alpha 8-bit RGBA, rows top to bottom.
    std::vector<unsigned char> rgba() const;
    bool savePng(const std::string& path) const;

    static bool loadFont(const std::string& ttfPath);
    static bool hasFont();

private:
    void blend(int x, int y, const Color& c, float coverage);
    int w_, h_;
    std::vector<float> px_;  // premultiplied RGBA
};

} // namespace artgen
