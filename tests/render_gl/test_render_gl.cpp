// The OpenGL ES renderer against the software renderer, in a context of its own with no
// display (Mesa's software driver): the same scenes give the same picture within the bound
// of tarnwick-imgdiff, a lost context comes back as it was, and GL names and uploads are
// counted so that none leaks and a steady frame uploads nothing. glGetError is checked after
// every frame.
#include <gtest/gtest.h>

#include <GLES2/gl2.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ImageDiff.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/director/Director.h"
#include "engine/director/GLView.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Image.h"
#include "engine/platform/NotificationCenter.h"
#include "engine/render/EglOffscreen.h"
#include "engine/render/GlesRenderer.h"
#include "engine/render/SoftwareRenderer.h"
#include "engine/scene/Label.h"
#include "engine/scene/Layer.h"
#include "engine/scene/Scale9Sprite.h"
#include "engine/scene/Scene.h"
#include "engine/scene/Sprite.h"
#include "engine/scene/Texture2D.h"
#include "reels/ReelRoller.h"
#include "reels/SymbolSprite.h"
#include "reels/SymbolSpriteHelper.h"
#include "support/TempDir.h"

using namespace engine;

namespace {

// TARNWICK_EXAMPLES_DIR comes from the build, so the sample scenes find their art whatever the
// working directory is.
const std::string kContent = std::string(TARNWICK_EXAMPLES_DIR) + "/content/";

// A picture with structure everywhere: gradients, a hard edge, a clear border fading in.
Texture2D* pattern(int w, int h, unsigned char hue) {
    // The cast comes first so that the whole product is computed in size_t rather than in int.
    std::vector<unsigned char> px(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            // The ramp stops just short of full: at w = 64 the last column is 63 * 255 / 64 = 251.
            // A zero width never gets here to divide, as the loop body does not run.
            p[0] = static_cast<unsigned char>(x * 255 / w);
            p[1] = static_cast<unsigned char>(y * 255 / h);
            p[2] = x < w / 2 ? hue : static_cast<unsigned char>(255 - hue);
            // Distance in texels to the nearest edge, 0 on the outermost ring.
            const int border = std::min(std::min(x, w - 1 - x), std::min(y, h - 1 - y));
            // Alpha by ring from the outside in is 0, 60, 120, 180, then 255. The colour stays in
            // place under the clear ring, so a renderer that filters or blends without regard to
            // alpha shows it at the edge.
            p[3] = static_cast<unsigned char>(border >= 4 ? 255 : border * 60);
        }
    return Texture2D::createWithRGBA(std::move(px), w, h);
}

// Nodes that clip their children: by the renderer's clip stack, or by the GL view's scissor.
class ClipNode : public Node {
public:
    // The rectangle is in world points and is handed on as it is: moving the node moves its
    // children but not the clip. The node comes back autoreleased, so a parent has to take it
    // before the pool drains.
    static ClipNode* create(const Rect& r, bool scissor) {
        auto* n = new ClipNode();
        n->rect_ = r, n->scissor_ = scissor;
        n->autorelease();
        return n;
    }
    // The clip has to be in force before Node::visit draws the children and be gone before the
    // next sibling is drawn. The renderer is fetched from the director at each visit, so one tree
    // can be drawn by either renderer in turn.
    void visit() override {
        Director* d = Director::getInstance();
        GLView* gl = d->getOpenGLView();
        if (scissor_) {
            // Leaving the node switches the scissor off outright instead of bringing back an
            // earlier one, so scissor nodes are kept side by side. A pushClip node may sit inside,
            // as clipsScene does.
            gl->enableScissor(true);
            gl->setScissorInPoints(rect_.origin.x, rect_.origin.y, rect_.size.width, rect_.size.height);
        } else {
            // Each push is matched by the popClip after the children, which is what lets these
            // nodes nest.
            d->getRenderer()->pushClip(rect_);
        }
        Node::visit();
        if (scissor_)
            gl->enableScissor(false);
        else
            d->getRenderer()->popClip();
    }

private:
    Rect rect_;
    bool scissor_ = false;
};

Sprite* sprite(Texture2D* t, float x, float y) {
    Sprite* s = Sprite::createWithTexture(t);
    s->setPosition(Point(x, y));
    return s;
}

void spritesScene(Scene* s) {
    s->addChild(sprite(pattern(960, 640, 40), 480, 320));
    // One small texture serves all the cases below, so differences between them come from the
    // sprite's state and not from the picture.
    Texture2D* t = pattern(64, 48, 200);
    // Each row changes one or a few things from the plain first one: a position between pixels,
    // the flips, tint, opacity, rotation, scaling up and down, and one row with nearly all of them
    // together.
    struct {
        float x, y, rot, scale;
        bool flipX, flipY;
        Color3B tint;
        unsigned char opacity;
    } cases[] = {
        {80, 560, 0, 1, false, false, {255, 255, 255}, 255},   {200.5f, 560.25f, 0, 1, false, false, {255, 255, 255}, 255},
        {320, 560, 0, 1, true, false, {255, 255, 255}, 255},   {440, 560, 0, 1, false, true, {255, 255, 255}, 255},
        {80, 420, 0, 1, false, false, {255, 80, 40}, 255},     {200, 420, 0, 1, false, false, {255, 255, 255}, 128},
        {340, 420, 0, 1, false, false, {60, 200, 255}, 90},    {520, 420, 30, 1, false, false, {255, 255, 255}, 255},
        {680, 420, 0, 2.5f, false, false, {255, 255, 255}, 255}, {120, 220, 0, 0.6f, false, false, {255, 255, 255}, 255},
        {300, 220, -75, 1.7f, true, true, {200, 255, 120}, 200}, {600, 200, 12, 3, false, false, {255, 255, 255}, 255},
    };
    for (const auto& c : cases) {
        Sprite* sp = sprite(t, c.x, c.y);
        sp->setRotation(c.rot);
        sp->setScale(c.scale);
        sp->setFlipX(c.flipX);
        sp->setFlipY(c.flipY);
        sp->setColor(c.tint);
        sp->setOpacity(c.opacity);
        s->addChild(sp);
    }
    // Opacity multiplies down the tree.
    Node* faded = Node::create();
    // The child sets no opacity of its own, so it is only the parent's 120 that can make it
    // translucent.
    faded->setOpacity(120);
    faded->addChild(sprite(t, 860, 560));
    s->addChild(faded);
}

void sheetScene(Scene* s) {
    // Four frames side by side, each its own colour: a frame drawn must not sample its neighbour.
    const int fw = 24, fh = 20;
    // The sheet is 4 * 24 = 96 texels wide and 20 high, with no gap between the frames, so that a
    // sample taken even slightly outside a frame picks up another colour.
    std::vector<unsigned char> px(static_cast<size_t>(fw) * 4 * fh * 4);
    const unsigned char colors[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    for (int y = 0; y < fh; ++y)
        for (int x = 0; x < fw * 4; ++x) {
            unsigned char* p = &px[(static_cast<size_t>(y) * fw * 4 + x) * 4];
            // Integer division picks the frame: x = 47 is still in frame 1, x = 48 is the first
            // column of frame 2.
            const unsigned char* c = colors[x / fw];
            p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
        }
    Texture2D* sheet = Texture2D::createWithRGBA(std::move(px), fw * 4, fh);
    for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 3; ++k) {
            Sprite* sp = Sprite::createWithSpriteFrame(
                SpriteFrame::create(sheet, Rect(static_cast<float>(fw * i), 0, fw, fh)));
            sp->setPosition(Point(100.0f + 200 * i, 150.0f + 170 * k));
            // The rows are drawn at scales 1, 3.3 and 5.6, and the last is turned by 20 degrees
            // too. Magnified and rotated edges are where filtering would reach into the
            // neighbouring frame.
            sp->setScale(1.0f + 2.3f * k);
            sp->setRotation(k == 2 ? 20.0f : 0.0f);
            s->addChild(sp);
        }
    }
}

