#pragma once
// Lua binding of the transfer library's easy interface: the global table "curl" (new, escape,
// unescape and the constants of CurlConstants.h) and the object type "curlT" with setopt,
// setoptex, perform, getinfo and close. The extended options of setoptex post a binary fields
// request and hand the decoded response frame to a Lua function, or file it in the event hub.
#include <stddef.h>
#include <stdint.h>

struct lua_State;
struct CurlObjectExtras;

// Metatable name of curl objects.
#define LUACURL_OBJECT_TYPE "curlT"
// Registry slot holding the Lua function installed by OPTEX_WRITEFUNCTION (one per state).
#define LUACURL_WRITE_FUNCTION_KEY "WRITERUNCTION"
// Registry slot holding, as a light userdata, the zero-terminated event name used by the
// event-hub write mode. The binding only reads it.
#define LUACURL_EVENT_NAME_KEY "EVENTNAME"

enum {
    kLuaCurlDecodingCapacity = 81920, // payload bytes the OPTEX_WRITEFUNCTION mode gathers
    kLuaCurlEventHubCapacity = 40960, // payload bytes the event-hub mode gathers
};

// A callback of a curl object: registry reference of its Lua function (-1 when none), and the
// Lua type and registry reference of the value handed to it as its first argument.
struct CurlCallbackRefs {
    int function;
    int dataKind;
    int dataRef;
};

// The full userdata behind a curl object.
struct curlT {
    void* curl;           // easy handle; null once closed
    lua_State* L;         // the state the object was created in
    CurlCallbackRefs callbacks[5]; // write, read, progress, header, ioctl
    CurlObjectExtras* extras;      // the binding's own bookkeeping (texts, lists, gatherer)
};

#ifdef __cplusplus
// String lists of every state that a slot or an object still holds (leak and lifetime checks).
size_t LuaCurl_liveStringLists();

extern "C" {
#endif

// Each works on the arguments on L's stack, as the Lua call of the same name, and returns the
// number of results pushed.
int interface_lcurl_easy_init(struct lua_State* L);     // curl.new()
int interface_lcurl_easy_setopt(struct lua_State* L);   // obj:setopt(option, value, ...)
int interface_lcurl_easy_setoptex(struct lua_State* L); // obj:setoptex(option, value)
int interface_lcurl_easy_perform(struct lua_State* L);  // obj:perform()
int interface_lcurl_easy_getinfo(struct lua_State* L);  // obj:getinfo(info)
int interface_lcurl_easy_close(struct lua_State* L);    // obj:close()

// Registers "curlT" and fills the global table "curl"; leaves the table on the stack and
// returns 1. With initGlobal set it first initialises the transfer library with all features
// (the Lua host does; a private state opened later on another thread does not).
int luaopen_luacurl(struct lua_State* L, int initGlobal);

#ifdef __cplusplus
}
#endif
