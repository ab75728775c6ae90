/*
 * Draws a slot game's pictures in code and returns them as lists of file names with canvases;
 * nothing here writes to disk. Shapes are built as Sdf values, joined, grown or turned, then
 * filled onto a Canvas with a colour or gradient, so the order of the fill calls decides what
 * covers what. Symbol painters work in unit coordinates through Unit, which lets drawSymbol place
 * one symbol at several sizes, from a 44 pixel badge to a 120 pixel picture. The tables of
 * machines and promotions hold symbol names that drawSymbol must know. The functions after
 * drawSymbol walk these tables and collect the results.
 */
#include "Art.h"

#include <cmath>

namespace artgen {

namespace {

constexpr float kPi = 3.14159265358979f;

// Maps unit coordinates of a symbol's square (0..1, y down) onto the canvas.
struct Unit {
    // Centre of the square and its side length, in canvas pixels.
    float cx, cy, s;
    // 0.5 lands on the centre. For a 120 pixel picture cx is 60 and s is 110.4, so u = 0 gives 4.8
    // and u = 1 gives 115.2.
    float x(float u) const { return cx + (u - 0.5f) * s; }
    float y(float v) const { return cy + (v - 0.5f) * s; }
    P p(float u, float v) const { return {x(u), y(v)}; }
    // Lengths scale with the side but take no centre offset, so radii and widths must go through
    // here and not through x() or y().
    float len(float d) const { return d * s; }
    // The namespace is spelled out because the member of the same name hides the free function;
    // without it the call would look for a member taking pixels.
    Sdf circle(float u, float v, float r) const { return artgen::circle(x(u), y(v), len(r)); }
    Sdf ellipse(float u, float v, float rx, float ry) const { return artgen::ellipse(x(u), y(v), len(rx), len(ry)); }
    // u and v are the top left corner here, not the centre as for circle and ellipse: a box 0.78
    // wide starts at 0.11 to be centred.
    Sdf box(float u, float v, float w, float h, float r) const { return artgen::box(x(u), y(v), len(w), len(h), len(r)); }
    Sdf poly(const std::vector<P>& units) const {
        std::vector<P> pts;
        for (const P& q : units) pts.push_back(p(q.x, q.y));
        return polygon(pts);
    }
    // A quadratic curve as a chain of capsules.
    Sdf curve(P a, P ctrl, P b, float r) const {
        // Starts empty; the first segment becomes the chain, since there is nothing yet to unite
        // it with.
        Sdf chain;
        P prev = p(a.x, a.y);
        for (int i = 1; i <= 10; ++i) {
            // Weights of the curve are k², 2kt and t². Halfway they are 0.25, 0.5 and 0.25, so the
            // first cherry stem passes through (0.415, 0.325). At i = 10 t is 1 and k is 0, which
            // ends the chain exactly on b.
            const float t = i / 10.f, k = 1 - t;
            const P next = p(k * k * a.x + 2 * k * t * ctrl.x + t * t * b.x, k * k * a.y + 2 * k * t * ctrl.y + t * t * b.y);
            Sdf seg = capsule(prev, next, len(r));
            chain = chain ? unite(chain, seg) : seg;
            prev = next;
        }
        return chain;
    }
    // The painters put this centre up and to the left of the shape's middle, so that the symbols
    // look lit from the same side.
    Paint light(float u, float v, float r, Color inner, Color outer) const { return radial(p(u, v), len(r), inner, outer); }
};

const Color kShadow(0, 0, 0, 0.35f);

// A filled shape with a dark edge and a soft shadow below it.
void body(Canvas& c, const Unit& u, const Sdf& shape, const Paint& paint, Color edge, float edgeWidth = 0.025f) {
    // The order matters: the shadow lies lowest, then the shape grown by edgeWidth in the edge
    // colour, then the shape itself, which leaves just a rim of the edge visible. All measures are
    // shares of the side, so the look holds at any size.
    c.shadow(shape, u.len(0.015f), u.len(0.03f), u.len(0.05f), kShadow);
    c.fill(offset(shape, u.len(edgeWidth)), edge);
    c.fill(shape, paint);
}

// A translucent highlight. The ellipse turns about its own centre, so x and y stay its place
// whatever the angle; it has to be drawn after the body it lies on.
void gloss(Canvas& c, const Unit& u, float x, float y, float rx, float ry, float deg = -30, float alpha = 0.65f) {
    c.fill(rotated(u.ellipse(x, y, rx, ry), u.x(x), u.y(y), deg), Color(1, 1, 1, alpha));
}

void cherries(Canvas& c, const Unit& u) {
    const Color stem = Color::hex(0x2e6b1f);
    // Both stems meet at (0.56, 0.14). They are drawn before the balls, which cover their lower
    // ends: the first ends at (0.34, 0.56), about 0.12 from a ball centre with radius 0.2.
    c.fill(u.curve({0.34f, 0.56f}, {0.38f, 0.30f}, {0.56f, 0.14f}, 0.022f), stem);
    c.fill(u.curve({0.66f, 0.60f}, {0.62f, 0.32f}, {0.56f, 0.14f}, 0.022f), stem);
    const Sdf leaf = rotated(u.ellipse(0.68f, 0.16f, 0.14f, 0.06f), u.x(0.68f), u.y(0.16f), -20);
    body(c, u, leaf, u.light(0.64f, 0.13f, 0.2f, Color::hex(0x9ccc65), Color::hex(0x33691e)), Color::hex(0x1b3d0f), 0.015f);
    c.fill(capsule(u.p(0.57f, 0.17f), u.p(0.79f, 0.15f), u.len(0.006f)), Color::hex(0x1b3d0f, 0.7f));
    for (const P& at : {P{0.32f, 0.68f}, P{0.67f, 0.72f}}) {
        const Sdf ball = u.circle(at.x, at.y, 0.2f);
        // The centres are about 0.35 apart and the radii add up to 0.4, so the second ball
        // overlaps the first and lies in front with its edge and shadow.
        body(c, u, ball, u.light(at.x - 0.07f, at.y - 0.08f, 0.3f, Color::hex(0xff7b7b), Color::hex(0x9c0d0d)), Color::hex(0x4a0606));
        gloss(c, u, at.x - 0.08f, at.y - 0.09f, 0.06f, 0.035f);
    }
}

void lemon(Canvas& c, const Unit& u) {
    const float deg = -18;
    const P centre = u.p(0.5f, 0.53f);
    // The end circles sit on the tips of the ellipse, at 0.5 - 0.36 = 0.14 and 0.5 + 0.36 = 0.86.
    // The parts are united before body() so that one edge runs round the whole outline, with no
    // lines where they join.
    Sdf shape = unite(u.ellipse(0.5f, 0.53f, 0.36f, 0.25f), unite(u.circle(0.14f, 0.53f, 0.07f), u.circle(0.86f, 0.53f, 0.07f)));
    shape = rotated(shape, centre.x, centre.y, deg);
    body(c, u, shape, u.light(0.38f, 0.42f, 0.45f, Color::hex(0xfffbd0), Color::hex(0xf2b600)), Color::hex(0x8a6a00));
    // The pores are placed by hand on the already tilted fruit; changing deg does not move them or
    // the gloss.
    for (const P& d : {P{0.4f, 0.6f}, P{0.55f, 0.66f}, P{0.66f, 0.55f}, P{0.47f, 0.5f}, P{0.6f, 0.44f}})
        c.fill(u.circle(d.x, d.y, 0.012f), Color::hex(0xc79100, 0.5f));
    gloss(c, u, 0.36f, 0.42f, 0.1f, 0.04f, -25);
}

void plum(Canvas& c, const Unit& u) {
    // Stem and leaf come before the fruit, which then covers the stem's lower end.
    c.fill(capsule(u.p(0.5f, 0.28f), u.p(0.56f, 0.12f), u.len(0.022f)), Color::hex(0x5d4037));
    const Sdf leaf = rotated(u.ellipse(0.69f, 0.17f, 0.13f, 0.055f), u.x(0.69f), u.y(0.17f), -25);
    body(c, u, leaf, u.light(0.65f, 0.14f, 0.2f, Color::hex(0xaed581), Color::hex(0x33691e)), Color::hex(0x1b3d0f), 0.015f);
    const Sdf fruit = rotated(u.ellipse(0.5f, 0.57f, 0.3f, 0.33f), u.x(0.5f), u.y(0.57f), 18);
    body(c, u, fruit, u.light(0.38f, 0.44f, 0.45f, Color::hex(0xd79be0), Color::hex(0x3e0f6e)), Color::hex(0x220640));
    c.fill(u.curve({0.52f, 0.28f}, {0.40f, 0.55f}, {0.56f, 0.86f}, 0.012f), Color::hex(0x2a0a4a, 0.45f));
    gloss(c, u, 0.36f, 0.45f, 0.07f, 0.04f, -60);
}

void bell(Canvas& c, const Unit& u) {
    // The circle spans 0.25 to 0.75 at its centre height of 0.42, the same as the top side of the
    // polygon, so dome and skirt join without a step.
    Sdf shape = unite(u.circle(0.5f, 0.42f, 0.25f), u.poly({{0.25f, 0.42f}, {0.75f, 0.42f}, {0.84f, 0.74f}, {0.16f, 0.74f}}));
    shape = unite(shape, u.box(0.11f, 0.7f, 0.78f, 0.1f, 0.05f));
    shape = unite(shape, u.circle(0.5f, 0.16f, 0.06f));
    // Drawn before the body so that the rim, which reaches down to 0.8, hides the top of this
    // circle and it seems to hang from inside.
    c.fill(u.circle(0.5f, 0.84f, 0.075f), Color::hex(0x6d4500));
    body(c, u, shape, u.light(0.38f, 0.34f, 0.55f, Color::hex(0xfff4c2), Color::hex(0xc98200)), Color::hex(0x6d4500));
    c.fill(u.box(0.13f, 0.72f, 0.74f, 0.02f, 0.01f), Color::hex(0xfff8e0, 0.6f));
    gloss(c, u, 0.37f, 0.36f, 0.05f, 0.11f, 15);
}

void starSymbol(Canvas& c, const Unit& u) {
    const Sdf shape = star(u.x(0.5f), u.y(0.53f), u.len(0.42f), u.len(0.18f), 5);
    body(c, u, shape, u.light(0.45f, 0.42f, 0.45f, Color::hex(0xfffbd0), Color::hex(0xff9800)), Color::hex(0x7a4000));
    c.fill(star(u.x(0.5f), u.y(0.53f), u.len(0.22f), u.len(0.1f), 5), Color::hex(0xffffff, 0.35f));
}

void bar(Canvas& c, const Unit& u) {
    const Sdf plate = u.box(0.08f, 0.3f, 0.84f, 0.4f, 0.07f);
    c.shadow(plate, u.len(0.015f), u.len(0.03f), u.len(0.05f), kShadow);
    // The steps of body() are written out here because the rim is a gradient, while body() takes a
    // plain colour for the edge.
    c.fill(offset(plate, u.len(0.035f)), linear(u.p(0.5f, 0.26f), Color::hex(0xffe07a), u.p(0.5f, 0.74f), Color::hex(0xb07800)));
    c.fill(plate, linear(u.p(0.5f, 0.3f), Color::hex(0x3a3a3a), u.p(0.5f, 0.7f), Color::hex(0x050505)));
    c.text("BAR", u.x(0.5f), u.y(0.5f), u.len(0.22f), solid(Color::hex(0xffffff)), Color::hex(0x000000), u.len(0.01f));
    c.fill(u.box(0.12f, 0.32f, 0.76f, 0.08f, 0.04f), Color::hex(0xffffff, 0.12f));
}

void seven(Canvas& c, const Unit& u) {
    // The corners run once round the outline, from the top left clockwise; the last four trace the
    // underside of the top bar and its short hook.
    const Sdf shape = u.poly({{0.2f, 0.16f}, {0.82f, 0.16f}, {0.82f, 0.3f}, {0.54f, 0.86f}, {0.34f, 0.86f}, {0.62f, 0.31f},
                              {0.32f, 0.31f}, {0.32f, 0.38f}, {0.2f, 0.38f}});
    body(c, u, shape, linear(u.p(0.5f, 0.16f), Color::hex(0xff6e6e), u.p(0.5f, 0.86f), Color::hex(0xa00000)),
         Color::hex(0x3d0000), 0.04f);
    c.fill(u.box(0.23f, 0.18f, 0.56f, 0.04f, 0.02f), Color::hex(0xffffff, 0.4f));
}

void diamond(Canvas& c, const Unit& u) {
    const Sdf outlineShape = u.poly({{0.18f, 0.38f}, {0.33f, 0.18f}, {0.67f, 0.18f}, {0.82f, 0.38f}, {0.5f, 0.88f}});
    c.shadow(outlineShape, u.len(0.015f), u.len(0.03f), u.len(0.05f), kShadow);
    c.fill(offset(outlineShape, u.len(0.025f)), Color::hex(0x004d57));
    struct Facet {
        std::vector<P> pts;
        unsigned colour;
    };
    // The facets tile outlineShape: three above the line at 0.38 and three below it that meet at
    // (0.5, 0.88). A corner that moves must move in the outline and in each facet that shares it.
    const Facet facets[] = {
        {{{0.33f, 0.18f}, {0.67f, 0.18f}, {0.6f, 0.38f}, {0.4f, 0.38f}}, 0xb2f5ff},
        {{{0.18f, 0.38f}, {0.33f, 0.18f}, {0.4f, 0.38f}}, 0x80deea},
        {{{0.67f, 0.18f}, {0.82f, 0.38f}, {0.6f, 0.38f}}, 0x4dd0e1},
        {{{0.18f, 0.38f}, {0.4f, 0.38f}, {0.5f, 0.88f}}, 0x26c6da},
        {{{0.4f, 0.38f}, {0.6f, 0.38f}, {0.5f, 0.88f}}, 0x00acc1},
        {{{0.6f, 0.38f}, {0.82f, 0.38f}, {0.5f, 0.88f}}, 0x00838f},
    };
    // Each facet is grown slightly so that neighbours overlap instead of just touching; otherwise
    // the dark shape underneath could show in the seams.
    for (const Facet& f : facets) c.fill(offset(u.poly(f.pts), u.len(0.004f)), Color::hex(f.colour));
    c.fill(star(u.x(0.72f), u.y(0.22f), u.len(0.09f), u.len(0.02f), 4, 0), Color(1, 1, 1, 0.9f));
}

// Padlock badge.
Canvas padlock(int w, int h) {
    Canvas c(w, h);
    const float s = static_cast<float>(w);
    // The shackle is a full ring, drawn first so that the body hides its lower part. At 40 by 48
    // the ring's box runs from about 3 to 33 and the body starts at about 20.
    c.fill(outline(box(s * 0.26f, h * 0.06f, s * 0.48f, h * 0.62f, s * 0.24f), s * 0.12f), Color::hex(0x9e9e9e));
    const Sdf lockBody = box(s * 0.1f, h * 0.42f, s * 0.8f, h * 0.54f, s * 0.1f);
    // This rim is 2 pixels at any size, while the other measures scale with w and h.
    c.fill(offset(lockBody, 2), Color::hex(0x5d3a00));
    c.fill(lockBody, linear({0, h * 0.42f}, Color::hex(0xffe27a), {0, float(h)}, Color::hex(0xc48a00)));
    c.fill(unite(circle(s * 0.5f, h * 0.62f, s * 0.09f), box(s * 0.46f, h * 0.62f, s * 0.08f, h * 0.2f, s * 0.03f)),
           Color::hex(0x4a2e00));
    return c;
}

Canvas coin(int size) {
    Canvas c(size, size);
    const float r = size / 2.f;
    // Discs of shrinking radius make the rim: at size 36 r is 18, so the dark disc has radius 17
    // and the gold one 15, which leaves 2 pixels of dark edge.
    c.fill(circle(r, r, r - 1), Color::hex(0x8a5a00));
    c.fill(circle(r, r, r - 3), radial({r * 0.7f, r * 0.6f}, r, Color::hex(0xfff2a8), Color::hex(0xe0a000)));
    c.fill(outline(circle(r, r, r * 0.62f), 2), Color::hex(0xb07800, 0.8f));
    c.text("$", r, r, r * 0.8f, solid(Color::hex(0x8a5a00)));
    return c;
}

Canvas symbolPicture(const std::string& name, int size) {
    Canvas c(size, size);
    // The symbol takes 92% of the picture, which leaves room at the sides for the edge and shadow
    // that reach past its shape.
    drawSymbol(c, name, size / 2.f, size / 2.f, size * 0.92f);
    return c;
}

// A rounded button with a label; pressed buttons are darker and sit lower.
Canvas button(int w, int h, Color colour, const std::string& label, bool pressed) {
    Canvas c(w, h);
    // How far the dark base is shifted down behind the face.
    const float drop = pressed ? 1.f : 3.f;
    const float r = h * 0.42f;
    // With h = 76 the normal face covers y 3 to 70 and the base 6 to 76, so 6 pixels of base show
    // below. Pressed, the face covers 5 to 74 and the base 4 to 74, so none shows and the button
    // looks pushed in.
    const Sdf face = box(3, 3 + (pressed ? 2.f : 0.f), w - 6.f, h - 6.f - drop, r);
    c.fill(box(3, 3 + drop, w - 6.f, h - 6.f, r), colour.darker(0.55f));
    Color top = colour.lighter(pressed ? 0.05f : 0.35f), bottom = colour.darker(pressed ? 0.35f : 0.15f);
    c.fill(offset(face, 1.5f), colour.darker(0.6f));
    c.fill(face, linear({0, 3}, top, {0, float(h) - drop}, bottom));
    c.fill(box(10, 6 + (pressed ? 2.f : 0.f), w - 20.f, (h - drop) * 0.32f, r * 0.6f), Color(1, 1, 1, pressed ? 0.12f : 0.25f));
    // The label follows the face: for h = 76 its centre is at 37.5 normally and at 40.5 when
    // pressed.
    c.text(label, w / 2.f, (h - drop) / 2.f + (pressed ? 2.f : 0.f) + 1, h * 0.3f, solid(Color(1, 1, 1)),
           colour.darker(0.7f), 2);
    return c;
}

// A nine-patch frame: border and corners within the outer thirds, the middle left clear.
Canvas frame(int size, float border, Color colour) {
    Canvas c(size, size);
    const Sdf outer = box(1, 1, size - 2.f, size - 2.f, border);
    // The opening starts border pixels in from each side: with size 90 and border 22 it runs from
    // 22 to 68. A border of half the size or more would leave no opening.
    const Sdf hole = box(border, border, size - 2 * border, size - 2 * border, border * 0.4f);
    c.fill(subtract(outer, hole), linear({0, 0}, colour.lighter(0.4f), {0, float(size)}, colour.darker(0.3f)));
    c.fill(outline(box(border * 0.45f, border * 0.45f, size - border * 0.9f, size - border * 0.9f, border * 0.6f), 2),
           colour.lighter(0.7f).withAlpha(0.7f));
    c.fill(outline(hole, 2), colour.darker(0.5f));
    return c;
}

Canvas panel(int size, Color fill, Color edge) {
    Canvas c(size, size);
    const float r = size * 0.25f;
    c.fill(box(1, 1, size - 2.f, size - 2.f, r), edge);
    // The inset grows by 2 and the radius shrinks by 2, so both boxes share their corner centres
    // and the edge keeps an even width round the corners. For size 60 both centres lie 16 pixels
    // in: 1 + 15 and 3 + 13.
    c.fill(box(3, 3, size - 6.f, size - 6.f, r - 2), linear({0, 0}, fill.lighter(0.12f), {0, float(size)}, fill));
    return c;
}

void sparkle(Canvas& c, float x, float y, float r, float alpha = 0.8f) {
    c.fill(star(x, y, r, r * 0.22f, 4, 0), Color(1, 1, 1, alpha));
}

Canvas backdrop(int w, int h, unsigned inner, unsigned outer, unsigned stripe) {
    Canvas c(w, h);
    // The box reaches 2 pixels past the canvas so that its smoothed edge falls outside and the
    // border pixels get the full colour.
    c.fill(box(-2, -2, w + 4.f, h + 4.f), radial({w * 0.5f, h * 0.38f}, w * 0.75f, Color::hex(inner), Color::hex(outer)));
    // Rays from the top centre.
    for (int i = 0; i < 18; ++i) {
        // One ray each 20 degrees, 9 degrees wide: 0 to 9, 20 to 29, up to 340 to 349. Eighteen of
        // them close the circle.
        const float a0 = (i * 20.f) * kPi / 180.f, a1 = (i * 20.f + 9) * kPi / 180.f;
        const P o{w * 0.5f, h * 0.38f};
        // Long enough to end outside the canvas: at 960 by 640 the farthest corner is about 623
        // pixels from the origin of the rays and R is 1152.
        const float R = w * 1.2f;
        c.fill(polygon({o, {o.x + R * std::cos(a0), o.y + R * std::sin(a0)}, {o.x + R * std::cos(a1), o.y + R * std::sin(a1)}}),
               Color::hex(stripe, 0.07f));
    }
    // Vignette.
    c.fill(box(-2, -2, w + 4.f, h + 4.f), [&](float x, float y) {
        const float dx = (x - w / 2.f) / (w / 2.f), dy = (y - h / 2.f) / (h / 2.f);
        // The distance in a corner is the square root of 2, so dividing by 1.42 keeps d just below
        // 1. Squaring it leaves the middle clear: the alpha is 0 in the centre, about 0.3 at the
        // middle of a side and almost 0.6 in a corner.
        const float d = std::sqrt(dx * dx + dy * dy) / 1.42f;
        return Color(0, 0, 0, d * d * 0.6f);
    });
    return c;
}

struct Machine {
    // Base name without an extension; contentPictures() adds the ending for each of the three
    // looks.
    const char* file;
    const char* title;
    unsigned colour;
    // Shown twice: in the middle of the reel window and large below it. This name and the two at
    // its sides must be ones drawSymbol() accepts, as its result is not checked here.
    const char* symbol;
    const char* left;
    const char* right;
};

const Machine kMachines[] = {
    {"machine_1", "LUCKY SEVENS", 0xc62828, "seven", "bar", "cherries"},
    {"machine_2", "FRUIT FIESTA", 0x2e7d32, "cherries", "lemon", "plum"},
    {"machine_3", "STAR BELLS", 0x1565c0, "bell", "star", "bell"},
    {"machine_4", "DIAMOND RUSH", 0x00838f, "diamond", "star", "diamond"},
    {"machine_5", "GOLDEN BARS", 0xef6c00, "bar", "seven", "bar"},
};

Canvas machine(const Machine& m) {
    const int w = 220, h = 300;
    Canvas c(w, h);
    const Color col = Color::hex(m.colour);
    const Sdf cabinet = box(10, 8, w - 20.f, h - 16.f, 20);
    c.shadow(cabinet, 3, 6, 10, Color(0, 0, 0, 0.5f));
    c.fill(offset(cabinet, 4), linear({0, 0}, Color::hex(0xffe9a0), {0, float(h)}, Color::hex(0xa87000)));
    c.fill(cabinet, linear({0, 8}, col.lighter(0.3f), {0, float(h) - 8}, col.darker(0.45f)));
    // Marquee with bulbs.
    c.fill(box(22, 20, w - 44.f, 58, 12), Color::hex(0x1a0f00));
    // Nine bulbs from x = 32 to 32 + 8 * 19.5 = 188, which leaves 32 on both sides of the 220
    // pixel width.
    for (int i = 0; i < 9; ++i) c.fill(circle(32 + i * 19.5f, 16, 4), Color::hex(i % 2 ? 0xfff59d : 0xffb300));
    const std::string title = m.title;
    // The title is split at its first space onto two lines: "LUCKY SEVENS" gives "LUCKY" and
    // "SEVENS". A title without a space would appear whole on both lines, because npos + 1 wraps
    // to 0.
    const size_t space = title.find(' ');
    c.text(title.substr(0, space), w / 2.f, 38, 13, linear({0, 30}, Color::hex(0xfff8d0), {0, 46}, Color::hex(0xffc107)),
           Color::hex(0x000000), 1.5f);
    c.text(title.substr(space + 1), w / 2.f, 62, 13, linear({0, 54}, Color::hex(0xfff8d0), {0, 70}, Color::hex(0xffc107)),
           Color::hex(0x000000), 1.5f);
    // Reel window with three symbols.
    const Sdf window = box(24, 92, w - 48.f, 104, 10);
    c.fill(offset(window, 3), Color::hex(0x2b1a00));
    // The gradient reaches white at 144, the middle of the window and the height on which the
    // symbols are centred.
    c.fill(window, linear({0, 92}, Color::hex(0xd8d2c4), {0, 144}, Color::hex(0xffffff)));
    drawSymbol(c, m.left, 58, 144, 54);
    drawSymbol(c, m.symbol, 110, 144, 62);
    drawSymbol(c, m.right, 162, 144, 54);
    // Sheen and centre line come after the symbols so that they seem to lie on the glass in front
    // of them.
    c.fill(box(26, 94, w - 52.f, 30, 8), Color(1, 1, 1, 0.28f));
    c.fill(box(24, 142, w - 48.f, 2), Color::hex(0xd32f2f, 0.5f));
    // Big featured symbol and the play lamp.
    drawSymbol(c, m.symbol, w / 2.f, 220, 44);
    // The radius is half the height, which makes the ends round. The box spans 246 to 280, so the
    // label below is centred at 263.
    const Sdf lamp = box(46, 246, w - 92.f, 34, 17);
    c.fill(offset(lamp, 2), Color::hex(0x5d3a00));
    c.fill(lamp, linear({0, 246}, Color::hex(0xfff176), {0, 280}, Color::hex(0xf9a825)));
    c.text("PLAY", w / 2.f, 263, 14, solid(Color::hex(0x5d3a00)));
    return c;
}

// Shared by promotion() and promotionLayers(): the layers fit over the finished picture only while
// both use the same canvas size.
constexpr int kPromoW = 440, kPromoH = 160;

// In the strips above the title and below the subtitle, right of the symbol: never on a word.
void promotionSparkles(Canvas& c) {
    // Each entry is x, y and radius. The symbol's square ends at x = 142, the title is centred at
    // y = 66 and the subtitle at y = 112; the spots keep to y 15 to 24 and 140 to 144. Check them
    // again when a text moves or grows.
    const float spots[][3] = {{168, 22, 8}, {248, 15, 5}, {330, 24, 9}, {410, 17, 6},
                              {186, 141, 6}, {276, 144, 4}, {362, 140, 7}, {418, 143, 4}};
    for (const auto& s : spots) sparkle(c, s[0], s[1], s[2], 0.5f);
}

void promotionTitle(Canvas& c, const char* title) {
    // 292 is about the middle of the space between the symbol's square, which ends at 82 + 60 =
    // 142, and the right side of the 440 pixel canvas. The subtitle uses the same centre.
    c.text(title, 292, 66, 26, linear({0, 45}, Color::hex(0xffffff), {0, 80}, Color::hex(0xffe082)), Color::hex(0x000000, 0.7f), 3);
}

void promotionSubtitle(Canvas& c, const char* line) {
    c.text(line, 292, 112, 13, solid(Color::hex(0xffffff)), Color::hex(0x000000, 0.5f), 1.5f);
}

struct Promotion {
    // Unlike a machine's name, this one includes ".png"; promotionLayers() cuts the last four
    // characters off.
    const char* file;
    const char* title;
    const char* line;
    // Card colours at the top left and bottom right corners.
    unsigned from, to;
    const char* symbol;
};
const Promotion kPromotions[] = {
    {"promo_1.png", "DOUBLE XP", "every coin bet counts twice", 0x6a1b9a, 0x283593, "star"},
    {"promo_2.png", "SEVEN RUSH", "five sevens pay 5000 x", 0xb71c1c, 0x4a0000, "seven"},
    {"promo_3.png", "COIN SALE", "120,000 coins for $4.99", 0xef6c00, 0x6d2a00, "bar"},
};

Canvas promotion(const char* title, const char* line, unsigned from, unsigned to, const char* symbol) {
    const int w = kPromoW, h = kPromoH;
    Canvas c(w, h);
    const Sdf card = box(4, 4, w - 8.f, h - 8.f, 18);
    c.fill(offset(card, 3), Color::hex(0xffd54f));
    c.fill(card, linear({0, 0}, Color::hex(from), {float(w), float(h)}, Color::hex(to)));
    // Sparkles, title and subtitle are separate functions so that promotionLayers() can draw each
    // alone at the very same place. Here the sparkles go under the symbol and the texts.
    promotionSparkles(c);
    drawSymbol(c, symbol, 82, 84, 120);
    promotionTitle(c, title);
    promotionSubtitle(c, line);
    return c;
}

Canvas title() {
    Canvas c(480, 64);
    c.text("TARNWICK CASINO", 240, 32, 28, linear({0, 16}, Color::hex(0xfff8d0), {0, 48}, Color::hex(0xffa000)),
           Color::hex(0x3a1a00), 3);
    return c;
}

Canvas reelColumn(int w, int h) {
    Canvas c(w, h);
    c.fill(box(0, 0, float(w), float(h)), [&](float, float y) {
        const float t = std::fabs(y / h - 0.5f) * 2;  // 0 in the middle, 1 at the ends
        // Squaring t keeps the middle bright for longer: a quarter of the way down t is 0.5, and
        // the colour has gone only a quarter of the way to grey.
        return Color::hex(0xffffff).mix(Color::hex(0x9e9e9e), t * t);
    });
    return c;
}

Canvas splash() {
    // Drawn landscape, stored portrait: the update screen turns it by 90 degrees.
    const int w = 1136, h = 640;
    Canvas c = backdrop(w, h, 0x8e1b3a, 0x1a0410, 0xffd54f);
    const char* row[] = {"cherries", "bell", "seven", "diamond", "star"};
    // Centres at 268, 418, 568, 718 and 868. With a size of 120 the row spans 208 to 928, inside
    // the visible 88 to 1048.
    for (int i = 0; i < 5; ++i) drawSymbol(c, row[i], w / 2.f + (i - 2) * 150, 360, 120);
    // The screen shows the middle 960 points of the 1136: the title stays inside them.
    c.text("TARNWICK", w / 2.f, 175, 96, linear({0, 127}, Color::hex(0xfffbe0), {0, 223}, Color::hex(0xffa000)),
           Color::hex(0x3a0a00), 6);
    c.text("CASINO", w / 2.f, 255, 34, solid(Color::hex(0xffe082)), Color::hex(0x3a0a00), 3);
    // The turn comes last, when everything is drawn, and swaps the sides: 1136 by 640 becomes 640
    // by 1136.
    return c.rotatedCounterClockwise();
}

} // namespace

// Draws the named symbol in a square of side size centred on (cx, cy). Names are matched exactly,
// case included; for an unknown one nothing is drawn and the result is false. A new symbol needs
// its painter above and a branch here before a table may name it.
bool drawSymbol(Canvas& c, const std::string& name, float cx, float cy, float size) {
    const Unit u{cx, cy, size};
    if (name == "cherries") cherries(c, u);
    else if (name == "lemon") lemon(c, u);
    else if (name == "plum") plum(c, u);
    else if (name == "bell") bell(c, u);
    else if (name == "star") starSymbol(c, u);
    else if (name == "bar") bar(c, u);
    else if (name == "seven") seven(c, u);
    else if (name == "diamond") diamond(c, u);
    else return false;
    return true;
}

// Each pair holds the symbol's name first and the file name for its picture second. The pictures
// keep the order of the input, with the padlock and the coin added at the end even when the input
// is empty.
std::vector<Picture> sheetPictures(const std::vector<std::pair<std::string, std::string>>& symbols) {
    std::vector<Picture> out;
    for (const auto& s : symbols) out.push_back({s.second, symbolPicture(s.first, 120)});
    out.push_back({"lock_lobby.png", padlock(40, 48)});
    out.push_back({"coin.png", coin(36)});
    return out;
}

std::vector<Picture> contentPictures() {
    std::vector<Picture> out;
    out.push_back({"lobby_bg.png", backdrop(960, 640, 0x4a148c, 0x0d0221, 0xffffff)});
    out.push_back({"slot_bg.png", backdrop(960, 640, 0x7f0000, 0x1a0000, 0xffd54f)});
    out.push_back({"title.png", title()});
    for (const Machine& m : kMachines) {
        Canvas normal = machine(m);
        // Both variants are copied from the normal picture, so the copies must be taken before it
        // is moved into the list below.
        Canvas selected = normal;
        selected.map([](Color x) { return x.lighter(0.18f); });
        Canvas locked = normal;
        locked.map([](Color x) { return x.grey().darker(0.45f); });
        // The padlock is drawn after the recolouring so that it keeps its own colours. At 60 wide,
        // x = 80 centres it on the 220 pixel machine, and it lies over the reel window.
        locked.draw(padlock(60, 72), 80, 112);
        out.push_back({std::string(m.file) + ".png", std::move(normal)});
        out.push_back({std::string(m.file) + "_sel.png", std::move(selected)});
        out.push_back({std::string(m.file) + "_locked.png", std::move(locked)});
    }
    for (const Promotion& p : kPromotions) out.push_back({p.file, promotion(p.title, p.line, p.from, p.to, p.symbol)});
    const struct {
        const char* name;
        unsigned colour;
        const char* label;
        int w, h;
    } buttons[] = {
        {"btn_spin", 0x2e7d32, "SPIN", 170, 76},     {"btn_back", 0x1565c0, "LOBBY", 120, 52},
        {"btn_buy", 0xef6c00, "BUY COINS", 170, 56}, {"btn_bet", 0x6a1b9a, "BET +", 120, 52},
    };
    for (const auto& b : buttons) {
        out.push_back({std::string(b.name) + "_normal.png", button(b.w, b.h, Color::hex(b.colour), b.label, false)});
        out.push_back({std::string(b.name) + "_pressed.png", button(b.w, b.h, Color::hex(b.colour), b.label, true)});
    }
    // Speed options of the radio menu: off is the normal look, on the selected one.
    for (const char* opt : {"NORMAL", "FAST", "TURBO"}) {
        std::string file = opt;
        // Lowers a plain capital by its distance from 'A': "TURBO" gives "opt_turbo_off.png".
        // Other characters would be shifted too, so the options must consist of A to Z. Only the
        // copy changes; the label stays in capitals.
        for (char& ch : file) ch = static_cast<char>(ch - 'A' + 'a');
        out.push_back({"opt_" + file + "_off.png", button(130, 48, Color::hex(0x455a64), opt, false)});
        out.push_back({"opt_" + file + "_on.png", button(130, 48, Color::hex(0xf9a825), opt, true)});
    }
    out.push_back({"frame_reels.png", frame(90, 22, Color::hex(0xffb300))});
    out.push_back({"panel.png", panel(60, Color::hex(0x1a1030, 0.85f), Color::hex(0xffd54f, 0.9f))});
    out.push_back({"cell_bg.png", panel(45, Color::hex(0x2a1f4a, 0.9f), Color::hex(0x7e57c2))});
    out.push_back({"reel_bg.png", reelColumn(120, 360)});
    return out;
}

std::vector<Picture> promotionLayers() {
    std::vector<Picture> out;
    for (const Promotion& p : kPromotions) {
        // "promo_1.png" becomes "promo_1", and the layers are named "promo_1-sparkles",
        // "promo_1-title" and "promo_1-subtitle", without an extension.
        const std::string stem = std::string(p.file).substr(0, std::string(p.file).size() - 4);
        // One canvas per layer, each at the full card size so that no offsets are needed to stack
        // them. The local title hides the function title() inside this loop.
        Canvas sparkles(kPromoW, kPromoH), title(kPromoW, kPromoH), line(kPromoW, kPromoH);
        promotionSparkles(sparkles);
        promotionTitle(title, p.title);
        promotionSubtitle(line, p.line);
        out.push_back({stem + "-sparkles", sparkles});
        out.push_back({stem + "-title", title});
        out.push_back({stem + "-subtitle", line});
    }
    return out;
}

std::vector<Picture> assetPictures() {
    std::vector<Picture> out;
    out.push_back({"iphone-icons/Default-568h@2x.png", splash()});
    {
        Canvas f(30, 29);
        f.fill(box(0.5f, 0.5f, 29, 28, 10), Color::hex(0xffd54f));
        // The dark inner box is 25 by 24, just large enough for the 24 by 23 picture made in the
        // next block.
        f.fill(box(2.5f, 2.5f, 25, 24, 8), Color::hex(0x1a0410));
        out.push_back({"updatingframe_lobby.png", std::move(f)});
    }
    {
        Canvas b(24, 23);
        b.fill(box(0, 0, 24, 23, 9), linear({0, 0}, Color::hex(0xb9f6ca), {0, 23}, Color::hex(0x00a152)));
        b.fill(box(3, 2, 18, 7, 3), Color(1, 1, 1, 0.35f));
        out.push_back({"updating_lobby.png", std::move(b)});
    }
    out.push_back({"btn_update_normal.png", button(220, 64, Color::hex(0x2e7d32), "UPDATE", false)});
    out.push_back({"btn_update_pressed.png", button(220, 64, Color::hex(0x2e7d32), "UPDATE", true)});
    return out;
}

} // namespace artgen
