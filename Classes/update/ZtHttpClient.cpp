#include "update/ZtHttpClient.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>

#include "engine/director/Director.h"
#include "engine/director/Scheduler.h"
#include "engine/network/CurlGlobal.h"
#include "engine/network/TlsTrust.h"
#include "engine/network/WebSchemes.h"
#include "engine/platform/Log.h"

static_assert(ZtHttpResponse::kErrorBufferSize >= CURL_ERROR_SIZE, "libcurl writes up to CURL_ERROR_SIZE");

namespace {

ZtHttpClient* s_instance = nullptr;
const char* const kDispatchKey = "ZtHttpClient::dispatchResponseCallbacks";
// The longest the worker sleeps in libcurl's poll while transfers run. Not a pace: the poll
// returns as soon as a socket is ready, a libcurl timer (time-outs, connects) is due, or a
// request or shut-down wakes it. Nothing else has a deadline, so this only bounds the wait.
constexpr int kPollWaitMs = 30000;
// libcurl's receive buffer for a range (its default is 16 KiB): a 512 KiB range then takes a
// few dozen reads and writes instead of a few hundred.
constexpr long kRangeBufferSize = 256 * 1024;

// Advice only: without it nothing changes but the number of page faults.
void adviseHugePages(char* data, size_t size) {
    constexpr size_t kHuge = 2u << 20;
    if (size < 4 * kHuge) return;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHuge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Room for `more` bytes at the end, doubling as a vector does but never past `limit` (the
// body's cap: a body cut there never held twice its cap). New room is address space until
// bytes arrive in it; a big one is put in 2 MiB pages, so a body is faulted in a few hundred
// times rather than tens of thousands. Throws std::bad_alloc.
void makeRoom(ZtHttpBody& bytes, size_t more, size_t limit) {
    if (bytes.capacity() - bytes.size() >= more) return;
    ZtHttpBody grown;
    grown.reserve(std::max(std::min(bytes.capacity() * 2, limit), bytes.size() + more));
    adviseHugePages(grown.data(), grown.capacity());
    grown.resize(bytes.size());
    if (!bytes.empty()) std::memcpy(grown.data(), bytes.data(), bytes.size());
    bytes.swap(grown);
}

void clearBody(ZtHttpBody& bytes) { ZtHttpBody().swap(bytes); }

// Takes the pages of a range whose answer has begun in one call rather than one fault each
// (a quarter less time than faulting 256 MiB in page by page here). Only then: a server that
// never sends a range never has its pages taken.
void populate(char* data, size_t size) {
#ifdef MADV_POPULATE_WRITE
    constexpr uintptr_t kPage = 4096;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kPage - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)size;
#endif
}

} // namespace

bool BodySink::append(const char* p, size_t n) {
    if (stop != kNone) return false;
    if (static_cast<int64_t>(bytes->size()) > limit - static_cast<int64_t>(n)) {
        stop = kTooLarge;
        return false;
    }
    try {
        makeRoom(*bytes, n, static_cast<size_t>(std::min<int64_t>(limit, PTRDIFF_MAX)));
        const size_t at = bytes->size();
        bytes->resize(at + n);  // within the capacity: no allocation, nothing zeroed
        std::memcpy(bytes->data() + at, p, n);
    } catch (...) {
        stop = kNoMemory;
        return false;
    }
    return true;
}

size_t BodySink::write(char* ptr, size_t size, size_t nmemb, void* sink) {
    const size_t n = size * nmemb;
    // Refused bytes make libcurl end the transfer with a write error.
    return static_cast<BodySink*>(sink)->append(ptr, n) ? n : 0;
}

namespace {

// Without a write function libcurl would print probe headers and upload replies to stdout.
size_t discardBody(char*, size_t size, size_t nmemb, void*) { return size * nmemb; }

size_t captureContentRange(char* buffer, size_t size, size_t nitems, void* userdata) {
    size_t n = size * nitems;
    auto* info = static_cast<DownloadInfo*>(userdata);
    static const char kName[] = "Content-Range:";
    const size_t nameLen = sizeof kName - 1;
    if (n >= 5 && std::memcmp(buffer, "HTTP/", 5) == 0) {
        info->contentRange.clear();  // a new header block after a redirect
    } else if (n > nameLen && strncasecmp(buffer, kName, nameLen) == 0) {
        std::string value(buffer + nameLen, n - nameLen);
        size_t b = value.find_first_not_of(" \t");
        size_t e = value.find_last_not_of(" \t\r\n");
        info->contentRange = b == std::string::npos ? std::string() : value.substr(b, e - b + 1);
    }
    return n;
}

// "bytes first-last/total", total possibly "*" (-1 here).
bool parseContentRange(const std::string& text, int64_t& first, int64_t& last, int64_t& total) {
    long long a = 0, b = 0;
    char tail[32] = {0};
    if (std::sscanf(text.c_str(), "bytes %lld-%lld/%31s", &a, &b, tail) != 3) return false;
    if (std::strcmp(tail, "*") == 0) {
        total = -1;
    } else {
        char* end = nullptr;
        errno = 0;
        long long t = std::strtoll(tail, &end, 10);
        if (errno || !end || *end || t < 0) return false;
        total = t;
    }
    first = a;
    last = b;
    return a >= 0 && b >= a;
}

int64_t expectedLast(const DownloadInfo* info) {
    return info->rangeLast >= 0 ? info->rangeLast : info->contentLength - 1;
}

// Decided once the headers are in, before the first body byte is stored.
int placementFor(DownloadInfo* info) {
    long status = 0;
    curl_easy_getinfo(info->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status == 206) {
        int64_t first = 0, last = 0, total = 0;
        bool asked = parseContentRange(info->contentRange, first, last, total) && first == info->rangeFirst &&
                     last == expectedLast(info) && (total < 0 || total == info->contentLength);
        return asked ? DownloadInfo::kAsked : DownloadInfo::kMismatch;
    }
    if (status >= 200 && status <= 299) return DownloadInfo::kWholeFile;
    return DownloadInfo::kDiscard;  // an error page: the status says it all
}

size_t writeRange(char* ptr, size_t size, size_t nmemb, void* userdata) {
    size_t n = size * nmemb;
    auto* info = static_cast<DownloadInfo*>(userdata);
    if (info->placement == DownloadInfo::kUndecided) {
        info->placement = placementFor(info);
        // A whole file in the range's place goes to a buffer of its own, never past the
        // probed length, and grows only with the bytes that arrive.
        info->sink.bytes = &info->data;
        info->sink.limit = info->contentLength;
    }
    switch (info->placement) {
    case DownloadInfo::kAsked: {
        // Straight into its place in the body: never more than the range.
        const int64_t length = expectedLast(info) - info->rangeFirst + 1;
        const int64_t room = length - info->written;
        if (info->written == 0) populate(info->target, static_cast<size_t>(length));
        if (static_cast<int64_t>(n) > room) {
            info->placement = DownloadInfo::kMismatch;
            return 0;
        }
        std::memcpy(info->target + info->written, ptr, n);
        info->written += static_cast<int64_t>(n);
        return n;
    }
    case DownloadInfo::kWholeFile:
        if (info->sink.append(ptr, n)) return n;
        // More than the file: not the bytes asked for.
        if (info->sink.stop == BodySink::kTooLarge) info->placement = DownloadInfo::kMismatch;
        return 0;
    case DownloadInfo::kDiscard:
        return n;
    default:
        return 0;  // not the bytes asked for: no use reading on
    }
}

// Whole bodies and post replies go to the response's data, within the request's limit. A
// length announced above it ends the transfer before the body (libcurl's own check).
void collectBody(CURL* h, DownloadInfo* info, ZtHttpRequest* request, ZtHttpResponse* response) {
    info->sink.bytes = response->getResponseData();
    info->sink.limit = request->getMaxBodySize();
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, BodySink::write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &info->sink);
    curl_easy_setopt(h, CURLOPT_HEADER, 0L);
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request->getMaxBodySize()));
}

