// One frame of spinning reels: the roller's per-frame step for one reel of four symbol
// sprites, for five reels together, and a whole engine frame with five reels running.
// The "allocs" counter is heap allocations per iteration; the roller's step must make none.
#include "AllocationCounter.h"
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/director/Director.h"
#include "engine/director/GLView.h"
#include "engine/scene/Scene.h"
#include "engine/scene/Sprite.h"
#include "engine/scene/Texture2D.h"
#include "reels/ReelRoller.h"
#include "reels/SymbolSprite.h"
#include "reels/SymbolSpriteHelper.h"


namespace {

using namespace engine;

constexpr float kDt = 1.0f / 60;
constexpr float kSpeed = 1500; // 25 points a frame: a wrap every fourth frame

// Five reels of 20 symbols each, in a running scene.
struct Machine {
    Scene* scene = nullptr;
    std::vector<ReelRoller*> rollers;

    explicit Machine(int reels) {
        scene = Director::getInstance()->resetHeadless(960, 640);
        Director::getInstance()->stepFrame(kDt);
        for (int i = 0; i < 20; ++i) {
            std::vector<unsigned char> px(8 * 100 * 4, 0xff);
            Texture2D* t = Texture2D::createWithRGBA(std::move(px), 8, 100);
            // Long names, as sheets have them: no short-string shortcut on the frame lookup.
            SpriteFrameCache::getInstance()->addSpriteFrame(SpriteFrame::create(t, Rect(0, 0, 8, 100)),
                                                           "machine_symbol_" + std::to_string(i) + ".png");
        }
        SymbolSpriteHelper* helper = SymbolSpriteHelper::singleton();
        for (int r = 1; r <= reels; ++r) {
            helper->clearSpriteNames(r);
            for (int i = 0; i < 20; ++i)
                helper->pushBackSpriteName(r, 0, ("machine_symbol_" + std::to_string((i + r) % 20) + ".png").c_str());
            Node* node = Node::create();
            scene->addChild(node);
            ReelRoller* roller = ReelRoller::instantiate();
            roller->retain();
            for (int k = 0; k < 4; ++k) {
                SymbolSprite* s = SymbolSprite::instantiate(r, k + 1);
                s->setPosition(Point(0, 50 + 100 * k));
                node->addChild(s);
                roller->addSymbol(s);
            }
            roller->setSpeed(kSpeed);
            roller->setCountOfRounds(2);
            node->runAction(roller);
            rollers.push_back(roller);
        }
    }
    ~Machine() {
        for (ReelRoller* r : rollers) r->release();
        Director::getInstance()->reset();
    }
};

void reportAllocations(benchmark::State& state, long before) {
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(bench::allocationCount() - before),
                                                  benchmark::Counter::kAvgIterations);
}

void BM_OneReelFrame(benchmark::State& state) {
    Machine m(1);
    ReelRoller* roller = m.rollers[0];
    const long before = bench::allocationCount();
    for (auto _ : state) roller->step(kDt);
    reportAllocations(state, before);
    benchmark::DoNotOptimize(roller->getWrapCounter());
}
BENCHMARK(BM_OneReelFrame);

void BM_FiveReelsFrame(benchmark::State& state) {
    Machine m(5);
    const long before = bench::allocationCount();
    for (auto _ : state)
        for (ReelRoller* r : m.rollers) r->step(kDt);
    reportAllocations(state, before);
    state.counters["per_reel_ns"] =
        benchmark::Counter(5, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FiveReelsFrame);

// The engine's whole frame (scheduler, action manager, drawing walk of the twenty sprites,
// pool drain) with five reels spinning, for scale.
void BM_FiveReelsEngineFrame(benchmark::State& state) {
    Machine m(5);
    const long before = bench::allocationCount();
    for (auto _ : state) Director::getInstance()->stepFrame(kDt);
    reportAllocations(state, before);
}
BENCHMARK(BM_FiveReelsEngineFrame);

} // namespace
