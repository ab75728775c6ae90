#include "update/DigestCache.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <thread>
#include <vector>

#include "update/LocalFolder.h"
#include "update/md5.h"

namespace {

// File layout, one entry a line, the name last so spaces need no escaping:
//   tarnwick digests 1
//   <digest> <size> <mtime ns> <ctime ns> <inode> <name, "\\" and control bytes escaped>
//   end <entries> <MD5 of every line above this one>
// The trailer tells a whole file from a torn or edited one; either is an empty cache.
const char kHeader[] = "tarnwick digests 1";
constexpr size_t kDigestLength = 32;
// Below this many files a second thread costs more than it saves.
constexpr size_t kFilesPerThread = 16;
constexpr unsigned kMaxDigestThreads = 8;

// Widened before multiplying, because three seconds in nanoseconds already exceed 32 bits.
int64_t nanoseconds(const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

int64_t nowNs() {
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return nanoseconds(t);
}

// How far a file's times may lag the clock: the kernel stamps files from its coarse clock.
int64_t clockTickNs() {
    // Asked once and kept. Without an answer 10 ms is assumed, and a finer reported tick is raised
    // to 1 ms, so the margin used by readFile() never falls to zero.
    static const int64_t tick = [] {
        timespec res{0, 0};
        if (clock_getres(CLOCK_REALTIME_COARSE, &res) != 0) return int64_t(10000000);
        return std::max<int64_t>(nanoseconds(res), 1000000);
    }();
    return tick;
}


// Lower case only, and exactly 32 characters.
bool isHexDigest(const std::string& s) {
    if (s.size() != kDigestLength) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Keeps each entry on one line: a newline in a name becomes the four characters \x0a. Doubling the
// backslash lets unescapeName() tell an escape from a name that really contains "\x0a".
void escapeName(std::string& out, const std::string& name) {
    static const char hex[] = "0123456789abcdef";
    for (unsigned char c : name) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Accepts just the two forms escapeName() writes. Any other backslash, a cut-off escape or an
// empty name fails, and with it the whole load.
bool unescapeName(const std::string& in, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            out += in[i];
            continue;
        }
        if (i + 1 < in.size() && in[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (i + 3 < in.size() && in[i + 1] == 'x' && hexValue(in[i + 2]) >= 0 && hexValue(in[i + 3]) >= 0) {
            out += static_cast<char>(hexValue(in[i + 2]) * 16 + hexValue(in[i + 3]));
            i += 3;
        } else {
            return false;
        }
    }
    return !out.empty();
}

// "<digest> <size> <mtime> <ctime> <inode> <name>", single spaces, as save() writes it.
bool parseEntry(const std::string& line, std::string& name, FileStamp& stamp, std::string& digest) {
    const char* p = line.data();
    const char* end = p + line.size();
    if (line.size() < kDigestLength + 1 || p[kDigestLength] != ' ') return false;
    digest.assign(p, kDigestLength);
    if (!isHexDigest(digest)) return false;
    p += kDigestLength + 1;
    auto number = [&](auto& v) {
        const auto r = std::from_chars(p, end, v);
        if (r.ec != std::errc() || r.ptr >= end || *r.ptr != ' ') return false;
        p = r.ptr + 1;
        return true;
    };
    long long size = 0, mtime = 0, ctime = 0;
    unsigned long long inode = 0;
    if (!number(size) || !number(mtime) || !number(ctime) || !number(inode) || size < 0) return false;
    stamp.size = size;
    stamp.mtimeNs = mtime;
    stamp.ctimeNs = ctime;
    stamp.inode = inode;
    return unescapeName(std::string(p, end), name);
}

FileStamp stampFrom(const struct stat& st) {
    FileStamp s;
    s.size = st.st_size;
    s.mtimeNs = nanoseconds(st.st_mtim);
    s.ctimeNs = nanoseconds(st.st_ctim);
    s.inode = st.st_ino;
    return s;
}

} // namespace

bool FileStamp::of(const std::string& path, FileStamp& out) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    out = stampFrom(st);
    return true;
}

bool FileStamp::of(const LocalFolder& folder, const std::string& name, FileStamp& out) {
    struct stat st;
    if (!folder.stat(name, st) || !S_ISREG(st.st_mode)) return false;
    out = stampFrom(st);
    return true;
}

bool DigestCache::load(const std::string& path) {
    entries_.clear();
    changed_ = false;
    // Not through a link either: one in the cache's place is removed (the cache is rebuilt).
    std::string folderPath, name;
    LocalFolder folder;
    if (!LocalFolder::split(path, folderPath, name) || !folder.openFollowing(folderPath)) return false;
    const int fd = folder.openForReading(name);
    if (fd < 0) return false;
    FILE* in = fdopen(fd, "rb");
    if (!in) {
        ::close(fd);
        return false;
    }
    // Lines are summed as they are read: the file is never held whole.
    MD5 sum;
    std::unordered_map<std::string, Entry> loaded;
    std::string line;
    bool whole = false, first = true;
    char* buffer = nullptr;
    size_t capacity = 0;
    for (ssize_t n; (n = getline(&buffer, &capacity, in)) > 0;) {
        const bool ended = buffer[n - 1] == '\n';
        line.assign(buffer, static_cast<size_t>(ended ? n - 1 : n));
        if (first) {
            first = false;
            if (line != kHeader) break;
        } else if (line.compare(0, 4, "end ") == 0) {
            unsigned long long count = 0;
            char trailer[kDigestLength + 1] = {0};
            sum.finalize();
            char* hex = sum.hex_digest();
            whole = std::sscanf(line.c_str(), "end %llu %32s", &count, trailer) == 2 && count == loaded.size() &&
                    std::strcmp(hex, trailer) == 0;
            delete[] hex;
            break;
        } else {
            Entry e;
            std::string entryName, digest;
            if (!parseEntry(line, entryName, e.stamp, digest)) break;
            std::memcpy(e.digest, digest.data(), kDigestLength);
            loaded[entryName] = e;
        }
        if (!ended) break;  // a last line without its end: cut short
        sum.update(reinterpret_cast<const unsigned char*>(buffer), static_cast<size_t>(n));
    }
    std::free(buffer);
    std::fclose(in);
    if (whole) entries_.swap(loaded);
    return whole;
}

bool DigestCache::save(const std::string& path) const {
    // No sync: a cache lost or torn by a power cut is only rebuilt, and its entries are
    // checked against the files anyway.
    std::string folderPath, name;
    LocalFolder folder;
    if (!LocalFolder::split(path, folderPath, name) || !folder.openFollowing(folderPath)) return false;
    // A new file in the place of whatever had the temporary name: a link there is removed,
    // never written through.
    const std::string temp = name + ".new";
    const int fd = folder.replace(temp);
    if (fd < 0) return false;
    bool ok = true;
    // Written and summed a piece at a time: a cache of 100,000 files is never held twice.
    constexpr size_t kChunk = 256 * 1024;
    MD5 sum;
    std::string out;
    auto flush = [&](bool summed) {
        if (summed) sum.update(reinterpret_cast<const unsigned char*>(out.data()), out.size());
        for (size_t done = 0; ok && done < out.size();) {
            const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
            if (n > 0) done += static_cast<size_t>(n);
            else ok = n < 0 && errno == EINTR;
        }
        out.clear();
    };
    out = kHeader;
    out += '\n';
    char numbers[128];
    // In name order: the same cache is the same file.
    std::vector<const std::pair<const std::string, Entry>*> sorted;
    sorted.reserve(entries_.size());
    for (const auto& kv : entries_) sorted.push_back(&kv);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
    for (const auto* entry : sorted) {
        const auto& kv = *entry;
        const FileStamp& s = kv.second.stamp;
        std::snprintf(numbers, sizeof numbers, " %lld %lld %lld %llu ", static_cast<long long>(s.size),
                      static_cast<long long>(s.mtimeNs), static_cast<long long>(s.ctimeNs),
                      static_cast<unsigned long long>(s.inode));
        out.append(kv.second.digest, kDigestLength);
        out += numbers;
        escapeName(out, kv.first);
        out += '\n';
        if (out.size() >= kChunk) flush(true);
    }
    flush(true);
    sum.finalize();
    char* hex = sum.hex_digest();
    out = "end " + std::to_string(entries_.size()) + " " + hex + "\n";
    delete[] hex;
    flush(false);
    ok = ::close(fd) == 0 && ok;
    if (!ok || !folder.rename(temp, folder, name)) {
        folder.remove(temp);
        return false;
    }
    return true;
}

DigestCache::Entry* DigestCache::lookup(const std::string& name) const {
    auto it = entries_.find(name);
    if (it == entries_.end()) return nullptr;
    it->second.seen = true;
    return const_cast<Entry*>(&it->second);
}

bool DigestCache::knows(const std::string& name) const { return lookup(name) != nullptr; }

bool DigestCache::find(const std::string& name, const FileStamp& stamp, std::string& digest) const {
    const Entry* e = lookup(name);
    if (!e || e->stamp != stamp) return false;
    digest.assign(e->digest, kDigestLength);
    return true;
}

void DigestCache::put(const std::string& name, const FileStamp& stamp, const std::string& digest) {
    if (digest.size() != kDigestLength) return;  // not one of ours: never remembered
    put(name, stamp, digest.data());
}

void DigestCache::put(const std::string& name, const FileStamp& stamp, const char* digest) {
    Entry& e = entries_[name];
    e.seen = true;
    if (e.stamp == stamp && std::memcmp(e.digest, digest, kDigestLength) == 0) return;
    e.stamp = stamp;
    std::memcpy(e.digest, digest, kDigestLength);
    changed_ = true;
}

void DigestCache::beginSweep() {
    for (auto& kv : entries_) kv.second.seen = false;
}

void DigestCache::endSweep() {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.seen) {
            ++it;
        } else {
            it = entries_.erase(it);
            changed_ = true;
        }
    }
}

