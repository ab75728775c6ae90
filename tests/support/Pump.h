#pragma once
// Driving the engine's frame loop from a test while worker threads do their part.
#include <functional>

namespace testsupport {

// One frame of the director, 1/60 s long.
void stepFrame();

// Steps frames until `done` holds; false when `seconds` of wall time pass first. `eachFrame`
// runs before every frame (standing in for a Java part, say). Frames are 2 ms apart, so the
// workers get the core on a loaded machine.
bool pumpUntil(const std::function<bool()>& done, double seconds = 30,
               const std::function<void()>& eachFrame = nullptr);

} // namespace testsupport
