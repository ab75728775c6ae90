#include "diag/MemoryUsage.h"

#include "engine/director/Director.h"
#include "engine/director/Scheduler.h"

#if __has_include("platform/OstrelGamesKitUtil.h")
#include "platform/OstrelGamesKitUtil.h"
#define TW_HAVE_DEVICE_KIT 1
#endif

namespace {
const char* const kRunKey = "MemoryUsage::run";

void deviceKitProbe(long& first, long& second) {
#ifdef TW_HAVE_DEVICE_KIT
    OstrelGamesKitUtil::getMemUsage(first, second);
#else
    // The device kit reports nothing on this platform either: the presets stand.
    (void)first;
    (void)second;
#endif
}
} // namespace

MemoryUsage::MemoryUsage() : probe_(deviceKitProbe) {}

MemoryUsage* MemoryUsage::getInst() {
    static MemoryUsage* inst = new MemoryUsage(); // never destroyed
    return inst;
}

void MemoryUsage::setProbe(Probe probe) {
    probe_ = probe ? probe : deviceKitProbe;
}

void MemoryUsage::start() {
    engine::Director::getInstance()->getScheduler()->schedule([this](float dt) { run(dt); }, this, 1.0f, false, kRunKey);
}

void MemoryUsage::stop() {
    engine::Director::getInstance()->getScheduler()->unschedule(kRunKey, this);
}

void MemoryUsage::run(float) {
    if (enabled_ != 1) return;
    long first = 0;
    long second = 0;
    probe_(first, second);
    engine::Director::getInstance()->setMemoryUsage(first / 1048576, second / 1048576);
}
