#pragma once
// Named events posted and observed synchronously on the game thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace engine {
class Ref;

// Ownership: targets are not retained; an observer removed during a post lives until the post
// ends, and the payload is retained through it.
class NotificationCenter {
public:
    using Callback = std::function<void(Ref* payload)>;

    static NotificationCenter* getInstance();

    // One observer per (target, name): adding the same pair again is ignored. The target only
    // identifies the observer; it is not retained.
    void addObserver(void* target, Callback callback, const std::string& name);
    void removeObserver(void* target, const std::string& name);
    // Returns how many observers were removed.
    int removeAllObservers(void* target);

    // Calls the observers of `name` in registration order. The payload stays alive until the
    // post returns. Observers added during the post are first called by the next post; an
    // observer removed during the post is not called afterwards.
    void postNotification(const std::string& name, Ref* payload = nullptr);

    bool hasObserver(void* target, const std::string& name) const;
    size_t observerCount() const;

private:
    NotificationCenter() = default;
    struct Observer {
        void* target;
        Callback callback;
        std::string name;
        bool removed = false;
    };
    std::vector<std::shared_ptr<Observer>> observers_;
};

} // namespace engine
