#pragma once
// The program's own HTTP client: one worker thread drives every transfer through libcurl's
// multi interface; finished transfers come back to the game thread one per frame.
#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include <semaphore.h>

#include "engine/base/Ref.h"
#include "update/DownloadInfo.h"
#include "update/ZtHttpRequest.h"
#include "update/ZtHttpResponse.h"

constexpr int DEFAULT_MAX_ACTIVATE_NUM = 4;          // transfers running at once
constexpr int DEFAULT_ACTIVATE_NUM_PER_REQUEST = 2;  // ranges of one request running at once
constexpr int DEFAULT_CONNECTION_CACHE_NUM = 30;     // connections kept for reuse

// Response codes of the client's own (other codes are HTTP statuses or libcurl results).
constexpr int ZT_HTTP_CODE_START_FAILED = 700;   // a transfer failed to start, or a bad request kind
constexpr int ZT_HTTP_CODE_TIMED_OUT = 701;      // time-out or connection failure, no retries left
constexpr int ZT_HTTP_CODE_NO_LENGTH = 702;      // segmented download without a usable length
constexpr int ZT_HTTP_CODE_RANGE_MISMATCH = 703; // a range answer that is not the bytes asked for
constexpr int ZT_HTTP_CODE_TOO_LARGE = 704;      // a body larger than the request allows

class ZtHttpClient : public engine::Ref {
public:
    static ZtHttpClient* getInstance();
    // Stops the worker (stop flag, wake-up, join) and frees everything; queued responses are
    // dropped without callbacks. The app never calls it; tests do, to start afresh.
    static void destroyInstance();

    // Game thread. The caller may release its reference right after.
    bool pushRequest(ZtHttpRequest* request);
    // Scheduled every frame: delivers at most one response.
    void dispatchResponseCallbacks(float dt = 0);

    bool isInitialized() const { return initialized_; }
    // Responses finished by the worker and not yet delivered.
    size_t getPendingResponseCount();
    // Requests pushed whose response has not been handed out yet.
    int getOutstandingCount() const { return outstanding_.load(); }

private:
    ZtHttpClient() = default;
    ~ZtHttpClient() override;
    bool init();
    void shutdown();
    // At process exit: the worker is told to stop, woken and joined; nothing is freed.
    static void stopWorkerAtExit();

    // Ends the worker's current wait, idle or polling (any thread).
    void wakeWorker();
    void workerMain();
    void intake();
    void startTransfers();
    void waitForActivity();
    void readCompletions();
    bool startTransfer(SegmentFileInfo* seg, DownloadInfo* info);
    DownloadInfo* addDownloadInfo(SegmentFileInfo* seg, int kind);
    void cleanupTransfers(SegmentFileInfo* seg);
    // Queues the response, cleans up and erases the request.
    void finishRequest(SegmentFileInfo* seg);
    void queueResponse(ZtHttpResponse* response);
    void createRanges(SegmentFileInfo* seg, int64_t length);
    void completeRange(SegmentFileInfo* seg, DownloadInfo* info);
    // Ends the request with succeed false, the code and no body.
    void failRequest(SegmentFileInfo* seg, int code);

    bool initialized_ = false;
    bool semaphoreReady_ = false;
    sem_t semaphore_;
    CURLM* multi_ = nullptr;
    int runningCount_ = 0;
    bool completionsLeft_ = false;  // a pass stopped reading completions early
    std::atomic<bool> stop_{false};
    std::atomic<int> outstanding_{0};
    std::thread worker_;
    std::mutex requestLock_;
    std::mutex responseLock_;
    std::deque<ZtHttpRequest*> requestQueue_;
    std::deque<ZtHttpResponse*> responseQueue_;
    std::list<DownloadInfo*> downloadInfos_;
    std::map<uint64_t, SegmentFileInfo*> segmentInfos_;
    uint64_t nextRequestId_ = 1;
};
