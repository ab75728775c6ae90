// The software renderer, checked pixel by pixel at known places of small scenes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/director/Director.h"
#include "engine/director/GLView.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Image.h"
#include "engine/platform/Log.h"
#include "engine/platform/ResourceWarning.h"
#include "engine/render/SoftwareRenderer.h"
#include "engine/scene/Label.h"
#include "engine/scene/Layer.h"
#include "engine/scene/Scale9Sprite.h"
#include "engine/scene/Scene.h"
#include "engine/scene/Sprite.h"
#include "engine/scene/Texture2D.h"

using namespace engine;

namespace {

const Color4B kBlack(0, 0, 0, 255);
const Color4B kRed(255, 0, 0, 255);
const Color4B kGreen(0, 255, 0, 255);
const Color4B kBlue(0, 0, 255, 255);
const Color4B kWhite(255, 255, 255, 255);

std::string show(const Color4B& c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
           std::to_string(c.a) + ")";
}

bool near(const Color4B& a, const Color4B& b, int tol = 2) {
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol &&
           std::abs(a.a - b.a) <= tol;
}

// A texture from a function of the texel (x, y with rows from the top).
Texture2D* makeTexture(int w, int h, const std::function<Color4B(int, int)>& f) {
    std::vector<unsigned char> px(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Color4B c = f(x, y);
            unsigned char* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
        }
    return Texture2D::createWithRGBA(std::move(px), w, h);
}

Texture2D* solidTexture(int w, int h, const Color4B& c) {
    return makeTexture(w, h, [c](int, int) { return c; });
}

// Quadrants as the picture shows them: top-left red, top-right green, bottom-left blue,
// bottom-right white.
Texture2D* quadrantTexture(int w, int h) {
    return makeTexture(w, h, [w, h](int x, int y) {
        const bool right = x >= w / 2, bottom = y >= h / 2;
        return bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
    });
}

// Clips its children the way the paging scroll view does: through the renderer, or through
// the GL view's scissor alone.
class ClipNode : public Node {
public:
    static ClipNode* create(const Rect& r, bool viaScissor) {
        auto* n = new ClipNode();
        n->rect_ = r;
        n->scissor_ = viaScissor;
        n->autorelease();
        return n;
    }
    void visit() override {
        Director* d = Director::getInstance();
        if (scissor_) {
            GLView* gl = d->getOpenGLView();
            gl->enableScissor(true);
            gl->setScissorInPoints(rect_.origin.x, rect_.origin.y, rect_.size.width, rect_.size.height);
            Node::visit();
            gl->enableScissor(false);
        } else {
            d->getRenderer()->pushClip(rect_);
            Node::visit();
            d->getRenderer()->popClip();
        }
    }

private:
    Rect rect_;
    bool scissor_ = false;
};

// Runs a function while it is drawn.
class CallNode : public Node {
public:
    static CallNode* create(std::function<void()> fn) {
        auto* n = new CallNode();
        n->fn_ = std::move(fn);
        n->autorelease();
        return n;
    }
    void draw() override { fn_(); }

private:
    std::function<void()> fn_;
};

class RenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        GLView::sharedOpenGLView()->enableScissor(false);
        scene = Director::getInstance()->resetHeadless(960, 640);
        Director::getInstance()->setRenderer(&renderer);
        dir = FileUtils::getInstance()->getWritablePath() + "render/" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        FileUtils::createDirectories(dir);
    }
    void TearDown() override {
        Director::getInstance()->reset();
        Director::getInstance()->setRenderer(nullptr);
        GLView::sharedOpenGLView()->enableScissor(false);
    }
    void frame() { Director::getInstance()->stepFrame(1.0f / 60); }

    // Checks the pixel under design point (x, y); points name pixel centres.
    void expectAt(float x, float y, const Color4B& want, int tol = 2) {
        const Color4B got = renderer.pixelAtPoint(x, y);
        EXPECT_TRUE(near(got, want, tol)) << "at (" << x << "," << y << "): " << show(got) << " want " << show(want);
    }

    // Pixels of the image rectangle (design points, y up) that differ from `bg`.
    int inkIn(const Rect& r, const Color4B& bg = kBlack) {
        int n = 0;
        for (int y = static_cast<int>(r.getMinY()); y < static_cast<int>(r.getMaxY()); ++y)
            for (int x = static_cast<int>(r.getMinX()); x < static_cast<int>(r.getMaxX()); ++x)
                if (!near(renderer.pixelAtPoint(x + 0.5f, y + 0.5f), bg, 0)) ++n;
        return n;
    }
    // Sum of the red channel: how much white text on black there is, however it is sampled.
    long inkWeight(const Rect& r) {
        long sum = 0;
        for (int y = static_cast<int>(r.getMinY()); y < static_cast<int>(r.getMaxY()); ++y)
            for (int x = static_cast<int>(r.getMinX()); x < static_cast<int>(r.getMaxX()); ++x)
                sum += renderer.pixelAtPoint(x + 0.5f, y + 0.5f).r;
        return sum;
    }
    int inkOutside(const Rect& box, const Color4B& bg = kBlack) {
        return inkIn(Rect(0, 0, 960, 640), bg) - inkIn(box, bg);
    }

    SoftwareRenderer renderer;
    Scene* scene = nullptr;
    std::string dir;
};

