#include "update/SyncQueue.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

namespace {

bool syncPath(const std::string& path, int flags) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    return close(fd) == 0 && ok;
}

} // namespace

SyncQueue::~SyncQueue() {
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void SyncQueue::add(const std::string& path) {
    {
        std::lock_guard<std::mutex> g(lock_);
        queue_.push_back(path);
        if (threads_.size() < kThreads && threads_.size() < queue_.size() + busy_) {
            try {
                threads_.emplace_back(&SyncQueue::run, this);
            } catch (const std::system_error&) {
                if (threads_.empty()) {
                    // No thread to be had: synced here.
                    queue_.pop_back();
                    if (!syncPath(path, O_RDONLY)) failed_ = true;
                    return;
                }
            }
        }
    }
    work_.notify_one();
}

bool SyncQueue::wait(const std::string& folder) {
    std::unique_lock<std::mutex> g(lock_);
    done_.wait(g, [this] { return queue_.empty() && busy_ == 0; });
    const bool filesOk = !failed_;
    failed_ = false;
    g.unlock();
    return (folder.empty() || syncPath(folder, O_RDONLY | O_DIRECTORY)) && filesOk;
}

void SyncQueue::run() {
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
        work_.wait(g, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, nothing left
        std::string path = std::move(queue_.front());
        queue_.pop_front();
        ++busy_;
        g.unlock();
        const bool ok = syncPath(path, O_RDONLY);
        g.lock();
        --busy_;
        if (!ok) failed_ = true;
        if (queue_.empty() && busy_ == 0) done_.notify_all();
    }
}
