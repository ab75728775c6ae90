#include "net/NetAsynchronous.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include <curl/curl.h>
#include <lua.hpp>

#include "engine/network/CurlGlobal.h"
#include "engine/network/TlsTrust.h"
#include "engine/network/WebSchemes.h"
#include "net/BinaryFields.h"
#include "net/EventHub.h"
#include "net/FrameGatherer.h"
#include "net/ResponseObserver.h"

MessageToServer gMessageToServer;
pthread_t gSendMessageThread;

namespace {
// Stack of each sender worker: curl with TLS uses well under this.
constexpr size_t kSenderWorkerStack = 512 * 1024;

std::atomic<int> gRunningWorkers{0};
// Set when the process exits: running transfers end at their next progress check.
std::atomic<bool> gExiting{false};
// Longest exit waits for the workers: libcurl checks progress at least once a second.
constexpr int kExitWaitMs = 3000;

int stopWhenExiting(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return gExiting.load() ? 1 : 0; }

// At exit: workers stop their transfers and are waited for, so none files an answer in the
// event hub (or touches anything else) while exit destroys it.
void stopWorkersAtExit() {
    gExiting = true;
    for (int waited = 0; gRunningWorkers.load() > 0 && waited < kExitWaitMs; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Everything one transfer needs, owned by its worker.
struct SenderRequest {
    std::string eventName;
    std::string url;
    char body[kMessageBodySize];
    uint32_t bodyLength = 0;
    FrameGatherer gatherer{kSenderGathererCapacity};
};

void fileFrame(const char* payload, uint32_t length, void* context) {
    const char* name = static_cast<const char*>(context);
    EventHub_addResponse(name, payload, static_cast<int32_t>(length));
    NetResponseObserver::notifyFiled(name, payload, static_cast<int32_t>(length));
}

// Files under the event name of the last request, as it is when the frame completes.
void fileUnderLastName(const char* payload, uint32_t length, void*) {
    const std::string name(gMessageToServer.eventName, strnlen(gMessageToServer.eventName, kMessageTextSize));
    fileFrame(payload, length, const_cast<char*>(name.c_str()));
}

SenderRequest* snapshotOfLastRequest() {
    SenderRequest* r = new (std::nothrow) SenderRequest();
    if (!r) return nullptr;
    r->eventName.assign(gMessageToServer.eventName, strnlen(gMessageToServer.eventName, kMessageTextSize));
    r->url.assign(gMessageToServer.url, strnlen(gMessageToServer.url, kMessageTextSize));
    r->bodyLength = gMessageToServer.bodyLength <= uint32_t(kMessageBodySize) ? gMessageToServer.bodyLength : uint32_t(kMessageBodySize);
    memcpy(r->body, gMessageToServer.body, r->bodyLength);
    return r;
}

// The sender's own body receiver: userp is always the worker's request.
size_t gatherForRequest(void* data, size_t size, size_t nmemb, void* userp) {
    size_t n = size * nmemb;
    SenderRequest* r = static_cast<SenderRequest*>(userp);
    r->gatherer.feed(static_cast<const char*>(data), n, fileFrame, const_cast<char*>(r->eventName.c_str()));
    return n;
}

// One exchange; frees the request.
void transfer(SenderRequest* r) {
    CURL* curl = curl_easy_init();
    if (!curl) {
        puts("[Error] Can not initialize curl!");
    } else {
        curl_easy_setopt(curl, CURLOPT_URL, r->url.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, r->body);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(r->bodyLength));
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, gatherForRequest);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, r);
        char errorText[CURL_ERROR_SIZE] = {0};
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
        engine::applyTlsTrust(curl);
        engine::WebSchemeGuard schemes;
        schemes.apply(curl, r->url);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, stopWhenExiting);
        CURLcode rc = curl_easy_perform(curl);
        if (rc != CURLE_OK && gExiting.load()) {
            // Stopped by exit: nothing to tell.
        } else if (rc != CURLE_OK) {
            fprintf(stderr, "curl_easy_perform() failed: %s\n", curl_easy_strerror(rc));
            const std::string tls = engine::tlsFailureReason(rc, errorText);
            if (!tls.empty()) fprintf(stderr, "[ERROR] sendMessageAsynchronously %s: %s\n", r->url.c_str(), tls.c_str());
        } else {
            r->gatherer.finish();
        }
        curl_easy_cleanup(curl);
    }
    delete r;
}