TEST_F(RenderTest, ImageHasTheWindowSizeAndStartsFromTheClearColour) {
    renderer.setClearColor(Color4B(10, 20, 30, 255));
    frame();
    EXPECT_EQ(renderer.getWidth(), 960);
    EXPECT_EQ(renderer.getHeight(), 640);
    EXPECT_EQ(renderer.getFrameCount(), 1u);
    expectAt(0.5f, 0.5f, Color4B(10, 20, 30, 255), 0);
    expectAt(959.5f, 639.5f, Color4B(10, 20, 30, 255), 0);
    EXPECT_TRUE(near(renderer.pixelAt(960, 0), Color4B(0, 0, 0, 0), 0)); // outside reads as nothing
}

TEST_F(RenderTest, ColourLayerCoversExactlyItsRectangleWithYUp) {
    LayerColor* layer = LayerColor::create(kRed, 200, 100);
    layer->setPosition(100, 50);
    scene->addChild(layer);
    frame();
    expectAt(100.5f, 50.5f, kRed);
    expectAt(299.5f, 149.5f, kRed);
    expectAt(99.5f, 50.5f, kBlack);
    expectAt(300.5f, 100, kBlack);
    expectAt(150, 49.5f, kBlack);
    expectAt(150, 150.5f, kBlack);
    // Bottom-left of the design area is the image's last row.
    EXPECT_TRUE(near(renderer.pixelAt(100, 639 - 50), kRed));
    EXPECT_TRUE(near(renderer.pixelAt(100, 639 - 150), kBlack));
}

