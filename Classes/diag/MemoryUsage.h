#pragma once
// Diagnostic memory sampler: once enabled and started, hands the device's two memory figures
// (in MiB) to the director every second. Nothing in the system starts it on its own.
#include <stdint.h>

#include "engine/base/Ref.h"

class MemoryUsage : public engine::Ref {
public:
    // Fills two figures in bytes; the device kit's by default.
    using Probe = void (*)(int64_t& first, int64_t& second);

    static MemoryUsage* getInst();

    void start();
    void stop();
    void run(float dt);

    void setEnabled(int32_t enabled) { enabled_ = enabled; }
    int32_t getEnabled() const { return enabled_; }
    // Replaces where the figures come from (tests, other platforms); nullptr restores the default.
    void setProbe(Probe probe);

private:
    MemoryUsage();
    ~MemoryUsage() override = default;

    int32_t enabled_ = 0;
    Probe probe_;
};
