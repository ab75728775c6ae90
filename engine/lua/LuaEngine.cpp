#include "engine/lua/LuaEngine.h"

#include <lua.hpp>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/lua/LuaGlue.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Log.h"

// The engine's own binding (generated from engine/lua/Engine.pkg) and its hand-written part.
int tolua_Engine_open(lua_State* L);

namespace engine {
namespace lua {
int openManualBindings(lua_State* L);
// Called from the destructor before lua_close, while the state can still be used.
void closeManualBindings(lua_State* L);
}

namespace {

// Registry keys: addresses of these are unique per process.
char kEngineKey;
char kHandlersKey;
char kObjectsKey;
char kAliasesKey;
char kMainThreadKey;

// Handlers are numbered across the whole process, so a stale number can never reach another
// function, not even one of another state.
std::atomic<int> gNextHandler{1};

// A function-local static is built on first use, so the list exists even if an engine is created
// during static initialisation.
std::vector<LuaEngine*>& liveEngines() {
    static std::vector<LuaEngine*> engines;
    return engines;
}

// Leaves exactly one value, the table, on the stack. weakMode counts only when the table is first
// created; later calls return the existing table as it is, so users of one key must agree on the
// mode.
void pushRegistryTable(lua_State* L, void* key, const char* weakMode) {
    lua_pushlightuserdata(L, key);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_istable(L, -1)) return;
    lua_pop(L, 1);
    lua_newtable(L);
    if (weakMode) {
        lua_newtable(L);
        lua_pushstring(L, weakMode);
        lua_setfield(L, -2, "__mode");
        lua_setmetatable(L, -2);
    }
    // The store consumes the key and the copied table, and the original table stays on top as the
    // result.
    lua_pushlightuserdata(L, key);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

// Raw lookup of a registry table made by pushRegistryTable; pushes nil when there is none.
// Allocates nothing, so no finalizer runs in it.
void pushExistingRegistryTable(lua_State* L, void* key) {
    lua_pushlightuserdata(L, key);
    lua_rawget(L, LUA_REGISTRYINDEX);
}

// Registry name of a metatable, "" when it has none.
std::string typeNameOf(lua_State* L, int mtIndex) {
    lua_pushvalue(L, mtIndex);
    lua_rawget(L, LUA_REGISTRYINDEX);
    std::string name = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
    lua_pop(L, 1);
    return name;
}

// The type name travels as upvalue 1. Level 1 in luaL_where is the code that touched the object,
// so the message points at the script line.
int deadObjectIndex(lua_State* L) {
    const char* what = lua_tostring(L, lua_upvalueindex(1));
    luaL_where(L, 1);
    lua_pushfstring(L, "attempt to use a destroyed %s (object used after release)", what ? what : "object");
    lua_concat(L, 2);
    return lua_error(L);
}

// Does not raise, so scripts can still print or log a dead value, for example as "Sprite
// (destroyed)".
int deadObjectToString(lua_State* L) {
    lua_pushfstring(L, "%s (destroyed)", lua_tostring(L, lua_upvalueindex(1)));
    return 1;
}

// Metatable given to the Lua value of a destroyed object: any field access raises an error,
// and tolua++'s checks report it as "destroyed <type>".
void pushDeadMetatable(lua_State* L, const std::string& type) {
    std::string name = "destroyed " + (type.empty() ? std::string("object") : type);
    // Returns 0 when the name is already registered but still pushes that metatable, so the
    // closures are built once per type and state.
    if (luaL_newmetatable(L, name.c_str())) {
        lua_pushstring(L, type.empty() ? "object" : type.c_str());
        lua_pushcclosure(L, deadObjectIndex, 1);
        // One closure serves both reads and writes; the copy goes to __index and the original to
        // __newindex.
        lua_pushvalue(L, -1);
        lua_setfield(L, -3, "__index");
        lua_setfield(L, -2, "__newindex");
        lua_pushstring(L, type.empty() ? "object" : type.c_str());
        lua_pushcclosure(L, deadObjectToString, 1);
        lua_setfield(L, -2, "__tostring");
        lua_pushvalue(L, -1);
        lua_pushstring(L, name.c_str());
        lua_rawset(L, LUA_REGISTRYINDEX); // registry[mt] = name, as tolua++ names its types
    }
}

} // namespace

namespace lua {

lua_State* mainThread(lua_State* L) {
    lua_pushlightuserdata(L, &kMainThreadKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    auto* main = static_cast<lua_State*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    if (main) return main;
    // lua_pushthread answers 1 on the main thread only.
    const bool isMain = lua_pushthread(L) == 1;
    lua_pop(L, 1);
    if (!isMain) return L;
    lua_pushlightuserdata(L, &kMainThreadKey);
    lua_pushlightuserdata(L, L);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return L;
}

int refFunction(lua_State* L, int index) {
    if (!lua_isfunction(L, index)) return 0;
    index = index > 0 || index <= LUA_REGISTRYINDEX ? index : lua_gettop(L) + 1 + index;
    // Taken in the middle of a bound call, whose native frames a memory error would skip.
    ScriptMemory engineOwn(L, false);
    int handler = gNextHandler.fetch_add(1, std::memory_order_relaxed);
    pushRegistryTable(L, &kHandlersKey, nullptr);
    lua_pushvalue(L, index);
    lua_rawseti(L, -2, handler);
    lua_pop(L, 1);
    return handler;
}

// Pushes the function and returns true, or returns false with the stack as it was.
bool pushFunctionRef(lua_State* L, int handler) {
    if (handler <= 0) return false;
    pushRegistryTable(L, &kHandlersKey, nullptr);
    lua_rawgeti(L, -1, handler);
    lua_remove(L, -2);
    if (lua_isfunction(L, -1)) return true;
    lua_pop(L, 1);
    return false;
}

// Storing nil for an unknown or already removed number changes nothing, so repeated calls are
// allowed.
void unrefFunction(lua_State* L, int handler) {
    if (handler <= 0) return;
    pushRegistryTable(L, &kHandlersKey, nullptr);
    lua_pushnil(L);
    lua_rawseti(L, -2, handler);
    lua_pop(L, 1);
}

void pushRef(lua_State* L, Ref* obj, void* asType, const char* type) {
    if (!obj) {
        lua_pushnil(L);
        return;
    }
    luaL_getmetatable(L, type);
    bool known = lua_istable(L, -1);
    lua_pop(L, 1);
    if (!known) type = "Object";
    // Making the Lua value allocates, which may run a __gc finalizer, which may drop the last
    // reference to obj: it stays until the value is made and known (then its death is seen).
    PinScope pin(obj);
    // Refused, the allocation would unwind past the pin and the native frames of the call.
    ScriptMemory engineOwn(L, false);
    int top = lua_gettop(L);
    tolua_pushusertype(L, asType, type);
    if (lua_gettop(L) == top) {
        // Not even the base type is registered (tolua++ then pushes nothing).
        lua_pushnil(L);
        return;
    }
    obj->markScriptBound();
    // A value with Lua fields of its own that tolua++ just moved to a more derived type keeps
    // the metatable that finds them.
    lua_getfenv(L, -1);
    const bool hasPeer = lua_istable(L, -1) && !lua_rawequal(L, -1, LUA_REGISTRYINDEX);
    lua_pop(L, 1);
    if (hasPeer) fitPeerMetatable(L, -1, true);
    // objects[asType] = the value, so its death finds it whatever its metatable says.
    pushRegistryTable(L, &kObjectsKey, "v");
    lua_pushlightuserdata(L, asType);
    lua_pushvalue(L, -3);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    if (asType != static_cast<void*>(obj)) {
        pushRegistryTable(L, &kAliasesKey, nullptr);
        lua_pushlightuserdata(L, obj);
        lua_pushlightuserdata(L, asType);
        lua_rawset(L, -3);
        lua_pop(L, 1);
    }
}

// Does not return: control goes to the nearest protected call. The format is Lua's own small set,
// such as %s, %d and %f, without widths or precisions.
void raiseError(lua_State* L, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    luaL_where(L, 1);
    lua_pushvfstring(L, format, ap);
    va_end(ap);
    lua_concat(L, 2);
    lua_error(L);
    std::abort(); // lua_error does not return
}

StackGuard::StackGuard(lua_State* L, const char* what, int expected)
    : L_(L), what_(what), top_(lua_gettop(L)), expected_(expected) {}

bool StackGuard::balanced() const { return lua_gettop(L_) == top_ + expected_; }

// Repairs the stack as well as logging, so the indexes of the surrounding code still hold. With
// top_ 2, expected_ 1 and five values now, it reports 3 where 1 was expected and cuts back to
// three; missing values are filled with nil.
StackGuard::~StackGuard() {
    int now = lua_gettop(L_);
    if (now == top_ + expected_) return;
    log("[LUA ERROR] Lua stack not balanced after %s: %d value(s) where %d were expected", what_,
        now - top_, expected_);
    if (now > top_ + expected_) {
        lua_settop(L_, top_ + expected_);
    } else {
        while (lua_gettop(L_) < top_ + expected_) lua_pushnil(L_);
    }
}

} // namespace lua

// ---- LuaEngine ----------------------------------------------------------------------------

LuaEngine* LuaEngine::create() {
    // The result is autoreleased, so a caller that wants to keep the engine must retain it.
    auto* e = new LuaEngine();
    if (!e->init()) {
        delete e;
        return nullptr;
    }
    e->autorelease();
    return e;
}

// Works from a coroutine too, since its registry is shared with the main state. A state without
// the key gives nil, which reads back as null.
LuaEngine* LuaEngine::fromState(lua_State* L) {
    if (!L) return nullptr;
    lua_pushlightuserdata(L, &kEngineKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    auto* e = static_cast<LuaEngine*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return e;
}

bool LuaEngine::init() {
    L_ = lua::newLimitedState();
    if (!L_) return false;
    luaL_openlibs(L_);
    lua::restrictDebugLibrary(L_);
    lua::installMetatableGuards(L_);
    lua::installPatternGuards(L_);
    lua::installSourceLoaders(L_);
    lua::installSandbox(L_);
    lua_pushlightuserdata(L_, &kEngineKey);
    lua_pushlightuserdata(L_, this);
    lua_rawset(L_, LUA_REGISTRYINDEX);
    lua::mainThread(L_);
    {
        // The hand-written part adds to the same classes and finishes them all at once.
        lua::StackGuard guard(L_, "tolua_Engine_open");
        lua::deferFinish(L_, true);
        tolua_Engine_open(L_);
        lua::deferFinish(L_, false);
    }
    {
        lua::StackGuard guard(L_, "the engine's manual bindings");
        lua::openManualBindings(L_);
    }
    liveEngines().push_back(this);
    return true;
}

LuaEngine::~LuaEngine() {
    flushErrorStreaks();
    // Objects that die from here on (what the scripts retained, given back below; what __gc
    // finalizers free while the state closes) must still have their Lua values cut loose, or a
    // later finalizer would use them: that is done through the installed script engine, which
    // the host may already have taken away.
    ScriptEngine* installed = ScriptEngineManager::getEngine();
    if (!installed) ScriptEngineManager::setEngine(this);
    // What the scripts retained goes back with the state that took it; what finalizers retain
    // while the state closes, too.
    auto giveBackRetains = [this] {
        std::unordered_map<Ref*, unsigned> retained;
        retained.swap(scriptRetains_);
        for (auto& [obj, n] : retained)
            while (n--) obj->release();
    };
    giveBackRetains();
    if (L_) {
        lua::closeManualBindings(L_);
        lua::closeLimitedState(L_);
    }
    L_ = nullptr;
    giveBackRetains();
    auto& live = liveEngines();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    if (ScriptEngineManager::getEngine() == this) ScriptEngineManager::setEngine(installed == this ? nullptr : installed);
}

// Runs as the error handler of lua_pcall, before the stack unwinds, so the failing calls are still
// there to list. Error values that are not text are first turned into text.
int LuaEngine::traceback(lua_State* L) {
    if (!lua_isstring(L, 1)) {
        if (!luaL_callmeta(L, 1, "__tostring"))
            lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
        lua_replace(L, 1);
    }
    lua_getfield(L, LUA_GLOBALSINDEX, "debug");
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "traceback");
        if (lua_isfunction(L, -1)) {
            lua_pushvalue(L, 1);
            // Level 2 leaves debug.traceback and this handler out of the listing.
            lua_pushinteger(L, 2);
            lua_call(L, 2, 1);
            return 1;
        }
    }
    // Without a usable debug.traceback, the plain message is returned.
    lua_settop(L, 1);
    return 1;
}

int LuaEngine::protectedCall(lua_State* L, int nargs, int nresults, std::string* error) {
    // What the engine's own pushes asked for, before the script runs.
    lua::collectIfAsked(L);
    int fn = lua_gettop(L) - nargs;
    lua_pushcfunction(L, traceback);
    lua_insert(L, fn);
    int rc;
    {
        lua::ScriptMemory scripts(L, true);
        rc = lua_pcall(L, nargs, nresults, fn);
    }
    lua_remove(L, fn);
    lua::collectIfAsked(L);
    if (rc != 0) {
        const char* msg = lua_tostring(L, -1);
        if (error) *error = msg ? msg : "(no error message)";
        lua_pop(L, 1);
    }
    return rc;
}

int LuaEngine::executeString(const char* code) {
    if (!code) return 1;
    // The code doubles as its chunk name, so messages quote its beginning. strlen ends it at the
    // first zero byte; the other overload takes an explicit length.
    return executeString(code, std::strlen(code), code);
}

int LuaEngine::executeString(const char* code, size_t length, const char* chunkName) {
    if (!L_ || !code) return 1;
    int top = lua_gettop(L_);
    // Native code's chunk (a file the app runs), bounded by its text: parsed whatever the
    // scripts hold, so that a chunk that frees what they hold can run.
    int rc = lua::loadSource(L_, code, length, chunkName ? chunkName : "=[string]");
    std::string error;
    if (rc != 0) {
        const char* msg = lua_tostring(L_, -1);
        error = msg ? msg : "(no error message)";
    } else {
        rc = protectedCall(L_, 0, 0, &error);
    }
    lua_settop(L_, top);
    if (rc != 0) {
        log("[LUA ERROR] %s", error.c_str());
        lastError_ = std::move(error);
    }
    return rc;
}

namespace {
struct GlobalText {
    const char* name;
    const std::string* value;
};

int setGlobalText(lua_State* L) {
    const auto* g = static_cast<const GlobalText*>(lua_touserdata(L, 1));
    lua_pushlstring(L, g->value->data(), g->value->size());
    lua_setglobal(L, g->name);
    return 0;
}
} // namespace

bool LuaEngine::setGlobalString(const char* name, const std::string& value) {
    if (!L_ || !name) return false;
    const int top = lua_gettop(L_);
    GlobalText g{name, &value};
    int rc = LUA_ERRMEM;
    // Once more after a full collection when memory ran out: what the scripts dropped may not
    // have been collected yet.
    for (int attempt = 0; attempt < 2 && rc == LUA_ERRMEM; ++attempt) {
        if (attempt > 0) {
            lua_settop(L_, top);
            lua_gc(L_, LUA_GCCOLLECT, 0);
        }
        // A script's __newindex on the globals may run: script code, under the limit.
        lua::ScriptMemory scripts(L_, true);
        rc = lua_cpcall(L_, setGlobalText, &g);
    }
    if (rc != 0) {
        const char* msg = lua_tostring(L_, -1);
        log("[LUA ERROR] cannot set the global %s: %s", name, msg ? msg : "(no error message)");
    }
    lua_settop(L_, top);
    lua::collectIfAsked(L_);
    return rc == 0;
}

int LuaEngine::executeScriptFile(const char* path) {
    std::string data;
    if (!path || !FileUtils::getInstance()->getFileData(path, data)) {
        log("[LUA ERROR] cannot read script file %s", path ? path : "(null)");
        return 1;
    }
    // The "@" tells Lua that the chunk name is a file, so errors read as path and line instead of
    // quoted source.
    std::string chunk = std::string("@") + path;
    return executeString(data.data(), data.size(), chunk.c_str());
}

void LuaEngine::addSearchPath(const char* folder) {
    if (!L_ || !folder) return;
    lua_getglobal(L_, "package");
    if (!lua_istable(L_, -1)) {
        lua_pop(L_, 1);
        return;
    }
    lua_getfield(L_, -1, "path");
    // The new folder goes in front, so the folder added last is searched first: adding "scripts"
    // to "./?.lua" gives "scripts/?.lua;./?.lua".
    std::string path = std::string(folder) + "/?.lua;" + (lua_isstring(L_, -1) ? lua_tostring(L_, -1) : "");
    lua_pop(L_, 1);
    lua_pushstring(L_, path.c_str());
    lua_setfield(L_, -2, "path");
    lua_pop(L_, 1);
}

int LuaEngine::makeHandler(int index) { return L_ ? lua::refFunction(L_, index) : 0; }

bool LuaEngine::pushHandler(int handler) { return L_ && lua::pushFunctionRef(L_, handler); }

void LuaEngine::removeScriptHandler(int handler) {
    // Done first so that a pending repeat count is logged; the number is not issued again, so no
    // later success would end its streak.
    endErrorStreak(handler);
    if (L_) lua::unrefFunction(L_, handler);
}

// Changes only the count. Neither this nor takeScriptRetain retains or releases obj itself.
void LuaEngine::noteScriptRetain(Ref* obj) { ++scriptRetains_[obj]; }

// Returns false when scripts hold no counted retain on obj. An entry is erased at zero, so stored
// counts stay positive.
bool LuaEngine::takeScriptRetain(Ref* obj) {
    auto it = scriptRetains_.find(obj);
    if (it == scriptRetains_.end()) return false;
    if (--it->second == 0) scriptRetains_.erase(it);
    return true;
}

unsigned LuaEngine::scriptRetainCount(Ref* obj) const {
    auto it = scriptRetains_.find(obj);
    return it == scriptRetains_.end() ? 0 : it->second;
}

void LuaEngine::endErrorStreak(int handler) {
    auto it = errorStreaks_.find(handler);
    if (it == errorStreaks_.end()) return;
    if (it->second.repeats > 0)
        log("[LUA ERROR] the error above (callback function at %s) repeated %ld more time%s", it->second.where.c_str(),
            it->second.repeats, it->second.repeats == 1 ? "" : "s");
    errorStreaks_.erase(it);
}

void LuaEngine::flushErrorStreaks() {
    // endErrorStreak erases from errorStreaks_, so the numbers are copied out before the loop;
    // sorting makes the log order predictable.
    std::vector<int> handlers;
    for (auto& [h, streak] : errorStreaks_) handlers.push_back(h);
    std::sort(handlers.begin(), handlers.end());
    for (int h : handlers) endErrorStreak(h);
}

int LuaEngine::handlerCount() const {
    if (!L_) return 0;
    pushRegistryTable(L_, &kHandlersKey, nullptr);
    int n = 0;
    lua_pushnil(L_);
    while (lua_next(L_, -2)) {
        ++n;
        // Only the value is popped, because lua_next needs the key to find the next entry.
        lua_pop(L_, 1);
    }
    lua_pop(L_, 1);
    return n;
}

// A callback may fire while the main thread runs a C function: coroutine.resume (whose stack
// holds the running coroutine, its only reference when the script made it on the spot), or a
// bound call. Clearing would free what they hold; the arguments pushed for a call are taken
// off by executeFunctionByHandler, so nothing is left to clear.
void LuaEngine::clearStack() {}

// Room in whatever C function's frame the main thread is in. Only at Lua's stack limit is there
// none: the value is then not pushed, and the call it was for is not made.
bool LuaEngine::room(int n) {
    lua::ScriptMemory engineOwn(L_, false);
    if (lua_checkstack(L_, n)) return true;
    ++dropped_;
    return false;
}

void LuaEngine::pushInt(int value) {
    if (room(1)) lua_pushinteger(L_, value);
}
void LuaEngine::pushFloat(double value) {
    if (room(1)) lua_pushnumber(L_, value);
}
void LuaEngine::pushBoolean(bool value) {
    if (room(1)) lua_pushboolean(L_, value);
}
void LuaEngine::pushString(const char* value) {
    if (!room(1)) return;
    lua::ScriptMemory engineOwn(L_, false);
    if (value)
        lua_pushstring(L_, value);
    else
        lua_pushnil(L_);
}
void LuaEngine::pushNil() {
    if (room(1)) lua_pushnil(L_);
}

void LuaEngine::pushObject(Ref* obj, const char* typeName) {
    // pushRef works with a few values of its own above the one it leaves.
    if (room(6)) lua::pushRef(L_, obj, obj, typeName ? typeName : "Object");
}

int LuaEngine::executeFunctionByHandler(int handler, int numArgs) {
    if (!L_) return 1;
    int top = lua_gettop(L_);
    const int dropped = dropped_;
    dropped_ = 0;
    numArgs = std::max(0, std::min(numArgs - dropped, top));
    // Only the arguments go: below them may lie what a running C function (coroutine.resume,
    // a bound call) still holds.
    int base = top - numArgs;
    if (dropped > 0 || !lua_checkstack(L_, 2)) {
        log("[LUA ERROR] no Lua stack left to call script handler %d", handler);
        lua_settop(L_, base);
        return 1;
    }
    bool found;
    {
        lua::ScriptMemory engineOwn(L_, false);
        found = pushHandler(handler);
    }
    if (!found) {
        log("[LUA ERROR] no Lua function for script handler %d", handler);
        lua_settop(L_, base);
        return 1;
    }
    lua_insert(L_, base + 1);
    std::string where = "?";
    lua_Debug ar;
    lua_pushvalue(L_, base + 1);
    if (lua_getinfo(L_, ">S", &ar))
        where = ar.linedefined > 0 ? std::string(ar.short_src) + ":" + std::to_string(ar.linedefined) : ar.short_src;
    std::string error;
    int rc = protectedCall(L_, numArgs, 0, &error);
    lua_settop(L_, base);
    if (rc == 0) {
        if (!errorStreaks_.empty()) endErrorStreak(handler);
        return 0;
    }
    // Reported once; the same error from the same function again (a scheduled function
    // failing every frame) is counted and the count reported when the streak ends.
    ++callbackErrors_;
    auto it = errorStreaks_.find(handler);
    long streak = 1;
    if (it != errorStreaks_.end() && it->second.error == error) {
        streak = ++it->second.repeats + 1;
    } else {
        endErrorStreak(handler);
        log("[LUA ERROR] in a callback (function at %s): %s", where.c_str(), error.c_str());
        errorStreaks_[handler] = ErrorStreak{error, where, 0};
    }
    if (callbackErrorObserver_) callbackErrorObserver_(error, where, streak);
    return rc;
}

std::string LuaEngine::currentScriptLocation() const {
    if (!L_) return {};
    lua_Debug ar;
    // Walks outward from the innermost call and skips levels without a current line, such as C
    // functions. Gives an empty string if none of the first 64 levels has one.
    for (int level = 0; level < 64 && lua_getstack(L_, level, &ar); ++level) {
        if (!lua_getinfo(L_, "Sl", &ar) || ar.currentline <= 0) continue;
        // "@file" and "=name" chunks name themselves; a string chunk has Lua's short form.
        const char* source = ar.source && (ar.source[0] == '@' || ar.source[0] == '=') ? ar.source + 1 : ar.short_src;
        return std::string(source) + ":" + std::to_string(ar.currentline);
    }
    return {};
}

void LuaEngine::removeScriptObject(Ref* obj) {
    if (!obj) return;
    // Copy: a value's death never creates or destroys engines, but stay safe anyway.
    std::vector<LuaEngine*> engines = liveEngines();
    // Only the address of obj is used from here on, as a lookup key, so it is not dereferenced.
    for (LuaEngine* e : engines) e->forget(obj);
}

void LuaEngine::forget(Ref* obj) {
    scriptRetains_.erase(obj);
    if (!L_) return;
    lua_State* L = L_;
    // An object dies wherever its last release is, scripts running or not: a refused
    // allocation here would unwind through its destructors.
    lua::ScriptMemory engineOwn(L, false);
    int top = lua_gettop(L);
    void* keys[2] = {obj, nullptr};
    pushExistingRegistryTable(L, &kAliasesKey); // top+1
    if (lua_istable(L, top + 1)) {
        lua_pushlightuserdata(L, obj);
        lua_rawget(L, -2);
        if (lua_islightuserdata(L, -1)) {
            keys[1] = lua_touserdata(L, -1);
            lua_pushlightuserdata(L, obj);
            lua_pushnil(L);
            lua_rawset(L, top + 1);
        }
    }
    lua_settop(L, top);
    pushExistingRegistryTable(L, &kObjectsKey); // top+1
    if (!lua_istable(L, top + 1)) {
        lua_settop(L, top);
        return;
    }
    // The values' objects are cleared first, without allocating: what follows allocates, and a
    // finalizer run there must not reach the object through them.
    for (void* key : keys) {
        if (!key) continue;
        lua_pushlightuserdata(L, key);
        lua_rawget(L, top + 1);
        if (lua_isuserdata(L, -1) && !lua_islightuserdata(L, -1)) *static_cast<void**>(lua_touserdata(L, -1)) = nullptr;
        lua_pop(L, 1);
    }
    for (void* key : keys) {
        if (!key) continue;
        lua_pushlightuserdata(L, key);
        lua_rawget(L, top + 1); // top+2: the value, if still alive
        if (lua_isuserdata(L, top + 2) && !lua_islightuserdata(L, top + 2)) {
            std::string type;
            if (lua_getmetatable(L, top + 2)) { // top+3
                type = typeNameOf(L, top + 3);
                // Drop it from the ubox tolua++ keeps for this type, so the address is free.
                lua_pushstring(L, "tolua_ubox");
                lua_rawget(L, top + 3);
                if (!lua_istable(L, -1)) {
                    lua_pop(L, 1);
                    lua_pushstring(L, "tolua_ubox");
                    lua_rawget(L, LUA_REGISTRYINDEX);
                }
                if (lua_istable(L, -1)) {
                    lua_pushlightuserdata(L, key);
                    lua_rawget(L, -2);
                    bool same = lua_rawequal(L, -1, top + 2);
                    lua_pop(L, 1);
                    if (same) {
                        lua_pushlightuserdata(L, key);
                        lua_pushnil(L);
                        lua_rawset(L, -3);
                    }
                }
                lua_settop(L, top + 2);
            }
            pushDeadMetatable(L, type);
            lua_setmetatable(L, top + 2);
            lua_pushlightuserdata(L, key);
            lua_pushnil(L);
            lua_rawset(L, top + 1);
        }
        lua_settop(L, top + 1);
    }
    lua_settop(L, top);
}

} // namespace engine

// Follows tolua++'s check convention: 1 accepts, 0 rejects and fills err. With def set, a missing
// argument passes, but an explicit nil in that position is rejected.
int tolua_engine_isfunction(lua_State* L, int lo, const char* type, int def, tolua_Error* err) {
    if (def && lua_gettop(L) < std::abs(lo)) return 1;
    if (lua_isfunction(L, lo)) return 1;
    err->index = lo;
    err->array = 0;
    err->type = type;
    return 0;
}

// An omitted optional callback yields 0, which pushFunctionRef and unrefFunction both treat as no
// handler.
int tolua_engine_ref_function(lua_State* L, int lo) { return engine::lua::refFunction(L, lo); }
