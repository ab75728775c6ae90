#pragma once
// One file fetched with a single GET streamed into a temporary file (gzip accepted), for
// downloads over phone networks: what a cut leaves is kept with the server's validator and
// continued by the next attempt (Range with If-Range), the file's digest is checked before it
// takes its name, and nothing of it is held in memory. FileMan starts these and posts their
// outcome as FILE_MAN_DOWNLOAD_FILE_NOTIFICATION. Its files are made and renamed through
// LocalFolder, never through a link.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/base/Ref.h"
#include "update/PartialDownloads.h"

class FileDownload;
class FileDownloadSink;
class LocalFolder;
class ZtHttpResponse;

// Failures of the streamed form of its own (FILE_MAN_DOWNLOAD_FILE_NOTIFICATION's response code).
constexpr int FILE_MAN_CODE_DIGEST_MISMATCH = 710; // the bytes are not the MD5 asked for
constexpr int FILE_MAN_CODE_WRONG_SIZE = 711;      // the file's length is not the size asked for
constexpr int FILE_MAN_CODE_WRITE_FAILED = 712;    // the temporary file could not be made, written or renamed

// What a download needs of whoever started it (FileMan).
class FileDownloadOwner {
public:
    virtual ~FileDownloadOwner() = default;
    // Downloads are synced to the disk before they take their name unless the owner syncs
    // them all itself later.
    virtual bool isSyncEachDownload() const = 0;
    // The private download folder, opened once for all downloads; null when it cannot be had.
    virtual std::shared_ptr<const LocalFolder> privateFolder() = 0;
    // Bytes in place of every streamed download under way, kept by their sinks.
    virtual std::atomic<int64_t>& streamedBytesCounter() = 0;
    // The end: reported unless `code` is -1 (it was replaced); `kept` is for a later attempt.
    virtual void downloadEnded(FileDownload* download, int code, const std::string& error, int responseCode,
                               const PartialRecord* kept) = 0;
};

// A transfer that moves no byte for this long is cut (a time-out, code 701); seconds.
constexpr int kDownloadStallSeconds = 30;

struct FileDownloadOptions {
    std::string path, url;
    // Lower-case hex MD5 of the (decoded) bytes; empty: not checked.
    std::string md5;
    // The length the file must have, -1 when not known.
    int64_t size = -1;
    // Most bytes the file may have.
    int64_t maxSize = int64_t(512) << 20;
    // Keep what a failed attempt fetched, for the next one to continue.
    bool resumable = false;
    // Let the server send the file gzip-coded (a continued file always comes as stored).
    bool acceptGzip = false;
    int stallSeconds = kDownloadStallSeconds;
    // The destination's folder, already open (the content update's); null: opened by path.
    std::shared_ptr<const LocalFolder> destinationFolder;
};

class FileDownload : public engine::Ref {
public:
    // `resumeFrom`: bytes of an earlier attempt to continue, or null for a fresh start.
    FileDownload(FileDownloadOwner* owner, FileDownloadOptions options, const PartialRecord* resumeFrom);
    ~FileDownload() override;

    // Starts the transfer, or ends at once (bytes already whole on disk, or no temporary file).
    void start();
    // Another download took over the destination: this one ends without a word, its files go.
    void supersede() { superseded_ = true; }

    const FileDownloadOptions& options() const { return options_; }
    // Bytes in the temporary file and the file's whole length (-1 unknown), during the transfer.
    void progress(int64_t& done, int64_t& total) const;

private:
    void onCompleted(engine::Ref* sender, ZtHttpResponse* response);
    // Starts over from the first byte, once per download; false when it already did.
    bool startOver();
    void finishFromDisk();
    // Checks, syncs and renames the temporary file into place; 0 or the failure's code.
    int install(const std::string& digest, std::string& why);
    // Ends the download: keeps the pair for a later attempt or deletes it, then reports.
    void end(int code, const std::string& why, int responseCode, bool keep);
    // Deletes the temporary file and its record, whichever there are.
    void dropFiles();

    // Where the bytes are written and renamed from (the private folder, or the destination's
    // folder on another file system), and the destination's folder.
    bool openFolders();
    std::shared_ptr<const LocalFolder> temp_, destination_;
    FileDownloadOwner* owner_;
    FileDownloadOptions options_;
    PartialRecord record_;
    std::string dataPath_;  // the bytes, once an answer made or opened their file
    bool resuming_ = false;    // this attempt continues bytes of an earlier one
    bool startedOver_ = false;
    bool superseded_ = false;
    bool ended_ = false;
    std::shared_ptr<FileDownloadSink> sink_;
};
