/*
 * Keeps a stack of pools that hold objects until a drain releases them; the top pool takes new
 * ones.
 */
#include "engine/base/AutoreleasePool.h"

#include <algorithm>
#include <memory>

#include "engine/base/Ref.h"

namespace engine {

void AutoreleasePool::drain() {
    while (!objects_.empty()) {
        std::vector<Ref*> batch;
        // Emptying objects_ first lets destructors autorelease more without disturbing the inner
        // loop; the outer one then releases those too.
        batch.swap(objects_);
        for (Ref* obj : batch) obj->release();
    }
}

bool AutoreleasePool::contains(const Ref* obj) const {
    return std::find(objects_.begin(), objects_.end(), obj) != objects_.end();
}

namespace {
std::vector<std::unique_ptr<AutoreleasePool>>& pools() {
    static std::vector<std::unique_ptr<AutoreleasePool>> stack;
    if (stack.empty()) stack.push_back(std::make_unique<AutoreleasePool>());
    return stack;
}
} // namespace

AutoreleasePool& PoolManager::current() { return *pools().back(); }

void PoolManager::push() { pools().push_back(std::make_unique<AutoreleasePool>()); }

void PoolManager::pop() {
    auto& stack = pools();
    // Drained while still on top, so what destructors autorelease lands here too.
    stack.back()->drain();
    if (stack.size() > 1) stack.pop_back();
}

} // namespace engine
