#include "net/LuaCurl.h"

#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include <curl/curl.h>
#include <lua.hpp>

#include "engine/base/Saturate.h"
#include "engine/lua/LuaGlue.h"
#include "engine/network/TlsTrust.h"
#include "engine/network/WebSchemes.h"
#include "net/BinaryFields.h"
#include "net/CurlConstants.h"
#include "net/EventHub.h"
#include "net/FrameGatherer.h"
#include "net/ResponseObserver.h"

// Lua errors unwind with longjmp. Functions below that can raise one keep no object with a
// destructor alive at that point, and nothing raised inside a transfer callback may unwind
// through the transfer library: callbacks run their Lua code protected, stop the transfer on
// an error and perform raises it again once the library has returned.

enum class WriteMode {
    Default,  // the library's own behaviour: the body goes to stdout
    Lua,      // OPT_WRITEFUNCTION
    Decoding, // OPTEX_WRITEFUNCTION: frames decoded and handed to "WRITERUNCTION"
    EventHub, // 10222: frames filed in the event hub under "EVENTNAME"
};

struct CurlObjectExtras {
    // The POST body, when it is the object's own copy (a text, or an encoded request).
    std::string body;
    bool ownBody = false;
    long long declaredBodySize = -1; // the last body length set, -1 when none
    // Own copies of the text options, so the library never holds a text Lua may collect.
    std::map<int, std::string> texts;
    // Lists this object was given; each is held until the option is set again or the object
    // is closed or collected.
    curl_slist* lists[kCurlListCount] = {};
    curl_mime* form = nullptr; // OPT_HTTPPOST
    WriteMode writeMode = WriteMode::Default;
    std::unique_ptr<FrameGatherer> gatherer;
    lua_State* callState = nullptr; // the thread running perform
    bool inPerform = false;
    int errorRef = LUA_NOREF; // a Lua error raised inside the running transfer
    char errorText[CURL_ERROR_SIZE] = {}; // libcurl's words for a failed transfer
    // The app's default for every script transfer (no option of the binding changes it):
    // http and https only, redirects included, never from https back to http.
    engine::WebSchemeGuard schemes;
};

namespace {

const char* const kClosedMessage = "attempt to use closed curl object";
// Keys the registry userdata whose finaliser drops the state's list slots when it closes.
char gListSentinelKey;

// ---- string lists shared by a state's slot and the objects given them ----

std::mutex gListLock;
// Number of holders per list head: one for a state's slot and one for each object using the list.
// A list just set on one object therefore stands at 2.
std::unordered_map<curl_slist*, int> gListHolds;

// The map starts an unknown list at 0, so the first hold makes it 1. Null lists are never entered.
void holdList(curl_slist* list) {
    if (!list) return;
    std::lock_guard<std::mutex> lock(gListLock);
    ++gListHolds[list];
}

// Takes one hold away. The last holder erases the entry under the lock and frees the chain after
// releasing it. A list without an entry is left alone, not freed.
void dropList(curl_slist* list) {
    if (!list) return;
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(gListLock);
        auto it = gListHolds.find(list);
        if (it == gListHolds.end()) return;
        if (--it->second == 0) {
            gListHolds.erase(it);
            last = true;
        }
    }
    if (last) curl_slist_free_all(list);
}

// The address of the name entry is the key, not its text, so the slot cannot clash with string
// keys in the registry.
void* listSlotKey(int slot) {
    return const_cast<char**>(&kCurlListOptionNames[slot]);
}

// The returned pointer is borrowed: no hold is taken, and it is null when the slot is empty.
curl_slist* slotList(lua_State* L, int slot) {
    lua_pushlightuserdata(L, listSlotKey(slot));
    lua_rawget(L, LUA_REGISTRYINDEX);
    curl_slist* list = lua_islightuserdata(L, -1) ? static_cast<curl_slist*>(lua_touserdata(L, -1)) : nullptr;
    lua_pop(L, 1);
    return list;
}

