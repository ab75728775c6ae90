#include "update/PartialDownloads.h"

#include "engine/platform/FileUtils.h"
#include "update/LocalFolder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* const kMagic = "tarnwick-resume 1";
const char* const kRecordSuffix = ".resume";
const char* const kDataSuffix = ".part";
// A record being rewritten: made whole under this name, then renamed over the record.
const char* const kNextSuffix = ".next";
// Downloads are written here under generated names and then renamed into place: in a folder
// of their own no content name can meet them, and the writable folder holds the content
// folder, so the rename stays on one file system.
const char* const kFolderName = ".downloads";
// A record holds five short lines; anything longer is not one of ours.
constexpr size_t kMaxRecordBytes = 64 * 1024;

bool endsWith(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Values are one line each: line breaks (and the escape itself) are escaped.
std::string escape(const std::string& v) {
    std::string out;
    for (char c : v) {
        if (c == '%') out += "%25";
        else if (c == '\n') out += "%0A";
        else if (c == '\r') out += "%0D";
        else out += c;
    }
    return out;
}

// Reverses escape() in a single pass, so a decoded '%' is not looked at again: "a%250Ab" gives
// back "a%0Ab", not a line break. A '%' before anything but the three known codes is kept as it
// is.
std::string unescape(const std::string& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        const std::string code = v[i] == '%' ? v.substr(i + 1, 2) : std::string();
        if (code == "25" || code == "0A" || code == "0D") {
            out += code == "25" ? '%' : (code == "0A" ? '\n' : '\r');
            i += 2;
        } else {
            out += v[i];
        }
    }
    return out;
}

// Continues after a short write and retries one interrupted by a signal; a write of zero bytes
// counts as failure, which keeps the loop from spinning.
bool writeAll(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else return false;
    }
    return true;
}

// The folder and bare name of a stem, with the folder opened; false when it cannot be.
bool openStem(const std::string& stem, LocalFolder& folder, std::string& base) {
    std::string dir;
    return LocalFolder::split(stem, dir, base) && folder.open(dir);
}

int64_t fileSize(const LocalFolder& folder, const std::string& name) {
    struct stat st;
    return folder.stat(name, st) && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
}

std::string stemBase(const std::string& name, const char* suffix) {
    return name.substr(0, name.size() - std::strlen(suffix));
}

std::string recordText(const PartialRecord& r) {
    return std::string(kMagic) + "\npath " + escape(r.path) + "\nurl " + escape(r.url) + "\nvalidator " +
           escape(r.validator) + "\nlength " + std::to_string(r.length) + "\n";
}

} // namespace

std::string PartialDownloads::folderPath() {
    return engine::FileUtils::getInstance()->getWritablePath() + kFolderName;
}

bool PartialDownloads::openFolder(LocalFolder& out) { return out.make(folderPath(), 0700); }

bool PartialDownloads::temporaryFolderFor(const std::string& destination, LocalFolder& out, bool* isPrivate) {
    std::string parentPath, name;
    if (!LocalFolder::split(destination, parentPath, name)) parentPath = ".";
    LocalFolder parent;
    const bool haveParent = parent.openFollowing(parentPath);
    struct stat ours, theirs;
    // A destination on another file system (a script may choose one) gets its temporary file
    // beside it, where the rename works.
    const bool privateOk = openFolder(out) && haveParent && fstat(out.fd(), &ours) == 0 &&
                           fstat(parent.fd(), &theirs) == 0 && ours.st_dev == theirs.st_dev;
    if (isPrivate) *isPrivate = privateOk;
    if (privateOk) return true;
    out = std::move(parent);
    return out.isOpen();
}

int PartialDownloads::create(const std::string& folder, PartialRecord& r) {
    LocalFolder dir;
    if (!dir.open(folder)) return -1;
    std::string recordName;
    const int recordFd = dir.createUnique(recordName, kRecordSuffix);
    if (recordFd < 0) return -1;
    // Written through the exclusive create itself: no one reads the record before it is whole,
    // and a kill in the middle leaves one that does not parse.
    bool ok = writeAll(recordFd, recordText(r));
    ok = close(recordFd) == 0 && ok;
    const std::string base = stemBase(recordName, kRecordSuffix);
    r.stem = dir.pathOf(base);
    const std::string data = base + kDataSuffix;
    int fd = -1;
    if (ok) {
        fd = dir.create(data);
        if (fd < 0 && errno == EEXIST) {
            // Bytes (or a link) of a stem whose record was gone: left by a kill, nobody's now.
            dir.remove(data);
            fd = dir.create(data);
        }
    }
    if (fd < 0) {
        dir.remove(recordName);
        r.stem.clear();
    }
    return fd;
}

bool PartialDownloads::writeRecord(const PartialRecord& r) {
    LocalFolder dir;
    std::string base;
    if (!openStem(r.stem, dir, base)) return false;
    const std::string text = recordText(r);
    const std::string next = base + kNextSuffix;
    const int fd = dir.replace(next);
    if (fd < 0) return false;
    bool ok = writeAll(fd, text);
    ok = close(fd) == 0 && ok;
    if (!ok || !dir.rename(next, dir, base + kRecordSuffix)) {
        dir.remove(next);
        return false;
    }
    return true;
}