void DigestCache::erase(const std::string& name) {
    if (entries_.erase(name)) changed_ = true;
}

void DigestCache::keepOnly(const std::map<std::string, std::string>& names) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (names.count(it->first)) {
            ++it;
        } else {
            it = entries_.erase(it);
            changed_ = true;
        }
    }
}

int DigestCache::readFile(const std::string& path, Reading& out) {
    std::string folderPath, name;
    LocalFolder folder;
    out.stable = out.settled = false;
    if (!LocalFolder::split(path, folderPath, name) || !folder.openFollowing(folderPath)) return 1;
    return readFile(folder, name, out);
}

int DigestCache::readFile(const LocalFolder& folder, const std::string& name, Reading& out) {
    out.stable = out.settled = false;
    // The open's own look at the file is the stamp before the reading.
    struct stat before, after;
    const int fd = folder.openForReading(name, &before);
    if (fd < 0) return 1;
    // The same bytes FileMan::getFileMD5 digests, read straight into the digest.
    const int64_t start = nowNs();
    MD5 md5;
    static thread_local unsigned char buffer[1 << 16];
    const int64_t expected = static_cast<int64_t>(before.st_size);
    int64_t done = 0;
    bool ok = true, atEnd = false;
    // Up to the length the file had; a file that changed meanwhile is read on to its end.
    for (bool checked = false; ok && !atEnd;) {
        if (done >= expected && !checked) {
            checked = true;
            ok = fstat(fd, &after) == 0;
            if (ok && stampFrom(after) == stampFrom(before)) break;  // whole, and unchanged
        }
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            md5.update(buffer, static_cast<size_t>(n));
            done += n;
        } else if (n == 0) {
            atEnd = true;
        } else {
            ok = errno == EINTR;
        }
    }
    // Ended early or late: its stamp now tells whether it stood still.
    const bool stat2 = ok && (!atEnd || fstat(fd, &after) == 0);
    close(fd);
    if (!ok) return 1;
    md5.finalize();
    char* hex = md5.hex_digest();
    out.digest = hex;
    delete[] hex;
    out.stamp = stampFrom(before);
    out.stable = stat2 && stampFrom(after) == out.stamp && done == expected;
    out.settled = out.stable && out.stamp.ctimeNs < start - clockTickNs();
    return 0;
}

