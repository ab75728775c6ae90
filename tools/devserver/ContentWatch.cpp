#include "ContentWatch.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "UpdateRepository.h"
#include "update/md5.h"

namespace devserver {

namespace {

// What changes when a file is edited, added or removed, without reading any file.
std::string snapshot(const std::string& root) {
    std::vector<std::string> lines;
    auto list = [&lines](const std::string& dir, const std::string& prefix, bool descend, auto& self) -> void {
        DIR* d = opendir(dir.c_str());
        if (!d) return;
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.empty() || n[0] == '.') continue;
            struct stat st;
            if (stat((dir + "/" + n).c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode) && descend) self(dir + "/" + n, prefix + n + "/", false, self);
            if (S_ISREG(st.st_mode))
                lines.push_back(prefix + n + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) +
                                "." + std::to_string(st.st_mtim.tv_nsec));
        }
        closedir(d);
    };
    list(root, "", true, list);
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

} // namespace

std::string watchedVersion(const std::string& base, const std::string& root) {
    RepositoryOptions o;
    o.root = root;
    UpdateRepository repo(o);
    std::string error;
    std::string listing;
    if (repo.scan(error))
        for (const RepositoryFile& f : repo.files()) listing += f.flag + "/" + f.name + " " + f.md5 + "\n";
    MD5 md5;
    md5.update(reinterpret_cast<const unsigned char*>(listing.data()), listing.size());
    md5.finalize();
    char* hex = md5.hex_digest();
    // Twelve hex digits tell versions apart; the whole digest would only make lines long.
    const std::string out = base + "-" + std::string(hex).substr(0, 12);
    delete[] hex;
    return out;
}

ContentWatcher::ContentWatcher(std::string base, std::string root, Report report, int intervalMs)
    : base_(std::move(base)), root_(std::move(root)), report_(std::move(report)), intervalMs_(intervalMs) {}

ContentWatcher::~ContentWatcher() { stop(); }

void ContentWatcher::start() {
    if (thread_.joinable()) return;
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

void ContentWatcher::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

void ContentWatcher::run() {
    std::string seen = snapshot(root_);
    std::string version = watchedVersion(base_, root_);
    while (!stopping_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs_));
        const std::string now = snapshot(root_);
        if (now == seen) continue;
        // A file being written is told once it has stood still for a look, not half-way.
        std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs_));
        if (snapshot(root_) != now) continue;
        seen = now;
        // A save touches the time even when the bytes are the same: only new content counts.
        const std::string v = watchedVersion(base_, root_);
        if (v == version) continue;
        version = v;
        report_(version);
    }
}

} // namespace devserver
