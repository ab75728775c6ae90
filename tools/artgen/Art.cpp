/*
 * Draws the pictures of a slot-machine game in code and hands them back as named canvases. The
 * functions at the end assemble the sets: they call small painters for buttons, cabinets,
 * backdrops and promotions, and those call drawSymbol wherever a reel symbol is wanted. drawSymbol
 * picks a painter by name and gives it a Unit, so that symbol shapes are written once in 0..1
 * coordinates and fit any size. Painting goes from back to front, so the order of the fill calls
 * decides what covers what. The shared state is constant tables, and each picture starts from its
 * own canvas.
 */
#include "Art.h"

#include <cmath>

namespace artgen {

namespace {

// std::cos and std::sin take radians, while the turns handed to rotated are in degrees: 45 makes a
// cross out of a plus in closeButton.
constexpr float kPi = 3.14159265358979f;

// Maps unit coordinates of a symbol's square (0..1, y down) onto the canvas.
struct Unit {
    // The middle of the square and its side, in canvas pixels. With cx = 60 and s = 110.4, u = 0
    // lands on 4.8 and u = 1 on 115.2.
    float cx, cy, s;
    float x(float u) const { return cx + (u - 0.5f) * s; }
    float y(float v) const { return cy + (v - 0.5f) * s; }
    P p(float u, float v) const { return {x(u), y(v)}; }
    // Scales without shifting, so it suits radii, widths and strokes; positions must go through x,
    // y or p, which add the centre.
    float len(float d) const { return d * s; }
    // The artgen:: prefix is needed here and in the next two helpers: inside Unit the plain name
    // finds the member itself, and the call would recurse instead of building the shape.
    Sdf circle(float u, float v, float r) const { return artgen::circle(x(u), y(v), len(r)); }
    Sdf ellipse(float u, float v, float rx, float ry) const { return artgen::ellipse(x(u), y(v), len(rx), len(ry)); }
    // Unlike circle and ellipse, which take a middle, this takes the top left corner. A plate that
    // starts at 0.08 and is 0.84 wide ends at 0.92 and so sits centred on 0.5.
    Sdf box(float u, float v, float w, float h, float r = 0) const { return artgen::box(x(u), y(v), len(w), len(h), len(r)); }
    // Takes unit points and converts them before building the polygon, so callers must not pass
    // points that have already been through p.
    Sdf poly(const std::vector<P>& units) const {
        std::vector<P> pts;
        for (const P& q : units) pts.push_back(p(q.x, q.y));
        return polygon(pts);
    }
    // A quadratic curve as a chain of capsules.
    Sdf curve(P a, P ctrl, P b, float r) const {
        // Stays empty until the first segment; the test in the loop keeps unite from being called
        // with an empty shape.
        Sdf chain;
        P prev = p(a.x, a.y);
        // Starts at 1 because point 0 is already in prev. Ten steps reach t = 1, so the last
        // capsule ends exactly on b.
        for (int i = 1; i <= 10; ++i) {
            const float t = i / 10.f, k = 1 - t;
            // The weights k*k, 2*k*t and t*t add up to 1, so the curve starts at a, ends at b and
            // is pulled towards ctrl without touching it. For x values 0.34, 0.38 and 0.56, t =
            // 0.5 gives 0.085 + 0.19 + 0.14 = 0.415.
            const P next = p(k * k * a.x + 2 * k * t * ctrl.x + t * t * b.x, k * k * a.y + 2 * k * t * ctrl.y + t * t * b.y);
            Sdf seg = capsule(prev, next, len(r));
            chain = chain ? unite(chain, seg) : seg;
            prev = next;
        }
        return chain;
    }
    // The centre of the light is usually set up and to the left of the shape's middle, which gives
    // the symbols a common light direction. Keep to that when adding one.
    Paint light(float u, float v, float r, Color inner, Color outer) const { return radial(p(u, v), len(r), inner, outer); }
};

// Shared by the symbols and the bars; the cabinet and the coin packs pass shadow colours of their
// own.
const Color kShadow(0, 0, 0, 0.35f);

// A filled shape with a dark edge and a soft shadow below it.
void body(Canvas& c, const Unit& u, const Sdf& shape, const Paint& paint, Color edge, float edgeWidth = 0.025f) {
    c.shadow(shape, u.len(0.015f), u.len(0.03f), u.len(0.05f), kShadow);
    // The edge is a grown copy of the whole shape, not a ring. The paint must follow it and cover
    // its middle, leaving edgeWidth visible all round.
    c.fill(offset(shape, u.len(edgeWidth)), edge);
    c.fill(shape, paint);
}

// A translucent white ellipse, turned about its own middle, so x and y stay the place of the
// highlight whatever the angle. Call it after the body it lies on, or the body's paint hides it.
void gloss(Canvas& c, const Unit& u, float x, float y, float rx, float ry, float deg = -30, float alpha = 0.65f) {
    c.fill(rotated(u.ellipse(x, y, rx, ry), u.x(x), u.y(y), deg), Color(1, 1, 1, alpha));
}

void cherries(Canvas& c, const Unit& u) {
    const Color stem = Color::hex(0x2e6b1f);
    // Both stems end at the same point, (0.56, 0.14), and start inside the balls: (0.34, 0.56) is
    // about 0.12 from the centre of a ball of radius 0.2. The balls are painted later and hide
    // those ends.
    c.fill(u.curve({0.34f, 0.56f}, {0.38f, 0.30f}, {0.56f, 0.14f}, 0.022f), stem);
    c.fill(u.curve({0.66f, 0.60f}, {0.62f, 0.32f}, {0.56f, 0.14f}, 0.022f), stem);
    const Sdf leaf = rotated(u.ellipse(0.68f, 0.16f, 0.14f, 0.06f), u.x(0.68f), u.y(0.16f), -20);
    body(c, u, leaf, u.light(0.64f, 0.13f, 0.2f, Color::hex(0x9ccc65), Color::hex(0x33691e)), Color::hex(0x1b3d0f), 0.015f);
    c.fill(capsule(u.p(0.57f, 0.17f), u.p(0.79f, 0.15f), u.len(0.006f)), Color::hex(0x1b3d0f, 0.7f));
    for (const P& at : {P{0.32f, 0.68f}, P{0.67f, 0.72f}}) {
        const Sdf ball = u.circle(at.x, at.y, 0.2f);
        body(c, u, ball, u.light(at.x - 0.07f, at.y - 0.08f, 0.3f, Color::hex(0xff7b7b), Color::hex(0x9c0d0d)), Color::hex(0x4a0606));
        gloss(c, u, at.x - 0.08f, at.y - 0.09f, 0.06f, 0.035f);
    }
}

void lemon(Canvas& c, const Unit& u) {
    const float deg = -18;
    const P centre = u.p(0.5f, 0.53f);
    // The small circles sit on the tips of the ellipse, at 0.5 - 0.36 = 0.14 and 0.5 + 0.36 =
    // 0.86, and become the lemon's two knobs.
    Sdf shape = unite(u.ellipse(0.5f, 0.53f, 0.36f, 0.25f), unite(u.circle(0.14f, 0.53f, 0.07f), u.circle(0.86f, 0.53f, 0.07f)));
    // The parts are joined upright and turned once about their common middle, so the knobs stay on
    // the long axis. The centre is in canvas pixels because the shape already is.
    shape = rotated(shape, centre.x, centre.y, deg);
    body(c, u, shape, u.light(0.38f, 0.42f, 0.45f, Color::hex(0xfffbd0), Color::hex(0xf2b600)), Color::hex(0x8a6a00));
    for (const P& d : {P{0.4f, 0.6f}, P{0.55f, 0.66f}, P{0.66f, 0.55f}, P{0.47f, 0.5f}, P{0.6f, 0.44f}})
        c.fill(u.circle(d.x, d.y, 0.012f), Color::hex(0xc79100, 0.5f));
    gloss(c, u, 0.36f, 0.42f, 0.1f, 0.04f, -25);
}

void plum(Canvas& c, const Unit& u) {
    // Painted before the fruit, which covers the lower end, so that the stem seems to come from
    // behind it.
    c.fill(capsule(u.p(0.5f, 0.28f), u.p(0.56f, 0.12f), u.len(0.022f)), Color::hex(0x5d4037));
    const Sdf leaf = rotated(u.ellipse(0.69f, 0.17f, 0.13f, 0.055f), u.x(0.69f), u.y(0.17f), -25);
    body(c, u, leaf, u.light(0.65f, 0.14f, 0.2f, Color::hex(0xaed581), Color::hex(0x33691e)), Color::hex(0x1b3d0f), 0.015f);
    const Sdf fruit = rotated(u.ellipse(0.5f, 0.57f, 0.3f, 0.33f), u.x(0.5f), u.y(0.57f), 18);
    body(c, u, fruit, u.light(0.38f, 0.44f, 0.45f, Color::hex(0xd79be0), Color::hex(0x3e0f6e)), Color::hex(0x220640));
    // The crease comes after the body and is translucent, so the fruit's shading still shows
    // through it.
    c.fill(u.curve({0.52f, 0.28f}, {0.40f, 0.55f}, {0.56f, 0.86f}, 0.012f), Color::hex(0x2a0a4a, 0.45f));
    gloss(c, u, 0.36f, 0.45f, 0.07f, 0.04f, -60);
}

void bell(Canvas& c, const Unit& u) {
    // The skirt starts at y = 0.42, the level of the dome's centre, where the circle is widest:
    // 0.25 to 0.75 matches the polygon's top corners, so the outline has no step there.
    Sdf shape = unite(u.circle(0.5f, 0.42f, 0.25f), u.poly({{0.25f, 0.42f}, {0.75f, 0.42f}, {0.84f, 0.74f}, {0.16f, 0.74f}}));
    shape = unite(shape, u.box(0.11f, 0.7f, 0.78f, 0.1f, 0.05f));
    shape = unite(shape, u.circle(0.5f, 0.16f, 0.06f));
    // The clapper goes down before the bell. It reaches from 0.765 to 0.915, while the rim ends at
    // 0.8, so its lower part is what remains in view.
    c.fill(u.circle(0.5f, 0.84f, 0.075f), Color::hex(0x6d4500));
    body(c, u, shape, u.light(0.38f, 0.34f, 0.55f, Color::hex(0xfff4c2), Color::hex(0xc98200)), Color::hex(0x6d4500));
    c.fill(u.box(0.13f, 0.72f, 0.74f, 0.02f, 0.01f), Color::hex(0xfff8e0, 0.6f));
    gloss(c, u, 0.37f, 0.36f, 0.05f, 0.11f, 15);
}

void starSymbol(Canvas& c, const Unit& u) {
    const Sdf shape = star(u.x(0.5f), u.y(0.53f), u.len(0.42f), u.len(0.18f), 5);
    body(c, u, shape, u.light(0.45f, 0.42f, 0.45f, Color::hex(0xfffbd0), Color::hex(0xff9800)), Color::hex(0x7a4000));
    // A smaller translucent star on the same centre brightens the middle while the gradient below
    // stays visible. Both centres must move together.
    c.fill(star(u.x(0.5f), u.y(0.53f), u.len(0.22f), u.len(0.1f), 5), Color::hex(0xffffff, 0.35f));
}

void bar(Canvas& c, const Unit& u) {
    const Sdf plate = u.box(0.08f, 0.3f, 0.84f, 0.4f, 0.07f);
    // The steps of body are written out because the gold rim is a gradient, and body takes a
    // single colour for its edge.
    c.shadow(plate, u.len(0.015f), u.len(0.03f), u.len(0.05f), kShadow);
    c.fill(offset(plate, u.len(0.035f)), linear(u.p(0.5f, 0.26f), Color::hex(0xffe07a), u.p(0.5f, 0.74f), Color::hex(0xb07800)));
    c.fill(plate, linear(u.p(0.5f, 0.3f), Color::hex(0x3a3a3a), u.p(0.5f, 0.7f), Color::hex(0x050505)));
    c.text("BAR", u.x(0.5f), u.y(0.5f), u.len(0.22f), solid(Color::hex(0xffffff)), Color::hex(0x000000), u.len(0.01f));
    // Comes after the word, so the faint sheen would also pass over letters that reached up to it;
    // its band ends at y = 0.4.
    c.fill(u.box(0.12f, 0.32f, 0.76f, 0.08f, 0.04f), Color::hex(0xffffff, 0.12f));
}

void diamond(Canvas& c, const Unit& u) {
    // The facets below repeat these corner points, so moving a corner here means moving it in each
    // facet that uses it.
    const Sdf outlineShape = u.poly({{0.18f, 0.38f}, {0.33f, 0.18f}, {0.67f, 0.18f}, {0.82f, 0.38f}, {0.5f, 0.88f}});
    c.shadow(outlineShape, u.len(0.015f), u.len(0.03f), u.len(0.05f), kShadow);
    c.fill(offset(outlineShape, u.len(0.025f)), Color::hex(0x004d57));
    struct Facet {
        std::vector<P> pts;
        unsigned colour;
    };
    const Facet facets[] = {
        {{{0.33f, 0.18f}, {0.67f, 0.18f}, {0.6f, 0.38f}, {0.4f, 0.38f}}, 0xb2f5ff},
        {{{0.18f, 0.38f}, {0.33f, 0.18f}, {0.4f, 0.38f}}, 0x80deea},
        {{{0.67f, 0.18f}, {0.82f, 0.38f}, {0.6f, 0.38f}}, 0x4dd0e1},
        {{{0.18f, 0.38f}, {0.4f, 0.38f}, {0.5f, 0.88f}}, 0x26c6da},
        {{{0.4f, 0.38f}, {0.6f, 0.38f}, {0.5f, 0.88f}}, 0x00acc1},
        {{{0.6f, 0.38f}, {0.82f, 0.38f}, {0.5f, 0.88f}}, 0x00838f},
    };
    // Each facet is grown by 0.004 so that neighbours overlap slightly; with exact borders the
    // dark edge colour below could show through as hairlines between them.
    for (const Facet& f : facets) c.fill(offset(u.poly(f.pts), u.len(0.004f)), Color::hex(f.colour));
    c.fill(star(u.x(0.72f), u.y(0.22f), u.len(0.09f), u.len(0.02f), 4, 0), Color(1, 1, 1, 0.9f));
}

void orange(Canvas& c, const Unit& u) {
    c.fill(capsule(u.p(0.5f, 0.24f), u.p(0.53f, 0.13f), u.len(0.02f)), Color::hex(0x5d4037));
    const Sdf leaf = rotated(u.ellipse(0.66f, 0.16f, 0.13f, 0.055f), u.x(0.66f), u.y(0.16f), -15);
    body(c, u, leaf, u.light(0.62f, 0.13f, 0.2f, Color::hex(0xaed581), Color::hex(0x33691e)), Color::hex(0x1b3d0f), 0.015f);
    const Sdf fruit = u.circle(0.5f, 0.56f, 0.33f);
    body(c, u, fruit, u.light(0.38f, 0.44f, 0.5f, Color::hex(0xffd180), Color::hex(0xe65100)), Color::hex(0x7a2e00));
    // Peel dimples.
    for (const P& d : {P{0.42f, 0.64f}, P{0.57f, 0.7f}, P{0.66f, 0.56f}, P{0.5f, 0.52f}, P{0.62f, 0.42f}, P{0.36f, 0.74f},
                       P{0.7f, 0.7f}, P{0.48f, 0.8f}})
        c.fill(u.circle(d.x, d.y, 0.011f), Color::hex(0xbf4300, 0.45f));
    // Hides the joint where the stem's base, at y = 0.24, meets the top of the fruit at 0.56 -
    // 0.33 = 0.23.
    c.fill(u.circle(0.5f, 0.245f, 0.025f), Color::hex(0x6d3b00));
    gloss(c, u, 0.38f, 0.43f, 0.09f, 0.05f, -40);
}

void grapes(Canvas& c, const Unit& u) {
    c.fill(u.curve({0.5f, 0.3f}, {0.48f, 0.18f}, {0.56f, 0.1f}, 0.02f), Color::hex(0x5d4037));
    const Sdf leaf = rotated(u.ellipse(0.34f, 0.2f, 0.15f, 0.07f), u.x(0.34f), u.y(0.2f), 25);
    body(c, u, leaf, u.light(0.3f, 0.17f, 0.22f, Color::hex(0xc5e1a5), Color::hex(0x33691e)), Color::hex(0x1b3d0f), 0.015f);
    // Rows of berries narrowing to the bottom, drawn from the back row to the front.
    const float rows[][3] = {{0.3f, 4, 0.36f}, {0.43f, 3, 0.40f}, {0.56f, 3, 0.36f}, {0.69f, 2, 0.43f}, {0.82f, 1, 0.5f}};
    for (const auto& row : rows) {
        const int n = static_cast<int>(row[1]);
        for (int i = 0; i < n; ++i) {
            // Berries stand 0.14 apart with a radius of 0.085, so neighbours overlap. The row of
            // four is moved 0.07 to the left: 0.36 becomes 0.29, giving 0.29, 0.43, 0.57 and 0.71,
            // even about 0.5.
            const float x = row[2] + i * 0.14f - (n == 4 ? 0.07f : 0.f), y = row[0];
            const Sdf berry = u.circle(x, y, 0.085f);
            // Each berry is finished, with its edge and gloss, before the next one starts.
            // Painting all bodies first and glosses later would put highlights on berries that are
            // partly covered.
            body(c, u, berry, u.light(x - 0.03f, y - 0.03f, 0.13f, Color::hex(0xce93d8), Color::hex(0x4a148c)),
                 Color::hex(0x2a0845), 0.015f);
            gloss(c, u, x - 0.03f, y - 0.035f, 0.025f, 0.014f, -35, 0.7f);
        }
    }
}

void watermelon(Canvas& c, const Unit& u) {
    // A slice: rind, pale band and flesh as three half discs, turned a little.
    const P ctr = u.p(0.5f, 0.36f);
    // The half below the disc's centre. Cutting through the centre gives the slice its straight
    // upper side.
    const Sdf half = u.box(0.0f, 0.36f, 1.0f, 0.64f);
    // Cuts first and turns afterwards about the disc's centre. Rind, band and flesh share that
    // pivot, so their straight sides stay on one line whatever radius is asked for.
    auto slice = [&](float r) { return rotated(intersect(u.circle(0.5f, 0.36f, r), half), ctr.x, ctr.y, -12); };
    c.shadow(slice(0.44f), u.len(0.015f), u.len(0.03f), u.len(0.05f), kShadow);
    c.fill(offset(slice(0.44f), u.len(0.02f)), Color::hex(0x1b3d0f));
    // Largest radius first: each later fill covers the middle of the one before and leaves a ring,
    // 0.05 of rind and then 0.04 of pale band.
    c.fill(slice(0.44f), linear(u.p(0.5f, 0.6f), Color::hex(0x66bb6a), u.p(0.5f, 0.8f), Color::hex(0x1b5e20)));
    c.fill(slice(0.39f), Color::hex(0xf1f8e9));
    c.fill(slice(0.35f), u.light(0.45f, 0.42f, 0.4f, Color::hex(0xff8a80), Color::hex(0xd50000)));
    for (const P& d : {P{0.36f, 0.46f}, P{0.5f, 0.5f}, P{0.64f, 0.45f}, P{0.43f, 0.58f}, P{0.58f, 0.6f}}) {
        // An approximate 12 degree turn about (0.5, 0.36), with 0.2 for the sine and 1 for the
        // cosine. The seed at (0.64, 0.45) moves to (0.658, 0.422). A different slice angle needs
        // a different factor here and in the ellipse's own turn.
        const P q{d.x + (d.y - 0.36f) * 0.2f, d.y - (d.x - 0.5f) * 0.2f};  // follow the turn
        c.fill(rotated(u.ellipse(q.x, q.y, 0.018f, 0.032f), u.x(q.x), u.y(q.y), -12), Color::hex(0x212121));
    }
}

void clover(Canvas& c, const Unit& u) {
    c.fill(u.curve({0.5f, 0.55f}, {0.56f, 0.75f}, {0.66f, 0.9f}, 0.025f), Color::hex(0x2e7d32));
    // Four heart-shaped leaves, one to each side.
    Sdf leaves;
    for (int k = 0; k < 4; ++k) {
        const float deg = 45.f + 90.f * k;
        // Two overlapping circles make the lobes and the triangle the point. The point lies on
        // (0.5, 0.52), the pivot of the turn below, so the four leaves meet there.
        const Sdf heart = unite(unite(u.circle(0.44f, 0.3f, 0.105f), u.circle(0.56f, 0.3f, 0.105f)),
                                u.poly({{0.345f, 0.34f}, {0.655f, 0.34f}, {0.5f, 0.52f}}));
        // The angles come out as 0, 90, 180 and 270, which puts the leaves above, below and to
        // both sides.
        const Sdf leaf = rotated(heart, u.x(0.5f), u.y(0.52f), deg - 45.f);
        leaves = leaves ? unite(leaves, leaf) : leaf;
    }
    // The leaves are joined before painting, so one edge runs round the whole clover and one light
    // falls across it, with no dark lines where leaves overlap.
    body(c, u, leaves, u.light(0.42f, 0.4f, 0.5f, Color::hex(0xb9f6ca), Color::hex(0x1b5e20)), Color::hex(0x0b3d12));
    c.fill(u.circle(0.5f, 0.52f, 0.03f), Color::hex(0x1b5e20));
    gloss(c, u, 0.36f, 0.36f, 0.05f, 0.025f, -45);
}

void horseshoe(Canvas& c, const Unit& u) {
    // A thick U, open at the bottom, with nail holes.
    const Sdf ring = subtract(u.ellipse(0.5f, 0.46f, 0.36f, 0.38f), u.ellipse(0.5f, 0.48f, 0.2f, 0.23f));
    // The box removes the lower middle of the ring and opens the U. The two rounded boxes are
    // added after the cut, so they form the feet at its ends.
    const Sdf shoe = unite(subtract(ring, u.box(0.3f, 0.62f, 0.4f, 0.38f)),
                           unite(u.box(0.12f, 0.74f, 0.2f, 0.08f, 0.03f), u.box(0.68f, 0.74f, 0.2f, 0.08f, 0.03f)));
    body(c, u, shoe, u.light(0.4f, 0.3f, 0.6f, Color::hex(0xfff3c4), Color::hex(0xb07800)), Color::hex(0x5d3a00), 0.03f);
    for (int k = 0; k < 7; ++k) {
        // Spreads seven holes evenly from 18 to 162 degrees, 24 apart. The minus signs below make
        // the arc run left to right and upwards, as y grows downwards: k = 3 gives 90 degrees and
        // the point (0.5, 0.17).
        const float a = kPi * (0.1f + 0.8f * k / 6.f);
        c.fill(u.circle(0.5f - 0.28f * std::cos(a), 0.47f - 0.3f * std::sin(a), 0.018f), Color::hex(0x5d3a00));
    }
    gloss(c, u, 0.3f, 0.32f, 0.03f, 0.08f, 25);
}

void moon(Canvas& c, const Unit& u) {
    // The second circle bites into the first from the upper right, and what is left is the
    // crescent.
    const Sdf crescent = subtract(u.circle(0.48f, 0.52f, 0.34f), u.circle(0.63f, 0.42f, 0.28f));
    body(c, u, crescent, u.light(0.3f, 0.5f, 0.5f, Color::hex(0xfffde7), Color::hex(0xf9a825)), Color::hex(0x6d4c00));
    for (const P& s : {P{0.72f, 0.66f}, P{0.82f, 0.28f}, P{0.62f, 0.84f}})
        c.fill(star(u.x(s.x), u.y(s.y), u.len(0.06f), u.len(0.022f), 4, 0), Color::hex(0xfff9c4));
}

void rainbow(Canvas& c, const Unit& u) {
    const unsigned bands[] = {0xe53935, 0xfb8c00, 0xfdd835, 0x43a047, 0x1e88e5, 0x8e24aa};
    // Cuts the rings at y = 0.66, the level of their centre, so half circles remain. The same box
    // is used for the outline and each band.
    const Sdf top = u.box(0.0f, 0.0f, 1.0f, 0.66f);
    const Sdf arc = intersect(subtract(u.circle(0.5f, 0.66f, 0.42f), u.circle(0.5f, 0.66f, 0.18f)), top);
    c.shadow(arc, u.len(0.015f), u.len(0.03f), u.len(0.05f), kShadow);
    c.fill(offset(arc, u.len(0.018f)), Color::hex(0x3e2723, 0.8f));
    for (int k = 0; k < 6; ++k) {
        // Six bands of 0.04 fill the arc exactly: the first runs from 0.42 to 0.38 and the last
        // from 0.22 to 0.18, the inner radius above. Another number of bands needs another step,
        // or the arc is left partly filled.
        const float r0 = 0.42f - k * 0.04f;
        c.fill(intersect(subtract(u.circle(0.5f, 0.66f, r0), u.circle(0.5f, 0.66f, r0 - 0.04f)), top), Color::hex(bands[k]));
    }
    // Clouds on both feet.
    for (float x : {0.2f, 0.8f}) {
        const Sdf cloud = unite(unite(u.circle(x - 0.08f, 0.68f, 0.08f), u.circle(x + 0.08f, 0.68f, 0.08f)),
                                unite(u.circle(x, 0.62f, 0.1f), u.box(x - 0.16f, 0.66f, 0.32f, 0.1f, 0.05f)));
        body(c, u, cloud, u.light(x - 0.03f, 0.6f, 0.2f, Color::hex(0xffffff), Color::hex(0xcfd8dc)), Color::hex(0x607d8b), 0.015f);
    }
}

// A cut gem: an outline and the facets inside it, in a light, a middle and a dark shade.
struct GemCut {
    // In unit coordinates like the facets; gem converts both.
    std::vector<P> outline;
    std::vector<std::vector<P>> facets;  // each filled in turn, shades cycling light, mid, dark
};

// Paints a full gem from the cut and four colours. Where no facet lies, the gradient of the base
// is what shows, so a cut need not cover its whole outline.
void gem(Canvas& c, const Unit& u, const GemCut& cut, unsigned light, unsigned mid, unsigned dark, unsigned edge) {
    const Sdf shape = u.poly(cut.outline);
    c.shadow(shape, u.len(0.015f), u.len(0.03f), u.len(0.05f), kShadow);
    c.fill(offset(shape, u.len(0.025f)), Color::hex(edge));
    c.fill(shape, u.light(0.4f, 0.35f, 0.6f, Color::hex(light), Color::hex(dark)));
    const unsigned shades[] = {light, mid, dark};
    // Facets are shrunk by 0.006, the opposite of the diamond's, so the base shows between them as
    // thin lines. At 0.75 opacity they also let its gradient through. The order of the facets
    // picks the shade: number 0 is light, 1 mid, 2 dark and 3 light again.
    for (size_t i = 0; i < cut.facets.size(); ++i)
        c.fill(offset(u.poly(cut.facets[i]), -u.len(0.006f)), Color::hex(shades[i % 3], 0.75f));
    c.fill(star(u.x(0.36f), u.y(0.3f), u.len(0.08f), u.len(0.018f), 4, 0), Color(1, 1, 1, 0.9f));
}

void ruby(Canvas& c, const Unit& u) {
    // A cushion cut: eight sides round a square table.
    gem(c, u,
        {{{0.28f, 0.18f}, {0.72f, 0.18f}, {0.86f, 0.34f}, {0.86f, 0.7f}, {0.72f, 0.86f}, {0.28f, 0.86f}, {0.14f, 0.7f},
          {0.14f, 0.34f}},
         {{{0.34f, 0.34f}, {0.66f, 0.34f}, {0.66f, 0.7f}, {0.34f, 0.7f}},
          {{0.28f, 0.18f}, {0.72f, 0.18f}, {0.66f, 0.34f}, {0.34f, 0.34f}},
          {{0.34f, 0.7f}, {0.66f, 0.7f}, {0.72f, 0.86f}, {0.28f, 0.86f}},
          {{0.14f, 0.34f}, {0.34f, 0.34f}, {0.34f, 0.7f}, {0.14f, 0.7f}},
          {{0.66f, 0.34f}, {0.86f, 0.34f}, {0.86f, 0.7f}, {0.66f, 0.7f}}}},
        0xff8a80, 0xe53935, 0x8e0000, 0x4a0000);
}

void emerald(Canvas& c, const Unit& u) {
    // A step cut: a tall octagon with a frame of steps.
    gem(c, u,
        {{{0.32f, 0.12f}, {0.68f, 0.12f}, {0.8f, 0.24f}, {0.8f, 0.8f}, {0.68f, 0.92f}, {0.32f, 0.92f}, {0.2f, 0.8f},
          {0.2f, 0.24f}},
         {{{0.36f, 0.26f}, {0.64f, 0.26f}, {0.64f, 0.78f}, {0.36f, 0.78f}},
          {{0.2f, 0.24f}, {0.36f, 0.26f}, {0.36f, 0.78f}, {0.2f, 0.8f}},
          {{0.64f, 0.26f}, {0.8f, 0.24f}, {0.8f, 0.8f}, {0.64f, 0.78f}},
          {{0.32f, 0.12f}, {0.68f, 0.12f}, {0.64f, 0.26f}, {0.36f, 0.26f}}}},
        0xb9f6ca, 0x2e7d32, 0x0b3d12, 0x052e0b);
}

void sapphire(Canvas& c, const Unit& u) {
    // A round brilliant: a ring of triangles round an octagonal table.
    std::vector<P> ring, table;
    // Sixteen points, 22.5 degrees apart, form the outline; with so many corners it passes for a
    // circle.
    for (int k = 0; k < 16; ++k) {
        const float a = kPi * 2 * k / 16;
        ring.push_back({0.5f + 0.37f * std::cos(a), 0.52f + 0.37f * std::sin(a)});
    }
    for (int k = 0; k < 8; ++k) {
        // The extra eighth of pi turns the octagon by 22.5 degrees, so a flat side rather than a
        // corner faces straight up.
        const float a = kPi * 2 * k / 8 + kPi / 8;
        table.push_back({0.5f + 0.19f * std::cos(a), 0.52f + 0.19f * std::sin(a)});
    }
    GemCut cut{ring, {table}};
    // The table is facet 0, and the eight triangles follow it. The remainder by 8 closes the ring:
    // k = 7 joins table[7] and ring[15] back to table[0].
    for (int k = 0; k < 8; ++k) cut.facets.push_back({table[k], ring[(2 * k + 1) % 16], table[(k + 1) % 8]});
    gem(c, u, cut, 0x82b1ff, 0x1e56d8, 0x0a1f6b, 0x050f3a);
}

void amethyst(Canvas& c, const Unit& u) {
    // A pear: round at the bottom, pointed at the top.
    std::vector<P> outline;
    // With y growing downwards, angles from 0 to pi trace the lower half circle, from (0.8, 0.58)
    // through (0.5, 0.88) to (0.2, 0.58). The single point added after the loop closes the pear at
    // its tip.
    for (int k = 0; k <= 12; ++k) {
        const float a = kPi * k / 12;
        outline.push_back({0.5f + 0.3f * std::cos(a), 0.58f + 0.3f * std::sin(a)});
    }
    outline.push_back({0.5f, 0.1f});
    GemCut cut{outline, {}};
    // Kept by name because the facets round the table share these corners; changing one here moves
    // them along with it. The lower right has no facet and shows the base.
    const P table[] = {{0.5f, 0.34f}, {0.62f, 0.56f}, {0.5f, 0.72f}, {0.38f, 0.56f}};
    cut.facets.push_back({table[0], table[1], table[2], table[3]});
    cut.facets.push_back({{0.5f, 0.1f}, {0.8f, 0.58f}, table[1], table[0]});
    cut.facets.push_back({{0.5f, 0.88f}, {0.2f, 0.58f}, table[3], table[2]});
    cut.facets.push_back({{0.5f, 0.1f}, table[0], table[3], {0.2f, 0.58f}});
    gem(c, u, cut, 0xe1bee7, 0x8e24aa, 0x38006b, 0x1f0040);
}

void crown(Canvas& c, const Unit& u) {
    const Sdf shape = u.poly({{0.14f, 0.32f}, {0.3f, 0.52f}, {0.5f, 0.2f}, {0.7f, 0.52f}, {0.86f, 0.32f}, {0.8f, 0.78f},
                              {0.2f, 0.78f}});
    // The band is joined to the spikes before painting, so the edge goes round the crown as a
    // whole and does not cross it above the band.
    body(c, u, unite(shape, u.box(0.18f, 0.72f, 0.64f, 0.12f, 0.03f)),
         linear(u.p(0.5f, 0.2f), Color::hex(0xfff59d), u.p(0.5f, 0.84f), Color::hex(0xc98200)), Color::hex(0x5d3a00));
    // The balls stand slightly above the spike tips, 0.02 higher than the matching corners of the
    // polygon, and cover the points.
    for (const P& t : {P{0.14f, 0.3f}, P{0.5f, 0.18f}, P{0.86f, 0.3f}})
        body(c, u, u.circle(t.x, t.y, 0.05f), u.light(t.x - 0.015f, t.y - 0.015f, 0.06f, Color::hex(0xfffde7), Color::hex(0xffb300)),
             Color::hex(0x5d3a00), 0.015f);
    const unsigned jewels[] = {0xe53935, 0x1e88e5, 0x43a047};
    for (int k = 0; k < 3; ++k) {
        // Gives 0.32, 0.5 and 0.68, even about the middle. The y of 0.78 is the middle of the
        // band, which runs from 0.72 to 0.84.
        const float x = 0.32f + k * 0.18f;
        body(c, u, u.circle(x, 0.78f, 0.045f), u.light(x - 0.015f, 0.765f, 0.06f, Color::hex(0xffffff), Color::hex(jewels[k])),
             Color::hex(0x3e2723), 0.012f);
    }
    gloss(c, u, 0.34f, 0.5f, 0.07f, 0.025f, -20, 0.5f);
}

void coinSymbol(Canvas& c, const Unit& u) {
    const Sdf rim = u.circle(0.5f, 0.52f, 0.38f);
    body(c, u, rim, u.light(0.4f, 0.4f, 0.55f, Color::hex(0xfff3b0), Color::hex(0xc98200)), Color::hex(0x6d4500));
    c.fill(outline(u.circle(0.5f, 0.52f, 0.3f), u.len(0.025f)), Color::hex(0xa86b00, 0.8f));
    // The same star is built again for its outline below; both need the same centre and radii, or
    // the line leaves the filled star.
    c.fill(star(u.x(0.5f), u.y(0.53f), u.len(0.2f), u.len(0.085f), 5), linear(u.p(0.5f, 0.33f), Color::hex(0xfff8e1), u.p(0.5f, 0.72f),
                                                                             Color::hex(0xe0a000)));
    c.fill(outline(star(u.x(0.5f), u.y(0.53f), u.len(0.2f), u.len(0.085f), 5), u.len(0.012f)), Color::hex(0x8a5a00));
    gloss(c, u, 0.36f, 0.36f, 0.08f, 0.035f, -40, 0.55f);
}

// Bars: plates stacked one, two or three high, each with its word.
void bars(Canvas& c, const Unit& u, int n, unsigned top, unsigned bottom) {
    // Plates get thinner as the stack grows so that it stays inside the square: two take 0.64 of
    // the height and three take 0.74, gaps included.
    const float h = n == 1 ? 0.4f : n == 2 ? 0.3f : 0.22f, gap = 0.04f;
    // Centres the stack on 0.5. For three plates, 0.5 - 0.74 / 2 = 0.13, and the plates start at
    // 0.13, 0.39 and 0.65.
    const float y0 = 0.5f - (n * h + (n - 1) * gap) / 2;
    for (int k = 0; k < n; ++k) {
        const float y = y0 + k * (h + gap);
        const Sdf plate = u.box(0.1f, y, 0.8f, h, 0.06f);
        c.shadow(plate, u.len(0.012f), u.len(0.025f), u.len(0.04f), kShadow);
        c.fill(offset(plate, u.len(0.03f)), linear(u.p(0.5f, y), Color::hex(0xffe07a), u.p(0.5f, y + h), Color::hex(0xb07800)));
        c.fill(plate, linear(u.p(0.5f, y), Color::hex(top), u.p(0.5f, y + h), Color::hex(bottom)));
        c.text("BAR", u.x(0.5f), u.y(y + h / 2), u.len(h * 0.5f), solid(Color::hex(0xffffff)), Color::hex(0x000000), u.len(0.01f));
        c.fill(u.box(0.14f, y + 0.02f, 0.72f, h * 0.2f, 0.03f), Color::hex(0xffffff, 0.15f));
    }
}

void ingot(Canvas& c, const Unit& u) {
    // A gold bar seen from above the front: a top face, the front and a side.
    const Sdf front = u.poly({{0.1f, 0.58f}, {0.9f, 0.58f}, {0.82f, 0.8f}, {0.18f, 0.8f}});
    const Sdf top = u.poly({{0.26f, 0.3f}, {0.74f, 0.3f}, {0.9f, 0.58f}, {0.1f, 0.58f}});
    // Top and front share the edge at y = 0.58. Joining them for the shadow and the dark edge
    // keeps that edge from being drawn between the faces, where the change of gradient marks the
    // fold.
    const Sdf all = unite(front, top);
    c.shadow(all, u.len(0.015f), u.len(0.03f), u.len(0.05f), kShadow);
    c.fill(offset(all, u.len(0.025f)), Color::hex(0x5d3a00));
    c.fill(top, linear(u.p(0.5f, 0.3f), Color::hex(0xfff8d0), u.p(0.5f, 0.58f), Color::hex(0xffc107)));
    c.fill(front, linear(u.p(0.5f, 0.58f), Color::hex(0xf0a800), u.p(0.5f, 0.8f), Color::hex(0xa86b00)));
    c.text("999", u.x(0.5f), u.y(0.44f), u.len(0.1f), solid(Color::hex(0xa86b00, 0.8f)));
    gloss(c, u, 0.38f, 0.38f, 0.1f, 0.025f, -8, 0.6f);
}

// The classic seven in any two colours, top to bottom.
void sevenIn(Canvas& c, const Unit& u, unsigned top, unsigned bottom, unsigned edge) {
    const Sdf shape = u.poly({{0.2f, 0.16f}, {0.82f, 0.16f}, {0.82f, 0.3f}, {0.54f, 0.86f}, {0.34f, 0.86f}, {0.62f, 0.31f},
                              {0.32f, 0.31f}, {0.32f, 0.38f}, {0.2f, 0.38f}});
    body(c, u, shape, linear(u.p(0.5f, 0.16f), Color::hex(top), u.p(0.5f, 0.86f), Color::hex(bottom)), Color::hex(edge), 0.04f);
    c.fill(u.box(0.23f, 0.18f, 0.56f, 0.04f, 0.02f), Color::hex(0xffffff, 0.4f));
}

// Padlock badge.
Canvas padlock(int w, int h) {
    Canvas c(w, h);
    const float s = static_cast<float>(w);
    c.fill(outline(box(s * 0.26f, h * 0.06f, s * 0.48f, h * 0.62f, s * 0.24f), s * 0.12f), Color::hex(0x9e9e9e));
    const Sdf lockBody = box(s * 0.1f, h * 0.42f, s * 0.8f, h * 0.54f, s * 0.1f);
    c.fill(offset(lockBody, 2), Color::hex(0x5d3a00));
    c.fill(lockBody, linear({0, h * 0.42f}, Color::hex(0xffe27a), {0, float(h)}, Color::hex(0xc48a00)));
    c.fill(unite(circle(s * 0.5f, h * 0.62f, s * 0.09f), box(s * 0.46f, h * 0.62f, s * 0.08f, h * 0.2f, s * 0.03f)),
           Color::hex(0x4a2e00));
    return c;
}

// The insets of 1 and 3 are whole pixels, not fractions: a coin of 36 gets discs of radius 17 and
// 15, hence a rim of 2, and a larger coin keeps that same rim.
Canvas coin(int size) {
    Canvas c(size, size);
    const float r = size / 2.f;
    c.fill(circle(r, r, r - 1), Color::hex(0x8a5a00));
    c.fill(circle(r, r, r - 3), radial({r * 0.7f, r * 0.6f}, r, Color::hex(0xfff2a8), Color::hex(0xe0a000)));
    c.fill(outline(circle(r, r, r * 0.62f), 2), Color::hex(0xb07800, 0.8f));
    c.text("$", r, r, r * 0.8f, solid(Color::hex(0x8a5a00)));
    return c;
}

Canvas symbolPicture(const std::string& name, int size) {
    Canvas c(size, size);
    // The factor 0.92 leaves a margin for edges and shadows: a picture of 120 holds a symbol of
    // 110.4, with 4.8 pixels on each side. The result of drawSymbol is not looked at, so an
    // unknown name gives a canvas with nothing drawn on it.
    drawSymbol(c, name, size / 2.f, size / 2.f, size * 0.92f);
    return c;
}

// A rounded button with a label; pressed buttons are darker and sit lower.
Canvas button(int w, int h, Color colour, const std::string& label, bool pressed) {
    Canvas c(w, h);
    // How much of the base stays in view. At h = 76 the normal face runs from y = 3 to 70 over a
    // base from 6 to 76; pressed, the face runs from 5 to 74 and the base ends at 74 too, so the
    // lip below disappears.
    const float drop = pressed ? 1.f : 3.f;
    const float r = h * 0.42f;
    const Sdf face = box(3, 3 + (pressed ? 2.f : 0.f), w - 6.f, h - 6.f - drop, r);
    c.fill(box(3, 3 + drop, w - 6.f, h - 6.f, r), colour.darker(0.55f));
    Color top = colour.lighter(pressed ? 0.05f : 0.35f), bottom = colour.darker(pressed ? 0.35f : 0.15f);
    c.fill(offset(face, 1.5f), colour.darker(0.6f));
    c.fill(face, linear({0, 3}, top, {0, float(h) - drop}, bottom));
    c.fill(box(10, 6 + (pressed ? 2.f : 0.f), w - 20.f, (h - drop) * 0.32f, r * 0.6f), Color(1, 1, 1, pressed ? 0.12f : 0.25f));
    // The label follows the face, one pixel below its middle: 37.5 for a normal button 76 high and
    // 40.5 for a pressed one. signButton repeats this sum, so change both together.
    c.text(label, w / 2.f, (h - drop) / 2.f + (pressed ? 2.f : 0.f) + 1, h * 0.3f, solid(Color(1, 1, 1)),
           colour.darker(0.7f), 2);
    return c;
}

// A nine-patch frame: border and corners within the outer thirds, the middle left clear.
Canvas frame(int size, float border, Color colour) {
    Canvas c(size, size);
    const Sdf outer = box(1, 1, size - 2.f, size - 2.f, border);
    // Border must stay below half of size, or nothing is left of the hole. With 90 and 22 the
    // clear middle runs from 22 to 68.
    const Sdf hole = box(border, border, size - 2 * border, size - 2 * border, border * 0.4f);
    // Subtracting the hole, rather than painting over it, keeps the middle transparent so that
    // whatever lies behind the frame can be seen.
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
    // Inset by 2 with a radius smaller by 2, so the border keeps its width round the corners. The
    // edge colour was filled across the whole box, so a translucent fill lets some of it through.
    c.fill(box(3, 3, size - 6.f, size - 6.f, r - 2), linear({0, 0}, fill.lighter(0.12f), {0, float(size)}, fill));
    return c;
}

void sparkle(Canvas& c, float x, float y, float r, float alpha = 0.8f) {
    c.fill(star(x, y, r, r * 0.22f, 4, 0), Color(1, 1, 1, alpha));
}

Canvas backdrop(int w, int h, unsigned inner, unsigned outer, unsigned stripe) {
    Canvas c(w, h);
    // Reaches 2 pixels past each side so that the rim of the box falls outside the canvas and the
    // picture is covered right into its corners.
    c.fill(box(-2, -2, w + 4.f, h + 4.f), radial({w * 0.5f, h * 0.38f}, w * 0.75f, Color::hex(inner), Color::hex(outer)));
    // Rays from the top centre.
    for (int i = 0; i < 18; ++i) {
        // Eighteen rays, one every 20 degrees and 9 wide, go once round with gaps of 11 degrees
        // between them.
        const float a0 = (i * 20.f) * kPi / 180.f, a1 = (i * 20.f + 9) * kPi / 180.f;
        const P o{w * 0.5f, h * 0.38f};
        // Long enough to leave the canvas in each direction: at 960 by 640 it is 1152, while the
        // farthest corner is about 623 away from the rays' centre.
        const float R = w * 1.2f;
        c.fill(polygon({o, {o.x + R * std::cos(a0), o.y + R * std::sin(a0)}, {o.x + R * std::cos(a1), o.y + R * std::sin(a1)}}),
               Color::hex(stripe, 0.07f));
    }
    // Vignette.
    c.fill(box(-2, -2, w + 4.f, h + 4.f), [&](float x, float y) {
        const float dx = (x - w / 2.f) / (w / 2.f), dy = (y - h / 2.f) / (h / 2.f);
        // Each half side counts as 1, so a corner is about 1.42 away and d reaches 1 there. The
        // square keeps the middle clear: black is about 0.3 opaque at the middle of a side and 0.6
        // in a corner.
        const float d = std::sqrt(dx * dx + dy * dy) / 1.42f;
        return Color(0, 0, 0, d * d * 0.6f);
    });
    return c;
}

// Colours of a machine's pictures, by its art stem: the cabinet, the backdrop behind its reels
// (inner, outer, rays) and its reel frame.
struct Theme {
    const char* stem;
    // Colours as 0xRRGGBB, turned into Color where they are used. The frame colour also tints the
    // machine's title.
    unsigned cabinet, inner, outer, rays, frame;
};

const Theme kThemes[] = {
    {"machine_1", 0xc62828, 0x7f0000, 0x1a0000, 0xffd54f, 0xffb300},
    {"machine_2", 0x2e7d32, 0x1b5e20, 0x041a06, 0xc5e1a5, 0x9ccc65},
    {"machine_3", 0x1565c0, 0x1a237e, 0x020414, 0xfff59d, 0xb0bec5},
    {"machine_4", 0x00838f, 0x4a148c, 0x0d0221, 0x80deea, 0x4dd0e1},
    {"machine_5", 0xef6c00, 0x6d3b00, 0x140800, 0xffe082, 0xffca28},
};

// Compares the text of the stems. An unlisted stem gets the first theme, so a new machine still
// has pictures but shares those colours until it has a row. The reference points into a constant
// table and stays valid.
const Theme& themeFor(const std::string& stem) {
    for (const Theme& t : kThemes)
        if (stem == t.stem) return t;
    return kThemes[0];
}

// Changes a to z and leaves other bytes as they are, so accented letters in UTF-8 text pass
// through unharmed but stay lower case. Works on its own copy of the string.
std::string upper(std::string s) {
    for (char& ch : s)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return s;
}

Canvas machine(const MachineArt& m) {
    // The positions below are plain pixels laid out for this size and do not follow w and h
    // throughout, so a new size means a new layout.
    const int w = 220, h = 300;
    Canvas c(w, h);
    const Color col = Color::hex(themeFor(m.stem).cabinet);
    const Sdf cabinet = box(10, 8, w - 20.f, h - 16.f, 20);
    c.shadow(cabinet, 3, 6, 10, Color(0, 0, 0, 0.5f));
    c.fill(offset(cabinet, 4), linear({0, 0}, Color::hex(0xffe9a0), {0, float(h)}, Color::hex(0xa87000)));
    c.fill(cabinet, linear({0, 8}, col.lighter(0.3f), {0, float(h) - 8}, col.darker(0.45f)));
    // Marquee with bulbs.
    c.fill(box(22, 20, w - 44.f, 58, 12), Color::hex(0x1a0f00));
    // Nine bulbs from x = 32 to 32 + 8 * 19.5 = 188, which leaves 32 on both sides. Colours
    // alternate, and an odd count gives both ends the same one.
    for (int i = 0; i < 9; ++i) c.fill(circle(32 + i * 19.5f, 16, 4), Color::hex(i % 2 ? 0xfff59d : 0xffb300));
    const std::string title = upper(m.title);
    const size_t space = title.find(' ');
    // The title is split at its first space, and further words stay together on the second line.
    // Without a space, find returns npos, substr yields the whole title and the second line is
    // skipped.
    c.text(title.substr(0, space), w / 2.f, 38, 13, linear({0, 30}, Color::hex(0xfff8d0), {0, 46}, Color::hex(0xffc107)),
           Color::hex(0x000000), 1.5f);
    if (space != std::string::npos)
        c.text(title.substr(space + 1), w / 2.f, 62, 13, linear({0, 54}, Color::hex(0xfff8d0), {0, 70}, Color::hex(0xffc107)),
               Color::hex(0x000000), 1.5f);
    // Reel window with three of its symbols, the top one in the middle.
    const Sdf window = box(24, 92, w - 48.f, 104, 10);
    c.fill(offset(window, 3), Color::hex(0x2b1a00));
    c.fill(window, linear({0, 92}, Color::hex(0xd8d2c4), {0, 144}, Color::hex(0xffffff)));
    // The three stand 52 apart round the cabinet's middle at 110, on y = 144, half way down a
    // window that runs from 92 to 196. The centre symbol is a little larger than its neighbours.
    drawSymbol(c, m.left, 58, 144, 54);
    drawSymbol(c, m.centre, 110, 144, 62);
    drawSymbol(c, m.right, 162, 144, 54);
    // Sheen and line come after the symbols, so they lie over them like glass.
    c.fill(box(26, 94, w - 52.f, 30, 8), Color(1, 1, 1, 0.28f));
    c.fill(box(24, 142, w - 48.f, 2), Color::hex(0xd32f2f, 0.5f));
    // Big featured symbol and the play lamp.
    drawSymbol(c, m.centre, w / 2.f, 220, 44);
    const Sdf lamp = box(46, 246, w - 92.f, 34, 17);
    c.fill(offset(lamp, 2), Color::hex(0x5d3a00));
    c.fill(lamp, linear({0, 246}, Color::hex(0xfff176), {0, 280}, Color::hex(0xf9a825)));
    c.text("PLAY", w / 2.f, 263, 14, solid(Color::hex(0x5d3a00)));
    return c;
}

// The machine's name over its reels.
Canvas machineTitle(const MachineArt& m) {
    const Theme& t = themeFor(m.stem);
    Canvas c(520, 64);
    const Color glow = Color::hex(t.frame);
    // Text colours come from the theme, so the title matches the reel frame. The canvas has a
    // fixed width of 520, and the text size does not adapt to a longer title.
    c.text(upper(m.title), 260, 32, 30, linear({0, 17}, Color::hex(0xffffff), {0, 47}, glow.lighter(0.2f)),
           Color::hex(t.outer).darker(0.3f), 3);
    return c;
}

// Shared by the finished card and the separate layers, so both have one coordinate system and a
// layer laid over the card lines up with it.
constexpr int kPromoW = 440, kPromoH = 160;

// In the strips above the title and below the subtitle, right of the symbol: never on a word.
void promotionSparkles(Canvas& c) {
    // Each entry is x, y and radius. The upper row stays above y = 33 and the lower one below 132,
    // and none starts left of 160, clear of a symbol that ends at 142. Moving a text line means
    // checking these again.
    const float spots[][3] = {{168, 22, 8}, {248, 15, 5}, {330, 24, 9}, {410, 17, 6},
                              {186, 141, 6}, {276, 144, 4}, {362, 140, 7}, {418, 143, 4}};
    for (const auto& s : spots) sparkle(c, s[0], s[1], s[2], 0.5f);
}

// Used by promotion and promotionLayers alike, as are the sparkles and the subtitle, so a change
// here reaches the card and its layer together.
void promotionTitle(Canvas& c, const char* title) {
    c.text(title, 292, 66, 26, linear({0, 45}, Color::hex(0xffffff), {0, 80}, Color::hex(0xffe082)), Color::hex(0x000000, 0.7f), 3);
}

void promotionSubtitle(Canvas& c, const char* line) {
    c.text(line, 292, 112, 13, solid(Color::hex(0xffffff)), Color::hex(0x000000, 0.5f), 1.5f);
}

// One row makes a card and its layers. The file name must end in an extension of four characters,
// which promotionLayers cuts off; from and to are the corner colours of the card's gradient, and
// symbol is a name drawSymbol knows.
struct Promotion {
    const char* file;
    const char* title;
    const char* line;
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
    // Sparkles go on first so that the symbol and the words would win if they ever met.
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
        // The division is done in floats because y is one. In a column 360 high, y = 90 gives t =
        // 0.5, and its square mixes in a quarter of the grey, so shading gathers towards the ends.
        const float t = std::fabs(y / h - 0.5f) * 2;  // 0 in the middle, 1 at the ends
        return Color::hex(0xffffff).mix(Color::hex(0x9e9e9e), t * t);
    });
    return c;
}