// Does no counting. The caller holds the new list and drops the old one itself.
void setSlotList(lua_State* L, int slot, curl_slist* list) {
    lua_pushlightuserdata(L, listSlotKey(slot));
    if (list)
        lua_pushlightuserdata(L, list);
    else
        lua_pushnil(L);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

// Each slot is emptied before its hold is dropped, so running this again, as close followed by the
// sentinel's finaliser does, cannot drop the same hold twice. Objects still using a list keep it
// alive through their own hold.
void dropStateLists(lua_State* L) {
    for (int i = 0; i < kCurlListCount; ++i) {
        curl_slist* list = slotList(L, i);
        if (!list) continue;
        setSlotList(L, i, nullptr);
        dropList(list);
    }
}

int listSentinelGc(lua_State* L) {
    dropStateLists(L);
    return 0;
}

// ---- conversions ----

// Authentication masks above 2^31 (AUTH_ANY, AUTH_ANYSAFE) are bit sets, not magnitudes:
// saturating them would switch on bits the script excluded (Basic for ANYSAFE).
long authMask(double d) {
    // 4294967295 keeps all 32 bits set, showing as -1 where long has 32 bits. 5000000000 lies
    // outside this range and goes to saturate instead.
    if (d >= 2147483648.0 && d < 4294967296.0) return static_cast<long>(static_cast<uint32_t>(d));
    return engine::saturate<int32_t>(d);
}

// The negated comparison sends NaN to 0 together with the negatives. The upper limit is 2^64 -
// 2048, the largest double below 2^64; converting a double beyond the range of the target type
// would be undefined.
size_t toSize(double d) {
    if (!(d >= 0)) return 0;
    if (d >= 18446744073709549568.0) return SIZE_MAX;
    return static_cast<size_t>(d);
}

CURL* handleOf(curlT* o) {
    return static_cast<CURL*>(o->curl);
}

// curl_easy_setopt is variadic and converts nothing, so T must already be the type the option
// reads: long, curl_off_t or the right pointer. That is why callers cast their values first; a
// plain int would be misread where long is wider.
template <typename T>
CURLcode setOption(curlT* o, int option, T value) {
    return curl_easy_setopt(handleOf(o), static_cast<CURLoption>(option), value);
}

// Gives the script nil, the message and the numeric code. Methods return this result directly as
// their own count of Lua results.
int pushFailure(lua_State* L, CURLcode code) {
    lua_pushnil(L);
    lua_pushstring(L, curl_easy_strerror(code));
    lua_pushinteger(L, code);
    return 3;
}

int pushResult(lua_State* L, CURLcode code) {
    if (code != CURLE_OK) return pushFailure(L, code);
    lua_pushboolean(L, 1);
    return 1;
}

// Both failures raise, so a returned object has a handle and extras. Close nulls the two pointers
// while the userdata lives on, and that is how a closed object is recognised.
curlT* checkObject(lua_State* L) {
    curlT* o = static_cast<curlT*>(luaL_checkudata(L, 1, LUACURL_OBJECT_TYPE));
    if (!o->curl || !o->extras) luaL_error(L, kClosedMessage);
    return o;
}

// ---- references held by an object ----

void unref(lua_State* L, int& ref) {
    if (ref != LUA_NOREF && ref != LUA_REFNIL) luaL_unref(L, LUA_REGISTRYINDEX, ref);
    // Without this reset, a second call could release a registry index that Lua has since given to
    // another value.
    ref = LUA_NOREF;
}

// A missing function is marked by -1, missing data by LUA_TNIL with reference 0. Restoring these
// marks lets the finaliser run after close without releasing anything twice.
void releaseCallbackRefs(lua_State* L, curlT* o) {
    for (CurlCallbackRefs& cb : o->callbacks) {
        if (cb.function >= 0) luaL_unref(L, LUA_REGISTRYINDEX, cb.function);
        cb.function = -1;
        if (cb.dataKind != LUA_TNIL && cb.dataRef > 0) luaL_unref(L, LUA_REGISTRYINDEX, cb.dataRef);
        cb.dataKind = LUA_TNIL;
        cb.dataRef = 0;
    }
}

// Whatever the object owns besides its handle and references. The handle must be gone.
void releaseExtras(lua_State* L, curlT* o) {
    CurlObjectExtras* x = o->extras;
    // Null when allocating the extras failed or when close has already released them.
    if (!x) return;
    for (curl_slist*& list : x->lists) {
        dropList(list);
        list = nullptr;
    }
    if (x->form) curl_mime_free(x->form);
    unref(L, x->errorRef);
    delete x;
    o->extras = nullptr;
}

// o->L is the thread that created the object, which may be a coroutine that has since ended. While
// perform runs, its own thread is used instead.
lua_State* callbackState(curlT* o) {
    return o->extras && o->extras->callState ? o->extras->callState : o->L;
}

void pushDataValue(lua_State* L, const CurlCallbackRefs& cb) {
    if (cb.dataKind == LUA_TNIL || cb.dataRef <= 0)
        lua_pushnil(L);
    else
        lua_rawgeti(L, LUA_REGISTRYINDEX, cb.dataRef);
}

// ---- transfer callbacks ----

struct CallbackCall {
    // lua_cpcall passes just one pointer, so arguments go in and results come out through this
    // struct, which lives on the dispatch function's stack.
    curlT* object;
    int slot;
    // arguments
    const char* chunk;
    size_t chunkLength;
    double numbers[4];
    int numberCount;
    // read results
    char* out;
    // Limit for copied; readDispatch sets it, the other dispatchers leave it at 0 along with a
    // null out.
    size_t outCapacity;
    // result
    double result;
    bool resultIsString;
    size_t copied;
};

// Runs protected: the Lua call and every push that could fail.
int runCallback(lua_State* L) {
    // The Lua function gets its data value first, then the chunk if there is one, then the
    // numbers. A progress call has no chunk and four numbers, so nargs ends at 5.
    CallbackCall* c = static_cast<CallbackCall*>(lua_touserdata(L, 1));
    const CurlCallbackRefs& cb = c->object->callbacks[c->slot];
    lua_rawgeti(L, LUA_REGISTRYINDEX, cb.function);
    pushDataValue(L, cb);
    int nargs = 1;
    if (c->chunk) {
        lua_pushlstring(L, c->chunk, c->chunkLength);
        ++nargs;
    }
    for (int i = 0; i < c->numberCount; ++i, ++nargs)
        lua_pushnumber(L, c->numbers[i]);
    lua_call(L, nargs, 1);
    // lua_isstring would accept numbers as well. The exact type is tested because a read
    // function's number is a control code, while its string is upload data.
    c->resultIsString = lua_type(L, -1) == LUA_TSTRING;
    if (c->resultIsString && c->out) {
        size_t len;
        const char* s = lua_tolstring(L, -1, &len);
        c->copied = len < c->outCapacity ? len : c->outCapacity; // never more than asked
        memcpy(c->out, s, c->copied);
    }
    // Anything not convertible, such as nil or true, becomes 0. A write function must therefore
    // return its byte count, or the transfer stops.
    c->result = lua_tonumber(L, -1);
    return 0;
}

// False when the callback raised an error (kept for perform) or one was raised before.
bool callLua(CallbackCall& c) {
    CurlObjectExtras* x = c.object->extras;
    if (x->errorRef != LUA_NOREF) return false;
    lua_State* L = callbackState(c.object);
    if (lua_cpcall(L, runCallback, &c) != 0) {
        // luaL_ref pops the error value that lua_cpcall left on the stack. An error value of nil
        // yields LUA_REFNIL, which still differs from LUA_NOREF, so the transfer stops in that
        // case too.
        x->errorRef = luaL_ref(L, LUA_REGISTRYINDEX);
        return false;
    }
    return true;
}

// The zeroing carries meaning: a null chunk, a null out and a numberCount of 0 stand for absent
// parts, so each dispatcher fills in only what its callback uses.
CallbackCall makeCall(curlT* o, int slot) {
    CallbackCall c;
    memset(&c, 0, sizeof c);
    c.object = o;
    c.slot = slot;
    return c;
}

// Serves body and header chunks alike. libcurl fails the transfer when the returned count differs
// from n, so the 0 returned after a Lua error stops it.
size_t callChunkFunction(curlT* o, int slot, const char* data, size_t n) {
    CallbackCall c = makeCall(o, slot);
    c.chunk = data;
    c.chunkLength = n;
    if (!callLua(c)) return 0;
    size_t taken = toSize(c.result);
    // A pause would leave perform waiting for an unpause nobody can send.
    return taken == CURL_WRITEFUNC_PAUSE ? 0 : taken;
}

// ---- frame receivers of the extended write modes ----

struct FrameCall {
    // The payload belongs to the gatherer's buffer, which is cleared once the sink returns, so the
    // receivers must use or copy it before then.
    curlT* object;
    const char* payload;
    uint32_t length;
};

int runDecodedFrame(lua_State* L) {
    FrameCall* f = static_cast<FrameCall*>(lua_touserdata(L, 1));
    // lua_cpcall starts with the light userdata alone on the stack, so top is 1 and the decoded
    // table is read from slot 2.
    int top = lua_gettop(L);
    // A frame that does not decode is reported and dropped without a Lua error, so the transfer
    // goes on to the next frame.
    if (decodeBinaryFieldsToTableN(f->payload, static_cast<int32_t>(f->length), L) != kBinaryFieldsTable) {
        puts("Unformatable response data!");
        fflush(stdout);
        return 0;
    }
    // The handler sits under one registry key, so all objects of a state share the one set last.
    // It is called with the data value and the table; without a handler the table is discarded.
    lua_getfield(L, LUA_REGISTRYINDEX, LUACURL_WRITE_FUNCTION_KEY);
    if (lua_isfunction(L, -1)) {
        pushDataValue(L, f->object->callbacks[kCurlCallbackWrite]);
        lua_pushvalue(L, top + 1);
        lua_call(L, 2, 0);
    }
    return 0;
}

// The event name is a borrowed C string in the registry, which has to stay valid until perform
// returns. Without it the frame is dropped but the transfer continues. The hub keeps one answer
// per name, so a second frame replaces a first that is still pending.
int runHubFrame(lua_State* L) {
    FrameCall* f = static_cast<FrameCall*>(lua_touserdata(L, 1));
    lua_getfield(L, LUA_REGISTRYINDEX, LUACURL_EVENT_NAME_KEY);
    const char* name = lua_islightuserdata(L, -1) ? static_cast<const char*>(lua_touserdata(L, -1)) : nullptr;
    if (!name) {
        puts("[ERROR] No event name for the response, dropped!");
        fflush(stdout);
        return 0;
    }
    EventHub_addResponse(name, f->payload, static_cast<int32_t>(f->length));
    NetResponseObserver::notifyFiled(name, f->payload, static_cast<int32_t>(f->length));
    return 0;
}

// Called by FrameGatherer::feed, possibly several times for one chunk. After a handler has failed,
// the remaining frames of that chunk are ignored, so a later error cannot overwrite the first.
void frameSink(const char* payload, uint32_t length, void* context) {
    curlT* o = static_cast<curlT*>(context);
    CurlObjectExtras* x = o->extras;
    if (x->errorRef != LUA_NOREF) return;
    FrameCall f{o, payload, length};
    lua_State* L = callbackState(o);
    int rc = lua_cpcall(L, x->writeMode == WriteMode::EventHub ? runHubFrame : runDecodedFrame, &f);
    if (rc != 0) x->errorRef = luaL_ref(L, LUA_REGISTRYINDEX);
}

size_t writeDispatch(char* data, size_t size, size_t nmemb, void* userp) {
    curlT* o = static_cast<curlT*>(userp);
    CurlObjectExtras* x = o->extras;
    size_t n = size * nmemb;
    switch (x->writeMode) {
    case WriteMode::Default:
        // fwrite counts items, not bytes. The two agree because libcurl passes a size of 1.
        return fwrite(data, size, nmemb, stdout);
    case WriteMode::Lua:
        return callChunkFunction(o, kCurlCallbackWrite, data, n);
    case WriteMode::Decoding:
    case WriteMode::EventHub:
        // perform makes the gatherer before the transfer starts. If a callback switches to a frame
        // mode midway, there may be none, and the 0 returned here fails the write.
        if (x->errorRef != LUA_NOREF || !x->gatherer) return 0;
        x->gatherer->feed(data, n, frameSink, o);
        return x->errorRef != LUA_NOREF ? 0 : n; // a handler's error stops the transfer
    }
    return 0;
}

size_t headerDispatch(char* data, size_t size, size_t nmemb, void* userp) {
    curlT* o = static_cast<curlT*>(userp);
    size_t n = size * nmemb;
    if (o->callbacks[kCurlCallbackHeader].function >= 0) return callChunkFunction(o, kCurlCallbackHeader, data, n);
    // Header data without a header function: the library would hand headers to the write
    // function; only a Lua write function can take them, a frame gatherer must not.
    if (o->extras->writeMode == WriteMode::Lua) return callChunkFunction(o, kCurlCallbackWrite, data, n);
    // Claiming all n bytes discards the header line and lets the transfer go on; a smaller count
    // would abort it.
    return n;
}

size_t readDispatch(char* buffer, size_t size, size_t nitems, void* userp) {
    curlT* o = static_cast<curlT*>(userp);
    // Zero bytes tell libcurl that the upload data has ended.
    if (o->callbacks[kCurlCallbackRead].function < 0) return 0;
    CallbackCall c = makeCall(o, kCurlCallbackRead);
    c.out = buffer;
    // This is also the number the script receives. With size 1 and nitems 16384 it is asked for
    // 16384 bytes; a longer string is cut to that and the rest is not kept for the next call.
    c.outCapacity = size * nitems;
    c.numbers[0] = static_cast<double>(c.outCapacity);
    c.numberCount = 1;
    if (!callLua(c)) return CURL_READFUNC_ABORT;
    if (c.resultIsString) return c.copied;
    // Any result other than a string ends the upload: the READFUNC_ABORT number aborts the
    // transfer, while nil or another number counts as end of data.
    return c.result == static_cast<double>(kCurlReadFuncAbort) ? CURL_READFUNC_ABORT : 0;
}

// libcurl calls this only while its NOPROGRESS option is off. A non-zero return aborts the
// transfer, so a Lua error gives 1, and a function that returns nothing gives 0 and lets it
// continue.
int progressDispatch(void* userp, double dltotal, double dlnow, double ultotal, double ulnow) {
    curlT* o = static_cast<curlT*>(userp);
    if (o->callbacks[kCurlCallbackProgress].function < 0) return 0;
    CallbackCall c = makeCall(o, kCurlCallbackProgress);
    c.numbers[0] = dltotal;
    c.numbers[1] = dlnow;
    c.numbers[2] = ultotal;
    c.numbers[3] = ulnow;
    c.numberCount = 4;
    if (!callLua(c)) return 1;
    return engine::saturate<int32_t>(c.result);
}

curlioerr ioctlDispatch(CURL*, int cmd, void* userp) {
    curlT* o = static_cast<curlT*>(userp);
    if (o->callbacks[kCurlCallbackIoctl].function < 0) return CURLIOE_UNKNOWNCMD;
    CallbackCall c = makeCall(o, kCurlCallbackIoctl);
    c.numbers[0] = cmd;
    c.numberCount = 1;
    // Reports the restart as failed, so libcurl does not resend data from a source that was not
    // rewound.
    if (!callLua(c)) return CURLIOE_FAILRESTART;
    // toSize turns NaN and negative results into 0 before the narrowing. A function that returns
    // nothing also gives 0, which is CURLIOE_OK.
    return static_cast<curlioerr>(static_cast<unsigned>(toSize(c.result)));
}

// The native function and data option of each callback kind.
struct CallbackOptions {
    int functionOption;
    int dataOption;
};
// Indexed by CurlCallbackSlot, so the rows must stay in the order of that enum.
const CallbackOptions kCallbackOptions[kCurlCallbackCount] = {
    {kCurlOptWriteFunction, kCurlOptWriteData},       {kCurlOptReadFunction, kCurlOptReadData},
    {kCurlOptProgressFunction, kCurlOptProgressData}, {kCurlOptHeaderFunction, kCurlOptHeaderData},
    {kCurlOptIoctlFunction, kCurlOptIoctlData},
};

// Installs the binding's native function for a kind; the data pointer is the object itself,
// so the library's own function must never see it (it would take it for a FILE).
CURLcode installNative(curlT* o, int slot) {
    // The variadic setter cannot check signatures, so each dispatch function must have exactly the
    // parameters and return type libcurl uses for that option.
    switch (slot) {
    case kCurlCallbackWrite: return setOption(o, kCurlOptWriteFunction, writeDispatch);
    case kCurlCallbackRead: return setOption(o, kCurlOptReadFunction, readDispatch);
    case kCurlCallbackProgress: return setOption(o, kCurlOptProgressFunction, progressDispatch);
    case kCurlCallbackHeader: return setOption(o, kCurlOptHeaderFunction, headerDispatch);
    case kCurlCallbackIoctl: return setOption(o, kCurlOptIoctlFunction, ioctlDispatch);
    }
    return CURLE_BAD_FUNCTION_ARGUMENT;
}

// writeDispatch casts its user pointer back to the object unchecked, so the data pointer is set
// before the function. The mode changes only when both calls succeed. The gatherer is left to
// perform, which sizes it by the mode.
CURLcode setWriteMode(curlT* o, WriteMode mode) {
    CurlObjectExtras* x = o->extras;
    CURLcode rc = setOption(o, kCurlOptWriteData, static_cast<void*>(o));
    if (rc == CURLE_OK) rc = installNative(o, kCurlCallbackWrite);
    if (rc == CURLE_OK) x->writeMode = mode;
    return rc;
}

// ---- files the library reads or writes ----

// Options whose text names a file (or a folder): like every path a script names, inside the
// app's folders only. 'r' read, 'w' written (the cookie jar, when the object closes), 0 none.
char fileAccessOf(int option) {
    switch (option) {
    case 10082: return 'w'; // OPT_COOKIEJAR
    case 10031:             // OPT_COOKIEFILE
    case 10118:             // OPT_NETRC_FILE
    case 10025:             // OPT_SSLCERT
    case 10087:             // OPT_SSLKEY
    case 10065:             // OPT_CAINFO
    case 10097:             // OPT_CAPATH
    case 10076:             // OPT_RANDOM_FILE
    case 10077:             // OPT_EGDSOCKET
        return 'r';
    }
    return 0;
}

// The resolved path of a file a script names, into out; false when it is outside the app's
// folders. "" (a cookie engine without a file) and "-" (the standard streams) name no file.
bool scriptFile(const char* path, bool write, char* out, size_t size) {
    if (!path[0] || (path[0] == '-' && !path[1])) {
        snprintf(out, size, "%s", path);
        return true;
    }
    return engine::lua::resolveScriptPath(path, write, out, size);
}

// ---- multipart form for OPT_HTTPPOST ----

// Each argument is "name=value", or "name=@path" for a file part. The library wants a form
// description for this option, never a string list.
int setForm(lua_State* L, curlT* o) {
    int n = lua_gettop(L);
    for (int i = 3; i <= n; ++i) luaL_checkstring(L, i);
    curl_mime* form = curl_mime_init(handleOf(o));
    if (!form) return pushFailure(L, CURLE_OUT_OF_MEMORY);
    CURLcode rc = CURLE_OK;
    for (int i = 3; i <= n && rc == CURLE_OK; ++i) {
        size_t len;
        const char* entry = lua_tolstring(L, i, &len);
        const char* eq = static_cast<const char*>(memchr(entry, '=', len));
        if (!eq || eq == entry) {
            rc = CURLE_BAD_FUNCTION_ARGUMENT;
            break;
        }
        curl_mimepart* part = curl_mime_addpart(form);
        if (!part) {
            rc = CURLE_OUT_OF_MEMORY;
            break;
        }
        std::string name(entry, static_cast<size_t>(eq - entry));
        const char* value = eq + 1;
        size_t valueLen = len - name.size() - 1;
        rc = curl_mime_name(part, name.c_str());
        if (rc != CURLE_OK) break;
        if (valueLen > 0 && value[0] == '@') {
            const std::string given(value + 1, valueLen - 1);
            char file[PATH_MAX];
            if (!scriptFile(given.c_str(), false, file, sizeof file)) {
                rc = CURLE_READ_ERROR;
                break;
            }
            rc = curl_mime_filedata(part, file);
            // The part is named after the file the script named, whatever a link led to.
            const size_t slash = given.rfind('/');
            if (rc == CURLE_OK) rc = curl_mime_filename(part, given.c_str() + (slash == std::string::npos ? 0 : slash + 1));
        } else
            rc = curl_mime_data(part, value, valueLen);
    }
    if (rc == CURLE_OK) rc = curl_easy_setopt(handleOf(o), CURLOPT_MIMEPOST, form);
    if (rc != CURLE_OK) {
        curl_mime_free(form);
        return pushFailure(L, rc);
    }
    if (o->extras->form) curl_mime_free(o->extras->form);
    o->extras->form = form;
    lua_pushboolean(L, 1);
    return 1;
}

int setList(lua_State* L, curlT* o, const CurlOptionInfo* info) {
    int n = lua_gettop(L);
    // Checked up front for the same reason as in setForm: an error raised later would leak the
    // list. checkArgumentCount guarantees at least one value, so the list never ends up empty.
    for (int i = 3; i <= n; ++i) luaL_checkstring(L, i);
    curl_slist* list = nullptr;
    for (int i = 3; i <= n; ++i) {
        // libcurl copies the string. On failure it returns null and leaves the list so far
        // untouched, so that part has to be freed here.
        curl_slist* grown = curl_slist_append(list, lua_tostring(L, i));
        if (!grown) {
            curl_slist_free_all(list);
            return pushFailure(L, CURLE_OUT_OF_MEMORY);
        }
        list = grown;
    }
    // The state's slot takes the new list; the one it held lives on while an object uses it.
    curl_slist* previous = slotList(L, info->slot);
    // Setting list A gives it two holds, slot and object. When the same object then sets B, the
    // slot's drop leaves A at 1, so A survives until the handle has switched to B; dropping the
    // object's hold below then frees it.
    holdList(list);
    setSlotList(L, info->slot, list);
    dropList(previous);

    CURLcode rc = setOption(o, info->number, list);
    // When the option is refused, the object keeps its earlier list and the new one stays held by
    // the slot alone.
    if (rc == CURLE_OK) {
        holdList(list);
        dropList(o->extras->lists[info->slot]);
        o->extras->lists[info->slot] = list;
    }
    return pushResult(L, rc);
}

// Functions need a callback option; tables and full userdata need a callback data option. Other
// types pass, light userdata included, and it is up to the caller what they mean: setText turns a
// boolean or nil into a null text.
void checkCompatible(lua_State* L, CurlOptionKind kind) {
    int t = lua_type(L, 3);
    bool callbackish = kind == CurlOptionKind::Callback || kind == CurlOptionKind::CallbackData;
    if ((t == LUA_TFUNCTION && !callbackish) ||
        ((t == LUA_TTABLE || t == LUA_TUSERDATA) && kind != CurlOptionKind::CallbackData))
        luaL_error(L, "argument #2 type %s is not compatible with this option", luaL_typename(L, 3));
}

int setText(lua_State* L, curlT* o, const CurlOptionInfo* info) {
    int t = lua_type(L, 3);
    size_t len = 0;
    const char* text = (t == LUA_TSTRING || t == LUA_TNUMBER) ? lua_tolstring(L, 3, &len) : nullptr;
    checkCompatible(L, info->kind);
    CurlObjectExtras* x = o->extras;
    if (info->number == kCurlOptPostFields) {
        // The library keeps only the pointer to a body: hand it the object's own copy.
        if (text) {
            x->body.assign(text, len);
            x->ownBody = true;
        } else {
            x->body.clear();
            x->ownBody = false;
        }
        return pushResult(L, setOption(o, info->number, text ? x->body.c_str() : static_cast<const char*>(nullptr)));
    }
    const char* passed = nullptr;
    char file[PATH_MAX];
    if (text && fileAccessOf(info->number)) {
        const bool write = fileAccessOf(info->number) == 'w';
        if (!scriptFile(text, write, file, sizeof file)) return pushFailure(L, write ? CURLE_WRITE_ERROR : CURLE_READ_ERROR);
        text = file;
        len = strlen(file);
    }
    if (text) {
        std::string& copy = x->texts[info->number];
        copy.assign(text, len);
        passed = copy.c_str();
    } else {
        x->texts.erase(info->number);
    }
    return pushResult(L, setOption(o, info->number, passed));
}

int setCallback(lua_State* L, curlT* o, const CurlOptionInfo* info) {
    luaL_checktype(L, 3, LUA_TFUNCTION);
    lua_pushvalue(L, 3);
    int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    CurlCallbackRefs& cb = o->callbacks[info->slot];
    // The new function is already referenced when the old one is released, so setting the same
    // function again never leaves it unreferenced.
    if (cb.function >= 0) luaL_unref(L, LUA_REGISTRYINDEX, cb.function);
    cb.function = ref;
    // libcurl gets the object as user data. The script's own data value stays in dataRef and is
    // added by pushDataValue at each call.
    CURLcode rc = setOption(o, kCallbackOptions[info->slot].dataOption, static_cast<void*>(o));
    if (rc != CURLE_OK) return pushFailure(L, rc);
    // Going through setWriteMode also takes the object out of decoding or event hub mode.
    if (info->slot == kCurlCallbackWrite) return pushResult(L, setWriteMode(o, WriteMode::Lua));
    return pushResult(L, installNative(o, info->slot));
}

// Every value is kept by reference, so a callback receives exactly the value given.
int setCallbackData(lua_State* L, curlT* o, const CurlOptionInfo* info) {
    // A nil is stored as LUA_TNIL with reference 0, which makes pushDataValue hand nil to the
    // callback.
    int kind = lua_type(L, 3);
    int ref = 0;
    if (kind != LUA_TNIL) {
        lua_pushvalue(L, 3);
        ref = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    CurlCallbackRefs& cb = o->callbacks[info->slot];
    if (cb.dataKind != LUA_TNIL && cb.dataRef > 0) luaL_unref(L, LUA_REGISTRYINDEX, cb.dataRef);
    cb.dataKind = kind;
    cb.dataRef = ref;
    CURLcode rc = setOption(o, info->number, static_cast<void*>(o));
    // The write function stays whatever mode the object is in; the others get the native one.
    if (rc == CURLE_OK && info->slot == kCurlCallbackWrite && o->extras->writeMode == WriteMode::Default)
        rc = installNative(o, kCurlCallbackWrite);
    else if (rc == CURLE_OK && info->slot != kCurlCallbackWrite)
        rc = installNative(o, info->slot);
    return pushResult(L, rc);
}

// The count includes the object: curl:setopt(option, value) gives n = 3. An explicit nil counts as
// a value, a missing one does not. Saturating the number keeps an oversized value from wrapping
// around to a valid option.
int checkArgumentCount(lua_State* L, const char* method) {
    luaL_checknumber(L, 2);
    int n = lua_gettop(L);
    if (n < 3) luaL_error(L, "Invalid number of arguments %d to `%s' method", n, method);
    return engine::saturate<int32_t>(lua_tonumber(L, 2));
}

// Inside the object's own transfer (from one of its callbacks) an option could free or swap a
// body, list, form or text the library is reading, or switch the write mode under it.
void refuseDuringTransfer(lua_State* L, curlT* o, int option) {
    if (o->extras->inPerform) luaL_error(L, "attempt to set option %d of a curl object during its transfer", option);
}

// ---- setoptex ----

BinaryFieldsBuffer* stateBuffer(lua_State* L) {
    // The pointer is borrowed from the registry and is null when no buffer is stored there.
    lua_getfield(L, LUA_REGISTRYINDEX, BINARYFIELDS_REGISTRY_KEY);
    BinaryFieldsBuffer* b = lua_islightuserdata(L, -1) ? static_cast<BinaryFieldsBuffer*>(lua_touserdata(L, -1)) : nullptr;
    lua_pop(L, 1);
    return b;
}

int setRequestBody(lua_State* L, curlT* o) {
    CurlObjectExtras* x = o->extras;
    const char* body = nullptr;
    switch (lua_type(L, 3)) {
    case LUA_TTABLE: {
        BinaryFieldsBuffer* b = get_binaryFields(L, 3);
        // Limiting the length to 0..kBinaryFieldsBufferSize keeps the copy below inside the data
        // array.
        int32_t len = b->length < 0 ? 0 : b->length > kBinaryFieldsBufferSize ? kBinaryFieldsBufferSize : b->length;
        // A copy: a close of any object of this state frees the encode buffer, and the next
        // encode rewrites it.
        x->body.assign(b->data, static_cast<size_t>(len));
        x->ownBody = true;
        body = x->body.data();
        break;
    }
    case LUA_TSTRING: {
        size_t len;
        const char* s = lua_tolstring(L, 3, &len);
        x->body.assign(s, len);
        x->ownBody = true;
        body = x->body.data();
        break;
    }
    // This memory is used in place: whoever supplied it must keep it alive until the transfer is
    // over, and libcurl has to be told its length separately.
    case LUA_TLIGHTUSERDATA:
        x->body.clear();
        x->ownBody = false;
        body = static_cast<const char*>(lua_touserdata(L, 3));
        break;
    // Any other type, nil included, removes the body by passing a null pointer.
    default:
        x->body.clear();
        x->ownBody = false;
        break;
    }
    return pushResult(L, setOption(o, kCurlOptPostFields, body));
}

// The value argument is not read; the length comes from the state's encode buffer and the object's
// own body. If an earlier encode left 300 in the buffer and the object holds a 120-byte text, the
// result is 120. With no buffer at all it is also 120.
int setRequestBodySize(lua_State* L, curlT* o) {
    CurlObjectExtras* x = o->extras;
    BinaryFieldsBuffer* b = stateBuffer(L);
    long long len = -1;
    if (b) len = b->length < 0 ? 0 : b->length > kBinaryFieldsBufferSize ? kBinaryFieldsBufferSize : b->length;
    // Never announce more than the body the object holds.
    if (x->ownBody) {
        long long own = static_cast<long long>(x->body.size());
        len = len < 0 || len > own ? own : len;
    }
    if (len < 0) return pushFailure(L, CURLE_BAD_FUNCTION_ARGUMENT); // nothing encoded yet
    CURLcode rc = setOption(o, kCurlOptPostFieldSize, static_cast<long>(len));
    if (rc == CURLE_OK) x->declaredBodySize = len;
    return pushResult(L, rc);
}

// ---- getinfo ----

bool isListInfo(unsigned info) {
    // Certificate information, for one, has a number in the same range but yields a different
    // struct, which would be misread if walked as a curl_slist.
    return info == kCurlInfoSslEngines || info == kCurlInfoCookieList;
}

} // namespace

extern "C" {

int interface_lcurl_easy_init(lua_State* L) {
    curlT* o = static_cast<curlT*>(lua_newuserdata(L, sizeof(curlT)));
    memset(o, 0, sizeof *o);
    for (CurlCallbackRefs& cb : o->callbacks) cb.function = -1;
    luaL_getmetatable(L, LUACURL_OBJECT_TYPE);
    lua_setmetatable(L, -2);
    o->L = engine::lua::mainThread(L); // a coroutine's thread may be freed before the object
    o->extras = new (std::nothrow) CurlObjectExtras();
    o->curl = o->extras ? curl_easy_init() : nullptr;
    if (!o->curl) {
        lua_pop(L, 1);
        return pushFailure(L, CURLE_FAILED_INIT);
    }
    // The app's TLS trust is the default; a script's own OPT_CAINFO or OPT_SSL_* replace it.
    engine::applyTlsTrust(handleOf(o));
    curl_easy_setopt(handleOf(o), CURLOPT_ERRORBUFFER, o->extras->errorText);
    return 1;
}

int interface_lcurl_easy_setopt(lua_State* L) {
    curlT* o = checkObject(L);
    int option = checkArgumentCount(L, "setopt");
    refuseDuringTransfer(L, o, option);
    const CurlOptionInfo* info = findCurlOption(option);
    if (!info) luaL_error(L, "Not supported curl option %d", option);

    switch (info->kind) {
    case CurlOptionKind::Number: {
        double v = luaL_checknumber(L, 3);
        checkCompatible(L, info->kind);
        long value = (info->number == kCurlOptHttpAuth || info->number == kCurlOptProxyAuth) ? authMask(v) : engine::saturate<int32_t>(v);
        CURLcode rc = setOption(o, info->number, value);
        if (rc == CURLE_OK && info->number == kCurlOptPostFieldSize) o->extras->declaredBodySize = value;
        return pushResult(L, rc);
    }
    case CurlOptionKind::LargeNumber: {
        double v = luaL_checknumber(L, 3);
        checkCompatible(L, info->kind);
        curl_off_t value = engine::saturate<int32_t>(v);
        CURLcode rc = setOption(o, info->number, value);
        if (rc == CURLE_OK && info->number == kCurlOptPostFieldSizeLarge) o->extras->declaredBodySize = value;
        return pushResult(L, rc);
    }
    case CurlOptionKind::Boolean: {
        if (!lua_isboolean(L, 3)) luaL_argerror(L, 3, "boolean value expected");
        return pushResult(L, setOption(o, info->number, static_cast<long>(lua_toboolean(L, 3) ? 1 : 0)));
    }
    case CurlOptionKind::Text:
        return setText(L, o, info);
    case CurlOptionKind::TextList:
        if (info->number == kCurlOptHttpPost) return setForm(L, o);
        return setList(L, o, info);
    case CurlOptionKind::Callback:
        return setCallback(L, o, info);
    case CurlOptionKind::CallbackData:
        return setCallbackData(L, o, info);
    }
    return 0;
}

int interface_lcurl_easy_setoptex(lua_State* L) {
    curlT* o = checkObject(L);
    int option = checkArgumentCount(L, "setoptex");
    refuseDuringTransfer(L, o, option);
    switch (option) {
    case kCurlOptExPostFields:
        return setRequestBody(L, o);
    case kCurlOptExPostFieldSize:
        return setRequestBodySize(L, o);
    case kCurlOptExWriteFunction:
        luaL_checktype(L, 3, LUA_TFUNCTION);
        lua_pushvalue(L, 3);
        lua_setfield(L, LUA_REGISTRYINDEX, LUACURL_WRITE_FUNCTION_KEY);
        return pushResult(L, setWriteMode(o, WriteMode::Decoding));
    case kCurlOptExEventHubWrite:
        return pushResult(L, setWriteMode(o, WriteMode::EventHub));
    default:
        return luaL_error(L, "Not supported curl option %d", option);
    }
}

int interface_lcurl_easy_perform(lua_State* L) {
    curlT* o = checkObject(L);
    CurlObjectExtras* x = o->extras;
    if (x->inPerform) return pushFailure(L, CURLE_RECURSIVE_API_CALL);

    bool frames = x->writeMode == WriteMode::Decoding || x->writeMode == WriteMode::EventHub;
    if (frames) {
        uint32_t capacity = x->writeMode == WriteMode::Decoding ? kLuaCurlDecodingCapacity : kLuaCurlEventHubCapacity;
        if (!x->gatherer || x->gatherer->capacity() != capacity) x->gatherer.reset(new FrameGatherer(capacity));
        x->gatherer->reset(); // a frame cut short by an earlier transfer is gone
    }
    // A body length beyond the object's own body would send memory that is not the body.
    if (x->ownBody && x->declaredBodySize > static_cast<long long>(x->body.size()))
        setOption(o, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(x->body.size()));

    x->callState = L;
    x->inPerform = true;
    x->errorRef = LUA_NOREF;
    x->errorText[0] = '\0';
    auto url = x->texts.find(kCurlOptUrl);
    x->schemes.apply(handleOf(o), url != x->texts.end() ? url->second : std::string());
    CURLcode rc = curl_easy_perform(handleOf(o));
    x->inPerform = false;
    x->callState = nullptr;
    const std::string tls = engine::tlsFailureReason(rc, x->errorText);
    if (!tls.empty()) fprintf(stderr, "[ERROR] curl perform: %s\n", tls.c_str());
    if (frames && x->gatherer) {
        if (rc == CURLE_OK)
            x->gatherer->finish();
        else
            x->gatherer->reset();
    }
    if (x->errorRef != LUA_NOREF) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, x->errorRef);
        unref(L, x->errorRef);
        return lua_error(L);
    }
    return pushResult(L, rc);
}

