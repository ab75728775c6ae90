#include "update/SyncQueue.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace {

bool syncPath(const std::string& path, int flags) {
    // Our own files and folder: a link put in their place is not synced through.
    const int fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    return close(fd) == 0 && ok;
}

} // namespace

bool SyncQueue::wait(const std::string& folder) {
    struct Item {
        const std::string* path;
        int flags;
    };
    std::vector<Item> items;
    for (const std::string& f : files_) items.push_back({&f, O_RDONLY});
    // The folder beside the files rather than after them: the order of the two does not
    // matter, only that both are done.
    if (!folder.empty()) items.push_back({&folder, O_RDONLY | O_DIRECTORY});
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < items.size();)
            if (!syncPath(*items[i].path, items[i].flags)) failed = true;
    };
    std::vector<std::thread> threads;
    const size_t wanted = std::min<size_t>(kThreads, items.size());
    for (size_t t = 1; t < wanted; ++t) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer threads, the same syncs
        }
    }
    work();
    for (std::thread& t : threads) t.join();
    files_.clear();
    return !failed;
}
