#include "update/LocalFolder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <random>

namespace {

// Generated names are tried this many times before giving up: 62^6 names make a clash rare,
// so only a folder filled on purpose gets that far.
constexpr int kUniqueAttempts = 100;

std::string withoutTrailingSlashes(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    return path.substr(0, end);
}

bool isLink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Each thread its own generator, seeded apart: names only need to be hard to foresee and
// unlikely to meet; the exclusive create settles a meeting.
uint64_t nextRandom() {
    static std::atomic<uint64_t> streams{0};
    thread_local uint64_t state = [] {
        std::random_device rd;
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        const uint64_t seed = ((uint64_t(rd()) << 32) ^ rd()) ^ uint64_t(t.tv_nsec) ^
                              (streams.fetch_add(1) * 0x9E3779B97F4A7C15ull);
        return seed | 1;  // xorshift never leaves zero
    }();
    // xorshift64*
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1Dull;
}

std::string generatedName() {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    uint64_t r = nextRandom();
    std::string name(6, 'x');
    for (char& c : name) {
        c = kLetters[r % 62];
        r /= 62;
    }
    return name;
}

} // namespace

LocalFolder::~LocalFolder() { close(); }

LocalFolder::LocalFolder(LocalFolder&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    other.fd_ = -1;
}

LocalFolder& LocalFolder::operator=(LocalFolder&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

void LocalFolder::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool LocalFolder::take(int fd, const std::string& path) {
    close();
    if (fd < 0) return false;
    fd_ = fd;
    path_ = path;
    return true;
}

bool LocalFolder::open(const std::string& path, bool removeLink) {
    const std::string p = withoutTrailingSlashes(path);
    // O_NOFOLLOW holds for the last component only, which is the one that is ours.
    const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (removeLink && (errno == ELOOP || errno == ENOTDIR) && isLink(p)) ::unlink(p.c_str());
        close();
        return false;
    }
    return take(fd, p);
}

bool LocalFolder::make(const std::string& path, mode_t mode) {
    if (open(path, true)) return true;
    const std::string p = withoutTrailingSlashes(path);
    if (::mkdir(p.c_str(), mode) != 0 && errno != EEXIST) return false;
    return open(p, true);
}

bool LocalFolder::openFollowing(const std::string& path) {
    const std::string p = withoutTrailingSlashes(path);
    return take(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), p);
}

int LocalFolder::openForReading(const std::string& name, struct stat* out) const {
    if (fd_ < 0 || name.empty()) return -1;
    // Non-blocking: a fifo planted under the name must not hang the open.
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) remove(name);
        return -1;
    }
    struct stat own;
    struct stat& st = out ? *out : own;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    // (O_NONBLOCK stays: reads of a regular file never block anyway.)
    return fd;
}

int LocalFolder::openForWriting(const std::string& name, int flags) const {
    if (fd_ < 0 || name.empty()) return -1;
    // Checked before O_TRUNC can touch anything: only a regular file is opened at all.
    struct stat st;
    if (!stat(name, st)) return -1;
    if (S_ISLNK(st.st_mode)) {
        remove(name);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) return -1;
    const int fd = ::openat(fd_, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | flags);
    if (fd < 0 && errno == ELOOP) remove(name);  // a link put there in between
    return fd;
}

int LocalFolder::create(const std::string& name, mode_t mode) const {
    if (fd_ < 0 || name.empty()) return -1;
    // O_EXCL never follows a link: a link under the name is a name taken.
    return ::openat(fd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

int LocalFolder::createUnique(std::string& name, const std::string& suffix, mode_t mode) const {
    for (int attempt = 0; attempt < kUniqueAttempts; ++attempt) {
        std::string candidate = generatedName() + suffix;
        const int fd = create(candidate, mode);
        if (fd >= 0) {
            name = std::move(candidate);
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

int LocalFolder::replace(const std::string& name, mode_t mode) const {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!remove(name)) return -1;
        const int fd = create(name, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

bool LocalFolder::stat(const std::string& name, struct stat& st) const {
    return fd_ >= 0 && !name.empty() && ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool LocalFolder::exists(const std::string& name) const {
    struct stat st;
    return stat(name, st);
}

bool LocalFolder::remove(const std::string& name, bool folder) const {
    if (fd_ < 0 || name.empty()) return false;
    return ::unlinkat(fd_, name.c_str(), folder ? AT_REMOVEDIR : 0) == 0 || errno == ENOENT;
}

bool LocalFolder::rename(const std::string& name, const LocalFolder& to, const std::string& toName) const {
    if (fd_ < 0 || to.fd_ < 0 || name.empty() || toName.empty()) return false;
    return ::renameat(fd_, name.c_str(), to.fd_, toName.c_str()) == 0;
}

bool LocalFolder::sync() const { return fd_ >= 0 && ::fsync(fd_) == 0; }

bool LocalFolder::list(std::vector<Entry>& out) const {
    if (fd_ < 0) return false;
    // A descriptor of its own: the listing's position is not ours to share.
    const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    while (dirent* e = ::readdir(dir)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(fd_, n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
        }
        out.push_back({n, type});
    }
    ::closedir(dir);
    return true;
}

bool LocalFolder::split(const std::string& path, std::string& folder, std::string& name) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 >= path.size()) return false;
    folder = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
    return true;
}
