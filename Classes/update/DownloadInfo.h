#pragma once
// Worker-side bookkeeping of ZtHttpClient: one DownloadInfo per transfer handle, one
// SegmentFileInfo per request being served. Touched by the worker thread only.
#include <cstdint>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "update/ZtHttpRequest.h"

class ZtHttpResponse;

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

    // A range answer that is exactly the bytes asked for is written straight to its place in
    // the response body (sized from the probe), so the ranges are never held twice. Anything
    // else is judged on its first bytes: a whole body (range ignored) is kept in `data` in
    // case it has the probed length, error pages are dropped, other bytes end the transfer.
    enum Placement { kUndecided, kInPlace, kWholeFile, kDiscard, kMismatch };
    int placement = kUndecided;
    std::vector<char>* target = nullptr;  // the response body
    int64_t contentLength = -1;           // probed length of the whole file
    int64_t received = 0;                 // bytes written in place
    std::vector<char> data;               // a whole body sent instead of the range
    std::string contentRange;             // the answer's Content-Range value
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