// ---- bodies that go to the request's sink, with the options of slow networks ----

// The header lines a sink is told of; a new block (after a redirect) starts afresh.
size_t captureHead(char* buffer, size_t size, size_t nitems, void* userdata) {
    const size_t n = size * nitems;
    auto* info = static_cast<DownloadInfo*>(userdata);
    if (n >= 5 && std::memcmp(buffer, "HTTP/", 5) == 0) {
        info->head = ZtHttpAnswerHead();
        return n;
    }
    const char* colon = static_cast<const char*>(std::memchr(buffer, ':', n));
    if (!colon) return n;
    const std::string name(buffer, static_cast<size_t>(colon - buffer));
    std::string value(colon + 1, static_cast<size_t>(buffer + n - colon - 1));
    const size_t b = value.find_first_not_of(" \t");
    const size_t e = value.find_last_not_of(" \t\r\n");
    value = b == std::string::npos ? std::string() : value.substr(b, e - b + 1);
    if (strcasecmp(name.c_str(), "ETag") == 0) info->head.etag = value;
    else if (strcasecmp(name.c_str(), "Last-Modified") == 0) info->head.lastModified = value;
    else if (strcasecmp(name.c_str(), "Content-Range") == 0) info->head.contentRange = value;
    else if (strcasecmp(name.c_str(), "Content-Encoding") == 0) info->head.contentEncoding = value;
    return n;
}

