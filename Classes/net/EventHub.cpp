#include "net/EventHub.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <lua.hpp>

#include "net/BinaryFields.h"

// Statically initialised: producers on worker threads may file before the Lua module is
// opened, and a second opening must not re-initialise a lock another thread may hold.
pthread_mutex_t EventHub_gLock = PTHREAD_MUTEX_INITIALIZER;

namespace {
constexpr size_t kMaxEventNameLength = 64;

struct LockGuard {
    LockGuard() { pthread_mutex_lock(&EventHub_gLock); }
    ~LockGuard() { pthread_mutex_unlock(&EventHub_gLock); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;
};
} // namespace

EventHub* EventHub::getSingleton() {
    // Never destroyed: detached workers may still file answers while the process exits.
    static EventHub* hub = new EventHub();
    return hub;
}

EventHub::~EventHub() {
    for (auto& e : entries_) free(e.second.response);
}

void EventHub::declareEvent(const std::string& name) {
    auto it = entries_.find(name);
    if (it != entries_.end()) return;
    RESPONSE r;
    r.eventName = name;
    entries_.emplace(name, std::move(r));
}

bool EventHub::addResponse(const std::string& name, const char* bytes, int32_t length) {
    if (length < 0 || (bytes == nullptr && length > 0)) return false;
    auto it = entries_.find(name);
    if (it == entries_.end()) return false;
    // One spare byte keeps an empty answer distinguishable from "nothing pending".
    char* copy = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
    if (copy == nullptr) return false;
    if (length > 0) memcpy(copy, bytes, static_cast<size_t>(length));
    free(it->second.response);
    it->second.response = copy;
    it->second.length = length;
    return true;
}

bool EventHub::popResponse(const std::string& name, RESPONSE& out) {
    auto it = entries_.find(name);
    if (it == entries_.end() || it->second.response == nullptr) return false;
    out = it->second;
    return true;
}

bool EventHub::clearResponse(const std::string& name) {
    auto it = entries_.find(name);
    if (it == entries_.end()) return false;
    free(it->second.response);
    entries_.erase(it);
    return true;
}

bool EventHub::takeResponse(const std::string& name, RESPONSE& out) {
    auto it = entries_.find(name);
    if (it == entries_.end() || it->second.response == nullptr) return false;
    out = it->second;
    entries_.erase(it);
    return true;
}

void reportStack(lua_State* L) {
    int top = lua_gettop(L);
    printf("Report stack, size is %d, each element type:\n", top);
    for (int i = 1; i <= top; ++i) printf("\t[%d] : %s\n", i, luaL_typename(L, i));
}

extern "C" {

int EventHub_declareEvent(const char* eventName) {
    if (eventName == nullptr) return 0;
    std::string name(eventName);
    LockGuard lock;
    EventHub::getSingleton()->declareEvent(name);
    return 0;
}

int EventHub_addResponse(const char* eventName, const char* bytes, int32_t length) {
    if (eventName == nullptr) return 0;
    std::string name(eventName);
    LockGuard lock;
    EventHub::getSingleton()->addResponse(name, bytes, length);
    return 0;
}

int EventHub_popResponse(lua_State* L) {
    if (lua_type(L, -1) != LUA_TSTRING) {
        puts("[ERROR] Invaild argument for function EventHub_popEvent(string)!");
        lua_pushnil(L);
        lua_pushboolean(L, 0);
        return 2;
    }
    size_t len;
    const char* text = lua_tolstring(L, -1, &len);
    if (len > kMaxEventNameLength) {
        puts("[ERROR] Invaild eventName!");
        lua_pushnil(L);
        lua_pushboolean(L, 0);
        return 2;
    }
    std::string name(text);
    EventHub::RESPONSE r;
    bool pending;
    {
        // The answer is taken out under the lock and decoded after it is released: a Lua
        // error while building the table must not leave the lock held.
        LockGuard lock;
        pending = EventHub::getSingleton()->takeResponse(name, r);
    }
    if (!pending) {
        lua_pushnil(L);
        lua_pushboolean(L, 0);
        return 2;
    }
    int rc = decodeBinaryFieldsToTableN(r.response, r.length, L);
    free(r.response);
    // A server-error record, an unknown kind or a corrupt payload still counts as answered.
    if (rc != kBinaryFieldsTable) lua_pushnil(L);
    lua_pushboolean(L, 1);
    return 2;
}

int luaopen_eventhub(lua_State* L) {
    lua_register(L, "EventHub_popResponse", EventHub_popResponse);
    return 1;
}

} // extern "C"
