// One engine frame of a lobby with five spinning reels, without and with the software
// renderer and the GL renderer, designed at 960x640: a background picture, a top bar with
// labels, the paging row of eight machine items (ZtScrollView with a MachineMenu), a bottom
// menu of four buttons, and a machine preview of five reels of four symbols each from one
// sheet, every reel spinning (ReelRoller). "allocs" is heap allocations per frame, through a
// counting operator new. The GL renderer runs on Mesa's software driver (llvmpipe) in a
// context with no display, at 960x640 and on a 1920x1080 frame; a phone's GPU is another
// matter. Its rows count GL draw calls and texture uploads per frame and the CPU-side bytes
// of picture pixels (cpu_picture_KiB), which the software renderer keeps and the GL renderer
// drops once uploaded.
#include "AllocationCounter.h"
#include <benchmark/benchmark.h>

#include <GLES2/gl2.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/Containers.h"
#include "engine/director/Director.h"
#include "engine/director/GLView.h"
#include "engine/render/EglOffscreen.h"
#include "engine/render/GlesRenderer.h"
#include "engine/render/SoftwareRenderer.h"
#include "engine/scene/Label.h"
#include "engine/scene/Layer.h"
#include "engine/scene/Menu.h"
#include "engine/scene/MenuItem.h"
#include "engine/scene/Scene.h"
#include "engine/scene/Sprite.h"
#include "engine/scene/Texture2D.h"
#include "engine/platform/Image.h"
#include "support/TempDir.h"
#include "lobby/MachineMenu.h"
#include "lobby/MachineMenuItem.h"
#include "lobby/ZtScrollView.h"
#include "reels/ReelRoller.h"
#include "reels/SymbolSprite.h"
#include "reels/SymbolSpriteHelper.h"

namespace {

using namespace engine;

constexpr float kDt = 1.0f / 60;
constexpr float kW = 960, kH = 640;

// The pictures are files, as a game's are: a texture the GL renderer has uploaded can drop
// its CPU copy (it can be decoded again), one made in memory cannot.
testsupport::TempDir& pictureFolder() {
    static testsupport::TempDir dir;
    return dir;
}

Texture2D* texture(int w, int h, unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
    std::vector<unsigned char> px(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        const size_t pixel = i / 4;
        // A gentle gradient, so no renderer can treat the picture as one colour.
        px[i] = static_cast<unsigned char>(r + pixel % static_cast<size_t>(w) / 16);
        px[i + 1] = static_cast<unsigned char>(g + pixel / static_cast<size_t>(w) / 16);
        px[i + 2] = b;
        px[i + 3] = a;
    }
    static int serial = 0;
    const std::string path = pictureFolder().path() + "/picture" + std::to_string(++serial) + ".png";
    Image image;
    if (!image.initWithRawData(px.data(), w, h) || !image.saveToFile(path)) std::abort();
    return TextureCache::getInstance()->addImage(path);
}

SpriteFrame* frame(int w, int h, unsigned char r, unsigned char g, unsigned char b, unsigned char a = 255) {
    return SpriteFrame::create(texture(w, h, r, g, b, a), Rect(0, 0, static_cast<float>(w), static_cast<float>(h)));
}

struct Lobby {
    Scene* scene = nullptr;
    std::vector<ReelRoller*> rollers;