TEST_F(RenderTest, SpritePlacementFollowsAnchorScaleAndFlip) {
    struct Case {
        const char* name;
        Point anchor;
        float scaleX, scaleY;
        bool flipX;
        Rect covers; // design points
    };
    const Case cases[] = {
        {"centred, unscaled", Point(0.5f, 0.5f), 1, 1, false, Rect(390, 290, 20, 20)},
        {"bottom-left anchor, scaled 2x3", Point(0, 0), 2, 3, false, Rect(400, 300, 40, 60)},
        {"top-right anchor, scaled 2", Point(1, 1), 2, 2, false, Rect(360, 260, 40, 40)},
        {"flipped, scaled 1.5", Point(0.5f, 0.5f), 1.5f, 1.5f, true, Rect(385, 285, 30, 30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scene->removeAllChildren();
        Sprite* s = Sprite::createWithTexture(quadrantTexture(20, 20));
        s->setAnchorPoint(c.anchor);
        s->setPosition(400, 300);
        s->setScaleX(c.scaleX);
        s->setScaleY(c.scaleY);
        s->setFlipX(c.flipX);
        scene->addChild(s);
        frame();
        const Rect& r = c.covers;
        const Color4B left = c.flipX ? kGreen : kRed, right = c.flipX ? kRed : kGreen;
        expectAt(r.getMinX() + 0.5f, r.getMaxY() - 0.5f, left);                             // top-left corner
        expectAt(r.getMaxX() - 0.5f, r.getMaxY() - 0.5f, right);                            // top-right
        expectAt(r.getMinX() + 0.5f, r.getMinY() + 0.5f, c.flipX ? kWhite : kBlue);         // bottom-left
        expectAt(r.getMaxX() - 0.5f, r.getMinY() + 0.5f, c.flipX ? kBlue : kWhite);         // bottom-right
        expectAt(r.getMinX() - 0.5f, r.getMidY(), kBlack);
        expectAt(r.getMaxX() + 0.5f, r.getMidY(), kBlack);
        expectAt(r.getMidX(), r.getMinY() - 0.5f, kBlack);
        expectAt(r.getMidX(), r.getMaxY() + 0.5f, kBlack);
        EXPECT_EQ(inkIn(r), static_cast<int>(r.size.width * r.size.height));
        EXPECT_EQ(inkOutside(r), 0);
    }
}

TEST_F(RenderTest, FrameRectangleOfASheetShowsOnlyThatRectangle) {
    // A 4x2 sheet of 10x10 cells, each its own grey; the frame is the cell in column 2, row 1.
    Texture2D* sheet = makeTexture(40, 20, [](int x, int y) {
        const unsigned char v = static_cast<unsigned char>(20 + 30 * ((y / 10) * 4 + x / 10));
        return Color4B(v, v, v, 255);
    });
    Sprite* s = Sprite::createWithSpriteFrame(SpriteFrame::create(sheet, Rect(20, 10, 10, 10)));
    s->setAnchorPoint(Point(0, 0));
    s->setPosition(100, 100);
    s->setScale(3);
    scene->addChild(s);
    frame();
    // Stretched and smoothed, yet no neighbouring cell bleeds in at the frame's edges.
    const unsigned char v = 20 + 30 * 6;
    EXPECT_EQ(inkIn(Rect(100, 100, 30, 30), Color4B(v, v, v, 255)), 0);
    EXPECT_EQ(inkOutside(Rect(100, 100, 30, 30)), 0);
}

TEST_F(RenderTest, StretchedPicturesBlendBetweenTexelsWithoutDarkOutlines) {
    scene->addChild(LayerColor::create(kWhite, 960, 640));
    // Black to white, stretched ten times: a ramp in the middle, the texels' own colours at the ends.
    Sprite* ramp = Sprite::createWithTexture(makeTexture(2, 1, [](int x, int) { return x ? kWhite : kBlack; }));
    ramp->setAnchorPoint(Point(0, 0));
    ramp->setPosition(100, 100);
    ramp->setScaleX(10);
    ramp->setScaleY(4);
    scene->addChild(ramp);
    // Opaque red beside clear black: the edge fades out in red, never through grey.
    Sprite* edge = Sprite::createWithTexture(makeTexture(2, 1, [](int x, int) { return x ? Color4B(0, 0, 0, 0) : kRed; }));
    edge->setAnchorPoint(Point(0, 0));
    edge->setPosition(100, 200);
    edge->setScale(10);
    scene->addChild(edge);
    frame();
    expectAt(100.5f, 101, kBlack, 0);
    expectAt(119.5f, 101, kWhite, 0);
    int previous = -1;
    for (int x = 100; x < 120; ++x) {
        const int r = renderer.pixelAtPoint(x + 0.5f, 101).r;
        EXPECT_GE(r, previous) << x;
        previous = r;
    }
    expectAt(110, 101, Color4B(128, 128, 128, 255), 16);
    for (int x = 100; x < 120; ++x) {
        const Color4B c = renderer.pixelAtPoint(x + 0.5f, 205);
        EXPECT_EQ(c.r, 255) << x; // red over white keeps its red
        EXPECT_EQ(c.g, c.b) << x;
    }
    // Solid up to the red texel's centre, clear from the next one's.
    expectAt(104.5f, 205, kRed, 0);
    expectAt(110, 205, Color4B(255, 128, 128, 255), 16);
    expectAt(115.5f, 205, kWhite, 0);

    // Without smoothing every pixel takes the nearest texel: a hard step.
    renderer.setSmoothing(false);
    frame();
    expectAt(109.5f, 101, kBlack, 0);
    expectAt(110.5f, 101, kWhite, 0);
}

TEST_F(RenderTest, OpacityColourAndTexelAlphaBlendOverWhatIsBelow) {
    scene->addChild(LayerColor::create(kWhite, 960, 640));
    Node* parent = Node::create();
    parent->setOpacity(128); // cascades to the children
    scene->addChild(parent);

    Sprite* faded = Sprite::createWithTexture(solidTexture(20, 20, kRed));
    faded->setPosition(100, 100);
    parent->addChild(faded);

    Sprite* tinted = Sprite::createWithTexture(solidTexture(20, 20, kWhite));
    tinted->setColor(Color3B(0, 255, 0));
    tinted->setPosition(200, 100);
    scene->addChild(tinted);

    // Left half opaque blue, right half half-transparent blue, a clear hole in the middle.
    Sprite* alpha = Sprite::createWithTexture(makeTexture(20, 20, [](int x, int y) {
        if (x >= 8 && x < 12 && y >= 8 && y < 12) return Color4B(0, 0, 255, 0);
        return Color4B(0, 0, 255, x < 10 ? 255 : 128);
    }));
    alpha->setPosition(300, 100);
    scene->addChild(alpha);

    LayerColor* glass = LayerColor::create(Color4B(0, 0, 0, 64), 20, 20);
    glass->setPosition(390, 90);
    scene->addChild(glass);
    frame();

    expectAt(100, 100, Color4B(255, 127, 127, 255));
    expectAt(200, 100, kGreen);
    expectAt(292.5f, 100, kBlue);
    expectAt(307.5f, 100, Color4B(127, 127, 255, 255));
    expectAt(300, 100, kWhite); // the hole
    expectAt(400, 100, Color4B(191, 191, 191, 255));
}

TEST_F(RenderTest, RotatedSpriteTurnsClockwiseAroundItsAnchor) {
    // Top half red, bottom half blue: turned a quarter clockwise, red is on the right.
    Texture2D* t = makeTexture(100, 100, [](int, int y) { return y < 50 ? kRed : kBlue; });
    Sprite* s = Sprite::createWithTexture(t);
    s->setPosition(480, 320);
    s->setRotation(90);
    scene->addChild(s);
    frame();
    expectAt(480 + 25, 320, kRed);
    expectAt(480 - 25, 320, kBlue);
    expectAt(480 + 49, 320 + 49, kRed);
    expectAt(480 + 51, 320, kBlack);

    // At 45 degrees the square stands on a corner: a diamond of half-diagonal 70.7.
    s->setRotation(45);
    frame();
    expectAt(480, 320 + 68, kRed);    // the top corner was the top-left one
    expectAt(480, 320 + 73, kBlack);
    expectAt(480 + 68, 320, kRed);    // top-right went right
    expectAt(480 - 68, 320, kBlue);   // bottom-left went left
    expectAt(480, 320 - 68, kBlue);
    expectAt(480 + 73, 320, kBlack);
    expectAt(480 + 38, 320 + 38, kBlack); // outside the diamond, inside the unrotated square
    expectAt(480 + 30, 320 + 30, kRed);
}

TEST_F(RenderTest, NinePatchKeepsCornersAndFillsWithoutGaps) {
    // 30x30: a 10-pixel red border around a blue middle.
    Texture2D* t = makeTexture(30, 30, [](int x, int y) {
        return (x >= 10 && x < 20 && y >= 10 && y < 20) ? kBlue : kRed;
    });
    Scale9Sprite* s = Scale9Sprite::createWithSpriteFrame(SpriteFrame::create(t, Rect(0, 0, 30, 30)),
                                                          Rect(10, 10, 10, 10));
    s->setPreferredSize(Size(101, 61)); // odd sizes: the middle sits on half pixels
    s->setAnchorPoint(Point(0, 0));
    s->setPosition(200, 200);
    scene->addChild(s);
    frame();
    EXPECT_EQ(inkIn(Rect(200, 200, 101, 61)), 101 * 61);
    EXPECT_EQ(inkOutside(Rect(200, 200, 101, 61)), 0);
    expectAt(209.5f, 209.5f, kRed);  // bottom-left corner keeps 10 pixels
    expectAt(210.5f, 210.5f, kBlue);
    expectAt(290.5f, 250.5f, kBlue);
    expectAt(291.5f, 251.5f, kRed);
    expectAt(250, 205, kRed);        // stretched bottom edge
    expectAt(250, 256, kRed);
}

TEST_F(RenderTest, ClipRectanglesIntersectAndEndWithTheirNode) {
    ClipNode* outer = ClipNode::create(Rect(100, 100, 400, 300), false);
    ClipNode* inner = ClipNode::create(Rect(300, 50, 400, 200), false); // overlaps 300..500 x 100..250
    inner->addChild(LayerColor::create(kGreen, 960, 640));
    outer->addChild(inner);
    scene->addChild(outer);
    frame();
    EXPECT_EQ(inkIn(Rect(300, 100, 200, 150)), 200 * 150);
    EXPECT_EQ(inkOutside(Rect(300, 100, 200, 150)), 0);

    // Drawn after the clipping node: not clipped any more.
    LayerColor* after = LayerColor::create(kBlue, 10, 10);
    after->setPosition(900, 600);
    scene->addChild(after);
    frame();
    expectAt(905, 605, kBlue);
    expectAt(400, 200, kGreen);
    expectAt(400, 300, kBlack);
}

TEST_F(RenderTest, GlScissorClipsInDesignPointsWhateverTheFrameSize) {
    // The frame is half the design size: the scissor box is in frame pixels.
    GLView::sharedOpenGLView()->setFrameSize(480, 320);
    ClipNode* clip = ClipNode::create(Rect(100, 100, 200, 100), true);
    clip->addChild(LayerColor::create(kGreen, 960, 640));
    scene->addChild(clip);
    LayerColor* after = LayerColor::create(kBlue, 10, 10);
    after->setPosition(900, 600);
    scene->addChild(after);
    frame();
    GLView::sharedOpenGLView()->setFrameSize(960, 640);
    EXPECT_EQ(renderer.getWidth(), 960); // the image follows the design size
    EXPECT_EQ(inkIn(Rect(100, 100, 200, 100)), 200 * 100);
    EXPECT_EQ(inkOutside(Rect(100, 100, 200, 100)), 100); // only the square drawn after
    expectAt(905, 605, kBlue);
}

TEST_F(RenderTest, PartlyOffScreenAndDegenerateQuadsAreSafe) {
    Sprite* off = Sprite::createWithTexture(solidTexture(40, 40, kRed));
    off->setPosition(0, 0); // three quarters off the image
    scene->addChild(off);
    Sprite* flat = Sprite::createWithTexture(solidTexture(40, 40, kGreen));
    flat->setScaleX(0);
    flat->setPosition(300, 300);
    scene->addChild(flat);
    Sprite* lost = Sprite::createWithTexture(solidTexture(40, 40, kGreen));
    lost->setPosition(NAN, 300);
    scene->addChild(lost);
    Sprite* huge = Sprite::createWithTexture(solidTexture(4, 4, kBlue));
    huge->setPosition(600, 300);
    huge->setScale(1e7f); // covers everything: clipped, never overflows
    huge->setVisible(false);
    scene->addChild(huge);
    // A frame that reaches past its texture samples the texture's edge.
    Sprite* wide = Sprite::createWithSpriteFrame(SpriteFrame::create(solidTexture(10, 10, kWhite), Rect(5, 5, 20, 20)));
    wide->setPosition(500, 500);
    scene->addChild(wide);
    frame();
    EXPECT_EQ(inkIn(Rect(0, 0, 20, 20)), 400);
    EXPECT_EQ(inkIn(Rect(20, 0, 300, 300)), 0);
    EXPECT_EQ(inkIn(Rect(490, 490, 20, 20)), 400);

    huge->setVisible(true);
    frame();
    expectAt(10, 630, kBlue);
    expectAt(950, 10, kBlue);
}

TEST_F(RenderTest, DrawingWithoutAWindowSizeDoesNothing) {
    renderer.beginFrame(Size(0, 0));
    renderer.drawSolidRect(Size(10, 10), AffineTransform::identity(), kRed);
    renderer.drawText("x", 12, Size(10, 10), AffineTransform::identity(), kRed);
    renderer.endFrame();
    EXPECT_EQ(renderer.getWidth(), 0);
    EXPECT_FALSE(renderer.saveScreenshot(dir + "none.png"));
}

// ---- text ------------------------------------------------------------------------------------
// Drawn with the installed TrueType font, whose glyphs differ between fonts and versions: the
// tests check where ink falls and how much, never exact glyph pixels.

::testing::AssertionResult fontInstalled() {
    const std::string path = SoftwareRenderer::defaultFontPath();
    if (access(path.c_str(), R_OK) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "text needs a font at " << path << " (fonts-dejavu-core, or TARNWICK_FONT)";
}

TEST_F(RenderTest, LabelTextInksInsideItsBoxAndNowhereElse) {
    ASSERT_TRUE(fontInstalled());
    Label* label = Label::create("Spin 1,250", "Arial", 24, Size(240, 40), kTextAlignmentCenter);
    label->setAnchorPoint(Point(0, 0));
    label->setPosition(300, 300);
    scene->addChild(label);
    frame();
    const Rect box(300, 300, 240, 40);
    EXPECT_GT(inkIn(box), 300);
    EXPECT_EQ(inkOutside(box), 0);
    // Centred: about as much ink left of the middle as right of it.
    const int left = inkIn(Rect(300, 300, 120, 40)), right = inkIn(Rect(420, 300, 120, 40));
    EXPECT_GT(left, 100);
    EXPECT_GT(right, 100);
    // Some pixels are fully inked in the label's colour.
    int solid = 0;
    for (int x = 300; x < 540; ++x)
        for (int y = 300; y < 340; ++y)
            if (near(renderer.pixelAtPoint(x + 0.5f, y + 0.5f), kWhite, 0)) ++solid;
    EXPECT_GT(solid, 20);
}

TEST_F(RenderTest, TextFollowsAlignmentColourAndClipsToAFixedBox) {
    ASSERT_TRUE(fontInstalled());
    const Rect box(100, 300, 400, 40);
    AffineTransform at;
    at.tx = box.origin.x;
    at.ty = box.origin.y;
    const auto inkColumns = [&](int& first, int& last) {
        first = 1 << 30, last = -1;
        for (int x = 0; x < 960; ++x)
            if (inkIn(Rect(static_cast<float>(x), 0, 1, 640)) > 0) first = std::min(first, x), last = x;
    };
    int first, last;
    for (int alignment = 0; alignment < 3; ++alignment) {
        SCOPED_TRACE(alignment);
        renderer.beginFrame(Size(960, 640));
        renderer.drawTextInBox("WIN", 20, box.size, at, kRed, alignment, false);
        renderer.endFrame();
        inkColumns(first, last);
        ASSERT_GE(last, 0);
        if (alignment == 0) {
            EXPECT_LE(first, 103);
        } else if (alignment == 1) {
            EXPECT_LE(std::abs((first + last) / 2 - 300), 2);
        } else {
            EXPECT_GE(last, 496);
        }
        EXPECT_EQ(inkOutside(box), 0);
        // Anti-aliased edges are the colour at partial coverage, never another hue.
        for (int x = first; x <= last; ++x) {
            const Color4B c = renderer.pixelAtPoint(x + 0.5f, 320);
            EXPECT_EQ(c.g, 0);
            EXPECT_EQ(c.b, 0);
        }
    }

    // Longer than its box: wrapped and cut at the box when the box is fixed, spilling over when not.
    const std::string longText = "A jackpot line far longer than the box";
    renderer.beginFrame(Size(960, 640));
    renderer.drawTextInBox(longText.c_str(), 20, Size(120, 40), at, kRed, 0, true);
    renderer.endFrame();
    EXPECT_GT(inkIn(Rect(100, 300, 120, 40)), 100);
    EXPECT_EQ(inkOutside(Rect(100, 300, 120, 40)), 0);
    renderer.beginFrame(Size(960, 640));
    renderer.drawTextInBox(longText.c_str(), 20, Size(120, 40), at, kRed, 0, false);
    renderer.endFrame();
    EXPECT_GT(inkOutside(Rect(100, 300, 120, 40)), 100);
}

// Rows of ink inside `box`, as runs of inked rows separated by blank ones: one per line of text
// (the words used have no ascenders or descenders to bridge the gap).
struct InkLine {
    int top, bottom, first, last;  // image rows and columns
};
std::vector<InkLine> inkLines(const SoftwareRenderer& r, const Rect& box) {
    std::vector<InkLine> lines;
    bool inLine = false;
    for (int row = 640 - static_cast<int>(box.getMaxY()); row < 640 - static_cast<int>(box.getMinY()); ++row) {
        int first = -1, last = -1;
        for (int x = static_cast<int>(box.getMinX()); x < static_cast<int>(box.getMaxX()); ++x)
            if (!near(r.pixelAt(x, row), kBlack, 0)) {
                if (first < 0) first = x;
                last = x;
            }
        if (first < 0) {
            inLine = false;
            continue;
        }
        if (!inLine) lines.push_back({row, row, first, last});
        inLine = true;
        InkLine& l = lines.back();
        l.bottom = row, l.first = std::min(l.first, first), l.last = std::max(l.last, last);
    }
    return lines;
}

TEST_F(RenderTest, BoxedLabelsWrapAtWordsAndAlignEachLine) {
    const Rect box(100, 100, 200, 300);
    const char* const text = "none use more ounce worse sour eras ream";
    for (TextAlignment a : {kTextAlignmentLeft, kTextAlignmentCenter, kTextAlignmentRight}) {
        SCOPED_TRACE(a);
        scene->removeAllChildren();
        Label* label = Label::create(text, "Helvetica", 20, box.size, a);
        label->setAnchorPoint(Point(0, 0));
        label->setPosition(box.origin);
        scene->addChild(label);
        frame();
        EXPECT_EQ(inkOutside(box), 0);
        const std::vector<InkLine> lines = inkLines(renderer, box);
        ASSERT_GE(lines.size(), 3u); // 40 characters of 20-pixel text do not fit 200 points
        for (const InkLine& l : lines) {
            if (a == kTextAlignmentLeft) {
                EXPECT_LE(l.first, 103);
            } else if (a == kTextAlignmentRight) {
                EXPECT_GE(l.last, 296);
            } else {
                EXPECT_LE(std::abs((l.first + l.last) / 2 - 200), 3);
            }
        }
        // Broken at spaces: no line starts or ends inside a word, so each is narrower than the
        // box but holds at least one whole word (the shortest, "use", is about 35 points).
        for (const InkLine& l : lines) EXPECT_GT(l.last - l.first, 30);
    }

    // The same words in a box wide enough for all of them stay on one line.
    scene->removeAllChildren();
    Label* wide = Label::create(text, "Helvetica", 20, Size(900, 60), kTextAlignmentLeft);
    wide->setAnchorPoint(Point(0, 0));
    wide->setPosition(10, 100);
    scene->addChild(wide);
    frame();
    EXPECT_EQ(inkLines(renderer, Rect(10, 100, 900, 60)).size(), 1u);

    // One word wider than the box is broken inside it rather than cut off.
    scene->removeAllChildren();
    Label* word = Label::create("nonononononononononononononono", "Helvetica", 20, Size(120, 200), kTextAlignmentLeft);
    word->setAnchorPoint(Point(0, 0));
    word->setPosition(100, 100);
    scene->addChild(word);
    frame();
    EXPECT_EQ(inkOutside(Rect(100, 100, 120, 200)), 0);
    EXPECT_GE(inkLines(renderer, Rect(100, 100, 120, 200)).size(), 2u);
}

TEST_F(RenderTest, ALabelWithoutABoxIsPlacedByItsAnchor) {
    // Wide letters: the estimated size is too narrow for them, the placement must not care.
    for (float ax : {0.0f, 0.5f, 1.0f}) {
        SCOPED_TRACE(ax);
        scene->removeAllChildren();
        Label* l = Label::create("WWWWWW", "Helvetica", 30);
        l->setAnchorPoint(Point(ax, 0.5f));
        l->setPosition(480, 320);
        scene->addChild(l);
        frame();
        const std::vector<InkLine> lines = inkLines(renderer, Rect(0, 280, 960, 80));
        ASSERT_EQ(lines.size(), 1u);
        if (ax == 0.0f) {
            EXPECT_NEAR(lines[0].first, 480, 4);
        } else if (ax == 1.0f) {
            EXPECT_NEAR(lines[0].last, 480, 4);
        } else {
            EXPECT_NEAR((lines[0].first + lines[0].last) / 2, 480, 3);
        }
    }
}

TEST_F(RenderTest, FontNamesPickTheFaceAndUnknownOnesAreSaidOnce) {
    resetResourceWarnings();
    ScopedLogCapture logs;
    const auto weight = [&](const char* font) {
        scene->removeAllChildren();
        Label* l = Label::create("MEGA WIN", font, 30, Size(400, 60), kTextAlignmentCenter);
        l->setPosition(480, 320);
        scene->addChild(l);
        frame();
        return inkWeight(Rect(280, 290, 400, 60));
    };
    const long regular = weight("Helvetica"), bold = weight("Helvetica-Bold");
    EXPECT_GT(bold, regular * 11 / 10); // a heavier face, not the same one
    EXPECT_EQ(weight("Arial"), regular);
    EXPECT_EQ(weight("HelveticaNeue-Bold"), bold);
    EXPECT_EQ(logs.lines().size(), 0u);

    EXPECT_EQ(weight("Papyrus"), regular); // unknown: the regular face, said once
    weight("Papyrus");
    Label::create("x", "Papyrus", 12)->setFontName("Papyrus");
    int said = 0;
    for (const std::string& l : logs.lines()) said += l.find("font \"Papyrus\" is not a font") != std::string::npos;
    EXPECT_EQ(said, 1);
    // A font file that is not there: said, and drawn in the regular face.
    EXPECT_EQ(weight("fonts/missing.ttf"), regular);
    EXPECT_TRUE(logs.contains("font \"fonts/missing.ttf\" not found"));
}

TEST_F(RenderTest, ALabelsOwnFontIsUsedAndOneFreeTypeRefusesFallsBackSaidOnce) {
    ASSERT_TRUE(fontInstalled());
    resetResourceWarnings();
    ScopedLogCapture logs;
    const auto weight = [&](const std::string& font) {
        scene->removeAllChildren();
        Label* l = Label::create("ABBA", font, 30, Size(400, 60), kTextAlignmentCenter);
        l->setPosition(480, 320);
        scene->addChild(l);
        frame();
        return inkWeight(Rect(280, 290, 400, 60));
    };
    const long regular = weight("Helvetica");
    // The fuzz seed font: its own blocky "A" and "B", not DejaVu's.
    const long own = weight(std::string(TARNWICK_SOURCE_DIR) + "/fuzz/corpus/font/tiny.ttf");
    EXPECT_GT(own, 0);
    EXPECT_NE(own, regular);
    // A real font cut short, and one whose table directory lists no tables.
    std::string dejavu;
    ASSERT_TRUE(FileUtils::getInstance()->getFileData(SoftwareRenderer::defaultFontPath(), dejavu));
    std::string tables = dejavu;
    tables[4] = tables[5] = 0;
    ASSERT_TRUE(FileUtils::getInstance()->writeFile(dir + "cut.ttf", dejavu.substr(0, 300)));
    ASSERT_TRUE(FileUtils::getInstance()->writeFile(dir + "tables.ttf", tables));
    for (const char* name : {"cut.ttf", "tables.ttf"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(weight(dir + name), regular);
        EXPECT_EQ(weight(dir + name), regular);
        int said = 0;
        for (const std::string& l : logs.lines())
            said += l.find("font \"" + dir + name + "\" refused by FreeType") != std::string::npos &&
                    l.find("drawn in the default font") != std::string::npos;
        EXPECT_EQ(said, 1);
    }
}

TEST_F(RenderTest, ScaledAndRotatedTextStaysInItsTransformedBox) {
    ASSERT_TRUE(fontInstalled());
    Label* label = Label::create("BONUS", "Arial", 20, Size(100, 30), kTextAlignmentCenter);
    label->setPosition(480, 320); // centred anchor
    label->setScale(2);
    scene->addChild(label);
    frame();
    const Rect box(380, 290, 200, 60);
    EXPECT_GT(inkIn(box), 800);
    EXPECT_EQ(inkOutside(box), 0);
    const long weight = inkWeight(box);

    label->setRotation(90); // now 60 wide and 200 high
    frame();
    const Rect turned(450, 220, 60, 200);
    EXPECT_NEAR(inkWeight(turned), weight, weight / 10); // the same text, only turned
    EXPECT_EQ(inkOutside(turned), 0);
}

TEST_F(RenderTest, MultiLineTextStacksLinesAndInvalidUtf8StillDraws) {
    ASSERT_TRUE(fontInstalled());
    AffineTransform at;
    at.tx = 100, at.ty = 100;
    renderer.beginFrame(Size(960, 640));
    renderer.drawTextInBox("TOP\nBOTTOM", 20, Size(300, 100), at, kWhite, 0, true);
    renderer.endFrame();
    EXPECT_GT(inkIn(Rect(100, 150, 300, 50)), 50); // upper half
    EXPECT_GT(inkIn(Rect(100, 100, 300, 50)), 50); // lower half

    renderer.beginFrame(Size(960, 640));
    renderer.drawTextInBox("ok \xC3\x28 \xF0\x9F", 20, Size(300, 100), at, kWhite, 0, true);
    renderer.endFrame();
    EXPECT_GT(inkIn(Rect(100, 100, 300, 100)), 50);
}

TEST_F(RenderTest, MissingFontDrawsNoTextAndSaysSoOnce) {
    ScopedLogCapture logs;
    renderer.setFontPath(dir + "no-such-font.ttf");
    Label* label = Label::create("hello", "Arial", 24);
    label->setPosition(480, 320);
    scene->addChild(label);
    frame();
    frame();
    EXPECT_EQ(inkIn(Rect(0, 0, 960, 640)), 0);
    int said = 0;
    for (const std::string& l : logs.lines())
        if (l.find("no usable font") != std::string::npos) ++said;
    EXPECT_EQ(said, 1);

    // Not a font at all: refused the same way.
    ASSERT_TRUE(FileUtils::getInstance()->writeFile(dir + "bogus.ttf", std::string(5000, '\x7f')));
    renderer.setFontPath(dir + "bogus.ttf");
    frame();
    EXPECT_EQ(inkIn(Rect(0, 0, 960, 640)), 0);

    renderer.setFontPath(SoftwareRenderer::defaultFontPath());
    frame();
    EXPECT_GT(inkIn(Rect(0, 0, 960, 640)), 50);
}

// ---- screenshots -----------------------------------------------------------------------------

class ScreenshotTest : public RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        layer = LayerColor::create(kRed, 100, 100);
        layer->setPosition(10, 20);
        scene->addChild(layer);
    }
    // Reads a PNG back and checks its size and the red square's place.
    void expectShot(const std::string& path, const Color4B& square = kRed) {
        Image image;
        ASSERT_TRUE(image.initWithImageFile(path)) << path;
        EXPECT_EQ(image.getFormat(), Image::Format::Png);
        EXPECT_EQ(image.getWidth(), 960);
        EXPECT_EQ(image.getHeight(), 640);
        const auto at = [&](int x, int y) {
            const unsigned char* p = image.getData() + (static_cast<size_t>(y) * 960 + x) * 4;
            return Color4B(p[0], p[1], p[2], p[3]);
        };
        EXPECT_TRUE(near(at(15, 639 - 25), square, 0)) << show(at(15, 639 - 25));
        EXPECT_TRUE(near(at(200, 200), kBlack, 0));
    }
    static bool exists(const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0;
    }
    LayerColor* layer = nullptr;
};

TEST_F(ScreenshotTest, SavesTheLastFrameAsAPngOfTheWindowSize) {
    EXPECT_FALSE(renderer.saveScreenshot(dir + "early.png")); // nothing drawn yet
    frame();
    ASSERT_TRUE(renderer.saveScreenshot(dir + "sub/folder/shot.png"));
    expectShot(dir + "sub/folder/shot.png");

    // A path that cannot be written is a failure, and nothing is left behind.
    ASSERT_TRUE(FileUtils::getInstance()->writeFile(dir + "plain-file", "x"));
    EXPECT_FALSE(renderer.saveScreenshot(dir + "plain-file/shot.png"));
    EXPECT_FALSE(renderer.saveScreenshot(dir + "shot.bmp"));
    EXPECT_FALSE(exists(dir + "shot.bmp"));
}

TEST_F(ScreenshotTest, FrameLoopTakesShotsAtAndEveryNFrames) {
    std::vector<std::pair<unsigned, std::string>> told;
    renderer.setScreenshotListener([&](unsigned f, const std::string& p, bool ok) {
        EXPECT_TRUE(ok) << p;
        told.emplace_back(f, p);
    });
    renderer.addScreenshotAt(3, dir + "third.png");
    renderer.setScreenshotEvery(2, dir + "every/frame-");
    for (int i = 0; i < 5; ++i) frame();
    const std::vector<std::pair<unsigned, std::string>> want = {
        {2, dir + "every/frame-000002.png"}, {3, dir + "third.png"}, {4, dir + "every/frame-000004.png"}};
    EXPECT_EQ(told, want);
    for (const auto& w : want) expectShot(w.second);
    EXPECT_FALSE(exists(dir + "every/frame-000005.png"));

    renderer.setScreenshotEvery(0, "");
    frame();
    frame();
    EXPECT_EQ(told.size(), 3u);
}

TEST_F(ScreenshotTest, TakeScreenshotDrawsTheSceneAsItIsNow) {
    frame();
    layer->setColor(Color3B(0, 0, 255)); // changed after the last frame
    const unsigned frames = renderer.getFrameCount();
    ASSERT_TRUE(takeScreenshot(dir + "now.png"));
    expectShot(dir + "now.png", kBlue);
    EXPECT_EQ(renderer.getFrameCount(), frames); // not a frame of the loop
    EXPECT_EQ(Director::getInstance()->getTotalFrames(), 1u);

    // Relative paths land in the writable folder.
    ASSERT_TRUE(takeScreenshot("render-relative.png"));
    expectShot(FileUtils::getInstance()->getWritablePath() + "render-relative.png", kBlue);
    EXPECT_FALSE(takeScreenshot(""));
}

TEST_F(ScreenshotTest, RelativePathsGoIntoTheScreenshotFolder) {
    frame();
    setScreenshotFolder(dir + "shots");
    ASSERT_TRUE(takeScreenshot("one.png"));
    expectShot(dir + "shots/one.png");
    setScreenshotFolder(dir + "slash/");
    ASSERT_TRUE(takeScreenshot("two.png"));
    expectShot(dir + "slash/two.png");
    setScreenshotFolder("");
    EXPECT_FALSE(exists(dir + "shots/two.png"));
}

TEST_F(ScreenshotTest, OnDemandShotsDrawOneShotAndLeaveFramesUndrawn) {
    Director::getInstance()->setRenderer(nullptr);
    Renderer* counting = Director::getInstance()->getRenderer();
    frame();
    EXPECT_FALSE(takeScreenshot(dir + "off.png"));
    setScreenshotsOnDemand(true);
    ASSERT_TRUE(takeScreenshot(dir + "demand.png"));
    setScreenshotsOnDemand(false);
    expectShot(dir + "demand.png");
    EXPECT_EQ(Director::getInstance()->getRenderer(), counting); // put back
}

TEST_F(ScreenshotTest, AFrameAskedForTwiceIsWrittenOnce) {
    int written = 0;
    renderer.setScreenshotListener([&](unsigned, const std::string&, bool) { ++written; });
    renderer.setScreenshotEvery(2, dir + "frame-");
    renderer.addScreenshotAt(2, SoftwareRenderer::screenshotPath(dir + "frame-", 2));
    frame();
    frame();
    EXPECT_EQ(written, 1);
}

TEST_F(ScreenshotTest, TakeScreenshotWhileDrawingWaitsForTheFrameToEnd) {
    bool accepted = false;
    CallNode* caller = CallNode::create([&] { accepted = takeScreenshot(dir + "during.png"); });
    scene->addChild(caller, -1); // drawn before the red square
    LayerColor* late = LayerColor::create(kGreen, 10, 10);
    late->setPosition(500, 500);
    scene->addChild(late, 5);
    frame();
    EXPECT_TRUE(accepted);
    expectShot(dir + "during.png");
    Image image;
    ASSERT_TRUE(image.initWithImageFile(dir + "during.png"));
    const unsigned char* p = image.getData() + (static_cast<size_t>(639 - 505) * 960 + 505) * 4;
    EXPECT_EQ(p[1], 255); // the whole frame, including what came after the call
}

TEST_F(ScreenshotTest, WithoutTheSoftwareRendererThereIsNoScreenshot) {
    Director::getInstance()->setRenderer(nullptr);
    frame();
    EXPECT_FALSE(takeScreenshot(dir + "none.png"));
    EXPECT_FALSE(exists(dir + "none.png"));

    SoftwareRenderer* shared = SoftwareRenderer::install();
    EXPECT_EQ(Director::getInstance()->getRenderer(), shared);
    EXPECT_EQ(SoftwareRenderer::install(), shared);
    ASSERT_TRUE(takeScreenshot(dir + "shared.png"));
    expectShot(dir + "shared.png");
}

} // namespace
