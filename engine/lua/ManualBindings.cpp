// The part of the engine's binding that tolua++ cannot generate: operations whose native
// form takes a std::function or a vector, written in the same frame as the generated glue
// (check every argument, then convert, then check self, then call).
#include <lua.hpp>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/lua/EngineBinding.h"
#include "engine/lua/LuaEngine.h"
#include "engine/platform/Log.h"
#include "engine/render/SoftwareRenderer.h"

namespace engine {
namespace lua {

namespace {

// `names`: the parameters, as the generated glue lists them for tolua_engine_error.
[[noreturn]] void mismatch(lua_State* L, const char* name, tolua_Error* err, const char* names) {
    // Same text as the generated glue: tolua++ expands "#f" into its argument report.
    // Not on the Lua stack: tolua++ reads the offending argument's type from there.
    static char message[160];
    std::snprintf(message, sizeof message, "#ferror in function '%s'.", name);
    tolua_engine_error(L, message, err, names);
}

// For a nil argument 1: the type check lets nil through as "no object", and only the null pointer
// read afterwards shows it. The text has no leading '#', so tolua++ builds no argument report and
// a null error record will do.
[[noreturn]] void invalidSelf(lua_State* L, const char* name) {
    static char message[160];
    std::snprintf(message, sizeof message, "invalid 'self' in function '%s'", name);
    tolua_error(L, message, nullptr);
    // tolua_error leaves by raising a Lua error. The abort keeps the noreturn promise towards the
    // compiler, as tolua_error is not declared that way.
    std::abort();
}

// ---- Object:retain(), release(), autorelease(): scripts give back only what they took ----
Ref* objectSelf(lua_State* L, const char* name) {
    tolua_Error err;
    if (!tolua_isusertype(L, 1, "Object", 0, &err) || !tolua_engine_isnoobj(L, 2, &err)) mismatch(L, name, &err, "self");
    auto* self = static_cast<Object*>(tolua_engine_touser(L, 1, nullptr));
    if (!self) invalidSelf(L, name);
    return self;
}

// Gives the engine whose retain counts apply to this state. A state made elsewhere has none and
// gets a Lua error, so callers can use the result without a null check.
LuaEngine* engineOf(lua_State* L, const char* name) {
    LuaEngine* engine = LuaEngine::fromState(L);
    if (!engine) raiseError(L, "error in function '%s': this Lua state has no engine", name);
    return engine;
}

int objectRetain(lua_State* L) {
    Ref* self = objectSelf(L, "retain");
    self->retain();
    // Counts the retain for the scripts; giveBack later accepts exactly as many releases and
    // autoreleases as were counted here.
    engineOf(L, "retain")->noteScriptRetain(self);
    return 0;
}

// A release or autorelease the script did not retain for would free what others still use.
void giveBack(lua_State* L, Ref* self, const char* name) {
    // takeScriptRetain tests and uses up one counted retain in a single step, so this must come
    // before the native release. After two retains, two calls succeed; a third raises the error
    // before the object's own count is touched.
    if (!engineOf(L, name)->takeScriptRetain(self))
        raiseError(L,
                   "error in function '%s': the script holds no retain of this %s to give back "
                   "(release and autorelease only what retain took)",
                   name, tolua_typename(L, 1));
}

int objectRelease(lua_State* L) {
    Ref* self = objectSelf(L, "release");
    giveBack(L, self, "release");
    // May destroy the object, so self is not used after this.
    self->release();
    return 0;
}

int objectAutorelease(lua_State* L) {
    Ref* self = objectSelf(L, "autorelease");
    giveBack(L, self, "autorelease");
    self->autorelease();
    // The argument check allowed nothing beyond argument 1, so this leaves the object itself on
    // top and hands the same Lua value back to the script.
    lua_settop(L, 1);
    return 1;
}

// ---- Node:getChildren() -> Array (a snapshot, in drawing order) ----
int nodeGetChildren(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertype(L, 1, "Node", 0, &err) || !tolua_engine_isnoobj(L, 2, &err)) mismatch(L, "getChildren", &err, "self");
    auto* self = static_cast<Node*>(tolua_engine_touser(L, 1, nullptr));
    if (!self) invalidSelf(L, "getChildren");
    Array* children = Array::createWithCapacity(self->getChildrenCount());
    for (Node* child : self->getChildren()) children->addObject(child);
    tolua_engine_push(L, children, "Array");
    return 1;
}

// ---- Dictionary:allKeys() -> Array of String (text keys) and Integer ----
int dictionaryAllKeys(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertype(L, 1, "Dictionary", 0, &err) || !tolua_engine_isnoobj(L, 2, &err)) mismatch(L, "allKeys", &err, "self");
    auto* self = static_cast<Dictionary*>(tolua_engine_touser(L, 1, nullptr));
    if (!self) invalidSelf(L, "allKeys");
    Array* keys = Array::createWithCapacity(self->count());
    for (const std::string& k : self->allTextKeys()) keys->addObject(String::create(k));
    for (long k : self->allIntKeys()) keys->addObject(Integer::create(static_cast<int>(k)));
    tolua_engine_push(L, keys, "Array");
    return 1;
}

// ---- Sequence:create(array) or Sequence:create(action, action, ...) ----
int sequenceCreate(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertable(L, 1, "Sequence", 0, &err)) mismatch(L, "create", &err, "class");
    int top = lua_gettop(L);
    Array* array = nullptr;
    if (top == 2 && tolua_isusertype(L, 2, "Array", 0, &err)) {
        array = static_cast<Array*>(tolua_engine_touser(L, 2, nullptr));
        if (!array) { // nil passed the check as "no object"; no sequence is made of none
            err.index = 2;
            err.array = 0;
            err.type = "Array";
            mismatch(L, "create", &err, "class");
        }
        for (Object* o : *array)
            if (!dynamic_cast<FiniteTimeAction*>(o))
                raiseError(L, "Sequence:create: the array holds something that is not a FiniteTimeAction");
    } else {
        if (top < 2) {
            err.index = 2;
            err.array = 0;
            err.type = "FiniteTimeAction";
            mismatch(L, "create", &err, "class");
        }
        for (int i = 2; i <= top; ++i) {
            if (!tolua_isusertype(L, i, "FiniteTimeAction", 0, &err)) mismatch(L, "create", &err, "class");
            if (!tolua_engine_touser(L, i, nullptr)) { // nil passed the check as "no object"
                err.index = i;
                err.array = 0;
                err.type = "FiniteTimeAction";
                mismatch(L, "create", &err, "class");
            }
        }
    }
    Sequence* seq;
    {
        std::vector<FiniteTimeAction*> actions;
        if (array) {
            for (Object* o : *array) actions.push_back(dynamic_cast<FiniteTimeAction*>(o));
        } else {
            for (int i = 2; i <= top; ++i)
                actions.push_back(static_cast<FiniteTimeAction*>(tolua_engine_touser(L, i, nullptr)));
        }
        seq = Sequence::create(actions);
    }
    tolua_engine_push(L, seq, "Sequence");
    return 1;
}

