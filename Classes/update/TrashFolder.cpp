#include "update/TrashFolder.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <utility>
#include <vector>

namespace {

// Only files are ever moved in. Two passes: what a pass could not free is tried once more.
void freeAll(const LocalFolder& folder) {
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<LocalFolder::Entry> entries;
        if (!folder.list(entries)) return;
        size_t files = 0;
        for (const LocalFolder::Entry& e : entries) {
            if (e.type == DT_DIR) continue;
            ++files;
            folder.remove(e.name);
        }
        if (files == 0) return;
    }
}

} // namespace

TrashFolder::TrashFolder(std::string writableFolder) : path_(std::move(writableFolder) + kFolderName) {
    // A link in the trash's place is removed: files are never moved through one, nor freed
    // wherever it points.
    ready_ = folder_.make(path_, 0700);
}

TrashFolder::~TrashFolder() { wait(); }

int TrashFolder::moveIn(const std::string& path) {
    std::string dir, name;
    LocalFolder from;
    if (!LocalFolder::split(path, dir, name) || !from.openFollowing(dir)) return 1;
    return moveIn(from, name);
}

int TrashFolder::moveIn(const LocalFolder& from, const std::string& name) {
    if (name.empty()) return 1;
    struct stat st;
    if (!from.stat(name, st)) return errno == ENOENT ? 0 : 1;
    if (S_ISDIR(st.st_mode)) return 1;  // as unlink would: only files are deleted
    if (ready_) {
        // Names of our own: a leftover of a killed start with the same name is only replaced,
        // and it was trash as well. A link moves as a link.
        const std::string target = std::to_string(getpid()) + "-" + std::to_string(++moved_);
        if (from.rename(name, folder_, target)) return 0;
    }
    return from.remove(name) ? 0 : 1;
}

void TrashFolder::emptyInBackground() {
    if (!ready_) return;
    wait();
    try {
        thread_ = std::thread([this] { freeAll(folder_); });
    } catch (const std::system_error&) {
        freeAll(folder_);  // no thread to be had: freed here instead
    }
}

void TrashFolder::wait() {
    if (thread_.joinable()) thread_.join();
}
