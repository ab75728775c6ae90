#pragma once
// Digests of the content folder's files, remembered by what the file system says of each file
// (size, modification and change times in nanoseconds, inode), so an update reads again only
// the files that changed since they were last digested. Stored in the writable folder; a
// missing or damaged store is an empty cache.
#include <atomic>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>
#include <string>

class LocalFolder;

struct FileStamp {
    int64_t size = -1;
    int64_t mtimeNs = 0;
    int64_t ctimeNs = 0;
    uint64_t inode = 0;
    bool operator==(const FileStamp& o) const {
        return size == o.size && mtimeNs == o.mtimeNs && ctimeNs == o.ctimeNs && inode == o.inode;
    }
    bool operator!=(const FileStamp& o) const { return !(*this == o); }
    // False for anything but a regular file that can be looked at (a link is not followed).
    static bool of(const std::string& path, FileStamp& out);
    static bool of(const LocalFolder& folder, const std::string& name, FileStamp& out);
};

class DigestCache {
public:
    // In the writable folder, beside the settings.
    static constexpr const char* kFileName = ".content-digests";

    // False (and the cache empty) when the file is missing or not a whole cache written by us.
    bool load(const std::string& path);
    // Written whole under a temporary name, then renamed over the old one.
    bool save(const std::string& path) const;

    // The digest remembered for this name with exactly this stamp into `digest`; false when
    // there is none. Safe from several threads at once for different names.
    bool find(const std::string& name, const FileStamp& stamp, std::string& digest) const;
    // Whether anything is remembered for the name, whatever its stamp.
    bool knows(const std::string& name) const;
    void put(const std::string& name, const FileStamp& stamp, const std::string& digest);
    // `digest`: 32 hex digits, not terminated.
    void put(const std::string& name, const FileStamp& stamp, const char* digest);
    void erase(const std::string& name);
    // Forgets every name the folder no longer has.
    void keepOnly(const std::map<std::string, std::string>& names);
    // The same, by a sweep: names not looked at (known, found or put) between the two calls
    // are forgotten.
    void beginSweep();
    void endSweep();
    size_t size() const { return entries_.size(); }
    bool changed() const { return changed_; }

    // One reading of a file. `stable`: the stamp was the same before and after it. `settled`:
    // stable, and the file's last change lay at least one clock tick before the reading began;
    // a later change within that tick could leave the stamp as it was, so only a settled
    // reading vouches for the file by its stamp alone.
    struct Reading {
        FileStamp stamp;
        std::string digest;
        bool stable = false;
        bool settled = false;
    };
    // 0, or 1 when the file cannot be read (or is a link, which is removed).
    static int readFile(const std::string& path, Reading& out);
    static int readFile(const LocalFolder& folder, const std::string& name, Reading& out);

private:
    // 32 hex digits in place: no allocation of its own per file.
    struct Entry {
        FileStamp stamp;
        char digest[32];
        mutable bool seen = true;
    };
    Entry* lookup(const std::string& name) const;
    std::unordered_map<std::string, Entry> entries_;
    bool changed_ = false;
};

// The digest of every regular file directly in `folder` (bare name -> digest, as
// FileMan::getFilesMD5s gives; a link found there is removed), reading only what `cache` does not know, on up to `threads`
// threads; what is read is put into the cache. Files that cannot be read are left out. False
// when the folder cannot be read. `cancel`, when set, stops the work early (the result is
// then partial). `recent`, when given, grows by the files read whose last change is so recent
// that the kernel may not have written them to the disk yet (see kRecentChangeNs).
bool digestFolder(const std::string& folder, DigestCache& cache, std::map<std::string, std::string>& out,
                  unsigned threads, const std::atomic<bool>* cancel = nullptr, size_t* recent = nullptr);
// The same without the result, only filling the cache (the update's early reading). With
// `sweep`, the cache forgets names the folder does not have.
bool digestFolder(const std::string& folder, DigestCache& cache, std::map<std::string, std::string>* out,
                  unsigned threads, const std::atomic<bool>* cancel, size_t* recent, bool sweep);

// Changes older than this are on the disk by now: the kernel writes dirty data out after 30 s
// at most by default, and this leaves it as long again.
constexpr int64_t kRecentChangeNs = int64_t(60) * 1000000000;

// Threads worth digesting on: the cores, at most eight (2,000 small files took 46 ms on one
// thread, 19 on four and 15 on eight here; see docs/performance.md).
unsigned digestThreads();