// A round-ended button with a minus or a plus.
Canvas signButton(bool plus, Color colour, bool pressed) {
    Canvas c = button(64, 52, colour, "", pressed);
    // The same sum as for the label in button, with a height of 52: 25.5 when normal and 28.5 when
    // pressed. It keeps the sign in step with the face as it sinks.
    const float cy = (52 - (pressed ? 1.f : 3.f)) / 2.f + (pressed ? 2.f : 0.f) + 1;
    const Color ink(1, 1, 1, 1), edge = colour.darker(0.7f);
    Sdf sign = box(20, cy - 3.5f, 24, 7, 2);
    // The upright bar is joined to the level one before painting. Two separate fills would draw
    // the dark edge of one bar across the other.
    if (plus) sign = unite(sign, box(28.5f, cy - 12, 7, 24, 2));
    c.fill(offset(sign, 2), edge);
    c.fill(sign, ink);
    return c;
}

Canvas closeButton(bool pressed) {
    Canvas c(52, 52);
    // Moves the face, its light and the cross down by 2 when pressed. The disc below stays put, so
    // the button seems to sink into it.
    const float d = pressed ? 2.f : 0.f;
    c.fill(circle(26, 28, 23), Color::hex(0x4a0000));
    c.fill(circle(26, 26 + d, 22), Color::hex(0x7a0000));
    c.fill(circle(26, 25 + d, 20), radial({20, 17 + d}, 26, Color::hex(pressed ? 0xd32f2f : 0xff6e6e), Color::hex(0xb71c1c)));
    // A plus built round (26, 25 + d) and turned by 45 degrees about that same point. The pivot
    // has to include d, or the cross would drift off the pressed face.
    const Sdf x = rotated(unite(box(14, 22 + d, 24, 6, 2), box(23, 13 + d, 6, 24, 2)), 26, 25 + d, 45);
    c.fill(offset(x, 1.5f), Color::hex(0x4a0000));
    c.fill(x, Color(1, 1, 1));
    return c;
}

