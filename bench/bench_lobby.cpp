// The per-frame work of a moving lobby row of 30 machine items: the menu's restyling
// (`MachineMenu::scrolling`), one drag event through the GL view and the touch dispatcher, and
// a whole engine frame of an animated scroll. "allocs" is heap allocations per iteration.
#include "AllocationCounter.h"
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "engine/base/Containers.h"
#include "engine/director/Director.h"
#include "engine/director/GLView.h"
#include "engine/scene/Scene.h"
#include "engine/scene/Sprite.h"
#include "engine/scene/Texture2D.h"
#include "lobby/MachineMenu.h"
#include "lobby/MachineMenuItem.h"
#include "lobby/ZtScrollView.h"


namespace {

using namespace engine;

constexpr float kDt = 1.0f / 60;
constexpr int kItems = 30;

// A 960-point view over 30 items with pictures, one slot of 240 points each, in a running scene.
struct Row {
    ZtScrollView* view = nullptr;
    MachineMenu* menu = nullptr;

    Row() {
        Scene* scene = Director::getInstance()->resetHeadless(960, 640);
        std::vector<unsigned char> px(200 * 200 * 4, 0xff);
        SpriteFrame* frame = SpriteFrame::create(Texture2D::createWithRGBA(std::move(px), 200, 200), Rect(0, 0, 200, 200));
        Array* items = Array::create();
        for (int i = 0; i < kItems; ++i) {
            MachineMenuItem* item = MachineMenuItem::create();
            item->setNormalSpriteFrame(frame);
            item->initLockSprite(Point(100, 180), Color4B(0, 0, 0, 200));
            item->setPosition(Point(120 + 240.0f * i, 320));
            items->addObject(item);
        }
        menu = MachineMenu::createWithArray(items);
        menu->setItemPerScreen(4);
        menu->setItemZoomScale(0.5f);
        view = ZtScrollView::create(Size(960, 640), menu);
        view->setDirection(kZtScrollViewDirectionHorizontal);
        view->setContentSize(Size(240.0f * kItems, 640));
        view->setDragDelegate(menu);
        scene->addChild(view);
        Director::getInstance()->stepFrame(kDt);
    }
    ~Row() { Director::getInstance()->reset(); }
};

void BM_MenuScrolling30(benchmark::State& state) {
    Row row;
    float x = 0;
    long allocs = 0;
    for (auto _ : state) {
        x = x <= -6000 ? 0 : x - 7;
        row.view->getContainer()->setPosition(Point(x, 0));
        const long before = bench::allocationCount();
        row.menu->scrolling(row.view);
        allocs += bench::allocationCount() - before;
    }
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MenuScrolling30);

// One touch-moved event of a drag: dispatcher, the view's drag step, the menu's restyling.
void BM_RowDragEvent(benchmark::State& state) {
    Row row;
    GLView* gl = GLView::sharedOpenGLView();
    int id = 1;
    float x = 500, y = 300;
    gl->handleTouchesBegin(1, &id, &x, &y);
    float step = -5;
    long allocs = 0;
    for (auto _ : state) {
        x += step;
        if (x < 100 || x > 900) step = -step;
        const long before = bench::allocationCount();
        gl->handleTouchesMove(1, &id, &x, &y);
        allocs += bench::allocationCount() - before;
    }
    gl->handleTouchesEnd(1, &id, &x, &y);
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RowDragEvent);

// A whole engine frame while the row animates: move action, the view's per-frame job with the
// menu's restyling, and the drawing walk of 30 items with their pictures.
void BM_RowAnimatedFrame(benchmark::State& state) {
    Row row;
    row.view->setContentOffsetInDuration(Point(-6000, 0), 1e6f);
    long allocs = 0;
    for (auto _ : state) {
        const long before = bench::allocationCount();
        Director::getInstance()->stepFrame(kDt);
        allocs += bench::allocationCount() - before;
    }
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RowAnimatedFrame);

} // namespace