bool beginSink(DownloadInfo* info) {
    info->sinkBegun = true;
    curl_easy_getinfo(info->handle, CURLINFO_RESPONSE_CODE, &info->head.status);
    curl_off_t length = -1;
    curl_easy_getinfo(info->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    info->head.contentLength = length;
    return info->bodySink->begin(info->head);
}

size_t writeToSink(char* ptr, size_t size, size_t nmemb, void* userdata) {
    const size_t n = size * nmemb;
    auto* info = static_cast<DownloadInfo*>(userdata);
    if (!info->sinkBegun && !beginSink(info)) return 0;
    return info->bodySink->write(ptr, n) ? n : 0;
}

constexpr long kSinkBufferBytes = 256 * 1024;

// Accepted codings, a resumed range and a sink for a whole-body GET; false when starting
// must fail.
bool applyWholeBodyOptions(CURL* h, DownloadInfo* info, ZtHttpRequest* request) {
    if (!request->getAcceptEncoding().empty())
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, request->getAcceptEncoding().c_str());
    if (request->getResumeFrom() > 0) {
        char range[32];
        std::snprintf(range, sizeof range, "%" PRId64 "-", request->getResumeFrom());
        info->range = range;
        curl_easy_setopt(h, CURLOPT_RANGE, info->range.c_str());
        if (!request->getIfRange().empty()) {
            curl_slist* list = curl_slist_append(nullptr, ("If-Range: " + request->getIfRange()).c_str());
            if (!list) return false;
            info->headers = list;
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, info->headers);
        }
    }
    if (request->getStallTimeout() > 0) {
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request->getStallTimeout()));
    }
    if (ZtHttpBodySink* sink = request->getBodySink()) {
        info->bodySink = sink;
        // Bigger pieces for a sink: one write of the file each, rather than one per 16 KiB.
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kSinkBufferBytes);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeToSink);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, info);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, captureHead);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, info);
    }
    return true;
}

int kindForType(int type) {
    switch (type) {
    case DOWNLOAD_HEAD_ONLY: return DownloadInfo::kProbe;
    case DOWNLOAD_WHOLE: return DownloadInfo::kWholeBody;
    case DOWNLOAD_SEGMENTED: return DownloadInfo::kProbe;
    case DOWNLOAD_POST: return DownloadInfo::kPost;
    case DOWNLOAD_UPLOAD_FILE: return DownloadInfo::kFileUpload;
    default: return 0;
    }
}

} // namespace

ZtHttpClient* ZtHttpClient::getInstance() {
    if (!s_instance) {
        s_instance = new ZtHttpClient();
        s_instance->init();
    }
    return s_instance;
}

