#include "diag/MemoryUsage.h"

#include "engine/director/Director.h"
#include "engine/director/Scheduler.h"

#include "platform/OstrelGamesKitUtil.h"

namespace {
const char* const kRunKey = "MemoryUsage::run";

void deviceKitProbe(long& first, long& second) {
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
    if (enabled_ != 1) return;
    long first = 0;
    long second = 0;
    probe_(first, second);
    engine::Director::getInstance()->setMemoryUsage(first / 1048576, second / 1048576);
}
