/*
 * Steps the director by hand in fixed 1/60 s frames under a wall-clock limit, so work scheduled on
 * it moves only when the test says so.
 */
#include "support/Pump.h"

#include <chrono>
#include <thread>

#include "engine/director/Director.h"

namespace testsupport {

void stepFrame() { engine::Director::getInstance()->stepFrame(1.0f / 60); }

bool pumpUntil(const std::function<bool()>& done, double seconds, const std::function<void()>& eachFrame) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The condition is tested before the deadline, so one that already holds returns true without
    // stepping a frame, even with `seconds` at 0.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (eachFrame) eachFrame();
        stepFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace testsupport