void ZtHttpClient::destroyInstance() {
    ZtHttpClient* client = s_instance;
    s_instance = nullptr;
    if (client) client->release();
}

bool ZtHttpClient::init() {
    if (sem_init(&semaphore_, 0, 0) != 0) return false;
    semaphoreReady_ = true;
    engine::ensureCurlGlobalInit();
    multi_ = curl_multi_init();
    if (!multi_) return false;
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(DEFAULT_CONNECTION_CACHE_NUM));
    // Kept joinable (not detached) so destroyInstance, and exit, can wait for it.
    worker_ = std::thread(&ZtHttpClient::workerMain, this);
    static bool registered = false;
    if (!registered) engine::stopAtExit(&ZtHttpClient::stopWorkerAtExit);
    registered = true;
    engine::Director::getInstance()->getScheduler()->schedule(
        [this](float dt) { dispatchResponseCallbacks(dt); }, this, 0.0f, false, kDispatchKey);
    initialized_ = true;
    return true;
}

ZtHttpClient::~ZtHttpClient() { shutdown(); }

void ZtHttpClient::stopWorkerAtExit() {
    ZtHttpClient* client = s_instance;
    if (!client || !client->worker_.joinable()) return;
    client->stop_ = true;
    client->wakeWorker();
    // The worker only polls and performs (neither blocks past the wake-up), then sees the flag.
    client->worker_.join();
}

void ZtHttpClient::shutdown() {
    if (worker_.joinable()) {
        stop_ = true;
        wakeWorker();
        worker_.join();
    }
    if (engine::Director* director = engine::Director::getInstanceIfExists())
        director->getScheduler()->unschedule(kDispatchKey, this);
    // The worker is gone: everything left is released here, on the game thread.
    for (auto& entry : segmentInfos_) {
        cleanupTransfers(entry.second);
        entry.second->response->release();
        delete entry.second;
    }
    segmentInfos_.clear();
    for (DownloadInfo* info : downloadInfos_) delete info;
    downloadInfos_.clear();
    for (ZtHttpRequest* request : requestQueue_) request->release();
    requestQueue_.clear();
    for (ZtHttpResponse* response : responseQueue_) response->release();
    responseQueue_.clear();
    if (multi_) {
        curl_multi_cleanup(multi_);
        multi_ = nullptr;
    }
    if (semaphoreReady_) sem_destroy(&semaphore_);
    semaphoreReady_ = false;
    initialized_ = false;
}

bool ZtHttpClient::pushRequest(ZtHttpRequest* request) {
    if (!initialized_ || !request) return false;
    {
        std::lock_guard<std::mutex> guard(requestLock_);
        request->retain();
        requestQueue_.push_back(request);
        ++outstanding_;
    }
    wakeWorker();
    return true;
}

void ZtHttpClient::wakeWorker() {
    // Whichever wait the worker is in (or about to enter) ends: the semaphore when it is idle,
    // libcurl's poll while transfers run. An extra post or wake-up only costs an extra pass.
    sem_post(&semaphore_);
    curl_multi_wakeup(multi_);
}

void ZtHttpClient::dispatchResponseCallbacks(float) {
    ZtHttpResponse* response = nullptr;
    {
        std::lock_guard<std::mutex> guard(responseLock_);
        if (responseQueue_.empty()) return;
        response = responseQueue_.front();
        responseQueue_.pop_front();
        --outstanding_;
    }
    ZtHttpRequest* request = response->getHttpRequest();
    if (request && request->getTarget() && request->getSelector())
        (request->getTarget()->*request->getSelector())(this, response);
    response->release();
}

size_t ZtHttpClient::getPendingResponseCount() {
    std::lock_guard<std::mutex> guard(responseLock_);
    return responseQueue_.size();
}

// ---- worker thread ----