void ninePatchScene(Scene* s) {
    s->addChild(LayerColor::create(Color4B(30, 60, 90, 255), 960, 640));
    Texture2D* t = pattern(48, 48, 90);
    // The natural size, one stretched mostly sideways, one mostly upwards, one too small for its
    // corners (two corners of 12 need 24, and it has 20), and one with fractions. Entry i goes
    // with position i of the next array.
    const Size sizes[] = {{48, 48}, {300, 80}, {120, 400}, {20, 20}, {637.5f, 151.25f}};
    const Point at[] = {{60, 580}, {300, 560}, {820, 300}, {60, 450}, {380, 200}};
    for (int i = 0; i < 5; ++i) {
        // The inner rectangle runs from 12 to 36 of 48, which leaves corners of 12 by 12 and edges
        // 12 thick.
        Scale9Sprite* n = Scale9Sprite::createWithSpriteFrame(SpriteFrame::create(t, Rect(0, 0, 48, 48)),
                                                              Rect(12, 12, 24, 24));
        n->setContentSize(sizes[i]);
        n->setPosition(at[i]);
        s->addChild(n);
    }
}

void labelsScene(Scene* s) {
    // The ink measurement in TextIsInTheSamePlaceWithTheSameInk subtracts this very colour, 20,
    // 20, 40. Change one and the other must follow.
    s->addChild(LayerColor::create(Color4B(20, 20, 40, 255), 960, 640));
    const TextAlignment aligns[] = {kTextAlignmentLeft, kTextAlignmentCenter, kTextAlignmentRight};
    for (int i = 0; i < 3; ++i) {
        // The text is given a box of 280 by 120, so wrapping and alignment inside the box are
        // compared as well as the glyphs.
        Label* boxed = Label::create("The quick brown fox jumps over the lazy dog, twice over.", "Arial", 22,
                                     Size(280, 120), aligns[i]);
        boxed->setPosition(Point(160.0f + 320 * i, 520));
        boxed->setColor(Color3B(255, static_cast<unsigned char>(120 + 60 * i), 80));
        s->addChild(boxed);
        Label* free = Label::create("Level 42\n12,345,678", "Helvetica-Bold", 30);
        // The anchor goes 0, 0.5, 1 across the three labels, so each hangs differently on its
        // position.
        free->setAnchorPoint(Point(0.5f * i, 0.5f));
        free->setPosition(Point(160.0f + 320 * i, 330));
        s->addChild(free);
    }
    Label* big = Label::create("BIG WIN", "Arial", 72);
    big->setPosition(Point(480, 160));
    big->setRotation(8);
    big->setOpacity(200);
    s->addChild(big);
    Label* scaled = Label::create("scaled up", "Arial", 14);
    scaled->setPosition(Point(800, 60));
    scaled->setScale(2.5f);
    s->addChild(scaled);
}