// ---- Scheduler:scheduleScriptFunc(fn, interval, paused) -> entry id ----
// Entries and observers keep the state's main thread, never the one that registered them: a
// coroutine's thread is freed once the script drops the coroutine.
struct ScriptEntry {
    lua_State* L;
    int handler;
};
// Entries by id, for all states together. A map keeps its elements in place while others come and
// go, which entryTarget depends on.
std::map<unsigned, ScriptEntry>& scriptEntries() {
    static std::map<unsigned, ScriptEntry> entries;
    return entries;
}
// Shared by all states, so short of the counter wrapping, no two entries get the same id.
unsigned gNextEntry = 1;
// One key serves all entries; the scheduler tells them apart by their target.
const char kEntryKey[] = "lua.scheduleScriptFunc";

// The address of the map element is the scheduler target, unique for each live entry. The entry
// must already be stored, since at() throws for an unknown id.
void* entryTarget(unsigned id) { return &scriptEntries().at(id); }

void callEntry(unsigned id, float dt) {
    auto it = scriptEntries().find(id);
    // A tick for an entry that has been dropped finds nothing and does nothing.
    if (it == scriptEntries().end()) return;
    LuaEngine* engine = LuaEngine::fromState(it->second.L);
    if (!engine) return;
    // Copied out first: the script may unschedule its own entry during the call, which erases the
    // element behind the iterator.
    int handler = it->second.handler;
    engine->clearStack();
    engine->pushFloat(dt);
    engine->executeFunctionByHandler(handler, 1);
}

