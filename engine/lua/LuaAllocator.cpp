/*
 * Serves a Lua state's memory requests through one callback, alloc, which allocates, resizes or
 * frees according to the pointer and sizes passed. Small blocks are popped off a free list by
 * take, or cut from the newest slab, and pushed back by give; larger ones use malloc. Blocks carry
 * no header, so the old size alone tells where one came from.
 */
#include "engine/lua/LuaAllocator.h"

#include <cstdlib>
#include <cstring>

namespace engine {
namespace lua {

LuaAllocator::LuaAllocator(bool pooled) : pooled_(pooled) {}

// Pooled blocks lie inside these slabs, so the Lua state must be closed first.
LuaAllocator::~LuaAllocator() {
    for (void* slab : slabs_) std::free(slab);
}

void* LuaAllocator::take(size_t size) {
    const size_t c = classOf(size);
    if (FreeBlock* b = free_[c]) {
        free_[c] = b->next;
        return b;
    }
    // A request for 20 bytes is class 1 and takes 32.
    const size_t bytes = (c + 1) * kGrain;
    if (static_cast<size_t>(end_ - next_) < bytes) {
        // What is left of the old slab goes to the free lists it fits.
        while (static_cast<size_t>(end_ - next_) >= kGrain) {
            // With 48 bytes left and 64 wanted, one 48-byte block goes to class 2 and next_
            // reaches end_, so nothing is handed out twice if malloc then fails.
            const size_t rest = static_cast<size_t>(end_ - next_);
            const size_t fit = rest < kMaxPooled ? rest - rest % kGrain : kMaxPooled;
            give(next_, fit);
            next_ += fit;
        }
        void* slab = std::malloc(kSlabBytes);
        if (!slab) return nullptr;
        try {
            slabs_.push_back(slab);
        } catch (...) {
            std::free(slab);
            return nullptr;
        }
        next_ = static_cast<char*>(slab);
        end_ = next_ + kSlabBytes;
    }
    void* p = next_;
    next_ += bytes;
    return p;
}

void LuaAllocator::give(void* p, size_t size) {
    auto* b = static_cast<FreeBlock*>(p);
    const size_t c = classOf(size);
    b->next = free_[c];
    free_[c] = b;
}

void* LuaAllocator::alloc(void* ud, void* ptr, size_t osize, size_t nsize) {
    auto* self = static_cast<LuaAllocator*>(ud);
    if (!ptr) osize = 0; // a new block: osize then says what kind of object it is, not a size
    if (!self->pooled_) {
        if (nsize == 0) {
            std::free(ptr);
            return nullptr;
        }
        return std::realloc(ptr, nsize);
    }
    const bool wasPooled = ptr && osize <= kMaxPooled;
    if (nsize == 0) {
        if (wasPooled)
            self->give(ptr, osize);
        else
            std::free(ptr);
        return nullptr;
    }
    if (nsize <= kMaxPooled) {
        // Growing from 20 to 30 bytes stays in class 1, whose blocks hold 32, so nothing moves.
        if (wasPooled && classOf(osize) == classOf(nsize)) return ptr;
        void* p = self->take(nsize);
        if (!p) return nullptr; // Lua keeps the old block on a failed reallocation
        if (ptr) {
            std::memcpy(p, ptr, osize < nsize ? osize : nsize);
            if (wasPooled)
                self->give(ptr, osize);
            else
                std::free(ptr);
        }
        return p;
    }
    if (!wasPooled) return std::realloc(ptr, nsize);
    void* p = std::malloc(nsize);
    if (!p) return nullptr;
    // Here osize is at most kMaxPooled and nsize is above it, so the whole old block fits.
    std::memcpy(p, ptr, osize);
    self->give(ptr, osize);
    return p;
}

} // namespace lua
} // namespace engine
