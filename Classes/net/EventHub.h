#pragma once
// The event hub: responses produced on any thread, filed under an event name, collected by
// scripts on the game thread with EventHub_popResponse. At most one pending response per
// name; a name must be declared before a response for it is accepted.
#include <pthread.h>
#include <stdint.h>

#include <map>
#include <string>

struct lua_State;

class EventHub {
public:
    struct RESPONSE {
        std::string eventName;
        char* response = nullptr; // owned by the hub; null while nothing is pending
        int32_t length = 0;
    };

    static EventHub* getSingleton();

    // None of these lock: the caller holds EventHub_gLock.
    void declareEvent(const std::string& name);
    bool addResponse(const std::string& name, const char* bytes, int32_t length);
    // Copies the entry out; the bytes stay the hub's, valid until clearResponse.
    bool popResponse(const std::string& name, RESPONSE& out);
    bool clearResponse(const std::string& name);
    // popResponse and clearResponse in one step, handing the bytes to the caller (free()).
    bool takeResponse(const std::string& name, RESPONSE& out);

    ~EventHub();
    EventHub(const EventHub&) = delete;
    EventHub& operator=(const EventHub&) = delete;

private:
    EventHub() = default;
    std::map<std::string, RESPONSE> entries_;
};

// Guards every access to the hub. Ready before any producer uses it, whether or not the Lua
// module has been opened yet.
extern pthread_mutex_t EventHub_gLock;

// Diagnostic: prints every stack slot from 1 upward.
void reportStack(lua_State* L);

extern "C" {
// Producers, callable from any thread. Both always return 0.
int EventHub_declareEvent(const char* eventName);
int EventHub_addResponse(const char* eventName, const char* bytes, int32_t length);

// Registers the global Lua function EventHub_popResponse; returns 1.
int luaopen_eventhub(lua_State* L);
// The Lua function itself: (name) -> decoded table or nil, true/false.
int EventHub_popResponse(lua_State* L);
}