// The store's packs: a pile of coins, a bag and a chest.
Canvas coinPack(int kind) {
    const int w = 110, h = 90;
    Canvas c(w, h);
    // One coin with a dark disc 2 pixels lower that gives it thickness. The other measures follow
    // r, apart from the ring's line width.
    const auto coinAt = [&](float x, float y, float r) {
        c.fill(circle(x, y + 2, r), Color::hex(0x6d4500));
        c.fill(circle(x, y, r), radial({x - r * 0.3f, y - r * 0.3f}, r * 1.3f, Color::hex(0xfff3b0), Color::hex(0xd99400)));
        c.fill(outline(circle(x, y, r * 0.65f), 1.5f), Color::hex(0xa86b00, 0.8f));
    };
    if (kind == 1) {
        // Lower row first, then the two above it and the one on top, so each coin overlaps those
        // it rests on.
        const float spots[][2] = {{35, 66}, {55, 70}, {75, 66}, {45, 52}, {65, 52}, {55, 38}};
        for (const auto& s : spots) coinAt(s[0], s[1], 15);
    } else if (kind == 2) {
        const Sdf bag = unite(ellipse(55, 58, 36, 28), polygon({{40, 32}, {70, 32}, {62, 40}, {48, 40}}));
        c.shadow(bag, 2, 4, 6, Color(0, 0, 0, 0.4f));
        c.fill(offset(bag, 2), Color::hex(0x3e2723));
        c.fill(bag, radial({45, 48}, 45, Color::hex(0xbcaaa4), Color::hex(0x6d4c41)));
        c.fill(box(40, 30, 30, 7, 3), Color::hex(0xffb300));
        c.text("$", 55, 62, 26, solid(Color::hex(0xffd54f)), Color::hex(0x3e2723), 2);
        coinAt(20, 74, 11);
        // The loose coins come last and lie in front of the bag.
        coinAt(90, 76, 11);
    } else {
        const Sdf chest = box(14, 38, 82, 46, 6), lid = box(14, 20, 82, 22, 10);
        c.shadow(unite(chest, lid), 2, 4, 6, Color(0, 0, 0, 0.4f));
        // Coins before the chest: they reach down to y = 40 and its front starts at 38, so their
        // lower parts vanish behind it.
        for (float x : {30.f, 45.f, 60.f, 75.f}) coinAt(x, 30, 10);
        c.fill(offset(chest, 2), Color::hex(0x3e2723));
        c.fill(chest, linear({0, 38}, Color::hex(0xa1887f), {0, 84}, Color::hex(0x5d4037)));
        c.fill(box(14, 52, 82, 6), Color::hex(0xffb300));
        c.fill(box(48, 46, 14, 18, 3), Color::hex(0xffd54f));
        c.fill(circle(55, 55, 3), Color::hex(0x3e2723));
    }
    return c;
}

