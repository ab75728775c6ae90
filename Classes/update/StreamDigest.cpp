/*
 * Computes the MD5 of a stream as it arrives, optionally after bytes already in a file. Small
 * inputs are digested by the caller; from 4 MiB on, a thread takes blocks from a bounded queue.
 * md5_ needs no lock because it has one user at a time: the caller until startThread(), the thread
 * until finish() has joined it. Call startWithFile() before any update(), and finish() last.
 */
#include "update/StreamDigest.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace {
// From this many bytes on a thread digests: below, starting one costs more than it saves.
constexpr int64_t kThreadedFrom = 4 << 20;
// Bytes handed over at a time, and how many such blocks may wait (the transfer waits beyond).
constexpr size_t kBlock = 1 << 20;
constexpr size_t kWaitingBlocks = 8;
constexpr size_t kReadBlock = 64 * 1024;

bool digestFile(int fd, int64_t length, MD5& md5) {
    std::vector<unsigned char> block(kReadBlock);
    for (int64_t at = 0; at < length;) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(length - at, static_cast<int64_t>(block.size())));
        // pread leaves the descriptor's file position alone, which a duplicate shares with the
        // original.
        const ssize_t n = pread(fd, block.data(), want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        md5.update(block.data(), static_cast<size_t>(n));
        at += n;
    }
    return true;
}
} // namespace

// Destroying a thread that is still joinable would end the program, so an abandoned digest is
// finished too.
StreamDigest::~StreamDigest() { finish(); }

bool StreamDigest::startWithFile(int fd, int64_t length) {
    if (length < kThreadedFrom) {
        inlineBytes_ = length;
        return digestFile(fd, length, md5_);
    }
    // The thread reads through a descriptor of its own: the caller's may close first.
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return false;
    startThread(own, length);
    return true;
}

void StreamDigest::update(const char* data, size_t size) {
    if (!threaded_) {
        md5_.update(reinterpret_cast<const unsigned char*>(data), size);
        inlineBytes_ += static_cast<int64_t>(size);
        // md5_ already holds everything so far, so the thread starts without a file prefix and
        // just continues.
        if (inlineBytes_ >= kThreadedFrom) startThread(-1, 0);
        return;
    }
    block_.insert(block_.end(), data, data + size);
    if (block_.size() >= kBlock) handOver();
}

void StreamDigest::startThread(int prefixFd, int64_t prefixLength) {
    threaded_ = true;
    block_.reserve(kBlock + kBlock / 2);
    thread_ = std::thread([this, prefixFd, prefixLength] { run(prefixFd, prefixLength); });
}

void StreamDigest::handOver() {
    std::unique_lock<std::mutex> g(lock_);
    // Blocks the caller while 8 blocks wait, which bounds memory when data arrives faster than it
    // is digested.
    changed_.wait(g, [this] { return queue_.size() < kWaitingBlocks; });
    queue_.push_back(std::move(block_));
    block_ = std::vector<unsigned char>();
    block_.reserve(kBlock + kBlock / 2);
    changed_.notify_all();
}

void StreamDigest::run(int prefixFd, int64_t prefixLength) {
    if (prefixFd >= 0) {
        const bool read = digestFile(prefixFd, prefixLength, md5_);
        close(prefixFd);
        // The thread goes on emptying the queue after a failed read; otherwise handOver() could
        // wait forever.
        if (!read) {
            std::lock_guard<std::mutex> g(lock_);
            failed_ = true;
        }
    }
    for (;;) {
        std::vector<unsigned char> next;
        {
            std::unique_lock<std::mutex> g(lock_);
            changed_.wait(g, [this] { return !queue_.empty() || closing_; });
            // Closing ends the thread only once the queue is empty, so no block is lost.
            if (queue_.empty()) return;
            next = std::move(queue_.front());
            queue_.pop_front();
            changed_.notify_all();
        }
        md5_.update(next.data(), next.size());
    }
}

std::string StreamDigest::finish() {
    // Repeated calls return the same text, and finalize runs once.
    if (finished_) return hex_;
    finished_ = true;
    if (threaded_) {
        if (!block_.empty()) handOver();
        {
            std::lock_guard<std::mutex> g(lock_);
            closing_ = true;
        }
        changed_.notify_all();
        thread_.join();
        // The join makes failed_ readable without the lock; hex_ is still empty here, which tells
        // the caller there is no digest.
        if (failed_) return hex_;
    }
    md5_.finalize();
    char* hex = md5_.hex_digest();
    hex_ = hex;
    delete[] hex;
    return hex_;
}