    explicit Lobby(float frameW = kW, float frameH = kH) {
        GLView* view = GLView::sharedOpenGLView();
        view->setFrameSize(frameW, frameH);
        view->setDesignResolutionSize(kW, kH, kResolutionExactFit);
        Director::getInstance()->setOpenGLView(view);
        Director::getInstance()->reset();
        scene = Scene::create();
        Director::getInstance()->runWithScene(scene);
        Director::getInstance()->stepFrame(kDt);

        Sprite* bg = Sprite::createWithSpriteFrame(frame(960, 640, 30, 20, 90));
        bg->setPosition(Point(kW / 2, kH / 2));
        scene->addChild(bg);

        LayerColor* top = LayerColor::create(Color4B(0, 0, 0, 160), kW, 72);
        top->setPosition(Point(0, kH - 72));
        scene->addChild(top);
        const char* texts[] = {"player_104729", "Level 42", "12,345,678"};
        for (int i = 0; i < 3; ++i) {
            Label* label = Label::create(texts[i], "Arial", 28);
            label->setPosition(Point(160 + 320 * i, 36));
            top->addChild(label);
        }

        Array* items = Array::create();
        for (int i = 0; i < 8; ++i) {
            MachineMenuItem* item = MachineMenuItem::create();
            item->setNormalSpriteFrame(frame(200, 200, static_cast<unsigned char>(40 * i), 120, 160));
            item->setPosition(Point(120 + 240 * i, 200));
            item->setTag(i);
            items->addObject(item);
        }
        MachineMenu* menu = MachineMenu::createWithArray(items);
        menu->setItemPerScreen(4);
        menu->setItemZoomScale(0.5f);
        ZtScrollView* row = ZtScrollView::create(Size(kW, 320), menu);
        row->setDirection(kZtScrollViewDirectionHorizontal);
        row->setContentSize(Size(240 * 8, 320));
        row->setFieldScreen(4);
        row->setDragDelegate(menu);
        row->setPosition(Point(0, 72));
        scene->addChild(row);

        Array* buttons = Array::create();
        for (int i = 0; i < 4; ++i) {
            MenuItemImage* b = MenuItemImage::create();
            b->setNormalSpriteFrame(frame(180, 56, 200, 160, static_cast<unsigned char>(30 * i)));
            b->setPosition(Point(-330 + 220 * i, 0));
            buttons->addObject(b);
        }
        Menu* bottom = Menu::createWithArray(buttons);
        bottom->setPosition(Point(kW / 2, 36));
        scene->addChild(bottom);

        // The preview machine: five reels of 4 symbols 90 points high, strips of 12 pictures
        // from one sheet, as the sample's symbols are.
        Texture2D* sheet = texture(90 * 12, 90, 20, 200, 80, 255);
        for (int i = 0; i < 12; ++i)
            SpriteFrameCache::getInstance()->addSpriteFrame(
                SpriteFrame::create(sheet, Rect(90.0f * i, 0, 90, 90)), "bench_frame_symbol_" + std::to_string(i) + ".png");
        Node* machine = Node::create();
        machine->setPosition(Point(255, 400));
        scene->addChild(machine);
        SymbolSpriteHelper* helper = SymbolSpriteHelper::singleton();
        for (int r = 1; r <= 5; ++r) {
            helper->clearSpriteNames(r);
            for (int i = 0; i < 12; ++i)
                helper->pushBackSpriteName(r, 0, ("bench_frame_symbol_" + std::to_string((i + r) % 12) + ".png").c_str());
            Node* column = Node::create();
            column->setPosition(Point(100.0f * (r - 1), 0));
            machine->addChild(column);
            ReelRoller* roller = ReelRoller::instantiate();
            roller->retain();
            for (int k = 0; k < 4; ++k) {
                SymbolSprite* s = SymbolSprite::instantiate(r, k + 1);
                s->setPosition(Point(0, 45 + 90 * k));
                column->addChild(s);
                roller->addSymbol(s);
            }
            roller->setSpeed(1500); // 25 points a frame: a picture switch every few frames
            roller->setCountOfRounds(2);
            column->runAction(roller);
            rollers.push_back(roller);
        }
        // Let the row settle and the reels get going before anything is timed.
        for (int i = 0; i < 30; ++i) Director::getInstance()->stepFrame(kDt);
    }
    ~Lobby() {
        Director::getInstance()->setRenderer(nullptr);
        for (ReelRoller* r : rollers) r->release();
        Director::getInstance()->reset();
        SpriteFrameCache::getInstance()->removeSpriteFrames();
        TextureCache::getInstance()->removeAllTextures();
    }
};

void runFrames(benchmark::State& state) {
    const long before = bench::allocationCount();
    for (auto _ : state) Director::getInstance()->stepFrame(kDt);
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(bench::allocationCount() - before),
                                                  benchmark::Counter::kAvgIterations);
    state.counters["draw_calls"] = Director::getInstance()->getDrawCountOfLastFrame();
}