void ZtHttpClient::workerMain() {
    while (!stop_) {
        intake();
        // Also frees the finished transfers, so an empty list means nothing is left to drive.
        startTransfers();
        if (downloadInfos_.empty()) {
            bool queued;
            {
                std::lock_guard<std::mutex> guard(requestLock_);
                queued = !requestQueue_.empty();
            }
            if (queued || stop_) continue;
            int rc;
            do {
                rc = sem_wait(&semaphore_);
            } while (rc != 0 && errno == EINTR);
            if (rc != 0) break;
            continue;
        }
        waitForActivity();
        readCompletions();
    }
}

void ZtHttpClient::intake() {
    std::deque<ZtHttpRequest*> taken;
    {
        std::lock_guard<std::mutex> guard(requestLock_);
        taken.swap(requestQueue_);
    }
    for (ZtHttpRequest* request : taken) {
        auto* seg = new SegmentFileInfo();
        seg->id = nextRequestId_++;
        seg->url = request->getUrl();
        seg->downloadType = request->getDownloadType();
        if (seg->downloadType == DOWNLOAD_SEGMENTED) seg->chunkSize = request->getChunkSize();
        seg->request = request;
        // The queue's reference passes to the response.
        seg->response = new ZtHttpResponse(request, ZtHttpResponse::AdoptTag{});
        seg->response->clearErrorBuffer();
        int kind = kindForType(seg->downloadType);
        if (kind == 0 || (kind == DownloadInfo::kProbe && seg->downloadType == DOWNLOAD_SEGMENTED &&
                          seg->chunkSize <= 0)) {
            // An unknown kind is answered rather than dropped, so the caller is never left waiting.
            seg->response->setSucceed(false);
            seg->response->setResponseCode(ZT_HTTP_CODE_START_FAILED);
            queueResponse(seg->response);
            delete seg;
            continue;
        }
        addDownloadInfo(seg, kind);
        segmentInfos_[seg->id] = seg;
    }
}

DownloadInfo* ZtHttpClient::addDownloadInfo(SegmentFileInfo* seg, int kind) {
    auto* info = new DownloadInfo();
    info->url = seg->url;
    info->requestId = seg->id;
    info->kind = kind;
    info->state = DownloadInfo::kWaiting;
    downloadInfos_.push_back(info);
    seg->transfers.push_back(info);
    return info;
}

void ZtHttpClient::startTransfers() {
    for (auto it = downloadInfos_.begin(); it != downloadInfos_.end() && runningCount_ < DEFAULT_MAX_ACTIVATE_NUM;) {
        DownloadInfo* info = *it;
        if (info->state == DownloadInfo::kFinished) {
            it = downloadInfos_.erase(it);
            delete info;
            continue;
        }
        if (info->state == DownloadInfo::kWaiting) {
            auto found = segmentInfos_.find(info->requestId);
            if (found == segmentInfos_.end()) {
                info->state = DownloadInfo::kFinished;
            } else {
                SegmentFileInfo* seg = found->second;
                if (seg->segmentsInFlight < DEFAULT_ACTIVATE_NUM_PER_REQUEST) {
                    if (startTransfer(seg, info)) {
                        info->state = DownloadInfo::kRunning;
                        ++seg->segmentsInFlight;
                    } else {
                        seg->response->setSucceed(false);
                        seg->response->setResponseCode(ZT_HTTP_CODE_START_FAILED);
                        // Only marks this request's infos finished; the iterator stays valid.
                        finishRequest(seg);
                    }
                }
            }
        }
        ++it;
    }
}