// Removes one entry completely; an unknown id is ignored. Unscheduling needs the element's address
// and unrefFunction its handler, so the erase comes last.
void dropEntry(unsigned id) {
    auto it = scriptEntries().find(id);
    if (it == scriptEntries().end()) return;
    Director::getInstance()->getScheduler()->unschedule(kEntryKey, &it->second);
    unrefFunction(it->second.L, it->second.handler);
    scriptEntries().erase(it);
}

int schedulerScheduleScriptFunc(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertype(L, 1, "Scheduler", 0, &err) ||
        (tolua_isvaluenil(L, 2, &err) || !tolua_engine_isfunction(L, 2, "LUA_FUNCTION", 0, &err)) ||
        !tolua_engine_isnumber(L, 3, 0, &err) || !tolua_engine_isboolean(L, 4, 0, &err) || !tolua_engine_isnoobj(L, 5, &err))
        mismatch(L, "scheduleScriptFunc", &err, "self,handler,interval,paused");
    auto* self = static_cast<Scheduler*>(tolua_engine_touser(L, 1, nullptr));
    if (!self) invalidSelf(L, "scheduleScriptFunc");
    float interval = tolua_engine_tonumber<float>(L, 3, 0);
    bool paused = tolua_engine_toboolean(L, 4, 0) != 0;
    unsigned id = gNextEntry++;
    scriptEntries()[id] = ScriptEntry{mainThread(L), refFunction(L, 2)};
    self->schedule([id](float dt) { callEntry(id, dt); }, entryTarget(id), interval, paused, kEntryKey);
    lua_pushnumber(L, id);
    return 1;
}

int schedulerUnscheduleScriptEntry(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertype(L, 1, "Scheduler", 0, &err) || !tolua_engine_isnumber(L, 2, 0, &err) ||
        !tolua_engine_isnoobj(L, 3, &err))
        mismatch(L, "unscheduleScriptEntry", &err, "self,entryId");
    auto* self = static_cast<Scheduler*>(tolua_engine_touser(L, 1, nullptr));
    unsigned id = tolua_engine_tonumber<unsigned>(L, 2, 0);
    if (!self) invalidSelf(L, "unscheduleScriptEntry");
    auto it = scriptEntries().find(id);
    if (it != scriptEntries().end() && it->second.L == mainThread(L)) {
        self->unschedule(kEntryKey, &it->second);
        unrefFunction(L, it->second.handler);
        scriptEntries().erase(it);
    }
    return 0;
}

// ---- NotificationCenter script observers ----
struct ScriptObserver {
    lua_State* L;
    int handler;
};
using ObserverKey = std::pair<void*, std::string>;
// Keyed by target address and event name, so each pair has at most one script observer across all
// states.
std::map<ObserverKey, ScriptObserver>& scriptObservers() {
    static std::map<ObserverKey, ScriptObserver> observers;
    return observers;
}

