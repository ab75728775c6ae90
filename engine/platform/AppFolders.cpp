// Which paths the scripts may reach. Every file function they have (the io and os libraries,
// the loaders, the engine's own file calls) asks here, so that no "..", symbolic link or
// absolute path takes a script outside the app's folders.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "engine/platform/FileUtils.h"

namespace engine {

namespace {

// realpath(3); "" when the path cannot be resolved (errno says why).
std::string realPath(const std::string& path) {
    char* r = ::realpath(path.c_str(), nullptr);
    if (!r) return std::string();
    std::string out(r);
    std::free(r);
    return out;
}

// The file the path names, as the file system takes it: links and ".." resolved. A name that
// does not exist yet is the deepest folder of it that does, resolved, and the plain names
// that follow (no "." or ".." among them). "" when that cannot be told, or when the first
// name past that folder is there after all: a link leading nowhere, through which writing
// would make a file wherever it points.
std::string resolveForAccess(const std::string& path) {
    std::string full = path;
    if (!FileUtils::isAbsolutePath(full)) {
        char cwd[4096];
        if (!::getcwd(cwd, sizeof cwd)) return std::string();
        full = std::string(cwd) + "/" + path;
    }
    std::string r = realPath(full);
    if (!r.empty()) return r;
    if (errno != ENOENT) return std::string();
    std::string folder;
    size_t cut = full.size();
    for (;;) {
        cut = full.rfind('/', cut - 1);
        if (cut == std::string::npos) return std::string();
        folder = realPath(cut == 0 ? "/" : full.substr(0, cut));
        if (!folder.empty()) break;
        if (errno != ENOENT || cut == 0) return std::string();
    }
    const std::string rest = full.substr(cut + 1);
    bool first = true;
    for (size_t from = 0; from < rest.size();) {
        size_t to = rest.find('/', from);
        if (to == std::string::npos) to = rest.size();
        const std::string name = rest.substr(from, to - from);
        from = to + 1;
        if (name.empty()) continue;
        if (name == "." || name == "..") return std::string();
        if (first) {
            struct stat st;
            if (::lstat((folder + "/" + name).c_str(), &st) == 0 || errno != ENOENT) return std::string();
            first = false;
        }
    }
    return folder == "/" ? "/" + rest : folder + "/" + rest;
}

bool isInside(const std::string& path, const std::string& root, bool strictly) {
    if (path == root) return !strictly;
    if (root == "/") return true;
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

} // namespace

void FileUtils::setHostFolder(const std::string& role, const std::string& path) {
    std::lock_guard<std::mutex> g(lock_);
    if (path.empty())
        hostFolders_.erase(role);
    else
        hostFolders_[role] = path;
}

std::vector<std::string> FileUtils::appFolders(Access access) {
    std::vector<std::string> folders{getWritablePath()};
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& [role, path] : hostFolders_) folders.push_back(path);
    if (access == Access::Read) {
        // An unset resource root means the working directory, which on a phone is "/": only
        // a root the host chose is one of the app's folders.
        if (!resourceRoot_.empty()) folders.push_back(resourceRoot_);
        if (!packagePath_.empty()) folders.push_back(packagePath_);
    }
    return folders;
}

std::string FileUtils::resolveInAppFolders(const std::string& path, Access access, const std::string& alsoInside) {
    if (path.empty() || path.find('\0') != std::string::npos) return std::string();
    const std::string file = resolveForAccess(path);
    if (file.empty()) return std::string();
    std::vector<std::string> folders = appFolders(access);
    if (!alsoInside.empty()) folders.push_back(alsoInside);
    // A folder itself may be read (listed), never removed, renamed or written over.
    for (const std::string& folder : folders) {
        const std::string root = realPath(folder);
        if (!root.empty() && isInside(file, root, access == Access::Write)) return file;
    }
    return std::string();
}

std::string FileUtils::getFileDataForScript(const std::string& path) {
    const std::string file = resolveInAppFolders(fullPathForFilename(path), Access::Read);
    return file.empty() ? std::string() : getFileData(file);
}

bool FileUtils::writeFileForScript(const std::string& path, const std::string& data) {
    const std::string file = resolveInAppFolders(path, Access::Write);
    return !file.empty() && writeFile(file, data);
}

bool FileUtils::removeFileForScript(const std::string& path) {
    const std::string file = resolveInAppFolders(path, Access::Write);
    return !file.empty() && removeFile(file);
}

} // namespace engine