// Thread of one send: takes over the request made for it.
void* runWorker(void* arg) {
    transfer(static_cast<SenderRequest*>(arg));
    --gRunningWorkers;
    return nullptr;
}

} // namespace

extern "C" {

size_t writeFunction(void* data, size_t size, size_t nmemb, void*) {
    static std::mutex lock; // any number of callers' transfers may feed it at once
    static FrameGatherer shared(kSenderGathererCapacity);
    size_t n = size * nmemb;
    std::lock_guard<std::mutex> hold(lock);
    shared.feed(static_cast<const char*>(data), n, fileUnderLastName, nullptr);
    return n;
}

void* FetchDataEntrance1(void*) {
    ++gRunningWorkers;
    if (SenderRequest* r = snapshotOfLastRequest()) transfer(r);
    --gRunningWorkers;
    return nullptr;
}

int sendMessageAsynchronously(lua_State* L) {
    if (lua_type(L, 1) != LUA_TSTRING || lua_type(L, 2) != LUA_TSTRING || lua_type(L, 3) != LUA_TTABLE) return 0;
    // Null when the request would pass the 4096 bytes: reported below, after the record.
    BinaryFieldsBuffer* buf = get_binaryFieldsIfFits(L, 3);

    // Names and addresses are texts: they end at the first zero byte.
    size_t len;
    const char* nameArg = lua_tolstring(L, 1, &len);
    size_t nameLen = strnlen(nameArg, len);
    const char* urlArg = lua_tolstring(L, 2, &len);
    size_t urlLen = strnlen(urlArg, len);
    // Cut, they would name another event or address: refuse instead.
    if (nameLen >= kMessageTextSize) {
        puts("[Error] Event name is too long to send!");
        return 0;
    }
    if (urlLen >= kMessageTextSize) {
        puts("[Error] URL is too long to send!");
        return 0;
    }
    memset(gMessageToServer.eventName, 0, sizeof gMessageToServer.eventName);
    memset(gMessageToServer.url, 0, sizeof gMessageToServer.url);
    memcpy(gMessageToServer.eventName, nameArg, nameLen);
    memcpy(gMessageToServer.url, urlArg, urlLen);

    if (!buf || buf->length > kMessageBodySize || buf->length < 0) {
        puts("[Error] Message is too long to send!");
        return 0;
    }
    memcpy(gMessageToServer.body, buf->data, static_cast<size_t>(buf->length));
    gMessageToServer.bodyLength = static_cast<uint32_t>(buf->length);

    EventHub_declareEvent(gMessageToServer.eventName);
    if (NetResponseObserver::replaying()) return 0; // the recording files the answer

    SenderRequest* r = snapshotOfLastRequest();
    if (!r) {
        puts("[Error] Can not allocate the request!");
        return 0;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (rc != 0) {
        printf("[ERROR] return code from pthread_attr_setdetachstate() is %d\n", rc);
        pthread_attr_destroy(&attr);
        delete r;
        return 0;
    }
    // A stack of its own size: the default (8 MiB on Linux) a thousand times over does not fit
    // a 32-bit address space. A transfer needs far less.
    pthread_attr_setstacksize(&attr, kSenderWorkerStack);
    static bool stopRegistered = false;  // game thread only
    if (!stopRegistered) engine::stopAtExit(stopWorkersAtExit);
    stopRegistered = true;
    ++gRunningWorkers;
    rc = pthread_create(&gSendMessageThread, &attr, runWorker, r);
    if (rc != 0) {
        printf("[ERROR] return code from pthread_create(FetchDataEntrance) is %d\n", rc);
        --gRunningWorkers;
        delete r;
    }
    pthread_attr_destroy(&attr);
    return 0;
}

int luaopen_NetAsynchronous(lua_State* L) {
    lua_register(L, "sendMessageAsynchronously", sendMessageAsynchronously);
    return 1;
}

int NetAsynchronous_runningWorkers(void) {
    return gRunningWorkers.load();
}

} // extern "C"
