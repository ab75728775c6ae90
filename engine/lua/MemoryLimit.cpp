// The Lua state's memory has a limit, so that no script grows the app without bound.
//
// Past the limit an allocation made while script code runs fails, and Lua raises "not enough
// memory", which the protected call around that code catches like any error. Allocations the
// engine makes itself outside its protected calls (setting the state up, pushing a callback's
// arguments, cutting a dead object's value loose, parsing a file the app runs) are never
// refused: refused there, Lua would have no protected call to unwind to and would end the
// process. They are few and bounded.
//
// Lua 5.1 has no emergency collection: counted bytes include garbage not yet collected, and a
// script that dropped a big table would be refused for the garbage it left. So a full
// collection is asked for when the state passes three quarters of the limit (then again each
// time it takes half the room left), and whenever an allocation would take it into the last
// sixteenth. It runs at the next instruction of the main thread (a count hook, which Lua lets
// any code set at any time), or when the engine enters or leaves its outermost protected
// call, whichever comes first. In that last sixteenth allocations are granted until such a collection has found
// the state still there. From then on they are refused, but now and then one is let through
// with a new collection, for the script may have let go of something since: after one
// refusal, then two, four, and so on, so that a script that goes on at its limit costs a
// collection per doubling of its refused allocations, not one per allocation.
#include <lua.hpp>

#include <atomic>
#include <cstdio>

#include "engine/lua/LuaAllocator.h"
#include "engine/lua/LuaEngine.h"
#include "engine/lua/LuaGlue.h"
#include "engine/platform/Log.h"