// A horizontal band with soft edges, transparent round it, to be stretched along a line.
Canvas lineSegment() {
    Canvas c(32, 24);
    // Both boxes run from -4 to 36 on a canvas 32 wide. The core's round ends take 3.5 pixels and
    // lie wholly outside, so it meets both sides at full height and pieces can follow each other
    // without a notch. Both are centred on y = 12.
    c.fill(box(-4, 6, 40, 12, 6), Color(1, 1, 1, 0.35f));
    c.fill(box(-4, 8.5f, 40, 7, 3.5f), Color(1, 1, 1, 1));
    return c;
}

Canvas lineDot(int size) {
    // White in two strengths, so a tint gives both the core and its halo the colour of the line.
    // The insets are fixed: a size of 26 gives radii 12 and 9, and the size has to be above 8 for
    // a core to remain.
    Canvas c(size, size);
    const float r = size / 2.f;
    c.fill(circle(r, r, r - 1), Color(1, 1, 1, 0.35f));
    c.fill(circle(r, r, r - 4), Color(1, 1, 1, 1));
    return c;
}

// The frame round a winning symbol: a white rounded outline with a glow inside.
Canvas winBox(int size) {
    Canvas c(size, size);
    const Sdf edge = box(3, 3, size - 6.f, size - 6.f, 14);
    // The wide faint outline goes first, and the narrow solid one is drawn over it along the same
    // path.
    c.fill(outline(edge, 12), Color(1, 1, 1, 0.25f));
    c.fill(outline(edge, 5), Color(1, 1, 1, 1));
    return c;
}