unsigned digestThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown; that gives one thread.
    return std::max(1u, std::min(cores, kMaxDigestThreads));
}

bool digestFolder(const std::string& folderPath, DigestCache& cache, std::map<std::string, std::string>& out,
                  unsigned threads, const std::atomic<bool>* cancel, size_t* recent) {
    return digestFolder(folderPath, cache, &out, threads, cancel, recent, false);
}

bool digestFolder(const std::string& folderPath, DigestCache& cache, std::map<std::string, std::string>* out,
                  unsigned threads, const std::atomic<bool>* cancel, size_t* recent, bool sweep) {
    LocalFolder folder;
    if (!folder.open(folderPath)) return false;
    std::vector<LocalFolder::Entry> entries;
    if (!folder.list(entries)) return false;
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (LocalFolder::Entry& e : entries) {
        if (e.type == DT_REG) names.push_back(std::move(e.name));
        // No content file is a link: one planted there is removed, whatever it points at.
        else if (e.type == DT_LNK) folder.remove(e.name);
    }
    std::vector<LocalFolder::Entry>().swap(entries);
    // In name order, the result is filled from its end, without a search per name.
    if (out) std::sort(names.begin(), names.end());
    if (sweep) cache.beginSweep();

    // What each file came to, in place: the threads allocate nothing that outlives a file
    // (memory they took would stay with their own malloc arenas).
    struct Slot {
        FileStamp stamp;
        char digest[kDigestLength];
        bool read = false;  // digested now rather than found in the cache
        bool ok = false;
        bool settled = false;
    };
    std::vector<Slot> slots(names.size());
    std::atomic<size_t> next{0};
    // The cache is only read while the threads run; what they learn is put in afterwards.
    // Names are looked up relative to the folder's descriptor: no walk down the whole path.
    auto work = [&] {
        DigestCache::Reading reading;
        std::string known;
        known.reserve(kDigestLength);
        for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < names.size();) {
            if (cancel && cancel->load(std::memory_order_relaxed)) return;
            Slot& s = slots[i];
            // A name the cache does not know is read at once: its open tells the stamp anyway.
            if (cache.knows(names[i]) && FileStamp::of(folder, names[i], s.stamp) &&
                cache.find(names[i], s.stamp, known)) {
                std::memcpy(s.digest, known.data(), kDigestLength);
                s.ok = true;
                continue;
            }
            s.read = true;
            s.ok = DigestCache::readFile(folder, names[i], reading) == 0 && reading.digest.size() == kDigestLength;
            if (!s.ok) continue;
            s.stamp = reading.stamp;
            s.settled = reading.settled;
            std::memcpy(s.digest, reading.digest.data(), kDigestLength);
        }
    };
    const size_t wanted = std::min<size_t>(std::max(1u, threads), 1 + names.size() / kFilesPerThread);
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < wanted; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer threads, same result
        }
    }
    work();
    for (std::thread& t : helpers) t.join();

    const int64_t recentSince = nowNs() - kRecentChangeNs;
    for (size_t i = 0; i < names.size(); ++i) {
        const Slot& s = slots[i];
        if (!s.ok) continue;
        if (recent && s.read && s.stamp.ctimeNs > recentSince) ++*recent;
        if (s.read && s.settled) cache.put(names[i], s.stamp, s.digest);
        // An entry already present keeps its value, as FileMan::getFilesMD5s does.
        if (out) out->emplace_hint(out->end(), std::move(names[i]), std::string(s.digest, kDigestLength));
    }
    if (sweep) cache.endSweep();
    return true;
}
