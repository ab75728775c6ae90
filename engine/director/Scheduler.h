#pragma once
// Timed jobs on targets, run once per frame by the director.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace engine {
class Ref;

// Repeat count meaning "until unscheduled".
constexpr unsigned kRepeatForever = 0xFFFFFFFEu;

// Ownership: targets are not retained; a job unscheduled by its own callback is freed only when
// the outermost update has returned, and the callback runs from a copy.
class Scheduler {
public:
    using Callback = std::function<void(float dt)>;

    Scheduler();
    ~Scheduler();

    // Runs callback every `interval` seconds (0: every frame) on `target`, first after `delay`
    // seconds (the interval when delay is 0 and repeat was not asked), `repeat` extra times
    // after the first (kRepeatForever for no end). A job with the same key on the same target
    // is updated in place. `target` only groups jobs; it is not retained.
    void schedule(const Callback& callback, void* target, float interval, unsigned repeat, float delay,
                  bool paused, const std::string& key);
    void schedule(const Callback& callback, void* target, float interval, bool paused, const std::string& key) {
        schedule(callback, target, interval, kRepeatForever, 0.0f, paused, key);
    }
    // Runs once after `delay` seconds.
    void scheduleOnce(const Callback& callback, void* target, float delay, const std::string& key) {
        schedule(callback, target, 0.0f, 0, delay, false, key);
    }
    void unschedule(const std::string& key, void* target);
    void unscheduleAllForTarget(void* target);
    void unscheduleAll();
    bool isScheduled(const std::string& key, void* target) const;

    // Per-frame update, called every frame with dt, lower priority first.
    void scheduleUpdate(const Callback& callback, void* target, int priority, bool paused);
    void unscheduleUpdate(void* target);

    void pauseTarget(void* target);
    void resumeTarget(void* target);
    bool isTargetPaused(void* target) const;

    // Work handed over from other threads runs at the start of the next frame, in order.
    void performFunctionInGameThread(std::function<void()> fn);

    void setTimeScale(float s) { timeScale_ = s; }
    float getTimeScale() const { return timeScale_; }

    void update(float dt);

private:
    struct Job;
    struct UpdateEntry;
    std::vector<Job*> jobs_;
    std::vector<UpdateEntry*> updates_;
    std::vector<void*> pausedTargets_;
    std::vector<UpdateEntry*> updateSnapshot_; // storage reused by update()
    std::vector<Job*> jobSnapshot_;
    struct Pending;
    Pending* pending_;
    float timeScale_ = 1.0f;
    bool updating_ = false;
    void collect();
};

} // namespace engine
