#pragma once
// Where a DOWNLOAD_WHOLE body goes when it is not to be held in the response: the caller's
// own receiver, fed on the worker thread as the bytes arrive (decoded, when the request
// accepts a content coding). The request keeps it alive while the transfer runs.
#include <cstddef>
#include <cstdint>
#include <string>

// What the answer said about its body, once its header is in (the last header block when
// redirects were followed).
struct ZtHttpAnswerHead {
    long status = 0;
    int64_t contentLength = -1;  // as announced, -1 when none (the coded length when coded)
    std::string etag, lastModified, contentRange, contentEncoding;
};

class ZtHttpBodySink {
public:
    virtual ~ZtHttpBodySink() = default;
    // Worker thread, before the first body byte (or at the end of an answer without one):
    // false stops the transfer.
    virtual bool begin(const ZtHttpAnswerHead& head) = 0;
    // Worker thread: the next body bytes; false stops the transfer.
    virtual bool write(const char* data, size_t size) = 0;
    // Worker thread: the client starts the request again from nothing (a retry after a
    // time-out); begin comes again with the new answer.
    virtual void restart() = 0;
    // Worker thread: the transfer is over, whatever its outcome; nothing more comes. Called
    // before the response is handed to the game thread.
    virtual void end() {}
};
