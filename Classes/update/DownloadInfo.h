#pragma once
// Worker-side bookkeeping of ZtHttpClient: one DownloadInfo per transfer handle, one
// SegmentFileInfo per request being served. Touched by the worker thread only.
#include <cstdint>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "engine/network/WebSchemes.h"
#include "update/ZtHttpBodySink.h"
#include "update/ZtHttpRequest.h"
#include "update/ZtHttpResponse.h"

// Where one transfer's body goes as it arrives. It grows with the bytes received only, never
// from a length a header announces, and takes no byte past its limit: a server can neither
// make the app set memory aside for a body it never sends nor send more than was allowed.
struct BodySink {
    enum Stop { kNone, kTooLarge, kNoMemory };
    ZtHttpBody* bytes = nullptr;
    int64_t limit = 0;
    int stop = kNone;  // why the bytes were refused, once they were
    // False (and `stop` set) when the bytes would pass the limit or cannot be stored.
    bool append(const char* p, size_t n);
    // libcurl's write callback, with a BodySink as its data.
    static size_t write(char* ptr, size_t size, size_t nmemb, void* sink);
};

struct DownloadInfo {
    enum Kind { kProbe = 1, kRangeSegment = 2, kWholeBody = 3, kPost = 4, kFileUpload = 5 };
    enum State { kWaiting = 1, kRunning = 2, kFinished = 3 };

    std::string url;
    uint64_t requestId = 0;  // finds the owning SegmentFileInfo
    int kind = 0;
    int state = kWaiting;
    std::string range;        // "first-last", or "first-" for the open last range
    int64_t rangeFirst = 0;
    int64_t rangeLast = -1;   // -1: open end
    engine::WebSchemeGuard schemes;  // checks each hop of this transfer's redirects

    // A range answer is judged on its first bytes: the bytes asked for are written in place
    // into the response's body (sized from the probe), at most the range's length; a whole
    // body (range ignored) goes to `data` in case it has the probed length; error pages are
    // dropped; anything else ends the transfer.
    enum Placement { kUndecided, kAsked, kWholeFile, kDiscard, kMismatch };
    int placement = kUndecided;
    int64_t contentLength = -1;  // probed length of the whole file
    char* target = nullptr;      // where the range's first byte goes in the response's body
    int64_t written = 0;         // bytes of the range written there so far
    ZtHttpBody data;             // a whole body sent for a range
    BodySink sink;               // where the body goes: the response's data, or `data`
    std::string contentRange;    // the answer's Content-Range value
    // A body that goes to the request's sink: its answer's header, and whether the sink has
    // been told of it.
    ZtHttpBodySink* bodySink = nullptr;  // held by the request
    ZtHttpAnswerHead head;
    bool sinkBegun = false;
    CURL* handle = nullptr;
    curl_slist* headers = nullptr;
    curl_mime* form = nullptr;
};

struct SegmentFileInfo {
    // Requests are keyed by a number of their own rather than by url, so a second request for
    // a url still in flight is served on its own instead of taking over the first one's entry.
    uint64_t id = 0;
    std::string url;
    Download_Type downloadType = static_cast<Download_Type>(0);
    int totalSegments = 0;
    int completedSegments = 0;
    int segmentsInFlight = 0;
    int chunkSize = 0;
    int64_t contentLength = -1;  // from the probe of a segmented download
    std::vector<DownloadInfo*> transfers;
    ZtHttpRequest* request = nullptr;   // held by the response
    ZtHttpResponse* response = nullptr; // owned until queued for the game thread
};
