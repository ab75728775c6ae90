/*
 * Runs callbacks once per update(): first the functions queued by other threads, then the
 * per-frame updates by priority, then the timed jobs. Callbacks may schedule and unschedule
 * freely, because removal only marks an entry dead while a walk is on and collect() frees it
 * afterwards. Pausing works per target and is remembered in pausedTargets_, so it also covers
 * entries added later.
 */
#include "engine/director/Scheduler.h"

#include <algorithm>
#include <mutex>

namespace engine {

// Accumulated time is kept in double and compared with this slack, so a job of 0.1 s at a
// fixed step of 1/60 s fires on the sixth frame rather than drifting to the seventh.
static constexpr double kTimeSlack = 1e-6;

// A job is due when elapsed reaches delay while useDelay is set, and interval after that. The
// first run clears useDelay, so the delay counts once.
struct Scheduler::Job {
    Callback callback;
    void* target = nullptr;
    std::string key;
    double interval = 0;
    double delay = 0;
    unsigned repeat = 0;  // extra runs after the first
    unsigned timesRun = 0;
    double elapsed = 0;
    bool useDelay = false;
    bool paused = false;
    bool dead = false;
};

struct Scheduler::UpdateEntry {
    Callback callback;
    void* target;
    int priority;
    bool paused;
    bool dead = false;
};

// The only state here guarded by a lock; jobs, updates and paused targets must be touched from the
// game thread alone.
struct Scheduler::Pending {
    std::mutex lock;
    std::vector<std::function<void()>> fns;
};

Scheduler::Scheduler() : pending_(new Pending) {}

Scheduler::~Scheduler() {
    for (Job* j : jobs_) delete j;
    for (UpdateEntry* u : updates_) delete u;
    delete pending_;
}

void Scheduler::schedule(const Callback& callback, void* target, float interval, unsigned repeat, float delay,
                         bool paused, const std::string& key) {
    // A live job with the same key and target takes the new timing and callback but keeps its
    // elapsed time, run count and pause state. Dead ones are passed over, so a key can be
    // scheduled again before its old job is freed.
    for (Job* j : jobs_) {
        if (!j->dead && j->target == target && j->key == key) {
            j->interval = interval;
            j->repeat = repeat;
            j->delay = delay;
            j->useDelay = delay > 0;
            j->callback = callback;
            return;
        }
    }
    auto* j = new Job();
    j->callback = callback;
    j->target = target;
    j->key = key;
    j->interval = interval;
    j->delay = delay;
    j->repeat = repeat;
    j->useDelay = delay > 0;
    j->paused = paused || isTargetPaused(target);
    jobs_.push_back(j);
}

void Scheduler::unschedule(const std::string& key, void* target) {
    for (Job* j : jobs_)
        if (j->target == target && j->key == key) j->dead = true;
    if (!updating_) collect();
}

void Scheduler::unscheduleAllForTarget(void* target) {
    // These jobs are only marked here; the unscheduleUpdate() call at the end also runs collect(),
    // which frees them unless an update is in progress.
    for (Job* j : jobs_)
        if (j->target == target) j->dead = true;
    // The address may be reused by a new target, which must not start paused.
    pausedTargets_.erase(std::remove(pausedTargets_.begin(), pausedTargets_.end(), target), pausedTargets_.end());
    unscheduleUpdate(target);
}

void Scheduler::unscheduleAll() {
    for (Job* j : jobs_) j->dead = true;
    for (UpdateEntry* u : updates_) u->dead = true;
    if (!updating_) collect();
}

bool Scheduler::isScheduled(const std::string& key, void* target) const {
    for (const Job* j : jobs_)
        if (!j->dead && j->target == target && j->key == key) return true;
    return false;
}

void Scheduler::scheduleUpdate(const Callback& callback, void* target, int priority, bool paused) {
    for (UpdateEntry* u : updates_) {
        if (!u->dead && u->target == target) {
            u->callback = callback;
            u->priority = priority;
            return;
        }
    }
    auto* u = new UpdateEntry{callback, target, priority, paused || isTargetPaused(target)};
    // upper_bound places a new entry after those of equal priority, so equals run in the order
    // they were added.
    auto pos = std::upper_bound(updates_.begin(), updates_.end(), u,
                                [](const UpdateEntry* a, const UpdateEntry* b) { return a->priority < b->priority; });
    updates_.insert(pos, u);
}

void Scheduler::unscheduleUpdate(void* target) {
    for (UpdateEntry* u : updates_)
        if (u->target == target) u->dead = true;
    if (!updating_) collect();
}

void Scheduler::pauseTarget(void* target) {
    if (!isTargetPaused(target)) pausedTargets_.push_back(target);
    for (Job* j : jobs_)
        if (j->target == target) j->paused = true;
    for (UpdateEntry* u : updates_)
        if (u->target == target) u->paused = true;
}

void Scheduler::resumeTarget(void* target) {
    pausedTargets_.erase(std::remove(pausedTargets_.begin(), pausedTargets_.end(), target), pausedTargets_.end());
    for (Job* j : jobs_)
        if (j->target == target) j->paused = false;
    for (UpdateEntry* u : updates_)
        if (u->target == target) u->paused = false;
}

bool Scheduler::isTargetPaused(void* target) const {
    return std::find(pausedTargets_.begin(), pausedTargets_.end(), target) != pausedTargets_.end();
}

void Scheduler::performFunctionInGameThread(std::function<void()> fn) {
    std::lock_guard<std::mutex> g(pending_->lock);
    pending_->fns.push_back(std::move(fn));
}

// Must not run while a walk holds pointers from the lists, hence the updating_ checks in the
// callers. remove_if tests each element exactly once, so deleting inside the predicate frees each
// entry once.
void Scheduler::collect() {
    jobs_.erase(std::remove_if(jobs_.begin(), jobs_.end(),
                               [](Job* j) {
                                   if (!j->dead) return false;
                                   delete j;
                                   return true;
                               }),
                jobs_.end());
    updates_.erase(std::remove_if(updates_.begin(), updates_.end(),
                                  [](UpdateEntry* u) {
                                      if (!u->dead) return false;
                                      delete u;
                                      return true;
                                  }),
                   updates_.end());
}

void Scheduler::update(float rawDt) {
    const float dt = rawDt * timeScale_;
    {
        // Swapping the queue out lets the functions run without the lock: one that queues another
        // does not deadlock, and the new one waits for the next update().
        std::vector<std::function<void()>> fns;
        {
            std::lock_guard<std::mutex> g(pending_->lock);
            fns.swap(pending_->fns);
        }
        for (auto& fn : fns) fn();
    }

    // Entries added while running are appended or inserted; walk a snapshot. The snapshots
    // keep their storage from frame to frame, so a frame allocates nothing; an update called
    // from inside an update takes copies of its own.
    const bool nested = updating_;
    updating_ = true;
    std::vector<UpdateEntry*> nestedUpdates;
    std::vector<UpdateEntry*>& updates = nested ? nestedUpdates : updateSnapshot_;
    updates.assign(updates_.begin(), updates_.end());
    // The flags are read just before each call, so a callback can still stop or pause an entry
    // later in the same walk.
    for (UpdateEntry* u : updates)
        if (!u->dead && !u->paused) u->callback(dt);
    updates.clear();

    std::vector<Job*> nestedJobs;
    std::vector<Job*>& jobs = nested ? nestedJobs : jobSnapshot_;
    // Taken after the updates have run, so a job scheduled by one of them already receives this
    // frame's dt.
    jobs.assign(jobs_.begin(), jobs_.end());
    for (Job* j : jobs) {
        if (j->dead || j->paused) continue;
        j->elapsed += dt;
        const double due = j->useDelay ? j->delay : j->interval;
        if (j->elapsed + kTimeSlack < due) continue;
        // The callback may unschedule this job or replace it with the same key.
        const bool wasDelay = j->useDelay;
        // Time beyond the due point carries over, and a job runs at most once per update: with
        // interval 0.1 and dt 0.25 it runs once, keeps 0.15 and is due again next frame.
        j->elapsed = wasDelay ? j->elapsed - j->delay : j->elapsed - j->interval;
        // Firing within the slack can leave a tiny negative remainder, and a job without an
        // interval would pile up time; both restart from zero.
        if (j->elapsed < 0 || j->interval <= 0) j->elapsed = 0;
        j->useDelay = false;
        // timesRun counts the runs before this one: with repeat 2 it is 0, 1, then 2, so the third
        // run is the last.
        const bool last = j->repeat != kRepeatForever && j->timesRun >= j->repeat;
        ++j->timesRun;
        // Marked before the callback runs, so the callback can schedule the same key on the same
        // target and get a fresh job.
        if (last) j->dead = true;
        Callback cb = j->callback;
        cb(dt);
    }
    jobs.clear();
    // Dead entries are freed by the outermost update only: an outer walk may still hold them.
    updating_ = nested;
    if (!nested) collect();
}

} // namespace engine
