// The software renderer: a 960x640 lobby-like frame (background, bars, nine-patch panels, a
// clipped row of about a hundred machine icons, labels) and the paths it is made of; text
// rasterised at sizes not met before, and pictures decoded from their files.
#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/director/Director.h"
#include "engine/director/GLView.h"
#include "engine/director/Renderer.h"
#include "engine/platform/FontNames.h"
#include "engine/platform/Image.h"
#include "engine/render/FontRasterizer.h"
#include "engine/render/SoftwareRenderer.h"
#include "engine/scene/Label.h"
#include "engine/scene/Layer.h"
#include "engine/scene/Scale9Sprite.h"
#include "engine/scene/Scene.h"
#include "engine/scene/Sprite.h"
#include "engine/scene/Texture2D.h"

using namespace engine;

namespace {

// Calls f once per pixel, row by row, and packs the answers as four bytes in the order r, g, b, a
// with no padding between rows. In a 48-pixel-wide texture, pixel (2, 1) starts at byte (1 * 48 +
// 2) * 4 = 200.
Texture2D* makeTexture(int w, int h, const std::function<Color4B(int, int)>& f) {
    std::vector<unsigned char> px(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Color4B c = f(x, y);
            unsigned char* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
        }
    Texture2D* t = Texture2D::createWithRGBA(std::move(px), w, h);
    t->retain(); // kept for the whole run
    return t;
}

Texture2D* background() {
    // Red climbs from 20 to 139 across the width and green from 30 to 136 over the height, so
    // neither cast wraps. Alpha is 255 throughout, which is what makes this texture the opaque
    // case in BM_Path.
    return makeTexture(960, 640, [](int x, int y) {
        return Color4B(static_cast<unsigned char>(20 + x / 8), static_cast<unsigned char>(30 + y / 6), 90, 255);
    });
}

// A machine icon: a disc with a soft edge on a transparent square.
Texture2D* icon(int size) {
    return makeTexture(size, size, [size](int x, int y) {
        // Distances are taken from pixel centres, hence the 0.5. For size 40, pixel (0, 20) lies
        // about 19.51 from the centre with r = 20, so its alpha is 0.49 / 3 of full, or 41.
        const float r = size / 2.0f, dx = x + 0.5f - r, dy = y + 0.5f - r;
        const float d = std::sqrt(dx * dx + dy * dy);
        const float a = std::max(0.0f, std::min(1.0f, (r - d) / 3));
        // Colour does not depend on alpha, so it is not premultiplied. The size may be at most
        // 196: beyond that 60 + y passes 255 and the cast wraps.
        return Color4B(static_cast<unsigned char>(200 - x), static_cast<unsigned char>(60 + y), 180,
                       static_cast<unsigned char>(a * 255));
    });
}

Texture2D* panel() {
    return makeTexture(48, 48, [](int x, int y) {
        // The 8-pixel border has to match the inner Rect(8, 8, 32, 32) that Lobby gives to
        // Scale9Sprite. The inside has alpha 200, so panels need blending in the middle.
        const bool border = x < 8 || y < 8 || x >= 40 || y >= 40;
        return border ? Color4B(230, 190, 60, 255) : Color4B(40, 20, 60, 200);
    });
}

// Clips its children to a rectangle, as the paging scroll view does.
class ClipNode : public Node {
public:
    static ClipNode* create(const Rect& r) {
        auto* n = new ClipNode();
        n->rect_ = r;
        n->autorelease();
        return n;
    }
    void visit() override {
        Director* d = Director::getInstance();
        // The clip must be in force before the children are visited and popped straight after, or
        // nodes drawn later would be cut to this rectangle too. rect_ is passed as stored, without
        // applying this node's own position.
        d->getRenderer()->pushClip(rect_);
        Node::visit();
        d->getRenderer()->popClip();
    }

private:
    Rect rect_;
};

// Builds the scene that the frame benchmarks share. The renderer has to be set on the director
// before a Lobby is constructed, because the constructor already runs one frame.
class Lobby {
public:
    Lobby() {
        Director* d = Director::getInstance();
        scene_ = d->resetHeadless(960, 640);

        Sprite* bg = Sprite::createWithTexture(background());
        bg->setPosition(480, 320);
        scene_->addChild(bg);

        // The machine row: 96 icons in a scrolled container, about a third of them on screen.
        ClipNode* clip = ClipNode::create(Rect(0, 120, 960, 400));
        scene_->addChild(clip);
        container_ = Node::create();
        clip->addChild(container_);
        Texture2D* machine = icon(150);
        Texture2D* badge = icon(40);
        // 48 items of two sprites make the 96 icons, all drawn from the same two textures. Items
        // stand 180 apart from x = 100 to x = 8560, at the middle height of the clip, which spans
        // 120 to 520.
        for (int i = 0; i < 48; ++i) {
            Node* item = Node::create();
            item->setPosition(100 + i * 180.0f, 320);
            container_->addChild(item);
            Sprite* s = Sprite::createWithTexture(machine);
            // Items 2, 7, 12 and so on are enlarged, so the frame mixes scaled icons with unscaled
            // ones.
            s->setScale(i % 5 == 2 ? 1.15f : 1.0f); // the middle one zooms
            item->addChild(s);
            Sprite* lock = Sprite::createWithTexture(badge);
            lock->setPosition(50, -50);
            lock->setOpacity(i % 3 == 0 ? 255 : 160);
            item->addChild(lock);
        }

        // Bars, panels and a spinning sun behind the title.
        Sprite* sun = Sprite::createWithTexture(icon(120));
        sun->setPosition(480, 590);
        // A starting angle that spin() overwrites. BM_LobbyFrameCountingCoins never calls spin(),
        // so there the sun stays at 17 degrees.
        sun->setRotation(17);
        sun_ = sun;
        scene_->addChild(sun);
        LayerColor* top = LayerColor::create(Color4B(0, 0, 0, 140), 960, 80);
        top->setPosition(0, 560);
        scene_->addChild(top);
        LayerColor* bottom = LayerColor::create(Color4B(20, 10, 40, 255), 960, 100);
        scene_->addChild(bottom);
        for (int i = 0; i < 3; ++i) {
            Scale9Sprite* p =
                Scale9Sprite::createWithSpriteFrame(SpriteFrame::create(panel(), Rect(0, 0, 48, 48)), Rect(8, 8, 32, 32));
            // With 8-pixel edges kept at their size, the 32x32 middle is stretched to 244x54.
            p->setPreferredSize(Size(260, 70));
            p->setPosition(170 + i * 310.0f, 50);
            scene_->addChild(p);
        }

        const char* texts[] = {"LOBBY", "Level 12", "Coins 1,250,000", "Daily bonus", "Friends", "Shop"};
        for (int i = 0; i < 6; ++i) {
            Label* l = Label::create(texts[i], "Arial", i == 0 ? 32 : 20, Size(240, 40), kTextAlignmentCenter);
            // Label 0 is the title; 1 to 3 sit at x = 170, 480 and 790 near the top, and 4 and 5
            // lie over the first two panels. For i = 5, (5 - 1) % 3 = 1 gives x = 480.
            l->setPosition(i == 0 ? 480 : 170 + ((i - 1) % 3) * 310.0f, i == 0 ? 600 : (i < 4 ? 585 : 50));
            scene_->addChild(l);
            labels_.push_back(l);
        }
        // Runs the first frame here, before the timed loops begin. BM_ScreenshotPng also depends
        // on it for its picture.
        d->stepFrame(1.0f / 60);
    }
    ~Lobby() {
        // The benchmarks declare their renderer before the Lobby, so it is destroyed after this
        // body runs. Clearing the director's pointer here keeps it from outliving that local
        // renderer.
        Director::getInstance()->reset();
        Director::getInstance()->setRenderer(nullptr);
    }
    // Moves the row left one point a frame and jumps back after 600 frames: frame 650 gives x =
    // -50.
    void scroll(int frame) { container_->setPosition(-static_cast<float>(frame % 600), 0); }
    void spin(int frame) { sun_->setRotation(static_cast<float>(frame % 360)); }
    // Index 2 is the place of the coin text in the constructor's texts array; reordering that
    // array changes which label is returned.
    Label* coins() { return labels_[2]; }

private:
    // Borrowed pointers: Lobby neither retains nor releases these nodes, so they may be used only
    // while the scene tree holds them.
    Scene* scene_ = nullptr;
    Node* container_ = nullptr;
    Node* sun_ = nullptr;
    std::vector<Label*> labels_;
};

// The whole frame: the engine's tick and walk, and the software renderer's drawing.
void BM_LobbyFrame(benchmark::State& state) {
    SoftwareRenderer renderer;
    Director::getInstance()->setRenderer(&renderer);
    Lobby lobby;
    int frame = 0;
    for (auto _ : state) {
        lobby.scroll(frame);
        lobby.spin(frame);
        Director::getInstance()->stepFrame(1.0f / 60);
        ++frame;
    }
    benchmark::DoNotOptimize(renderer.getPixels());
    // Has to be read while lobby is alive, since its destructor resets the director. The figure
    // covers the last frame and is not an average.
    state.counters["sprites_drawn"] = Director::getInstance()->getDrawCountOfLastFrame();
}
BENCHMARK(BM_LobbyFrame)->Unit(benchmark::kMillisecond);

// The same frame with the coin counter changing every frame: text laid out afresh.
void BM_LobbyFrameCountingCoins(benchmark::State& state) {
    SoftwareRenderer renderer;
    Director::getInstance()->setRenderer(&renderer);
    Lobby lobby;
    int frame = 0;
    for (auto _ : state) {
        lobby.scroll(frame);
        // The number grows by 25 a frame, so no two successive frames show the same text: frame 3
        // gives "Coins 1250075".
        lobby.coins()->setString("Coins " + std::to_string(1250000 + frame * 25));
        Director::getInstance()->stepFrame(1.0f / 60);
        ++frame;
    }
    benchmark::DoNotOptimize(renderer.getPixels());
}
BENCHMARK(BM_LobbyFrameCountingCoins)->Unit(benchmark::kMillisecond);

// The engine's part alone, with the default (counting) renderer.
void BM_LobbyFrameWithoutDrawing(benchmark::State& state) {
    Director::getInstance()->setRenderer(nullptr);
    Lobby lobby;
    int frame = 0;
    for (auto _ : state) {
        lobby.scroll(frame);
        lobby.spin(frame);
        Director::getInstance()->stepFrame(1.0f / 60);
        ++frame;
    }
}
BENCHMARK(BM_LobbyFrameWithoutDrawing)->Unit(benchmark::kMicrosecond);

// The paths one by one, straight into the renderer.
enum Path { kClearOnly, kOpaqueCopy, kAlphaCopy, kScaled, kRotated, kTinted, kSolidTranslucent };

void BM_Path(benchmark::State& state) {
    const Path path = static_cast<Path>(state.range(0));
    // Static because the benchmark library calls this function again for the different arguments
    // and while settling the iteration count; the textures are then built just once, outside the
    // timed loop.
    static Texture2D* opaque = background();
    static Texture2D* round = icon(128);
    SoftwareRenderer r;
    r.setSmoothing(state.range(1) != 0);
    AffineTransform t;
    long pixels = 0;
    for (auto _ : state) {
        // Clearing is part of the timing of every path, so kClearOnly is the baseline to subtract
        // from the others.
        r.beginFrame(Size(960, 640));
        switch (path) {
        case kClearOnly:
            pixels = 960 * 640;
            break;
        case kOpaqueCopy:
            r.drawTexture(opaque, Rect(0, 0, 960, 640), Size(960, 640), t, Color4B(255, 255, 255, 255));
            pixels = 960 * 640;
            break;
        case kAlphaCopy:
        case kScaled:
        case kRotated:
        case kTinted:
            for (int i = 0; i < 30; ++i) {
                AffineTransform m;
                const float scale = path == kScaled ? 1.3f : 1.0f, angle = path == kRotated ? 0.3f + i * 0.1f : 0;
                // A rotation with uniform scale. kScaled gives a = d = 1.3 and b = c = 0, while
                // kRotated turns the icons by 0.3 to 3.2 radians, so the result does not hang on
                // one angle. The other two paths keep an unscaled, unrotated matrix.
                m.a = scale * std::cos(angle), m.b = scale * std::sin(angle);
                m.c = -m.b, m.d = m.a;
                // Lays the 30 icons out in 5 rows of 6, using integer division for the row: i = 7
                // lands at (180, 140).
                m.tx = 30.0f + (i % 6) * 150, m.ty = 20.0f + (i / 6) * 120;
                r.drawTexture(round, Rect(0, 0, 128, 128), Size(128, 128), m,
                              path == kTinted ? Color4B(255, 200, 100, 180) : Color4B(255, 255, 255, 255));
            }
            // Counts source pixels, 491,520 in all. kScaled covers about 1.69 times that area on
            // screen, so its rate per item is not a rate per pixel written.
            pixels = 30L * 128 * 128;
            break;
        case kSolidTranslucent:
            r.drawSolidRect(Size(960, 640), t, Color4B(0, 0, 0, 100));
            pixels = 960 * 640;
            break;
        }
        r.endFrame();
    }
    state.SetItemsProcessed(state.iterations() * pixels);
}
// Scaling and rotation run with smoothing both off and on, to show what the filter costs; the
// other paths run with it on.
BENCHMARK(BM_Path)
    ->ArgNames({"path", "smooth"})
    ->Args({kClearOnly, 1})
    ->Args({kOpaqueCopy, 1})
    ->Args({kAlphaCopy, 1})
    ->Args({kScaled, 0})
    ->Args({kScaled, 1})
    ->Args({kRotated, 0})
    ->Args({kRotated, 1})
    ->Args({kTinted, 1})
    ->Args({kSolidTranslucent, 1})
    ->Unit(benchmark::kMicrosecond);

// Writing a screenshot: PNG encoding of the whole frame.
void BM_ScreenshotPng(benchmark::State& state) {
    SoftwareRenderer renderer;
    Director::getInstance()->setRenderer(&renderer);
    Lobby lobby;
    const std::string path = "/tmp/tarnwick-bench-render.png";
    // No frame is stepped in this loop: it saves the picture from the Lobby constructor over and
    // over to the same path, so the time includes writing the file.
    for (auto _ : state) benchmark::DoNotOptimize(renderer.saveScreenshot(path));
    std::remove(path.c_str());
}
BENCHMARK(BM_ScreenshotPng)->Unit(benchmark::kMillisecond);

// A label's text rasterised afresh: every size is one the glyph cache has not met (a label
// scaled by an action, or a first screen), so each glyph is loaded, scaled and drawn anew.
void BM_TextAtNewSizes(benchmark::State& state) {
    FontRasterizer font;
    if (!font.loadFile(defaultFontFile())) {
        state.SkipWithError("no font");
        return;
    }
    FontRasterizer::Mask m;
    long glyphs = 0;
    int i = 0;
    for (auto _ : state) {
        // 2000 quarter-pixel sizes from 10 to 510 pixels: more than the cache keeps.
        font.render("Spin 1,250 MEGA WIN Level 12", 10 + (i++ % 2000) * 0.25f, 1, m);
        benchmark::DoNotOptimize(m.coverage.data());
        glyphs += 24;
    }
    state.SetItemsProcessed(glyphs);
}
BENCHMARK(BM_TextAtNewSizes)->Unit(benchmark::kMicrosecond);

// A 960x640 background decoded from its file's bytes: PNG (argument 0) or JPEG (1).
void BM_DecodePicture(benchmark::State& state) {
    const bool jpeg = state.range(0) == 1;
    Texture2D* bg = background();
    Image src;
    src.initWithRawData(bg->getPixels().data(), bg->getPixelsWide(), bg->getPixelsHigh());
    const std::string path = jpeg ? "/tmp/tarnwick-bench-decode.jpg" : "/tmp/tarnwick-bench-decode.png";
    src.saveToFile(path, true);
    std::string bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
        std::fclose(f);
    }
    std::remove(path.c_str());
    for (auto _ : state) {
        Image img;
        benchmark::DoNotOptimize(img.initWithImageData(bytes));
    }
    state.SetBytesProcessed(state.iterations() * 960 * 640 * 4);
}
BENCHMARK(BM_DecodePicture)->ArgName("jpeg")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