void dropObserver(const ObserverKey& key) {
    auto it = scriptObservers().find(key);
    if (it == scriptObservers().end()) return;
    NotificationCenter::getInstance()->removeObserver(key.first, key.second);
    unrefFunction(it->second.L, it->second.handler);
    // Erased last and through the iterator, because key may refer to the key inside this very
    // element, as when centerUnregisterScriptObserver passes it->first.
    scriptObservers().erase(it);
}

// registerScriptObserver(target, fn, name): fn(name, payload) on every post of name.
int centerRegisterScriptObserver(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertype(L, 1, "NotificationCenter", 0, &err) || !tolua_isusertype(L, 2, "Object", 0, &err) ||
        (tolua_isvaluenil(L, 3, &err) || !tolua_engine_isfunction(L, 3, "LUA_FUNCTION", 0, &err)) ||
        !tolua_engine_isstring(L, 4, 0, &err) || !tolua_engine_isnoobj(L, 5, &err))
        mismatch(L, "registerScriptObserver", &err, "self,target,handler,name");
    auto* self = static_cast<NotificationCenter*>(tolua_engine_touser(L, 1, nullptr));
    auto* target = static_cast<Object*>(tolua_engine_touser(L, 2, nullptr));
    const char* name = tolua_engine_tostring(L, 4, nullptr);
    if (!self) invalidSelf(L, "registerScriptObserver");
    ObserverKey key(target, name);
    dropObserver(key);
    int handler = refFunction(L, 3);
    lua_State* main = mainThread(L);
    scriptObservers()[key] = ScriptObserver{main, handler};
    std::string eventName = name;
    self->addObserver(
        target,
        [main, handler, eventName](Ref* payload) {
            LuaEngine* engine = LuaEngine::fromState(main);
            if (!engine) return;
            engine->clearStack();
            engine->pushString(eventName.c_str());
            if (payload)
                engine->pushObject(payload, "Object");
            else
                engine->pushNil();
            engine->executeFunctionByHandler(handler, 2);
        },
        eventName);
    return 0;
}

int centerUnregisterScriptObserver(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertype(L, 1, "NotificationCenter", 0, &err) || !tolua_isusertype(L, 2, "Object", 0, &err) ||
        !tolua_engine_isstring(L, 3, 0, &err) || !tolua_engine_isnoobj(L, 4, &err))
        mismatch(L, "unregisterScriptObserver", &err, "self,target,name");
    auto* self = static_cast<NotificationCenter*>(tolua_engine_touser(L, 1, nullptr));
    auto* target = static_cast<Object*>(tolua_engine_touser(L, 2, nullptr));
    const char* name = tolua_engine_tostring(L, 3, nullptr);
    if (!self) invalidSelf(L, "unregisterScriptObserver");
    auto it = scriptObservers().find(ObserverKey(target, name));
    if (it != scriptObservers().end() && it->second.L == mainThread(L)) dropObserver(it->first);
    return 0;
}

// postNotification(name [, payload])
int centerPostNotification(lua_State* L) {
    tolua_Error err;
    if (!tolua_isusertype(L, 1, "NotificationCenter", 0, &err) || !tolua_engine_isstring(L, 2, 0, &err) ||
        !tolua_isusertype(L, 3, "Object", 1, &err) || !tolua_engine_isnoobj(L, 4, &err))
        mismatch(L, "postNotification", &err, "self,name,payload");
    auto* self = static_cast<NotificationCenter*>(tolua_engine_touser(L, 1, nullptr));
    const char* name = tolua_engine_tostring(L, 2, nullptr);
    auto* payload = static_cast<Object*>(tolua_engine_touser(L, 3, nullptr));
    if (!self) invalidSelf(L, "postNotification");
    self->postNotification(name, payload);
    return 0;
}