void clipsScene(Scene* s) {
    s->addChild(LayerColor::create(Color4B(80, 80, 80, 255), 960, 640));
    Texture2D* t = pattern(200, 160, 160);
    // Outer spans x 100.5 to 600.5 and y 100 to 500, inner x 300 to 800 and y 50 to 350. What is
    // inside inner may show only where both agree: x 300 to 600.5, y 100 to 350. The half point
    // puts one edge between pixels.
    ClipNode* outer = ClipNode::create(Rect(100.5f, 100, 500, 400), false);
    ClipNode* inner = ClipNode::create(Rect(300, 50, 500, 300), false);
    outer->addChild(sprite(t, 180, 420));
    inner->addChild(sprite(t, 400, 300));
    // A translucent sheet over the whole design makes the outline of the intersected clip visible
    // on all sides.
    inner->addChild(LayerColor::create(Color4B(255, 255, 0, 100), 960, 640));
    outer->addChild(inner);
    s->addChild(outer);
    ClipNode* scissor = ClipNode::create(Rect(650, 380, 250, 200), true);
    Sprite* turned = sprite(t, 760, 480);
    turned->setRotation(35);
    scissor->addChild(turned);
    // The scissor and a clip inside it intersect.
    ClipNode* both = ClipNode::create(Rect(700, 300, 100, 200), false);
    // The scissor covers x 650 to 900, y 380 to 580 and this clip x 700 to 800, y 300 to 500, so
    // the cyan may fill only x 700 to 800, y 380 to 500.
    both->addChild(LayerColor::create(Color4B(0, 255, 255, 160), 960, 640));
    scissor->addChild(both);
    s->addChild(scissor);
}

void alphaScene(Scene* s) {
    s->addChild(LayerColor::create(Color4B(250, 250, 250, 255), 960, 640));
    // Each layer partly covers the one before it, and opacity climbs from 40 to 215. The blended
    // result depends on the order of drawing, so a renderer that reordered overlapping quads would
    // differ here.
    for (int i = 0; i < 6; ++i) {
        LayerColor* l = LayerColor::create(
            Color4B(static_cast<unsigned char>(40 * i), static_cast<unsigned char>(255 - 40 * i), 128, 255), 300, 300);
        l->setOpacity(static_cast<unsigned char>(40 + 35 * i));
        l->setPosition(Point(60.0f + 110 * i, 60.0f + 50 * i));
        s->addChild(l);
    }
    for (int i = 0; i < 4; ++i) {
        Sprite* sp = sprite(pattern(128, 128, static_cast<unsigned char>(60 * i)), 600.0f + 60 * i, 300.0f + 40 * i);
        sp->setOpacity(static_cast<unsigned char>(100 + 40 * i));
        s->addChild(sp);
    }
}

// The sample's own art: the lobby's background, machines and bars, and a machine's five reels
// of symbols from the sheet, spinning.
struct SampleArt {
    // Each roller in here carries one retain taken by sampleReelsScene, which the destructor gives
    // back. Adding one without a retain would release it once too often.
    std::vector<ReelRoller*> rollers;
    ~SampleArt() {
        for (ReelRoller* r : rollers) r->release();
    }
};
// Set by sampleReelsScene and deleted in TearDown. It is null for the other scenes, where the
// delete does nothing.
SampleArt* gArt = nullptr;

// Has to run before sampleReelsScene, since it registers the symbol frames and the names for each
// reel. It returns false when the sheet cannot be loaded.
bool loadSheet() {
    SpriteFrameCache* cache = SpriteFrameCache::getInstance();
    Texture2D* sheet = TextureCache::getInstance()->addImage(kContent + "sheet.png");
    if (!sheet) return false;
    const char* names[] = {"sym_cherries.png", "sym_lemon.png", "sym_plum.png", "sym_bell.png",
                           "sym_star.png",     "sym_bar.png",   "sym_diamond.png", "sym_seven.png"};
    // Cells are 120 square at a pitch of 122, starting at 2, four to a row. Frame 5 is column 1,
    // row 1, so its corner is at (124, 124).
    for (int i = 0; i < 8; ++i)
        cache->addSpriteFrame(SpriteFrame::create(sheet, Rect(2.0f + 122 * (i % 4), 2.0f + 122 * (i / 4), 120, 120)),
                              names[i]);
    SymbolSpriteHelper* helper = SymbolSpriteHelper::singleton();
    for (int r = 1; r <= 5; ++r) {
        // The helper is a singleton that outlives a test, so the names are cleared before they are
        // added; otherwise a second call would pile them up.
        helper->clearSpriteNames(r);
        // Each reel gets the same eight names turned by its number: reel 1 starts with the lemon,
        // reel 5 with the bar. Neighbouring reels therefore differ, and the result is the same on
        // every run.
        for (int i = 0; i < 8; ++i) helper->pushBackSpriteName(r, 0, names[(i + r) % 8]);
    }
    return true;
}

