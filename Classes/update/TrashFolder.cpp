#include "update/TrashFolder.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

namespace {

// Only files are ever moved in. Two passes: what a pass could not free is tried once more.
void freeAll(const std::string& folder) {
    for (int pass = 0; pass < 2; ++pass) {
        DIR* dir = opendir(folder.c_str());
        if (!dir) return;
        std::vector<std::string> names;
        while (dirent* e = readdir(dir))
            if (e->d_type != DT_DIR) names.emplace_back(e->d_name);
        closedir(dir);
        if (names.empty()) return;
        for (const std::string& name : names) unlink((folder + "/" + name).c_str());
    }
}

} // namespace

TrashFolder::TrashFolder(std::string writableFolder) : folder_(std::move(writableFolder) + kFolderName) {
    ready_ = mkdir(folder_.c_str(), 0700) == 0 || errno == EEXIST;
    struct stat st;
    ready_ = ready_ && lstat(folder_.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TrashFolder::~TrashFolder() { wait(); }

int TrashFolder::moveIn(const std::string& path) {
    if (path.empty()) return 1;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : 1;
    if (S_ISDIR(st.st_mode)) return 1;  // as unlink would: only files are deleted
    if (ready_) {
        // Names of our own: a leftover of a killed start with the same name is only replaced,
        // and it was trash as well.
        const std::string target =
            folder_ + "/" + std::to_string(getpid()) + "-" + std::to_string(++moved_);
        if (std::rename(path.c_str(), target.c_str()) == 0) return 0;
    }
    return unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : 1;
}

void TrashFolder::emptyInBackground() {
    if (!ready_) return;
    wait();
    try {
        thread_ = std::thread([folder = folder_] { freeAll(folder); });
    } catch (const std::system_error&) {
        freeAll(folder_);  // no thread to be had: freed here instead
    }
}

void TrashFolder::wait() {
    if (thread_.joinable()) thread_.join();
}