// takeScreenshot(path) -> boolean: the running scene as a PNG (relative paths land in the
// screenshot folder, else the writable folder); false without the software renderer, and for a
// path outside the app's folders and the screenshot folder (said in the log).
int globalTakeScreenshot(lua_State* L) {
    tolua_Error err;
    if (!tolua_engine_isstring(L, 1, 0, &err) || !tolua_engine_isnoobj(L, 2, &err)) mismatch(L, "takeScreenshot", &err, "path");
    bool ok = false;
    {
        const std::string path = tolua_engine_tostring(L, 1, "");
        const std::string file = engine::screenshotFile(path);
        if (!file.empty() &&
            FileUtils::getInstance()->resolveInAppFolders(file, FileUtils::Access::Write, engine::getScreenshotFolder()).empty())
            engine::log("takeScreenshot: %s: outside the app's folders, not written", path.c_str());
        else
            ok = engine::takeScreenshot(path);
    }
    lua_pushboolean(L, ok);
    return 1;
}

// Sets one function in the class's metatable, replacing any of that name. A type that is not
// registered is skipped silently.
void addFunction(lua_State* L, const char* type, const char* name, lua_CFunction fn) {
    luaL_getmetatable(L, type);
    if (lua_istable(L, -1)) {
        lua_pushstring(L, name);
        // Pushed without upvalues; the stubs here therefore avoid tolua_engine_isself and
        // tolua_engine_isclass, which read them.
        lua_pushcfunction(L, fn);
        // Raw, so that no metamethod of the class table intervenes. The stack is table, name,
        // function, which puts the table at -3.
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
}

void addAlias(lua_State* L, const char* type, const char* alias, const char* name) {
    luaL_getmetatable(L, type);
    if (lua_istable(L, -1)) {
        lua_pushstring(L, alias);
        lua_pushstring(L, name);
        // Replaces the name on top with the function stored under it, leaving table, alias,
        // function for the set. If that name is missing, the value is nil and no alias results.
        lua_rawget(L, -3);
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
}

} // namespace

// The classes must be registered before this runs, because the functions are added to their
// existing metatables.
int openManualBindings(lua_State* L) {
    addFunction(L, "Object", "retain", objectRetain);
    addFunction(L, "Object", "release", objectRelease);
    addFunction(L, "Object", "autorelease", objectAutorelease);
    addFunction(L, "Node", "getChildren", nodeGetChildren);
    addFunction(L, "Dictionary", "allKeys", dictionaryAllKeys);
    addFunction(L, "Sequence", "create", sequenceCreate);
    addFunction(L, "Scheduler", "scheduleScriptFunc", schedulerScheduleScriptFunc);
    addFunction(L, "Scheduler", "unscheduleScriptEntry", schedulerUnscheduleScriptEntry);
    addFunction(L, "NotificationCenter", "registerScriptObserver", centerRegisterScriptObserver);
    addFunction(L, "NotificationCenter", "unregisterScriptObserver", centerUnregisterScriptObserver);
    addFunction(L, "NotificationCenter", "postNotification", centerPostNotification);
    // "end" is a Lua keyword, so scripts also get endToLua; both do the same.
    addAlias(L, "SimpleAudioEngine", "end", "endToLua");
    lua_register(L, "takeScreenshot", globalTakeScreenshot);
    // Last, because it builds what scripts see from what has been registered up to this point.
    tolua_engine_finish(L);
    return 0;
}

// A closing state takes its scheduled functions and observers with it.
void closeManualBindings(lua_State* L) {
    // Ids are collected first, since dropEntry erases from the map and would invalidate the loop
    // walking it.
    std::vector<unsigned> entries;
    for (auto& [id, e] : scriptEntries())
        if (e.L == L) entries.push_back(id);
    // Needs L still open, as unrefFunction works on that state's handler table.
    for (unsigned id : entries) dropEntry(id);
    // Copies of the keys, which stay valid while dropObserver erases the originals.
    std::vector<ObserverKey> observers;
    for (auto& [key, o] : scriptObservers())
        if (o.L == L) observers.push_back(key);
    for (const ObserverKey& key : observers) dropObserver(key);
}

} // namespace lua
} // namespace engine