void sampleLobbyScene(Scene* s) {
    s->addChild(sprite(TextureCache::getInstance()->addImage(kContent + "lobby_bg.png"), 480, 320));
    for (int i = 0; i < 4; ++i) {
        // The third machine uses its locked picture: i = 2 gives machine_3_locked.png, while the
        // others have no suffix.
        Sprite* m = Sprite::create(kContent + "machine_" + std::to_string(i + 1) + (i == 2 ? "_locked" : "") + ".png");
        m->setPosition(Point(150.0f + 220 * i, 300));
        m->setScale(i == 1 ? 1.0f : 0.8f);
        s->addChild(m);
    }
    // The bar is 72 high and starts at 568, so it ends at the design's top edge, 640. The labels
    // at y 604 sit on its middle line.
    LayerColor* bar = LayerColor::create(Color4B(0, 0, 0, 160), 960, 72);
    bar->setPosition(Point(0, 568));
    s->addChild(bar);
    const char* texts[] = {"player_104729", "Level 42", "12,345,678"};
    for (int i = 0; i < 3; ++i) {
        Label* l = Label::create(texts[i], "Arial", 28);
        l->setPosition(Point(160.0f + 320 * i, 604));
        s->addChild(l);
    }
}

void sampleReelsScene(Scene* s) {
    s->addChild(sprite(TextureCache::getInstance()->addImage(kContent + "machine_1_bg.png"), 480, 320));
    Node* machine = Node::create();
    machine->setPosition(Point(180, 80));
    s->addChild(machine);
    gArt = new SampleArt();
    for (int r = 1; r <= 5; ++r) {
        Node* column = Node::create();
        column->setPosition(Point(130.0f * (r - 1), 0));
        column->addChild(sprite(TextureCache::getInstance()->addImage(kContent + "reel_bg.png"), 60, 180));
        // World x of reel r is the machine's 180 plus the column's 130 * (r - 1), so reel 2 clips
        // from 310. Moving the machine or the column means changing this rectangle by hand.
        ClipNode* clip = ClipNode::create(Rect(180.0f + 130 * (r - 1), 80, 120, 360), false);
        machine->addChild(column);
        Node* strip = Node::create();
        clip->addChild(strip);
        column->addChild(clip);
        // Clips are in world points: the clip node itself stays at the origin.
        clip->setPosition(Point(-180.0f - 130 * (r - 1), -80));
        // Undoes the clip node's shift. For reel 2 the chain is 180 + 130 - 310 + 310 = 310, so
        // the strip is back over its column while the clip node's own origin is at world 0.
        strip->setPosition(Point(180.0f + 130 * (r - 1), 80));
        ReelRoller* roller = ReelRoller::instantiate();
        // Keeps the roller alive independently of the strip that runs it, until SampleArt releases
        // it.
        roller->retain();
        // Four symbols of 120 take 480 points against a window of 360, so there is one more than
        // fits while the strip moves.
        for (int k = 0; k < 4; ++k) {
            SymbolSprite* sym = SymbolSprite::instantiate(r, k + 1);
            sym->setPosition(Point(60, 60 + 120 * k));
            strip->addChild(sym);
            roller->addSymbol(sym);
        }
        roller->setSpeed(1337); // not a whole number of points a frame: symbols stand between pixels
        roller->setCountOfRounds(50);
        strip->runAction(roller);
        gArt->rollers.push_back(roller);
    }
    Label* win = Label::create("WIN 2,500", "Helvetica-Bold", 40);
    win->setPosition(Point(480, 40));
    s->addChild(win);
}

// The name does three jobs: it becomes the test's name, so it must be unique and made of letters
// and digits; it goes into the screenshot file names; and the prefix "Sample" makes the test load
// the sheet first.
struct SceneCase {
    const char* name;
    std::function<void(Scene*)> build;
    int frames = 1; // frames stepped before the comparison (actions move)
};

// Draws the running scene with `r` as the director's renderer, outside the frame loop's tick.
void draw(Renderer* r) {
    Director* d = Director::getInstance();
    // Must come before the visit, because nodes such as ClipNode ask the director for the
    // renderer. It stays set afterwards, so whoever owns `r` has to detach it before destroying
    // it.
    d->setRenderer(r);
    r->beginFrame(d->getWinSize());
    // The scene is visited without being advanced, so two calls in a row with different renderers
    // draw the same moment of an animation.
    d->getRunningScene()->visit();
    r->endFrame();
}

