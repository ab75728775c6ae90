#pragma once
// Makes files durable on a few threads of its own while the caller goes on: each file handed
// in is synced as soon as a thread is free, and several syncs in flight at once let the file
// system commit them together (one thread syncing 100 small files here takes ~15 times as
// long as four). The update hands in each checked download and waits before it records the
// version that vouches for them. Unlike a sync of the whole file system, it waits only for
// these files, not for whatever else the device has written.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SyncQueue {
public:
    static constexpr unsigned kThreads = 4;

    SyncQueue() = default;
    ~SyncQueue();  // waits
    SyncQueue(const SyncQueue&) = delete;
    SyncQueue& operator=(const SyncQueue&) = delete;

    void add(const std::string& path);
    // Until every file added is synced; then syncs `folder` itself (its names: files renamed
    // in or out) unless it is empty. False when any of it failed. The queue can be used again
    // afterwards.
    bool wait(const std::string& folder = std::string());

private:
    void run();

    std::mutex lock_;
    std::condition_variable work_, done_;
    std::deque<std::string> queue_;
    size_t busy_ = 0;
    bool stop_ = false;
    bool failed_ = false;
    std::vector<std::thread> threads_;
};