bool ZtHttpClient::startTransfer(SegmentFileInfo* seg, DownloadInfo* info) {
    CURL* h = curl_easy_init();
    if (!h) return false;
    info->handle = h;  // from here on cleanupTransfers frees it, whatever happens below
    ZtHttpRequest* request = seg->request;
    ZtHttpResponse* response = seg->response;

    curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, response->errorBuffer());
    curl_easy_setopt(h, CURLOPT_URL, request->getUrl());
    curl_easy_setopt(h, CURLOPT_PRIVATE, info);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(request->getTransferTimeout()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request->getConnectTimeout()));
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    info->schemes.apply(h, request->getUrl());
    // Time-outs must not use signals on a worker thread.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    engine::applyTlsTrust(h);

    switch (info->kind) {
    case DownloadInfo::kProbe:
        curl_easy_setopt(h, CURLOPT_HEADER, 1L);
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discardBody);
        break;
    case DownloadInfo::kRangeSegment: {
        info->contentLength = seg->contentLength;
        info->target = response->getResponseData()->data() + info->rangeFirst;
        info->written = 0;
        // Fewer, larger reads and writes: ranges are big and the body is in memory anyway.
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kRangeBufferSize);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeRange);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, info);
        curl_easy_setopt(h, CURLOPT_HEADER, 0L);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, captureContentRange);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, info);
        curl_easy_setopt(h, CURLOPT_RANGE, info->range.c_str());
        break;
    }
    case DownloadInfo::kWholeBody:
        collectBody(h, info, request, response);
        if (!applyWholeBodyOptions(h, info, request)) return false;
        break;
    case DownloadInfo::kPost: {
        collectBody(h, info, request, response);
        info->headers = curl_slist_append(nullptr, "Expect:");
        for (const std::string& line : request->getHeaders())
            if (curl_slist* grown = curl_slist_append(info->headers, line.c_str())) info->headers = grown;
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, info->headers);
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // An empty body must still be a pointer: null would make libcurl read stdin.
        const char* body = request->getRequestDataSize() ? request->getRequestData() : "";
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request->getRequestDataSize()));
        break;
    }
    case DownloadInfo::kFileUpload: {
        if (request->queryLimitUploadSpeed())
            curl_easy_setopt(h, CURLOPT_MAX_SEND_SPEED_LARGE,
                             static_cast<curl_off_t>(request->getLimitUploadSpeedValue()));
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discardBody);
        std::string path = request->getUploadFile();
        if (path.empty()) return false;
        size_t slash = path.rfind('/');
        if (slash == std::string::npos) return false;
        std::string name = path.substr(slash + 1);
        curl_mime* form = curl_mime_init(h);
        if (!form) return false;
        info->form = form;
        curl_mimepart* part = curl_mime_addpart(form);
        curl_mime_name(part, "sendfile");
        // A file that cannot be read yet is reported by the transfer itself (read error).
        curl_mime_filedata(part, path.c_str());
        part = curl_mime_addpart(form);
        curl_mime_name(part, "filename");
        curl_mime_data(part, name.c_str(), CURL_ZERO_TERMINATED);
        part = curl_mime_addpart(form);
        curl_mime_name(part, "submit");
        curl_mime_data(part, "send", CURL_ZERO_TERMINATED);
        curl_easy_setopt(h, CURLOPT_MIMEPOST, form);
        info->headers = curl_slist_append(nullptr, "Expect:");
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, info->headers);
        break;
    }
    default:
        return false;
    }

    if (curl_multi_add_handle(multi_, h) != CURLM_OK) return false;
    ++runningCount_;
    return true;
}

void ZtHttpClient::waitForActivity() {
    // A transfer just added has work due at once: libcurl's own timer then makes the poll
    // return without waiting.
    // Completions left unread by a restart are read without waiting for new activity.
    const int waitMs = completionsLeft_ ? 0 : kPollWaitMs;
    completionsLeft_ = false;
    int ready = 0;
    if (curl_multi_poll(multi_, nullptr, 0, waitMs, &ready) != CURLM_OK) return;
    int running = 0;
    curl_multi_perform(multi_, &running);
    runningCount_ = running;
}