// Gives a copy that survives the next frame, or an empty vector when the renderer has no pixels.
std::vector<unsigned char> copyOf(const FrameRenderer& r) {
    const unsigned char* p = r.getPixels();
    return p ? std::vector<unsigned char>(p, p + static_cast<size_t>(r.getWidth()) * r.getHeight() * 4)
             : std::vector<unsigned char>();
}

class GlRendererTest : public ::testing::Test {
protected:
    void SetUp() override { start(960, 640, 960, 640); }
    void TearDown() override {
        // The order matters from here on: detach the renderer, release the rollers, then empty the
        // director, the caches and the pool so that textures die while the renderer still exists.
        // The renderer goes next, and the context that its GL names belong to goes last.
        Director::getInstance()->setRenderer(nullptr);
        delete gArt;
        gArt = nullptr;
        Director::getInstance()->reset();
        SpriteFrameCache::getInstance()->removeSpriteFrames();
        TextureCache::getInstance()->removeAllTextures();
        PoolManager::current().drain();
        gl_.reset();
        egl_.destroy();
    }

    // A frame of fw x fh pixels showing a design of dw x dh (exact fit), a context to match.
    void start(int fw, int fh, float dw, float dh) {
        // The director is detached first because the old renderer is destroyed a few lines down.
        // The function may run more than once in a test: SetUp calls it, and drawBoth calls it
        // again for another size.
        Director::getInstance()->setRenderer(nullptr);
        GLView* view = GLView::sharedOpenGLView();
        scene_ = Director::getInstance()->resetHeadless(dw, dh);
        view->setFrameSize(static_cast<float>(fw), static_cast<float>(fh));
        // Exact fit scales each axis on its own: 1920 x 1280 over 960 x 640 gives 2 both ways.
        view->setDesignResolutionSize(dw, dh, kResolutionExactFit);
        // The old renderer is destroyed before its context is replaced, and the new one is made
        // only once the new context exists.
        gl_.reset();
        std::string why;
        ASSERT_TRUE(egl_.make(fw, fh, &why)) << why;
        gl_ = std::make_unique<GlesRenderer>();
    }

    void drawGl() {
        draw(gl_.get());
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    EglOffscreen egl_;
    std::unique_ptr<GlesRenderer> gl_;
    SoftwareRenderer sw_;
    Scene* scene_ = nullptr;
};

class SamePicture : public GlRendererTest, public ::testing::WithParamInterface<SceneCase> {};

TEST_P(SamePicture, AsTheSoftwareRendererWithinTheBound) {
    const SceneCase& c = GetParam();
    // rfind with position 0 can match only at the start, so this is a test for the prefix.
    if (std::string(c.name).rfind("Sample", 0) == 0) {
        ASSERT_TRUE(loadSheet());
    }
    c.build(scene_);
    // The steps run while the director has no renderer, since start left it null. Both pictures
    // are drawn after the last step and so show the same state.
    for (int i = 0; i < c.frames; ++i) {
        Director::getInstance()->stepFrame(1.0f / 60);
    }
    draw(&sw_);
    drawGl();
    // Both buffers are read with the software renderer's size below, so a mismatch has to stop the
    // test before the comparison.
    ASSERT_EQ(gl_->getWidth(), sw_.getWidth());
    ASSERT_EQ(gl_->getHeight(), sw_.getHeight());
    const imgdiff::Result r = imgdiff::compare(sw_.getPixels(), gl_->getPixels(), sw_.getWidth(), sw_.getHeight());
    EXPECT_TRUE(r.ok) << r.describe();
    // Both pictures are saved when the comparison fails, or for each scene if the variable is set.
    // Its value is the directory; without it they go to /tmp.
    if (!r.ok || std::getenv("TARNWICK_RENDER_GL_SHOTS")) {
        const std::string dir = std::getenv("TARNWICK_RENDER_GL_SHOTS") ? std::getenv("TARNWICK_RENDER_GL_SHOTS") : "/tmp";
        sw_.saveScreenshot(dir + "/render-gl-" + c.name + "-software.png");
        gl_->saveScreenshot(dir + "/render-gl-" + c.name + "-gles.png");
    }
    // Something was drawn: the comparison is not of two empty pictures.
    EXPECT_GT(gl_->countsOfLastFrame().quads, 0u);
}

INSTANTIATE_TEST_SUITE_P(Scenes, SamePicture,
                         ::testing::Values(SceneCase{"Sprites", spritesScene}, SceneCase{"SheetFrames", sheetScene},
                                           SceneCase{"NinePatch", ninePatchScene}, SceneCase{"Labels", labelsScene},
                                           SceneCase{"Clips", clipsScene}, SceneCase{"OverlappingAlpha", alphaScene},
                                           SceneCase{"SampleLobby", sampleLobbyScene},
                                           SceneCase{"SampleReelsSpinning", sampleReelsScene, 37}),
                         [](const ::testing::TestParamInfo<SceneCase>& i) { return std::string(i.param.name); });

} // namespace

