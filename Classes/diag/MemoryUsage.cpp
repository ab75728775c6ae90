/*
 * Once a second, reads two byte counts through a replaceable probe and passes them to the director
 * in whole MiB; the timer from start() and the value 1 from setEnabled() are both needed, in
 * either order, before a figure arrives.
 */
#include "diag/MemoryUsage.h"

#include "engine/director/Director.h"
#include "engine/director/Scheduler.h"

#include "platform/OstrelGamesKitUtil.h"

namespace {
const char* const kRunKey = "MemoryUsage::run";

void deviceKitProbe(int64_t& first, int64_t& second) {
    OstrelGamesKitUtil::getMemUsage(first, second);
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
    // Any value but 1 skips the probe, while the timer keeps ticking until stop().
    if (enabled_ != 1) return;
    // 64-bit byte counts: a 32-bit long cannot hold a figure past 2 GiB.
    int64_t first = 0;
    int64_t second = 0;
    probe_(first, second);
    // Integer division drops the remainder: 3000000000 bytes become 2861.
    engine::Director::getInstance()->setMemoryUsage(static_cast<long>(first / 1048576), static_cast<long>(second / 1048576));
}