namespace engine {
namespace lua {

namespace {

std::atomic<size_t> gLimit{LuaEngine::kDefaultMemoryLimit};

struct StateMemory {
    LuaAllocator blocks;       // where the bytes come from; this counts and limits them
    size_t used = 0;
    size_t limit = 0;          // as last read; a new one takes effect at the next growth
    size_t collectAt = 0;      // past this many bytes a collection is asked for
    size_t quietBelow = 0;     // below both that and the last sixteenth: nothing to decide
    bool scripts = false;      // script code runs: allocations are held to the limit
    bool zoneConfirmed = false; // a collection found the state in the last sixteenth
    size_t refusalsLeft = 0;    // then: refusals before the next try with a collection
    size_t retryEvery = 1;      // and how many the try after that waits for
    bool collectAsked = false; // and the hook below is set on the main thread
    lua_State* main = nullptr;
    lua_Hook savedHook = nullptr;
    int savedMask = 0;
    int savedCount = 0;
};

// The last sixteenth: room while the collector looks for garbage.
size_t softLimit(size_t limit) { return limit - limit / 16; }
size_t firstCollectionMark(size_t limit) { return limit / 4 * 3; }

void collectHook(lua_State* L, lua_Debug*);

void askCollection(StateMemory* m) {
    if (m->collectAsked || !m->main) return;
    m->collectAsked = true;
    m->savedHook = lua_gethook(m->main);
    m->savedMask = lua_gethookmask(m->main);
    m->savedCount = lua_gethookcount(m->main);
    lua_sethook(m->main, collectHook, LUA_MASKCOUNT, 1);
}

// Whether a script may grow the state by `grow` bytes now.
bool allowed(StateMemory* m, size_t grow) {
    const size_t limit = m->limit;
    const size_t soft = softLimit(limit);
    if (grow <= soft && m->used <= soft - grow) return true;
    const bool fits = m->used <= limit && grow <= limit - m->used;
    if (!m->zoneConfirmed) {
        askCollection(m);
        return fits;
    }
    if (m->refusalsLeft > 0) {
        --m->refusalsLeft;
        return false;
    }
    // A try: this one, and a collection after it.
    m->zoneConfirmed = false;
    m->retryEvery = m->retryEvery * 2 > m->retryEvery ? m->retryEvery * 2 : m->retryEvery;
    askCollection(m);
    return fits;
}

void setMarks(StateMemory* m, size_t collectAt) {
    m->collectAt = collectAt;
    const size_t soft = softLimit(m->limit);
    m->quietBelow = collectAt < soft ? collectAt : soft;
}

// Whether the state may grow by `grow` bytes now, past the quiet mark (or with a new limit).
bool mayGrow(StateMemory* m, size_t grow) {
    const size_t limit = gLimit.load(std::memory_order_relaxed);
    if (limit != m->limit) {
        m->limit = limit;
        setMarks(m, firstCollectionMark(limit));
    }
    if (m->scripts && !allowed(m, grow)) return false;
    if (m->used + grow > m->collectAt) askCollection(m);
    return true;
}

void* allocate(void* ud, void* block, size_t oldSize, size_t newSize) {
    auto* m = static_cast<StateMemory*>(ud);
    if (!block) oldSize = 0;
    if (newSize == 0) {
        LuaAllocator::alloc(&m->blocks, block, oldSize, 0);
        m->used -= oldSize;
        return nullptr;
    }
    // Nearly every allocation: one comparison and a relaxed load.
    if (newSize > oldSize && (m->used + (newSize - oldSize) > m->quietBelow ||
                              gLimit.load(std::memory_order_relaxed) != m->limit)) {
        if (!mayGrow(m, newSize - oldSize)) return nullptr;
    }
    void* moved = LuaAllocator::alloc(&m->blocks, block, oldSize, newSize);
    if (!moved) return nullptr;
    m->used = m->used - oldSize + newSize;
    return moved;
}

StateMemory* memoryOf(lua_State* L) {
    void* ud = nullptr;
    return lua_getallocf(L, &ud) == allocate ? static_cast<StateMemory*>(ud) : nullptr;
}

// Takes the hook away from L (the main thread, or a coroutine made while it was set, which
// copied it) and gives back what was there before.
void dropHook(StateMemory* m, lua_State* L) {
    if (lua_gethook(L) == collectHook) lua_sethook(L, m->savedHook, m->savedMask, m->savedCount);
}

// `midScript`: run by the hook, in the middle of the script that grew the state; only such a
// collection tells that what the state holds is the script's, not garbage it left.
void collect(StateMemory* m, lua_State* L, bool midScript) {
    m->collectAsked = false;
    lua_gc(L, LUA_GCCOLLECT, 0);
    // The next one when half the room left is taken (a 64th of the limit at least): live data
    // near the limit makes them more frequent, never one per allocation.
    const size_t soft = softLimit(m->limit);
    const size_t room = m->used < soft ? (soft - m->used) / 2 : 0;
    const size_t step = room > m->limit / 64 ? room : m->limit / 64;
    setMarks(m, m->used + step > firstCollectionMark(m->limit) ? m->used + step : firstCollectionMark(m->limit));
    if (m->used <= soft) {
        m->zoneConfirmed = false;
        m->retryEvery = 1;
    } else if (midScript) {
        m->zoneConfirmed = true;
        m->refusalsLeft = m->retryEvery;
    }
}

void collectHook(lua_State* L, lua_Debug*) {
    StateMemory* m = memoryOf(L);
    if (!m) return;
    dropHook(m, L);
    if (L != m->main) dropHook(m, m->main);
    if (m->collectAsked) collect(m, L, true);
}

int panic(lua_State* L) {
    const char* message = lua_tostring(L, -1);
    log("[LUA ERROR] unprotected error in a call to Lua, the process ends: %s", message ? message : "(no message)");
    std::fprintf(stderr, "[LUA ERROR] unprotected error in a call to Lua, the process ends: %s\n",
                 message ? message : "(no message)");
    return 0;
}

} // namespace

lua_State* newLimitedState() {
    auto* m = new StateMemory();
    m->limit = gLimit.load(std::memory_order_relaxed);
    setMarks(m, firstCollectionMark(m->limit));
    lua_State* L = lua_newstate(allocate, m);
    if (!L) {
        delete m;
        return nullptr;
    }
    m->main = L;
    lua_atpanic(L, panic);
    return L;
}

void closeLimitedState(lua_State* L) {
    StateMemory* m = memoryOf(L);
    lua_close(L);
    delete m;
}

size_t memoryInUse(lua_State* L) {
    StateMemory* m = memoryOf(L);
    return m ? m->used : 0;
}

ScriptMemory::ScriptMemory(lua_State* L, bool scripts) : memory_(memoryOf(L)) {
    if (!memory_) return;
    auto* m = static_cast<StateMemory*>(memory_);
    previous_ = m->scripts;
    m->scripts = scripts;
}

ScriptMemory::~ScriptMemory() {
    if (!memory_) return;
    static_cast<StateMemory*>(memory_)->scripts = previous_;
}

void collectIfAsked(lua_State* L) {
    StateMemory* m = memoryOf(L);
    if (!m || !m->collectAsked || m->scripts) return;
    dropHook(m, m->main);
    collect(m, m->main, false);
}

} // namespace lua

void LuaEngine::setMemoryLimit(size_t bytes) { lua::gLimit.store(bytes, std::memory_order_relaxed); }

size_t LuaEngine::memoryLimit() { return lua::gLimit.load(std::memory_order_relaxed); }

size_t LuaEngine::memoryInUse() const { return L_ ? lua::memoryInUse(L_) : 0; }

} // namespace engine