// The engine's part: scheduler, actions (five reels), the row's per-frame job, the drawing
// walk into the default renderer, which only counts.
void BM_LobbyReelsFrame_EngineOnly(benchmark::State& state) {
    Lobby lobby;
    runFrames(state);
}
BENCHMARK(BM_LobbyReelsFrame_EngineOnly)->Unit(benchmark::kMicrosecond);

// The same frame drawn into a 960x640 picture by the software renderer.
void BM_LobbyReelsFrame_SoftwareRenderer(benchmark::State& state) {
    Lobby lobby;
    SoftwareRenderer::install();
    Director::getInstance()->stepFrame(kDt);
    runFrames(state);
}
BENCHMARK(BM_LobbyReelsFrame_SoftwareRenderer)->Unit(benchmark::kMillisecond);

void pictureCounter(benchmark::State& state) {
    state.counters["cpu_picture_KiB"] = static_cast<double>(Texture2D::cpuPixelBytes()) / 1024;
}

// The GL renderer on a frame of state.range(0) x state.range(1) pixels (the design stays
// 960x640, stretched to the frame). glFinish makes each frame's drawing part of its time.
void BM_LobbyReelsFrame_GlesRenderer(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    EglOffscreen context;
    std::string why;
    if (!context.make(w, h, &why)) {
        state.SkipWithError(("no GL context: " + why).c_str());
        return;
    }
    {
        Lobby lobby(static_cast<float>(w), static_cast<float>(h));
        GlesRenderer renderer;
        Director::getInstance()->setRenderer(&renderer);
        Director::getInstance()->stepFrame(kDt); // uploads every picture once
        const unsigned long uploadsBefore = renderer.totalUploads();
        const long before = bench::allocationCount();
        for (auto _ : state) {
            Director::getInstance()->stepFrame(kDt);
            glFinish();
        }
        state.counters["allocs"] = benchmark::Counter(static_cast<double>(bench::allocationCount() - before),
                                                      benchmark::Counter::kAvgIterations);
        state.counters["draw_calls"] = renderer.countsOfLastFrame().drawCalls;
        state.counters["uploads"] = benchmark::Counter(static_cast<double>(renderer.totalUploads() - uploadsBefore),
                                                       benchmark::Counter::kAvgIterations);
        pictureCounter(state);
        Director::getInstance()->setRenderer(nullptr);
        renderer.releaseGraphics();
    }
}
BENCHMARK(BM_LobbyReelsFrame_GlesRenderer)->Args({960, 640})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// The sample's own pictures (every PNG of its content, as the lobby and a machine have them
// loaded), each on screen once, drawn by each renderer: what stays on the CPU side.
void samplePictures(benchmark::State& state, bool gles) {
    EglOffscreen context;
    std::string why;
    if (gles && !context.make(static_cast<int>(kW), static_cast<int>(kH), &why)) {
        state.SkipWithError(("no GL context: " + why).c_str());
        return;
    }
    Scene* scene = Director::getInstance()->resetHeadless(kW, kH);
    for (const auto& entry : std::filesystem::directory_iterator(TARNWICK_EXAMPLES_DIR "/content"))
        if (entry.path().extension() == ".png")
            if (Sprite* s = Sprite::create(entry.path().string())) scene->addChild(s);
    {
        GlesRenderer gl;
        SoftwareRenderer sw;
        Director::getInstance()->setRenderer(gles ? static_cast<Renderer*>(&gl) : &sw);
        for (auto _ : state) Director::getInstance()->stepFrame(kDt);
        pictureCounter(state);
        state.counters["pictures"] = static_cast<double>(scene->getChildrenCount());
        Director::getInstance()->setRenderer(nullptr);
        if (gles) gl.releaseGraphics();
    }
    Director::getInstance()->reset();
    TextureCache::getInstance()->removeAllTextures();
}
void BM_SamplePictures_SoftwareRenderer(benchmark::State& state) { samplePictures(state, false); }
void BM_SamplePictures_GlesRenderer(benchmark::State& state) { samplePictures(state, true); }
BENCHMARK(BM_SamplePictures_SoftwareRenderer)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SamplePictures_GlesRenderer)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