Canvas splash() {
    // Drawn landscape, stored portrait: the update screen turns it by 90 degrees.
    const int w = 1136, h = 640;
    Canvas c = backdrop(w, h, 0x8e1b3a, 0x1a0410, 0xffd54f);
    const char* row[] = {"cherries", "bell", "seven", "diamond", "star"};
    // Centres at 268, 418, 568, 718 and 868, so with a size of 120 the row spans 208 to 928,
    // inside the middle 960 points, which run from 88 to 1048.
    for (int i = 0; i < 5; ++i) drawSymbol(c, row[i], w / 2.f + (i - 2) * 150, 360, 120);
    // The screen shows the middle 960 points of the 1136: the title stays inside them.
    c.text("TARNWICK", w / 2.f, 175, 96, linear({0, 127}, Color::hex(0xfffbe0), {0, 223}, Color::hex(0xffa000)),
           Color::hex(0x3a0a00), 6);
    c.text("CASINO", w / 2.f, 255, 34, solid(Color::hex(0xffe082)), Color::hex(0x3a0a00), 3);
    // Turning comes last, so that the layout above can be written in landscape; the result is 640
    // wide and 1136 high.
    return c.rotatedCounterClockwise();
}

} // namespace

// Matches the name exactly, including case. An unknown name returns false before anything is
// painted, so the canvas is unchanged. cx and cy are the middle of the symbol and size the side of
// its square, though shadows and sparkles are not clipped to it.
bool drawSymbol(Canvas& c, const std::string& name, float cx, float cy, float size) {
    const Unit u{cx, cy, size};
    if (name == "cherries") cherries(c, u);
    else if (name == "lemon") lemon(c, u);
    else if (name == "plum") plum(c, u);
    else if (name == "bell") bell(c, u);
    else if (name == "star") starSymbol(c, u);
    else if (name == "bar") bar(c, u);
    else if (name == "seven") sevenIn(c, u, 0xff6e6e, 0xa00000, 0x3d0000);
    else if (name == "diamond") diamond(c, u);
    else if (name == "orange") orange(c, u);
    else if (name == "grapes") grapes(c, u);
    else if (name == "watermelon") watermelon(c, u);
    else if (name == "clover") clover(c, u);
    else if (name == "horseshoe") horseshoe(c, u);
    else if (name == "moon") moon(c, u);
    else if (name == "rainbow") rainbow(c, u);
    else if (name == "ruby") ruby(c, u);
    else if (name == "emerald") emerald(c, u);
    else if (name == "sapphire") sapphire(c, u);
    else if (name == "amethyst") amethyst(c, u);
    else if (name == "crown") crown(c, u);
    else if (name == "coin") coinSymbol(c, u);
    else if (name == "double_bar") bars(c, u, 2, 0x1e56d8, 0x0a1f6b);
    else if (name == "triple_bar") bars(c, u, 3, 0xd32f2f, 0x6d0000);
    else if (name == "ingot") ingot(c, u);
    else if (name == "gold_seven") sevenIn(c, u, 0xfff59d, 0xc98200, 0x5d3a00);
    else return false;
    return true;
}

