/*
 * Keeps observers in one list in registration order and calls those with a matching name directly
 * from the post. Each post works on its own snapshot of shared pointers, so callbacks may add or
 * remove observers or post again without disturbing the loop. The removed flag carries a removal
 * over to snapshots already taken. There is no lock, so all calls belong on one thread.
 */
#include "engine/platform/NotificationCenter.h"

#include <algorithm>

#include "engine/base/Ref.h"

namespace engine {

NotificationCenter* NotificationCenter::getInstance() {
    static NotificationCenter* instance = new NotificationCenter();
    return instance;
}

void NotificationCenter::addObserver(void* target, Callback callback, const std::string& name) {
    // The first callback stays; replacing it takes a removeObserver first.
    if (hasObserver(target, name)) return;
    auto o = std::make_shared<Observer>();
    o->target = target;
    o->callback = std::move(callback);
    o->name = name;
    observers_.push_back(std::move(o));
}

void NotificationCenter::removeObserver(void* target, const std::string& name) {
    auto it = std::find_if(observers_.begin(), observers_.end(),
                           [&](const std::shared_ptr<Observer>& o) { return o->target == target && o->name == name; });
    if (it == observers_.end()) return;
    (*it)->removed = true;
    // Erasing alone would not stop a running post, whose snapshot still holds this observer; the
    // flag set above does.
    observers_.erase(it);
}

int NotificationCenter::removeAllObservers(void* target) {
    int n = 0;
    // remove_if keeps the remaining observers in order, which the calling order of a post depends
    // on.
    observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                    [&](const std::shared_ptr<Observer>& o) {
                                        if (o->target != target) return false;
                                        o->removed = true;
                                        ++n;
                                        return true;
                                    }),
                     observers_.end());
    return n;
}

void NotificationCenter::postNotification(const std::string& name, Ref* payload) {
    // The snapshot keeps removed observers (and their callbacks) alive until the post ends.
    std::vector<std::shared_ptr<Observer>> snapshot;
    for (const auto& o : observers_)
        if (o->name == name) snapshot.push_back(o);
    if (snapshot.empty()) return;
    // A callback may drop the last other reference to the payload, which later callbacks still
    // receive.
    if (payload) payload->retain();
    for (const auto& o : snapshot) {
        // Checked just before each call, so a removal made by an earlier callback of this post
        // takes effect.
        if (o->removed) continue;
        if (o->callback) o->callback(payload);
    }
    if (payload) payload->release();
}

bool NotificationCenter::hasObserver(void* target, const std::string& name) const {
    return std::any_of(observers_.begin(), observers_.end(),
                       [&](const std::shared_ptr<Observer>& o) { return o->target == target && o->name == name; });
}

size_t NotificationCenter::observerCount() const { return observers_.size(); }

} // namespace engine