namespace {

// Twice the design size: the software picture scaled up is the reference, within the same
// bound but for the share, 1 %: each edge is twice as many pixels at twice the size. Text is set at the screen's real size on the GL side, sharper than the scaled-up
// reference: labels are held to the same place and the same amount of ink instead.
class TwiceTheDesignSize : public GlRendererTest {
protected:
    // Replaces the context that SetUp made with one of 1920 x 1280. The software renderer still
    // draws at the design size, 960 x 640, and that picture doubled becomes the reference.
    void drawBoth(void (*build)(Scene*)) {
        start(1920, 1280, 960, 640);
        build(scene_);
        draw(&sw_);
        drawGl();
        ASSERT_EQ(gl_->getWidth(), 1920);
        ASSERT_EQ(gl_->getHeight(), 1280);
        reference_.resize(static_cast<size_t>(1920) * 1280 * 4);
        imgdiff::scaleUp(sw_.getPixels(), 960, 640, 2, reference_.data());
    }
    std::vector<unsigned char> reference_;
};

TEST_F(TwiceTheDesignSize, PicturesAreTheSoftwarePictureScaledUp) {
    // labelsScene is missing on purpose, as text is judged by the next test.
    for (const auto& build : {spritesScene, sheetScene, ninePatchScene, clipsScene, alphaScene}) {
        drawBoth(build);
        imgdiff::Bound twice;
        twice.share = 0.01;
        const imgdiff::Result r = imgdiff::compare(reference_.data(), gl_->getPixels(), 1920, 1280, twice);
        EXPECT_TRUE(r.ok) << r.describe();
        // A design point lands where the view port puts it.
        EXPECT_EQ(gl_->pixelAtPoint(100.5f, 150.5f).r, sw_.pixelAtPoint(100.5f, 150.5f).r);
        // Each round starts from an empty director. The renderer is detached before the reset, and
        // drawBoth then makes a new scene, context and renderer.
        Director::getInstance()->setRenderer(nullptr);
        Director::getInstance()->reset();
    }
}

TEST_F(TwiceTheDesignSize, TextIsInTheSamePlaceWithTheSameInk) {
    drawBoth(labelsScene);
    // Ink: how far each pixel is from the background, and the box of the clearly inked ones.
    struct Ink {
        double sum = 0;
        // The box starts inside out, so the first inked pixel sets all four sides. If nothing is
        // inked it stays that way.
        int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    };
    const auto measure = [](const unsigned char* px, int w, int h) {
        Ink ink;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const unsigned char* p = px + (static_cast<size_t>(y) * w + x) * 4;
                // The distance is summed over the three channels from the background 20, 20, 40.
                // Pure white gives 235 + 235 + 215 = 685, so the limit of 192 passes white pixels
                // from about 28 % coverage. Fainter fringes count towards the sum but do not widen
                // the box.
                const int d = std::abs(p[0] - 20) + std::abs(p[1] - 20) + std::abs(p[2] - 40);
                ink.sum += d;
                if (d > 192) ink.x0 = std::min(ink.x0, x), ink.y0 = std::min(ink.y0, y), ink.x1 = std::max(ink.x1, x),
                             ink.y1 = std::max(ink.y1, y);
            }
        return ink;
    };
    const Ink a = measure(reference_.data(), 1920, 1280), b = measure(gl_->getPixels(), 1920, 1280);
    // The sum tolerates edges that are sharper, since a crisp edge and a soft one carry nearly the
    // same total. The box may move by 4 pixels, which is 2 design points at this scale.
    EXPECT_NEAR(b.sum / a.sum, 1.0, 0.08);
    EXPECT_NEAR(b.x0, a.x0, 4);
    EXPECT_NEAR(b.x1, a.x1, 4);
    EXPECT_NEAR(b.y0, a.y0, 4);
    EXPECT_NEAR(b.y1, a.y1, 4);
}

// Writes a pattern picture as PNG and returns its path.
std::string writePicture(const testsupport::TempDir& dir, const std::string& name, int w, int h, unsigned char hue) {
    Texture2D* t = pattern(w, h, hue);
    // Goes through a real PNG, so that the sprite made from the path has a file its texture can be
    // loaded from again.
    Image image;
    EXPECT_TRUE(image.initWithRawData(t->getPixels().data(), w, h));
    const std::string path = dir.path() + "/" + name;
    EXPECT_TRUE(image.saveToFile(path));
    return path;
}

// A texture's colour at its middle texel, read through a framebuffer in the current context.
GLuint readProbe(GLuint texture) {
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    // Reads texel (0, 0), the only one of the 1 x 1 probe. If the framebuffer is incomplete the
    // zeros stay, and the caller's comparison fails.
    unsigned char px[4] = {0, 0, 0, 0};
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE)
        glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    // Red goes in the lowest byte and alpha in the highest, so opaque magenta reads as 0xFFFF00FF.
    return static_cast<GLuint>(px[0]) | static_cast<GLuint>(px[1]) << 8 | static_cast<GLuint>(px[2]) << 16 |
           static_cast<GLuint>(px[3]) << 24;
}

