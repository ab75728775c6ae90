#pragma once
// The partly fetched files kept in the private download folder so a later attempt (the next
// start, or a retry) continues them. Each is a pair that shares a generated stem:
//
//   STEM.resume  what the bytes are: destination path, url, the server's validator (ETag,
//                else Last-Modified) and the file's total length
//   STEM.part    the bytes fetched so far, from the file's first byte
//
// The record is made first, by an exclusive create, so the stem is this download's alone; it
// is removed last (after the bytes took their name or were deleted), so no later download can
// be given the stem while bytes of this one are still there. The record is rewritten whole
// (beside it, then renamed over it) and only ever describes the bytes of its own stem: a kill
// at any moment leaves a pair that belongs together, or one that is not usable and is deleted.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct PartialRecord {
    std::string stem;  // folder + "/" + generated name
    std::string path, url;
    std::string validator;   // empty: the server gave none, the bytes cannot be continued
    int64_t length = -1;     // the whole file's, -1 unknown
    int64_t size = 0;        // bytes in the .part file when listed

    std::string dataPath() const { return stem + ".part"; }
    std::string recordPath() const { return stem + ".resume"; }
    // Bytes worth continuing: a validator, a length, and no more bytes than that.
    bool resumable() const { return !validator.empty() && length > 0 && size <= length; }
};

class LocalFolder;

class PartialDownloads {
public:
    // The private folder of the writable folder where downloads are written before they take
    // their name; made (0700) when missing, and a link in its place is removed, not followed.
    static std::string folderPath();
    static bool openFolder(LocalFolder& out);
    // Where a download to `destination` is written first: the private folder, or the
    // destination's own folder when that is on another file system (the rename must stay on
    // one). `isPrivate` (when given) tells which. False when neither can be opened.
    static bool temporaryFolderFor(const std::string& destination, LocalFolder& out, bool* isPrivate);

    // Makes a new pair in `folder` for `r` (its path, url, validator and length): the record,
    // written as it is made, then the empty bytes file, opened for writing; sets `r.stem`.
    // Returns the bytes file's descriptor, or -1 when either cannot be made (nothing is left).
    static int create(const std::string& folder, PartialRecord& r);
    // Rewrites the record of `r`'s stem with its fields; false when it could not be written
    // (the old record, if any, is then unchanged).
    static bool writeRecord(const PartialRecord& r);
    // Reads one record; false when it is missing or malformed.
    static bool readRecord(const std::string& stem, PartialRecord& out);
    // Every pair of the folder whose record can be read, with the bytes file's size.
    static std::vector<PartialRecord> list(const std::string& folder);
    // The bytes first, the record last.
    static void discard(const PartialRecord& r);
    // The kept bytes of `r`, opened for reading (`forWriting` false) or for writing (with
    // `flags` such as O_TRUNC); -1 when they are missing or are not a regular file (a link
    // there is removed).
    static int openBytes(const PartialRecord& r, bool forWriting, int flags = 0);
    // Their length, -1 when there are none.
    static int64_t bytesSize(const PartialRecord& r);
    // The record alone, last of a pair whose bytes took their name.
    static void removeRecord(const PartialRecord& r);
    // Deletes what is not a usable pair (and every other file of the folder), leaving the
    // stems in `busy` alone; returns the usable pairs, and sets `failed` when a file could not
    // be deleted.
    static std::vector<PartialRecord> sweep(const std::string& folder, const std::set<std::string>& busy,
                                            bool& failed);
};