namespace {

bool readRecordIn(const LocalFolder& dir, const std::string& base, PartialRecord& out) {
    const int fd = dir.openForReading(base + kRecordSuffix);
    if (fd < 0) return false;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) text.append(buffer, static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;
        if (text.size() > kMaxRecordBytes) break;
    }
    close(fd);
    if (text.size() > kMaxRecordBytes) return false;

    PartialRecord r;
    r.stem = dir.pathOf(base);
    bool magic = false, hasPath = false, hasUrl = false, hasLength = false;
    size_t begin = 0;
    for (size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
        const std::string line = text.substr(begin, end - begin);
        if (!magic) {
            if (line != kMagic) return false;
            magic = true;
            continue;
        }
        const size_t space = line.find(' ');
        if (space == std::string::npos) return false;
        const std::string key = line.substr(0, space), value = unescape(line.substr(space + 1));
        if (key == "path") {
            r.path = value;
            hasPath = true;
        } else if (key == "url") {
            r.url = value;
            hasUrl = true;
        } else if (key == "validator") {
            r.validator = value;
        } else if (key == "length") {
            char* e = nullptr;
            errno = 0;
            const long long v = std::strtoll(value.c_str(), &e, 10);
            if (errno || !e || *e || v < -1) return false;
            r.length = v;
            hasLength = true;
        }
    }
    if (!magic || !hasPath || !hasUrl || !hasLength || begin != text.size()) return false;
    out = r;
    return true;
}

std::vector<PartialRecord> listIn(const LocalFolder& dir) {
    std::vector<PartialRecord> found;
    std::vector<LocalFolder::Entry> entries;
    if (!dir.list(entries)) return found;
    for (const LocalFolder::Entry& e : entries) {
        if (e.type != DT_REG || !endsWith(e.name, kRecordSuffix)) continue;
        PartialRecord r;
        const std::string base = stemBase(e.name, kRecordSuffix);
        if (!readRecordIn(dir, base, r)) continue;
        r.size = fileSize(dir, base + kDataSuffix);
        if (r.size >= 0) found.push_back(r);
    }
    return found;
}

} // namespace

bool PartialDownloads::readRecord(const std::string& stem, PartialRecord& out) {
    LocalFolder dir;
    std::string base;
    return openStem(stem, dir, base) && readRecordIn(dir, base, out);
}

std::vector<PartialRecord> PartialDownloads::list(const std::string& folder) {
    LocalFolder dir;
    if (!dir.open(folder)) return {};
    return listIn(dir);
}

void PartialDownloads::discard(const PartialRecord& r) {
    LocalFolder dir;
    std::string base;
    if (!openStem(r.stem, dir, base)) return;
    dir.remove(base + kDataSuffix);
    dir.remove(base + kNextSuffix);
    dir.remove(base + kRecordSuffix);
}

void PartialDownloads::removeRecord(const PartialRecord& r) {
    LocalFolder dir;
    std::string base;
    if (openStem(r.stem, dir, base)) dir.remove(base + kRecordSuffix);
}

int PartialDownloads::openBytes(const PartialRecord& r, bool forWriting, int flags) {
    LocalFolder dir;
    std::string base;
    if (!openStem(r.stem, dir, base)) return -1;
    const std::string data = base + kDataSuffix;
    return forWriting ? dir.openForWriting(data, flags) : dir.openForReading(data);
}

int64_t PartialDownloads::bytesSize(const PartialRecord& r) {
    LocalFolder dir;
    std::string base;
    return openStem(r.stem, dir, base) ? fileSize(dir, base + kDataSuffix) : -1;
}

std::vector<PartialRecord> PartialDownloads::sweep(const std::string& folder, const std::set<std::string>& busy,
                                                   bool& failed) {
    failed = false;
    std::vector<PartialRecord> kept;
    // A link in the folder's place is removed here: what it points at is never swept.
    LocalFolder dir;
    if (!dir.open(folder)) return kept;
    std::set<std::string> keptStems;
    for (PartialRecord& r : listIn(dir)) {
        if (busy.count(r.stem) || !r.resumable() || r.size == 0) continue;
        keptStems.insert(r.stem);
        kept.push_back(r);
    }
    std::vector<LocalFolder::Entry> entries;
    if (!dir.list(entries)) return kept;
    std::vector<LocalFolder::Entry> doomed;
    for (LocalFolder::Entry& e : entries) {
        std::string stem = dir.pathOf(e.name);
        for (const char* suffix : {kRecordSuffix, kDataSuffix, kNextSuffix})
            if (endsWith(e.name, suffix)) stem = dir.pathOf(stemBase(e.name, suffix));
        if (busy.count(stem) || keptStems.count(stem)) continue;
        doomed.push_back(std::move(e));
    }
    // Records last: a bytes file is never left without the record that reserves its stem.
    for (int pass = 0; pass < 2; ++pass)
        for (const LocalFolder::Entry& e : doomed) {
            if (endsWith(e.name, kRecordSuffix) != (pass == 1)) continue;
            if (!dir.remove(e.name, e.type == DT_DIR)) failed = true;
        }
    return kept;
}
