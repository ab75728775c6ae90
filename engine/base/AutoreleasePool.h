#pragma once
#include <cstddef>
#include <vector>

namespace engine {
class Ref;

class AutoreleasePool {
public:
    void addObject(Ref* obj) { objects_.push_back(obj); }
    // Releases every object once; objects autoreleased while draining land in the next round.
    void drain();
    size_t size() const { return objects_.size(); }
    bool contains(const Ref* obj) const;

private:
    std::vector<Ref*> objects_;
};

// A stack of pools: the bottom one is drained by the director at the end of every frame.
class PoolManager {
public:
    static AutoreleasePool& current();
    static void push();
    static void pop(); // drains and removes the top pool; the bottom one stays
};

// Scoped pool for code that creates many temporaries outside a frame (tests, tools).
class ScopedAutoreleasePool {
public:
    ScopedAutoreleasePool() { PoolManager::push(); }
    ~ScopedAutoreleasePool() { PoolManager::pop(); }
};

} // namespace engine