int interface_lcurl_easy_getinfo(lua_State* L) {
    curlT* o = checkObject(L);
    double d = luaL_checknumber(L, 2);
    // NaN cannot be converted to an integer, so it becomes 0, which the range check below rejects.
    if (d != d) d = 0;
    d = d < -2147483648.0 ? -2147483648.0 : d > 4294967295.0 ? 4294967295.0 : d;
    // Going through int64_t keeps negative input defined: -1 wraps to 0xFFFFFFFF, whose type part
    // 0xF00000 is above the list range and is refused.
    unsigned info = static_cast<uint32_t>(static_cast<int64_t>(d));
    // For example, 0x200002 has the type part 0x200000 and is read as a long.
    unsigned type = info & kCurlInfoTypeMask;
    CURL* h = handleOf(o);
    CURLINFO which = static_cast<CURLINFO>(info);
    CURLcode rc;
    // Above the list range the installed library answers with types this binding cannot
    // hold (sockets, offsets); inside it, only the two real string lists are safe to read.
    if (info <= kCurlInfoString || type > kCurlInfoList || (type == kCurlInfoList && !isListInfo(info))) {
        lua_pushnil(L);
        lua_pushfstring(L, "Invalid CURLINFO number: %d", static_cast<int>(info));
        return 2;
    }
    if (type == kCurlInfoString) {
        char* text = nullptr;
        // The text stays the handle's property, so Lua gets a copy and nothing is freed here.
        rc = curl_easy_getinfo(h, which, &text);
        if (rc != CURLE_OK) return pushFailure(L, rc);
        if (text)
            lua_pushstring(L, text);
        else
            lua_pushnil(L);
        return 1;
    }
    if (type == kCurlInfoLong) {
        // libcurl writes the result through an untyped pointer, so the variable must have the type
        // selected by the number's range.
        long value = 0;
        rc = curl_easy_getinfo(h, which, &value);
        if (rc != CURLE_OK) return pushFailure(L, rc);
        lua_pushnumber(L, static_cast<lua_Number>(value));
        return 1;
    }
    if (type == kCurlInfoDouble) {
        double value = 0;
        rc = curl_easy_getinfo(h, which, &value);
        if (rc != CURLE_OK) return pushFailure(L, rc);
        lua_pushnumber(L, value);
        return 1;
    }
    curl_slist* list = nullptr;
    rc = curl_easy_getinfo(h, which, &list);
    if (rc != CURLE_OK) return pushFailure(L, rc);
    if (!list) {
        lua_pushnil(L);
        return 1;
    }
    lua_newtable(L);
    int i = 1;
    for (curl_slist* p = list; p; p = p->next, ++i) {
        lua_pushstring(L, p->data);
        lua_rawseti(L, -2, i);
    }
    // Unlike the text results, these lists are allocated for the caller and have to be freed once
    // their strings are copied.
    curl_slist_free_all(list);
    return 1;
}