void ZtHttpClient::readCompletions() {
    CURLMsg* msg;
    int left = 0;
    while ((msg = curl_multi_info_read(multi_, &left)) != nullptr) {
        if (msg->msg != CURLMSG_DONE) continue;
        // The message dies with its handle: copy what is needed first.
        CURL* h = msg->easy_handle;
        CURLcode result = msg->data.result;
        DownloadInfo* info = nullptr;
        curl_easy_getinfo(h, CURLINFO_PRIVATE, reinterpret_cast<char**>(&info));
        if (!info) continue;
        auto found = segmentInfos_.find(info->requestId);
        if (found == segmentInfos_.end()) continue;
        SegmentFileInfo* seg = found->second;
        ZtHttpRequest* request = seg->request;
        ZtHttpResponse* response = seg->response;

        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        if (info->kind == DownloadInfo::kRangeSegment && info->placement == DownloadInfo::kMismatch) {
            // Stopped on purpose: the answer was not the bytes asked for.
            failRequest(seg, ZT_HTTP_CODE_RANGE_MISMATCH);
            continue;
        }
        // A sink hears of an answer without a body at its end.
        if (result == CURLE_OK && info->bodySink && !info->sinkBegun && !beginSink(info)) result = CURLE_WRITE_ERROR;
        bool succeed = false;
        int code;
        if (result != CURLE_OK) {
            if (result == CURLE_OPERATION_TIMEDOUT || result == CURLE_COULDNT_CONNECT) {
                if (request->getRetryNumIfTimeout() > 0) {
                    request->reduceRetryNum();
                    cleanupTransfers(seg);
                    // The next attempt starts from nothing: bytes of this one must not stay
                    // in front of its body.
                    clearBody(*response->getResponseData());
                    if (ZtHttpBodySink* sink = request->getBodySink()) sink->restart();
                    addDownloadInfo(seg, kindForType(seg->downloadType));
                    response->clearErrorBuffer();
                    completionsLeft_ = left > 0;
                    return;  // the remaining messages are read in the next pass
                }
                code = ZT_HTTP_CODE_TIMED_OUT;
            } else if (result == CURLE_FILESIZE_EXCEEDED || info->sink.stop == BodySink::kTooLarge) {
                code = ZT_HTTP_CODE_TOO_LARGE;
            } else if (info->sink.stop == BodySink::kNoMemory) {
                code = CURLE_OUT_OF_MEMORY;
            } else {
                code = static_cast<int>(result);
                const std::string tls = engine::tlsFailureReason(result, response->getErrorBuffer());
                if (!tls.empty()) engine::log("ZtHttpClient: %s: %s", request->getUrl(), tls.c_str());
            }
        } else {
            code = static_cast<int>(status);
            succeed = status >= 200 && status <= 299;
        }
        response->setSucceed(succeed);
        response->setResponseCode(code);
        // What came of a body too large is no answer, and not kept.
        if (code == ZT_HTTP_CODE_TOO_LARGE) clearBody(*response->getResponseData());

        switch (info->kind) {
        case DownloadInfo::kProbe:
            if (seg->downloadType == DOWNLOAD_SEGMENTED && succeed) {
                curl_off_t length = -1;
                curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
                if (length < 0) {
                    response->setSucceed(false);
                    response->setResponseCode(ZT_HTTP_CODE_NO_LENGTH);
                    finishRequest(seg);
                } else if (length == 0) {
                    // An empty file is a file: nothing to fetch, the empty body is the answer.
                    finishRequest(seg);
                } else if (length > request->getMaxBodySize() || length > INT_MAX) {
                    // Held in memory, counted in int ranges: refused before anything is fetched.
                    failRequest(seg, ZT_HTTP_CODE_TOO_LARGE);
                } else {
                    cleanupTransfers(seg);
                    createRanges(seg, length);
                }
            } else {
                finishRequest(seg);
            }
            break;
        case DownloadInfo::kRangeSegment:
            if (!succeed) {
                // One failed range fails the whole request, and no partial body is handed out.
                clearBody(*response->getResponseData());
                finishRequest(seg);
            } else {
                completeRange(seg, info);
            }
            break;
        default:
            finishRequest(seg);
            break;
        }
    }
}

