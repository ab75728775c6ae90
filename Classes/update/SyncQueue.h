#pragma once
// Makes a batch of files durable at once: the files handed in are synced together on a few
// threads when the caller waits, and several syncs in flight let the file system commit them
// together (one thread syncing 100 small files one after the other took ~15 times as long as
// eight here). Syncing each file as it came in instead held the caller's own file operations
// back behind the journal's commits (the update's 100 downloads took 60-100 ms instead of
// ~18). Unlike a sync of the whole file system it waits only for these files, not for
// whatever else the device has written.
#include <string>
#include <vector>

class SyncQueue {
public:
    static constexpr unsigned kThreads = 8;

    void add(const std::string& path) { files_.push_back(path); }
    size_t size() const { return files_.size(); }
    // Syncs every file added, and `folder` itself unless it is empty (its names: files renamed
    // in or out), then forgets them. False when any of it failed.
    bool wait(const std::string& folder = std::string());

private:
    std::vector<std::string> files_;
};