int interface_lcurl_easy_close(lua_State* L) {
    releaseBinaryFieldsBuffer(L);
    curlT* o = checkObject(L);
    if (o->extras->inPerform) return luaL_error(L, "attempt to close a curl object during its transfer");
    // The handle goes first, because until then it may still refer to the lists, form, texts and
    // body released below.
    curl_easy_cleanup(handleOf(o));
    o->curl = nullptr;
    releaseCallbackRefs(L, o);
    // Closing one object empties the list slots of the whole state. Other objects keep their lists
    // through their own holds.
    dropStateLists(L);
    releaseExtras(L, o);
    lua_pushboolean(L, 1);
    return 1;
}

} // extern "C"

// Counts distinct lists over all Lua states of the process, not the holds on them.
size_t LuaCurl_liveStringLists() {
    std::lock_guard<std::mutex> lock(gListLock);
    return gListHolds.size();
}

namespace {

int objectGc(lua_State* L) {
    curlT* o = static_cast<curlT*>(luaL_checkudata(L, 1, LUACURL_OBJECT_TYPE));
    // An object in a transfer is on the stack of its perform, so only a script calls this now
    // (c:__gc()): the handle and everything it reads stay.
    if (o->extras && o->extras->inPerform) return luaL_error(L, "attempt to collect a curl object during its transfer");
    if (o->curl) curl_easy_cleanup(handleOf(o));
    o->curl = nullptr;
    // With the handle gone nothing can use these any more; keeping them would leak.
    releaseCallbackRefs(L, o);
    releaseExtras(L, o);
    return 0;
}

int curlEscape(lua_State* L, bool escape) {
    if (lua_isnil(L, 1)) luaL_argerror(L, 1, "string parameter expected");
    size_t len;
    const char* text = luaL_checklstring(L, 1, &len);
    // libcurl takes the length as an int. A length of 0 makes it call strlen, which gives 0 for an
    // empty Lua string as well.
    if (len > INT_MAX) return luaL_argerror(L, 1, "string too long");
    int outLen = 0;
    char* out = escape ? curl_easy_escape(nullptr, text, static_cast<int>(len))
                       : curl_easy_unescape(nullptr, text, static_cast<int>(len), &outLen);
    if (!out) {
        lua_pushnil(L);
        return 1;
    }
    // Unescaping "%00" produces a zero byte, so that direction must use outLen. Escaped text
    // contains no zero bytes, and strlen is enough.
    lua_pushlstring(L, out, escape ? strlen(out) : static_cast<size_t>(outLen));
    curl_free(out);
    return 1;
}

int curlEscapeText(lua_State* L) {
    return curlEscape(L, true);
}

int curlUnescapeText(lua_State* L) {
    return curlEscape(L, false);
}

const luaL_Reg kMethods[] = {
    {"setopt", interface_lcurl_easy_setopt},
    {"setoptex", interface_lcurl_easy_setoptex},
    {"perform", interface_lcurl_easy_perform},
    {"getinfo", interface_lcurl_easy_getinfo},
    {"close", interface_lcurl_easy_close},
    {"__gc", objectGc},
    {nullptr, nullptr},
};

const luaL_Reg kModuleFunctions[] = {
    {"new", interface_lcurl_easy_init},
    {"escape", curlEscapeText},
    {"unescape", curlUnescapeText},
    {nullptr, nullptr},
};

void installListSentinel(lua_State* L) {
    lua_pushlightuserdata(L, &gListSentinelKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    bool present = !lua_isnil(L, -1);
    lua_pop(L, 1);
    // Storing a second sentinel would make the first one garbage, and its finaliser would empty
    // the list slots while the state is still in use.
    if (present) return;
    lua_pushlightuserdata(L, &gListSentinelKey);
    // The content is irrelevant; the userdata exists to have a finaliser run when the state
    // closes.
    lua_newuserdata(L, 1);
    lua_newtable(L);
    lua_pushcfunction(L, listSentinelGc);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

} // namespace

extern "C" int luaopen_luacurl(lua_State* L, int initGlobal) {
    // This initialisation is process-wide, so a further state, such as a worker's private one,
    // passes 0 and relies on it having been done.
    if (initGlobal) curl_global_init(CURL_GLOBAL_ALL);
    installListSentinel(L);
    luaL_newmetatable(L, LUACURL_OBJECT_TYPE);
    // The metatable serves as its own __index, so obj:perform() finds the methods registered in
    // it.
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
    luaL_register(L, nullptr, kMethods);
    lua_pop(L, 1);
    // Leaves the "curl" table on top of the stack, where registerCurlConstants fills it and from
    // where it is returned as the single result.
    luaL_register(L, "curl", kModuleFunctions);
    registerCurlConstants(L, -1);
    return 1;
}
