#pragma once
// The allocator of the engine's Lua state. Nearly everything Lua allocates is small (strings,
// tables, closures, the userdata of values and objects) and short-lived; each of those costs a
// malloc and a free the collector pays for. Small blocks come here from free lists of size
// classes carved out of larger slabs: a block taken is one pointer off a list, a block given
// back one pointer on it. Larger blocks go to malloc as before. Slabs are kept until the
// state is closed: the memory Lua's small objects held at their peak stays with the state.
//
// Builds with AddressSanitizer or ThreadSanitizer give every block to malloc, so that freed
// Lua memory is still caught (and filled) there.
#include <cstddef>
#include <vector>

namespace engine {
namespace lua {

class LuaAllocator {
public:
    // pooled: false gives everything to malloc (what sanitizer builds use by default).
    explicit LuaAllocator(bool pooled = kPooledByDefault);
    ~LuaAllocator();
    LuaAllocator(const LuaAllocator&) = delete;
    LuaAllocator& operator=(const LuaAllocator&) = delete;

    // lua_Alloc: ud is the allocator. Lua gives the exact old size of every block.
    static void* alloc(void* ud, void* ptr, size_t osize, size_t nsize);

    // Bytes of slabs held (for tests and benchmarks).
    size_t slabBytes() const { return slabs_.size() * kSlabBytes; }

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    static constexpr bool kPooledByDefault = false;
#else
    static constexpr bool kPooledByDefault = true;
#endif
    // Blocks up to this size are pooled, in classes 16 bytes apart (Lua's objects need 8-byte
    // alignment; 16 keeps every block aligned as malloc's are).
    static constexpr size_t kGrain = 16;
    static constexpr size_t kMaxPooled = 256;
    // 64 KiB: a slab is cut into a few hundred to a few thousand blocks.
    static constexpr size_t kSlabBytes = 64 * 1024;

private:
    struct FreeBlock {
        FreeBlock* next;
    };
    static constexpr size_t kClasses = kMaxPooled / kGrain;
    static size_t classOf(size_t size) { return (size + kGrain - 1) / kGrain - 1; }
    void* take(size_t size);
    void give(void* p, size_t size);

    bool pooled_;
    FreeBlock* free_[kClasses] = {};
    char* next_ = nullptr; // the unused part of the newest slab
    char* end_ = nullptr;
    std::vector<void*> slabs_;
};

} // namespace lua
} // namespace engine