// The first of each pair is the symbol's name for drawSymbol, the second the name of its picture.
// The result keeps the order given, with the lock and the coin at the end.
std::vector<Picture> sheetPictures(const std::vector<std::pair<std::string, std::string>>& symbols) {
    std::vector<Picture> out;
    for (const auto& s : symbols) out.push_back({s.second, symbolPicture(s.first, 120)});
    out.push_back({"lock_lobby.png", padlock(40, 48)});
    out.push_back({"coin.png", coin(36)});
    return out;
}

std::vector<Picture> contentPictures(const std::vector<MachineArt>& machines) {
    std::vector<Picture> out;
    out.push_back({"lobby_bg.png", backdrop(960, 640, 0x4a148c, 0x0d0221, 0xffffff)});
    out.push_back({"title.png", title()});
    for (const MachineArt& m : machines) {
        const Theme& t = themeFor(m.stem);
        Canvas normal = machine(m);
        // The variants are copies of one drawing, made before normal is moved into the list below.
        // Copying after that move would start from a canvas that has given up its contents.
        Canvas selected = normal;
        selected.map([](Color x) { return x.lighter(0.18f); });
        Canvas locked = normal;
        locked.map([](Color x) { return x.grey().darker(0.45f); });
        // The padlock goes on after the greying, so it keeps its gold against the dull cabinet. An
        // x of 80 is (220 - 60) / 2, which centres it across the width.
        locked.draw(padlock(60, 72), 80, 112);
        out.push_back({m.stem + ".png", std::move(normal)});
        out.push_back({m.stem + "_sel.png", std::move(selected)});
        out.push_back({m.stem + "_locked.png", std::move(locked)});
        // Takes its colours from the theme, so machines that fall back to the first theme get the
        // same backdrop.
        out.push_back({m.stem + "_bg.png", backdrop(960, 640, t.inner, t.outer, t.rays)});
        out.push_back({m.stem + "_title.png", machineTitle(m)});
        out.push_back({m.stem + "_frame.png", frame(90, 22, Color::hex(t.frame))});
    }
    // The whole cards; promotionLayers makes the separate parts from the same table.
    for (const Promotion& p : kPromotions) out.push_back({p.file, promotion(p.title, p.line, p.from, p.to, p.symbol)});
    // Each row yields a normal and a pressed picture of the same size, so one can replace the
    // other without moving the layout.
    const struct {
        const char* name;
        unsigned colour;
        const char* label;
        int w, h;
    } buttons[] = {
        {"btn_spin", 0x2e7d32, "SPIN", 170, 76},      {"btn_back", 0x1565c0, "LOBBY", 120, 52},
        {"btn_buy", 0xef6c00, "BUY COINS", 170, 56},  {"btn_pays", 0x00838f, "PAYS", 120, 52},
        {"btn_confirm", 0x2e7d32, "BUY", 160, 56},    {"btn_cancel", 0x546e7a, "CANCEL", 160, 56},
        {"btn_ok", 0x1565c0, "OK", 160, 56},          {"btn_price", 0x2e7d32, "", 150, 52},
    };
    for (const auto& b : buttons) {
        out.push_back({std::string(b.name) + "_normal.png", button(b.w, b.h, Color::hex(b.colour), b.label, false)});
        out.push_back({std::string(b.name) + "_pressed.png", button(b.w, b.h, Color::hex(b.colour), b.label, true)});
    }
    // The bet's steps: a minus and a plus, greyed at the end of the bets.
    for (const bool plus : {false, true}) {
        const std::string stem = plus ? "btn_bet_plus" : "btn_bet_minus";
        out.push_back({stem + "_normal.png", signButton(plus, Color::hex(0x6a1b9a), false)});
        out.push_back({stem + "_pressed.png", signButton(plus, Color::hex(0x6a1b9a), true)});
        // Greyed first and darkened after, then drawn in the raised position, so a disabled button
        // keeps the shape of the normal one.
        out.push_back({stem + "_disabled.png", signButton(plus, Color::hex(0x6a1b9a).grey().darker(0.35f), false)});
    }
    out.push_back({"btn_close_normal.png", closeButton(false)});
    out.push_back({"btn_close_pressed.png", closeButton(true)});
    // Speed options of the radio menu: off is the normal look, on the selected one.
    for (const char* opt : {"NORMAL", "FAST", "TURBO"}) {
        std::string file = opt;
        // Holds for the letters A to Z alone; a space or a digit in a new option would turn into
        // some other character. FAST becomes fast and gives opt_fast_off.png and opt_fast_on.png.
        for (char& ch : file) ch = static_cast<char>(ch - 'A' + 'a');
        out.push_back({"opt_" + file + "_off.png", button(130, 48, Color::hex(0x455a64), opt, false)});
        out.push_back({"opt_" + file + "_on.png", button(130, 48, Color::hex(0xf9a825), opt, true)});
    }
    out.push_back({"panel.png", panel(60, Color::hex(0x1a1030, 0.85f), Color::hex(0xffd54f, 0.9f))});
    out.push_back({"dialog.png", panel(90, Color::hex(0x21133f), Color::hex(0xffd54f))});
    out.push_back({"tip_bg.png", panel(36, Color::hex(0x120a20, 0.92f), Color::hex(0xffd54f, 0.9f))});
    out.push_back({"cell_bg.png", panel(45, Color::hex(0x2a1f4a, 0.9f), Color::hex(0x7e57c2))});
    out.push_back({"reel_bg.png", reelColumn(120, 360)});
    // The number in the file name is also the kind passed to coinPack, where 1 and 2 are tested
    // for and any other value draws the chest.
    for (int k = 1; k <= 3; ++k) out.push_back({"pack_" + std::to_string(k) + ".png", coinPack(k)});
    // A winning line, drawn by the scripts from stretched and turned pieces, tinted per line.
    out.push_back({"line_seg.png", lineSegment()});
    out.push_back({"line_dot.png", lineDot(26)});
    out.push_back({"line_badge.png", lineDot(34)});
    out.push_back({"win_box.png", winBox(120)});
    return out;
}

// Splits each promotion into sparkles, title and subtitle, each on a canvas of the card's full
// size with nothing else on it. Laid over each other at the same position, they fall where
// promotion puts them.
std::vector<Picture> promotionLayers() {
    std::vector<Picture> out;
    for (const Promotion& p : kPromotions) {
        // Cuts the four characters of the extension, so promo_1.png gives promo_1 and a layer
        // called promo_1-title. A name shorter than four characters would make the unsigned length
        // wrap round.
        const std::string stem = std::string(p.file).substr(0, std::string(p.file).size() - 4);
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
    // The name holds a folder, unlike those in the other lists, so whoever writes the picture must
    // treat it as a path.
    out.push_back({"iphone-icons/Default-568h@2x.png", splash()});
    {
        Canvas f(30, 29);
        f.fill(box(0.5f, 0.5f, 29, 28, 10), Color::hex(0xffd54f));
        // An inset of 2 on each side leaves a gold ring 2 pixels wide. The dark inside is 25 by
        // 24, just larger than the 24 by 23 bar made next.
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
