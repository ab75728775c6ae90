#pragma once
// Asynchronous message sender: sendMessageAsynchronously(name, url, request) posts a binary
// fields request on a detached worker thread; the answer is filed in the event hub under the
// name, where the script collects it with EventHub_popResponse.
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

struct lua_State;

enum {
    kMessageTextSize = 4096,         // event name and URL: at most 4095 bytes of text
    kMessageBodySize = 4096,         // encoded request
    kSenderGathererCapacity = 40960, // response payload
};

struct MessageToServer {
    char eventName[kMessageTextSize];
    char url[kMessageTextSize];
    char body[kMessageBodySize];
    uint32_t bodyLength;
};

// The last request sent. Each worker transfers its own copy, so a later send never changes
// a request in flight.
extern MessageToServer gMessageToServer;
// The worker started last.
extern pthread_t gSendMessageThread;

extern "C" {
// Registers the global Lua function sendMessageAsynchronously; returns 1.
int luaopen_NetAsynchronous(lua_State* L);
// The Lua function: (name, url, request table) -> nothing.
int sendMessageAsynchronously(lua_State* L);

// Worker entry: transfers the request recorded in gMessageToServer, as it is when the worker
// starts. The argument is ignored. Returns null.
void* FetchDataEntrance1(void* arg);
// Body receiver with libcurl's write-callback contract: gathers frames in one process-wide
// gatherer and files each under the event name in gMessageToServer. The user pointer is
// ignored (libcurl's default, stdout, included). The sender's own workers gather privately.
size_t writeFunction(void* data, size_t size, size_t nmemb, void* userp);

// Alternative worker entry through a private Lua state and the curl binding (LuaCurl), for
// the request recorded in gMessageToServer. The argument is ignored. Returns null.
void* FetchDataEntrance(void* arg);

// Workers still running (tests and shutdown checks).
int NetAsynchronous_runningWorkers(void);
}
