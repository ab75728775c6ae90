// The sender's alternative worker: the same exchange as FetchDataEntrance1, done through a
// private Lua state and the curl binding, the answer filed by its event-hub write mode.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <lua.hpp>

#include "net/BinaryFields.h"
#include "net/CurlConstants.h"
#include "net/LuaCurl.h"
#include "net/NetAsynchronous.h"

namespace {

struct Exchange {
    char url[kMessageTextSize];
    int performResult;
    int resultCount;
};

// method(object, option, value) with the value taken from the top of the stack.
void callMethod(lua_State* L, lua_CFunction method, int object, int option) {
    int value = lua_gettop(L);
    lua_pushcfunction(L, method);
    lua_pushvalue(L, object);
    lua_pushinteger(L, option);
    lua_pushvalue(L, value);
    lua_call(L, 3, 0);
    lua_remove(L, value);
}

// Runs protected: a Lua error of any step ends the exchange without taking the thread down.
int runExchange(lua_State* L) {
    Exchange* ex = static_cast<Exchange*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    lua_pushcfunction(L, interface_lcurl_easy_init);
    lua_call(L, 0, 1);
    if (!lua_isuserdata(L, 1)) return luaL_error(L, "%s", lua_tostring(L, 2) ? lua_tostring(L, 2) : "curl.new failed");
    const int obj = 1;

    lua_pushstring(L, ex->url);
    callMethod(L, interface_lcurl_easy_setopt, obj, kCurlOptUrl);
    lua_pushboolean(L, 1);
    callMethod(L, interface_lcurl_easy_setopt, obj, kCurlOptPost);
    lua_pushinteger(L, 60);
    callMethod(L, interface_lcurl_easy_setopt, obj, kCurlOptTimeout);
    lua_pushinteger(L, 0);
    callMethod(L, interface_lcurl_easy_setoptex, obj, kCurlOptExEventHubWrite);
    lua_getfield(L, LUA_REGISTRYINDEX, BINARYFIELDS_REGISTRY_KEY);
    callMethod(L, interface_lcurl_easy_setoptex, obj, kCurlOptExPostFields);
    lua_pushinteger(L, -1);
    callMethod(L, interface_lcurl_easy_setoptex, obj, kCurlOptExPostFieldSize);

    int before = lua_gettop(L);
    lua_pushcfunction(L, interface_lcurl_easy_perform);
    lua_pushvalue(L, obj);
    lua_call(L, 1, LUA_MULTRET);
    ex->resultCount = lua_gettop(L) - before;
    ex->performResult = ex->resultCount > 0 && lua_toboolean(L, -1) ? 1 : 0;
    printf("\t[A] Perform result is %d, resultCount is %d.\n", ex->performResult, ex->resultCount);
    fflush(stdout);
    lua_settop(L, before);

    // Also releases the body block, which sits in the encode buffer's slot.
    lua_pushcfunction(L, interface_lcurl_easy_close);
    lua_pushvalue(L, obj);
    lua_call(L, 1, 0);
    return 0;
}

} // namespace

extern "C" void* FetchDataEntrance(void*) {
    // The last request recorded; each field is copied out, bounded, before anything is sent.
    const MessageToServer* request = &gMessageToServer;

    lua_State* L = luaL_newstate();
    if (!L) {
        puts("[Error] Can not create a Lua state!");
        return nullptr;
    }
    luaL_openlibs(L);
    luaopen_luacurl(L, 0);
    lua_settop(L, 0);

    Exchange ex;
    memset(&ex, 0, sizeof ex);
    memcpy(ex.url, request->url, strnlen(request->url, kMessageTextSize - 1));

    BinaryFieldsBuffer* body = static_cast<BinaryFieldsBuffer*>(calloc(1, sizeof(BinaryFieldsBuffer)));
    size_t nameLength = strnlen(request->eventName, kMessageTextSize - 1);
    char* name = static_cast<char*>(calloc(1, nameLength + 1));
    if (!body || !name) {
        puts("[Error] Can not allocate the request!");
        free(body);
        free(name);
        lua_close(L);
        return nullptr;
    }
    uint32_t length = request->bodyLength <= uint32_t(kMessageBodySize) ? request->bodyLength : uint32_t(kMessageBodySize);
    memcpy(body->data, request->body, length);
    body->length = static_cast<int32_t>(length);
    lua_pushlightuserdata(L, body);
    lua_setfield(L, LUA_REGISTRYINDEX, BINARYFIELDS_REGISTRY_KEY);
    memcpy(name, request->eventName, nameLength);
    lua_pushlightuserdata(L, name);
    lua_setfield(L, LUA_REGISTRYINDEX, LUACURL_EVENT_NAME_KEY);

    if (lua_cpcall(L, runExchange, &ex) != 0) {
        printf("[Error] %s\n", lua_tostring(L, -1) ? lua_tostring(L, -1) : "curl exchange failed");
        fflush(stdout);
        lua_pop(L, 1);
    }
    releaseBinaryFieldsBuffer(L); // still there when the exchange stopped before close

    lua_getfield(L, LUA_REGISTRYINDEX, LUACURL_EVENT_NAME_KEY);
    if (lua_islightuserdata(L, -1)) {
        free(lua_touserdata(L, -1));
        lua_pushnil(L);
        lua_setfield(L, LUA_REGISTRYINDEX, LUACURL_EVENT_NAME_KEY);
    }
    lua_pop(L, 1);
    lua_close(L);
    return nullptr;
}
