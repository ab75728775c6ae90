/*
 * Finds, reads and writes files for the engine. Reads turn a relative name into a full path by
 * searching the configured folders, while writes, removals and directory checks use the path
 * exactly as given. The path settings are shared between threads under lock_, which is not
 * recursive, so methods let go of it before calling another that takes it. Writes are serialized
 * by a separate lock and go through a temporary file that replaces the target only when complete.
 */
#include "engine/platform/FileUtils.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/platform/Log.h"

namespace engine {

namespace {

// An empty path stays empty, so "not set" never turns into the root folder: "data" gives "data/",
// "" gives "".
std::string withSlash(std::string p) {
    if (!p.empty() && p.back() != '/') p += '/';
    return p;
}

std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return withSlash(dir) + name;
}

// Takes the first source that is set and not empty. For the app "demo", DEMO_HOME is used as it
// stands, while XDG_DATA_HOME=/x gives "/x/demo/". Next come HOME, then the home folder in the
// user database, both with .local/share below them, and last a folder in /tmp with the user id in
// its name.
std::string defaultWritablePath(const std::string& app) {
    std::string variable;
    // The cast matters because toupper is undefined for negative values, which a plain char may
    // hold.
    for (char c : app) variable += static_cast<char>(toupper(static_cast<unsigned char>(c)));
    variable += "_HOME";
    if (const char* h = getenv(variable.c_str()); h && *h) return withSlash(h);
    if (const char* x = getenv("XDG_DATA_HOME"); x && *x) return withSlash(x) + app + "/";
    const char* home = getenv("HOME");
    if (!home || !*home) {
        if (const passwd* pw = getpwuid(getuid())) home = pw->pw_dir;
    }
    if (home && *home) return withSlash(home) + ".local/share/" + app + "/";
    return "/tmp/" + app + "-" + std::to_string(getuid()) + "/";
}

// Falls back to a relative "./" when getcwd fails, for instance because the path does not fit the
// buffer.
std::string workingDirectory() {
    char buf[4096];
    if (getcwd(buf, sizeof buf)) return withSlash(buf);
    return "./";
}

// stat follows symbolic links, so a link to a regular file counts and a folder does not.
bool isRegularFile(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// write may take fewer bytes than asked: if 4 of 10 go through, the loop continues with the
// remaining 6. On failure errno is left for the caller to report.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t w = ::write(fd, data, size);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        size -= static_cast<size_t>(w);
    }
    return true;
}

// Makes a finished rename survive a power loss, as far as the file system allows; failures are
// ignored. The folder of "a.txt" is ".", of "/a.txt" is "/", and of "/d/a.txt" is "/d".
void syncDirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

FileUtils* FileUtils::getInstance() {
    static FileUtils* instance = new FileUtils();
    return instance;
}

// The first call picks the default and remembers it; later calls return the stored path without
// touching the disk. The folder is created after the lock is released. If that fails, the path is
// still returned and the failure only logged.
std::string FileUtils::getWritablePath() {
    std::string path;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!writablePath_.empty()) return writablePath_;
        writablePath_ = defaultWritablePath(appName_);
        path = writablePath_;
    }
    if (!createDirectories(path)) log("cannot create the writable folder %s: %s", path.c_str(), strerror(errno));
    return path;
}

// Has no effect on a writable path that is already chosen, because the default is worked out only
// while none is stored.
void FileUtils::setAppName(const std::string& name) {
    std::lock_guard<std::mutex> g(lock_);
    if (!name.empty()) appName_ = name;
}

// An empty path clears the choice, so the next getWritablePath works out the default again.
void FileUtils::setWritablePath(const std::string& path) {
    const std::string p = withSlash(path);
    {
        std::lock_guard<std::mutex> g(lock_);
        writablePath_ = p;
    }
    if (!p.empty() && !createDirectories(p))
        log("cannot create the writable folder %s: %s", p.c_str(), strerror(errno));
}

void FileUtils::setDynamicResourcePath(const std::string& path) {
    std::lock_guard<std::mutex> g(lock_);
    dynamicPath_ = path;
}

std::string FileUtils::getDynamicResourcePath() const {
    std::lock_guard<std::mutex> g(lock_);
    return dynamicPath_;
}

void FileUtils::setResourceRoot(const std::string& path) {
    std::lock_guard<std::mutex> g(lock_);
    // Stored with its slash because fullPathForFilename appends names to the root directly.
    resourceRoot_ = withSlash(path);
}

std::string FileUtils::getResourceRoot() const {
    std::lock_guard<std::mutex> g(lock_);
    // With no root set, the working directory is looked up on each call, so a later chdir changes
    // the answer.
    return resourceRoot_.empty() ? workingDirectory() : resourceRoot_;
}

void FileUtils::setResourceDirectory(const std::string& dir) {
    std::lock_guard<std::mutex> g(lock_);
    resourceDir_ = dir;
}

std::string FileUtils::getResourceDirectory() const {
    std::lock_guard<std::mutex> g(lock_);
    return resourceDir_;
}

void FileUtils::setPackagePath(const std::string& path) {
    std::lock_guard<std::mutex> g(lock_);
    packagePath_ = path;
}

std::string FileUtils::getPackagePath() const {
    std::lock_guard<std::mutex> g(lock_);
    return packagePath_;
}