void ZtHttpClient::createRanges(SegmentFileInfo* seg, int64_t length) {
    const int64_t chunk = seg->chunkSize;
    int64_t n = length / chunk + (length % chunk ? 1 : 0);
    seg->contentLength = length;
    seg->totalSegments = static_cast<int>(n);
    seg->segmentsInFlight = 0;
    // A restart after a time-out begins with a new probe: ranges of the earlier attempt
    // must not count towards this one.
    seg->completedSegments = 0;
    // The body is sized from the probe, but only as address space: no byte of it is written
    // (nor a page taken) before the server sends it, and ranges write their bytes in place.
    ZtHttpBody* body = seg->response->getResponseData();
    clearBody(*body);
    try {
        body->resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        failRequest(seg, CURLE_OUT_OF_MEMORY);
        return;
    }
    // Not put in huge pages: where the kernel has none free it compacts memory for them on
    // the first touch, which cost up to 0.9 s for 256 MiB here against ~0.15 s of small pages.
    char text[64];
    for (int64_t i = 0; i < n; ++i) {
        DownloadInfo* info = addDownloadInfo(seg, DownloadInfo::kRangeSegment);
        info->rangeFirst = chunk * i;
        if (i < n - 1) {
            info->rangeLast = chunk * (i + 1) - 1;
            std::snprintf(text, sizeof text, "%" PRId64 "-%" PRId64, info->rangeFirst, info->rangeLast);
        } else {
            info->rangeLast = -1;
            std::snprintf(text, sizeof text, "%" PRId64 "-", info->rangeFirst);
        }
        info->range = text;
    }
    seg->response->clearErrorBuffer();
}

void ZtHttpClient::completeRange(SegmentFileInfo* seg, DownloadInfo* info) {
    if (info->placement == DownloadInfo::kWholeFile) {
        // The server ignored the range and sent the whole body: good only when it is exactly
        // the probed length, and then it is the answer.
        if (static_cast<int64_t>(info->data.size()) != seg->contentLength) {
            failRequest(seg, ZT_HTTP_CODE_RANGE_MISMATCH);
            return;
        }
        seg->response->getResponseData()->swap(info->data);
        finishRequest(seg);
        return;
    }
    // The asked range (an empty answer never is): all of it must be there.
    if (info->placement != DownloadInfo::kAsked || info->written != expectedLast(info) - info->rangeFirst + 1) {
        failRequest(seg, ZT_HTTP_CODE_RANGE_MISMATCH);
        return;
    }
    ++seg->completedSegments;
    --seg->segmentsInFlight;
    // The handle is done and goes back now rather than when the whole request ends.
    if (info->handle) {
        curl_multi_remove_handle(multi_, info->handle);
        curl_easy_cleanup(info->handle);
        info->handle = nullptr;
    }
    if (seg->completedSegments == seg->totalSegments) finishRequest(seg);
}

void ZtHttpClient::failRequest(SegmentFileInfo* seg, int code) {
    seg->response->setSucceed(false);
    seg->response->setResponseCode(code);
    clearBody(*seg->response->getResponseData());
    finishRequest(seg);
}

void ZtHttpClient::cleanupTransfers(SegmentFileInfo* seg) {
    for (DownloadInfo* info : seg->transfers) {
        info->state = DownloadInfo::kFinished;
        if (info->handle) {
            curl_multi_remove_handle(multi_, info->handle);
            curl_easy_cleanup(info->handle);
            info->handle = nullptr;
        }
        // Lists and forms only after the handle that used them is gone.
        if (info->headers) {
            curl_slist_free_all(info->headers);
            info->headers = nullptr;
        }
        if (info->form) {
            curl_mime_free(info->form);
            info->form = nullptr;
        }
        clearBody(info->data);
    }
    seg->segmentsInFlight = 0;
    seg->transfers.clear();
}

void ZtHttpClient::finishRequest(SegmentFileInfo* seg) {
    if (ZtHttpBodySink* sink = seg->request->getBodySink()) sink->end();
    queueResponse(seg->response);
    seg->response = nullptr;
    cleanupTransfers(seg);
    segmentInfos_.erase(seg->id);
    delete seg;
}

void ZtHttpClient::queueResponse(ZtHttpResponse* response) {
    std::lock_guard<std::mutex> guard(responseLock_);
    responseQueue_.push_back(response);
}