TEST_F(GlRendererTest, ALostContextComesBackAsItWas) {
    testsupport::TempDir dir;
    const std::string file = writePicture(dir, "picture.png", 100, 80, 30);
    scene_->addChild(LayerColor::create(Color4B(10, 40, 70, 255), 960, 640));
    Sprite* fromFile = Sprite::create(file);
    ASSERT_NE(fromFile, nullptr);
    fromFile->setPosition(Point(200, 200));
    fromFile->setRotation(10);
    scene_->addChild(fromFile);
    scene_->addChild(sprite(pattern(50, 50, 200), 600, 400)); // made in memory, kept
    // The picture comes from a function, which can be run again after the loss. It writes red,
    // alpha and a green ramp by column: byte 164 is texel 41, which at width 40 is column 1.
    Texture2D* made = Texture2D::createWithMaker(40, 30, [](std::vector<unsigned char>& px, int w, int h) {
        for (size_t i = 0; i < px.size(); i += 4) px[i] = 255, px[i + 1] = static_cast<unsigned char>(i / 4 % w), px[i + 3] = 255;
        return w * h * 4 == static_cast<int>(px.size());
    });
    ASSERT_NE(made, nullptr);
    scene_->addChild(sprite(made, 700, 150));
    scene_->addChild(Label::create("Welcome back", "Arial", 32));
    scene_->getChildren().back()->setPosition(Point(480, 560));

    drawGl();
    // Copied now because later frames are drawn by the same renderer.
    const std::vector<unsigned char> before = copyOf(*gl_);
    Texture2D* fileTexture = fromFile->getTexture();
    EXPECT_FALSE(fileTexture->hasPixels()) << "uploaded pictures from files leave the CPU side";
    EXPECT_FALSE(made->hasPixels());
    const unsigned oldSerial = gl_->contextSerial();

    int notified = 0;
    // The lambda refers to a local variable, so the observer must be removed before the test
    // returns, as its last line does.
    NotificationCenter::getInstance()->addObserver(this, [&](Ref*) { ++notified; }, "event_come_to_foreground");
    // The context goes while the renderer and the textures still hold names from it, which is what
    // a loss on a device looks like to them.
    egl_.destroy();
    std::string why;
    ASSERT_TRUE(egl_.make(960, 640, &why)) << why;
    // A name of the new context that the old one also had: the renderer must leave it alone.
    GLuint probe = 0;
    // A fresh context hands out names from the start again, so this one probably equals a stale
    // name. If the renderer deleted its old names in the new context, the probe would be lost.
    glGenTextures(1, &probe);
    glBindTexture(GL_TEXTURE_2D, probe);
    const unsigned char magenta[4] = {255, 0, 255, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, magenta);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Called only once the new context is there, since this is where the renderer takes up its new
    // serial.
    Director::getInstance()->reloadGraphics();
    EXPECT_EQ(notified, 1);
    EXPECT_NE(gl_->contextSerial(), oldSerial);

    drawGl();
    // Exact equality, without the tolerance used against the software renderer: the same renderer
    // draws the same scene twice.
    EXPECT_EQ(copyOf(*gl_), before) << "the frame after the new context equals the one before";
    EXPECT_GE(gl_->countsOfLastFrame().textureUploads, 4u) << "three textures and the atlas, made again";
    EXPECT_TRUE(glIsTexture(probe));
    EXPECT_EQ(readProbe(probe), 0xFFFF00FFu);
    EXPECT_NE(fileTexture->gpuName(), 0u);
    EXPECT_EQ(fileTexture->gpuContext(), gl_->contextSerial());
    EXPECT_FALSE(fileTexture->hasPixels());
    // The second frame shows that the textures were restored once and are not uploaded again each
    // time.
    drawGl();
    EXPECT_EQ(gl_->countsOfLastFrame().textureUploads, 0u);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glDeleteTextures(1, &probe);
    NotificationCenter::getInstance()->removeObserver(this, "event_come_to_foreground");
}