// The first regular file wins. For "a.png" with dynamic path "/d", root "/app/", resource
// directory "res" and package "/p", the order is /d/a.png, /app/res/a.png, /app/a.png, /p/a.png. A
// name found nowhere comes back unchanged, so opening it falls to the working directory.
std::string FileUtils::fullPathForFilename(const std::string& name) const {
    if (name.empty() || isAbsolutePath(name)) return name;
    std::string dyn, dir, pkg;
    {
        // Copies the settings and lets go of the lock before getResourceRoot, which locks it
        // again, and before the disk is searched.
        std::lock_guard<std::mutex> g(lock_);
        dyn = dynamicPath_;
        dir = resourceDir_;
        pkg = packagePath_;
    }
    const std::string root = getResourceRoot();
    std::string candidates[4];
    size_t n = 0;
    if (!dyn.empty()) candidates[n++] = join(dyn, name);
    if (!dir.empty()) candidates[n++] = join(root + dir, name);
    candidates[n++] = root + name;
    if (!pkg.empty()) candidates[n++] = join(pkg, name);
    for (size_t i = 0; i < n; ++i)
        if (isRegularFile(candidates[i])) return candidates[i];
    return name;
}

bool FileUtils::isFileExist(const std::string& path) const {
    return isRegularFile(fullPathForFilename(path));
}

// Unlike isFileExist, this does not search the resource folders; a relative path is taken from the
// working directory.
bool FileUtils::isDirectoryExist(const std::string& path) const {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The return value tells an empty file (true) from one that could not be read (false). On failure
// out is left empty, even if part of the file had been read.
bool FileUtils::getFileData(const std::string& path, std::string& out) const {
    out.clear();
    if (path.empty()) return false;
    const std::string full = fullPathForFilename(path);
    const int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    // Checks the opened descriptor rather than the path, so the file tested is the very one that
    // is read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    // The size is only a hint: read to the end in case the file grew meanwhile.
    out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            out.clear();
            return false;
        }
        if (r == 0) break;
        out.append(buf, static_cast<size_t>(r));
    }
    ::close(fd);
    return true;
}

// A missing file and an empty one both give an empty string here; use the overload with a bool
// where that matters.
std::string FileUtils::getFileData(const std::string& path) const {
    std::string out;
    getFileData(path, out);
    return out;
}

// The caller owns the buffer and frees it with delete[]. The size leaves out the added zero: a
// 5-byte file gives 6 allocated bytes and a size of 5. An empty file gives a valid buffer of size
// 0, a failure gives null.
unsigned char* FileUtils::getFileData(const char* path, const char* /*mode*/, unsigned long* size) const {
    if (size) *size = 0;
    std::string data;
    if (!path || !getFileData(std::string(path), data)) return nullptr;
    auto* buf = new unsigned char[data.size() + 1];
    memcpy(buf, data.data(), data.size());
    buf[data.size()] = 0;  // lets text callers treat the buffer as a C string
    if (size) *size = static_cast<unsigned long>(data.size());
    return buf;
}

// Feeds the whole string as a single chunk. Empty data still makes one round, and the result is an
// empty file.
bool FileUtils::writeFile(const std::string& path, const std::string& data) {
    bool given = false;
    return writeFile(path, [&](std::string& chunk) {
        if (given) return false;
        given = true;
        chunk = data;
        return true;
    });
}

// Calls next for one chunk after another until it returns false, which means the end of the data
// and not an error. The write lock is held all the while, so next must not call writeFile itself.
bool FileUtils::writeFile(const std::string& path, const std::function<bool(std::string& chunk)>& next) {
    if (path.empty()) return false;
    // Two writers of the same path would share one temporary name, so writes take turns.
    std::lock_guard<std::mutex> g(writeLock_);
    const std::string tmp = path + ".tmp";
    // A temp file left by a crash is stale by definition (and a link there is removed, not
    // written through: O_EXCL never follows one).
    ::unlink(tmp.c_str());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        log("cannot write %s: %s", tmp.c_str(), strerror(errno));
        return false;
    }
    bool ok = true;
    // Keeps the errno of the first failure, since the close and unlink that follow may overwrite
    // it.
    int err = 0;
    std::string chunk;
    while (ok && next(chunk)) {
        ok = writeAll(fd, chunk.data(), chunk.size());
        if (!ok) err = errno;
        chunk.clear();
    }
    // Data must reach the disk before the rename; otherwise a crash could leave the final name on
    // an incomplete file.
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        err = errno;
    }
    // The descriptor is closed even after an earlier failure, but its own error counts only when
    // nothing failed before.
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    // rename replaces the target in one step, so a reader sees either the old file or the new one,
    // and any failure up to here leaves the old one as it was.
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        log("cannot write %s: %s", path.c_str(), strerror(err));
        return false;
    }
    syncDirectoryOf(path);
    return true;
}

// Creates each prefix in turn: "/a/b" tries "/a", then "/a/b". A prefix that already exists is
// accepted, even if it is a file, so the last check confirms that the full path is a folder.
bool FileUtils::createDirectories(const std::string& path) {
    if (path.empty()) return false;
    std::string p;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        p = path.substr(0, pos);
        if (p.empty() || p == "/") continue;
        if (::mkdir(p.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes a symbolic link itself, not the file it points to. A missing file counts as a failure.
bool FileUtils::removeFile(const std::string& path) {
    return !path.empty() && ::unlink(path.c_str()) == 0;
}

} // namespace engine
