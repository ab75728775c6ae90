#pragma once
// The MD5 of a file's bytes as a download writes them. A small file is digested as its bytes
// come; past a few MiB a thread of its own takes over, so the digest runs beside the transfer
// instead of holding up the HTTP client's worker (MD5 is about as fast as a loopback
// download, and the worker serves every transfer).
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "update/md5.h"

class StreamDigest {
public:
    StreamDigest() = default;
    ~StreamDigest();
    StreamDigest(const StreamDigest&) = delete;
    StreamDigest& operator=(const StreamDigest&) = delete;

    // The first `length` bytes of the open file `fd` come first (kept bytes of an earlier
    // attempt); false when they cannot be read (a thread that reads them tells at finish).
    bool startWithFile(int fd, int64_t length);
    void update(const char* data, size_t size);
    // Waits for the bytes handed over: the hex digest, or "" when kept bytes could not be read.
    std::string finish();

private:
    void startThread(int prefixFd, int64_t prefixLength);
    void handOver();
    void run(int prefixFd, int64_t prefixLength);

    MD5 md5_;  // the caller's until a thread takes over, the thread's from then on
    int64_t inlineBytes_ = 0;
    bool threaded_ = false;
    bool finished_ = false;
    std::string hex_;
    std::vector<unsigned char> block_;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::vector<unsigned char>> queue_;
    bool closing_ = false;
    bool failed_ = false;
};