// A picture goes up band by band: every row of every band lands where it belongs, each texel
// its pixel premultiplied, wherever the bands meet.
TEST_F(GlRendererTest, APictureOfSeveralBandsReadsBackAsItsPremultipliedPixels) {
    const int w = 300;
    // Whole rows that fit in one band, at 300 * 4 = 1200 bytes a row. The height is two such bands
    // and 5 rows, so the last band is a short one.
    const int bandRows = static_cast<int>(GlesRenderer::kUploadBandBytes / (w * 4));
    const int h = 2 * bandRows + 5;
    std::vector<unsigned char> px(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            // Red and green together spell the row number: row 300 is 44 and 1. A band placed at
            // the wrong height therefore cannot pass for the right one.
            p[0] = static_cast<unsigned char>(y);
            p[1] = static_cast<unsigned char>(y >> 8);
            p[2] = static_cast<unsigned char>(x);
            // Alpha runs from 255 down to 56 and never reaches 0, where premultiplying would wipe
            // out the row number.
            p[3] = static_cast<unsigned char>(255 - (x + y) % 200);
        }
    // Taken before the vector is moved into the texture, as the expected values are worked out
    // from it.
    const std::vector<unsigned char> straight = px;
    Texture2D* tall = Texture2D::createWithRGBA(std::move(px), w, h);
    scene_->addChild(sprite(tall, 480, 320));
    // The upload happens as part of drawing, so the texture has its GL name only after this.
    drawGl();
    ASSERT_NE(tall->gpuName(), 0u);

    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tall->gpuName(), 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    std::vector<unsigned char> back(straight.size());
    // Rows of 1200 bytes are a multiple of 4, so they are packed without padding and `back` has
    // the same layout as `straight`.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    int wrong = 0, firstWrongRow = -1;
    for (size_t i = 0; i < straight.size(); i += 4) {
        const unsigned a = straight[i + 3];
        bool same = back[i + 3] == a;
        // Premultiplied with rounding to the nearest: colour 200 at alpha 100 is (20000 + 127) /
        // 255 = 78. One step off in any channel counts as wrong.
        for (int c = 0; c < 3; ++c) same = same && back[i + c] == (straight[i + c] * a + 127) / 255;
        // The post-increment makes the condition true only for the first bad texel. i / 4 is the
        // texel's index, and dividing by the width gives its row.
        if (!same && wrong++ == 0) firstWrongRow = static_cast<int>(i / 4 / w);
    }
    EXPECT_EQ(wrong, 0) << "first wrong row " << firstWrongRow << " of " << h << ", bands of " << bandRows;
}

TEST_F(GlRendererTest, TexturesTakeTheirNamesWithThemAndSteadyFramesUploadNothing) {
    Director* d = Director::getInstance();
    // With the renderer attached, stepFrame draws as well as advances, so the counts below are
    // those of whole frames from the director's loop.
    d->setRenderer(gl_.get());
    for (int i = 0; i < 3; ++i) scene_->addChild(sprite(pattern(32, 32, static_cast<unsigned char>(50 * i)), 100.0f + 100 * i, 100));
    Label* counter = Label::create("0", "Arial", 24);
    counter->setPosition(Point(480, 600));
    scene_->addChild(counter);
    d->stepFrame(1.0f / 60);
    // Three sprites have three textures; the label's text is not counted among these names.
    EXPECT_EQ(gl_->liveTextureNames(), 3u);
    std::vector<GLuint> oldNames;
    // Names are collected after the first frame, when the uploads have given them out, and before
    // the scene that owns the textures is replaced.
    for (Node* n : scene_->getChildren())
        if (auto* s = dynamic_cast<Sprite*>(n)) oldNames.push_back(s->getTexture()->gpuName());
    d->stepFrame(1.0f / 60);
    EXPECT_EQ(gl_->countsOfLastFrame().textureUploads, 0u) << "nothing changed, nothing uploaded";

    // A label whose text changes uploads its new text once.
    counter->setString("1");
    d->stepFrame(1.0f / 60);
    EXPECT_EQ(gl_->countsOfLastFrame().textureUploads, 1u);
    d->stepFrame(1.0f / 60);
    EXPECT_EQ(gl_->countsOfLastFrame().textureUploads, 0u);

    // The scene is replaced: its textures die with it, their names at the next frame.
    Scene* next = Scene::create();
    next->addChild(sprite(pattern(16, 16, 7), 300, 300));
    d->replaceScene(next);
    d->stepFrame(1.0f / 60);
    // A second step leaves room for the names of the dead textures to be deleted, which happens a
    // frame after the textures themselves go.
    d->stepFrame(1.0f / 60);
    EXPECT_EQ(gl_->liveTextureNames(), 1u);
    for (GLuint n : oldNames) EXPECT_FALSE(glIsTexture(n)) << n;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlRendererTest, ASheetIsOneTextureAndAFrameOfReelsAHandfulOfDraws) {
    ASSERT_TRUE(loadSheet());
    sampleReelsScene(scene_);
    Director* d = Director::getInstance();
    d->setRenderer(gl_.get());
    // Several frames with the reels turning, so that the counts describe a moving scene after its
    // first uploads.
    for (int i = 0; i < 10; ++i) d->stepFrame(1.0f / 60);
    EXPECT_EQ(gl_->liveTextureNames(), 3u) << "background, reel background, the symbols' sheet";
    // Background; per reel its background and its symbols (each reel clipped on its own); the label.
    EXPECT_LE(gl_->countsOfLastFrame().drawCalls, 12u);
    // One background, five reel backgrounds and twenty symbols come to 26, and the label adds at
    // least one more. The limit on draw calls is 1 + 5 * 2 + 1 = 12, which holds only if the
    // symbols of a reel share one call.
    EXPECT_GE(gl_->countsOfLastFrame().quads, 27u);
    EXPECT_EQ(gl_->countsOfLastFrame().textureUploads, 0u);
}

} // namespace
