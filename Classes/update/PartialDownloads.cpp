/*
 * Keeps partly fetched files on disk as pairs of a text record and a data file, so that a download
 * can be continued later. create() reserves a stem and opens its data file, writeRecord() replaces
 * the record when its facts change, and discard() removes the pair. sweep() uses list(), which
 * uses readRecord(), to find pairs worth continuing and deletes the rest of the folder. No state
 * is held in memory, so callers must name the stems still in use through `busy`.
 */
#include "update/PartialDownloads.h"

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
// mkstemps' pattern: six generated characters before the suffix.
const char* const kPattern = "/XXXXXX";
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

int64_t fileSize(const std::string& path) {
    struct stat st;
    // -1 stands for missing or not a regular file, which keeps it apart from an empty file's 0.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
}

std::string stemOf(const std::string& folder, const std::string& name, const char* suffix) {
    return folder + "/" + name.substr(0, name.size() - std::strlen(suffix));
}

std::string recordText(const PartialRecord& r) {
    return std::string(kMagic) + "\npath " + escape(r.path) + "\nurl " + escape(r.url) + "\nvalidator " +
           escape(r.validator) + "\nlength " + std::to_string(r.length) + "\n";
}

} // namespace

int PartialDownloads::create(const std::string& folder, PartialRecord& r) {
    std::string name = folder + kPattern + kRecordSuffix;
    // mkostemps fills the six X's inside name itself and creates the file exclusively. It must be
    // told the suffix length, 7 for ".resume", to find them.
    const int recordFd = mkostemps(&name[0], static_cast<int>(std::strlen(kRecordSuffix)), O_CLOEXEC);
    if (recordFd < 0) return -1;
    // Written through the exclusive create itself: no one reads the record before it is whole,
    // and a kill in the middle leaves one that does not parse.
    bool ok = writeAll(recordFd, recordText(r));
    // close stands first so that it runs even when writing failed; its own error counts too, as
    // some write errors appear only there.
    ok = close(recordFd) == 0 && ok;
    r.stem = name.substr(0, name.size() - std::strlen(kRecordSuffix));
    const std::string data = r.dataPath();
    int fd = -1;
    if (ok) {
        fd = open(data.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) {
            // Bytes of a stem whose record was gone: left by a kill, nobody's now.
            unlink(data.c_str());
            fd = open(data.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        }
    }
    // Without a data file the record is withdrawn, which also frees the stem.
    if (fd < 0) {
        unlink(name.c_str());
        r.stem.clear();
    }
    return fd;
}

bool PartialDownloads::writeRecord(const PartialRecord& r) {
    const std::string text = recordText(r);
    const std::string next = r.stem + kNextSuffix;
    // O_TRUNC clears a leftover from a rewrite that was cut off.
    const int fd = open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = writeAll(fd, text);
    ok = close(fd) == 0 && ok;
    // rename swaps the record in one step, so a reader finds either the old text or the new one,
    // never a mixture.
    if (!ok || std::rename(next.c_str(), r.recordPath().c_str()) != 0) {
        unlink(next.c_str());
        return false;
    }
    return true;
}

bool PartialDownloads::readRecord(const std::string& stem, PartialRecord& out) {
    FILE* f = std::fopen((stem + kRecordSuffix).c_str(), "rb");
    if (!f) return false;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() <= kMaxRecordBytes) text.append(buffer, n);
    std::fclose(f);
    if (text.size() > kMaxRecordBytes) return false;

    PartialRecord r;
    r.stem = stem;
    bool magic = false, hasPath = false, hasUrl = false, hasLength = false;
    size_t begin = 0;
    // Only lines closed by a line break are parsed. Unknown names are skipped, and a repeated name
    // takes its last value.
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
            // Refuses overflow, trailing text and anything below -1, which itself means an unknown
            // length.
            if (errno || !e || *e || v < -1) return false;
            r.length = v;
            hasLength = true;
        }
    }
    // Text after the last line break means the record was cut short: "length 12" left over from
    // "length 1234" is refused, not taken as 12.
    if (!magic || !hasPath || !hasUrl || !hasLength || begin != text.size()) return false;
    out = r;
    return true;
}

std::vector<PartialRecord> PartialDownloads::list(const std::string& folder) {
    std::vector<PartialRecord> found;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return found;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (!endsWith(name, kRecordSuffix)) continue;
        PartialRecord r;
        if (!readRecord(stemOf(folder, name, kRecordSuffix), r)) continue;
        r.size = fileSize(r.dataPath());
        // A record whose data file is missing has size -1 and is left out.
        if (r.size >= 0) found.push_back(r);
    }
    closedir(dir);
    return found;
}

void PartialDownloads::discard(const PartialRecord& r) {
    unlink(r.dataPath().c_str());
    unlink((r.stem + kNextSuffix).c_str());
    unlink(r.recordPath().c_str());
}

std::vector<PartialRecord> PartialDownloads::sweep(const std::string& folder, const std::set<std::string>& busy,
                                                   bool& failed) {
    failed = false;
    std::vector<PartialRecord> kept;
    std::set<std::string> keptStems;
    for (PartialRecord& r : list(folder)) {
        // An empty data file saves nothing, so that pair goes too. A full one stays: with length
        // 1000, size 1000 is kept and 1001 is not.
        if (busy.count(r.stem) || !r.resumable() || r.size == 0) continue;
        keptStems.insert(r.stem);
        kept.push_back(r);
    }
    DIR* dir = opendir(folder.c_str());
    if (!dir) return kept;
    // Names are gathered first and deleted after closedir, so the folder does not change while it
    // is being read.
    std::vector<std::string> doomed;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        // A file with none of the three suffixes keeps its full name as stem, so it is deleted
        // unless `busy` holds that very path.
        std::string stem = folder + "/" + name;
        for (const char* suffix : {kRecordSuffix, kDataSuffix, kNextSuffix})
            if (endsWith(name, suffix)) stem = stemOf(folder, name, suffix);
        if (busy.count(stem) || keptStems.count(stem)) continue;
        doomed.push_back(folder + "/" + name);
    }
    closedir(dir);
    // Records last: a bytes file is never left without the record that reserves its stem.
    for (int pass = 0; pass < 2; ++pass)
        for (const std::string& path : doomed) {
            if (endsWith(path, kRecordSuffix) != (pass == 1)) continue;
            struct stat st;
            // lstat looks at a symbolic link itself, so the link is removed and not its target.
            if (lstat(path.c_str(), &st) != 0) continue;
            // rmdir takes only empty folders; one with content stays and sets `failed`. A file
            // that vanished meanwhile is no failure.
            const int rc = S_ISDIR(st.st_mode) ? rmdir(path.c_str()) : unlink(path.c_str());
            if (rc != 0 && errno != ENOENT) failed = true;
        }
    return kept;
}
