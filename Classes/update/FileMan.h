#pragma once
// Small file operations for the content update, MD5 digests of files, and file downloads.
// Status results: 0 success, 1 failure. Nothing here recurses into sub-folders.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/base/Ref.h"
#include "update/FileDownload.h"
#include "update/ZtHttpResponse.h"

namespace engine {
class Dictionary;
class HttpClient;
class HttpResponse;
} // namespace engine
class ZtHttpResponse;

// The keys' "DETIAL" is the interface's spelling, which observers rely on: the spelling stays.
#define FILE_MAN_DOWNLOAD_FILE_NOTIFICATION "FILE_MAN_DOWNLOAD_FILE_NOTIFICATION"
#define FILE_MAN_DOWNLOAD_FILE_NOTIFICATION_DETIAL_KEY_ERROR_CODE \
    "FILE_MAN_DOWNLOAD_FILE_NOTIFICATION_DETIAL_KEY_ERROR_CODE"
#define FILE_MAN_DOWNLOAD_FILE_NOTIFICATION_DETIAL_KEY_FILE_PATH \
    "FILE_MAN_DOWNLOAD_FILE_NOTIFICATION_DETIAL_KEY_FILE_PATH"
#define FILE_MAN_DOWNLOAD_FILE_NOTIFICATION_DETIAL_KEY_ERROR "FILE_MAN_DOWNLOAD_FILE_NOTIFICATION_DETIAL_KEY_ERROR"
// Engine integer, beside the error code of the native forms: the answer's HTTP status, or the
// HTTP client's or libcurl's code of a failed transfer, or one of the codes below.
#define FILE_MAN_DOWNLOAD_FILE_NOTIFICATION_DETIAL_KEY_RESPONSE_CODE \
    "FILE_MAN_DOWNLOAD_FILE_NOTIFICATION_DETIAL_KEY_RESPONSE_CODE"

// FILE_MAN_CODE_DIGEST_MISMATCH, _WRONG_SIZE and _WRITE_FAILED: see FileDownload.h.

class FileMan : public engine::Ref, public FileDownloadOwner {
public:
    static FileMan* sharedFileMan();

    // Any kind of entry counts.
    bool isFileExist(const char* path);
    // Creates the last path component (0755) when it is not a folder yet; parents are not made.
    int checkDirectory(const char* path);
    // A file that does not exist is not an error.
    int deleteFile(const char* path);

    // 32 lower-case hex digits into `md5`; left untouched when the file cannot be read.
    int getFileMD5(const char* path, std::string& md5);
    // Bare name -> digest for every regular file directly in the folder; names already in
    // the map keep their value.
    int getFilesMD5s(const char* folder, std::map<std::string, std::string>& md5s);
    // Bare names of the regular files directly in the folder, in listing order, appended.
    int getFileNamesInPath(const char* folder, std::vector<std::string>& names);
    // The same listing keyed 0, 1, 2, ... (autoreleased); null when the folder cannot be read.
    engine::Dictionary* getFileNamesInPath(const char* folder);

    int copyFile(const char* source, const char* destination);
    // Writes elementCount x elementSize bytes, creating or truncating the file.
    int addFile(const void* data, size_t elementSize, size_t elementCount, const char* path);
    // Whole file through the engine (also from the app package); the caller delete[]s it.
    unsigned char* getFileData(const char* path, const char* mode, unsigned long* size);
    // The engine's full path, or "" when the engine gave the input back unchanged.
    std::string fullPathFromRelativePath(const char* relativePath);

    // Native form: segmented download through ZtHttpClient; the outcome is posted as
    // FILE_MAN_DOWNLOAD_FILE_NOTIFICATION. A file larger than the deployment's per-file
    // limit (or `maxSize` bytes) fails without being fetched.
    void downloadFile(const char* path, const char* url, bool overwrite);
    void downloadFile(const char* path, const char* url, bool overwrite, int64_t maxSize);
    // Streamed form, for the content update: one GET into a temporary file of the private
    // folder (see FileDownload), its outcome posted as FILE_MAN_DOWNLOAD_FILE_NOTIFICATION.
    // What an earlier attempt kept for the same path is continued (from another url only
    // when a digest is given). A download for the
    // same path still under way is joined when it fetches the same, and otherwise replaced.
    void downloadFile(const FileDownloadOptions& options, bool overwrite);
    // Bytes in place and the whole length (-1 unknown) of a streamed download under way.
    bool getDownloadProgress(const std::string& path, int64_t& done, int64_t& total) const;
    // Bytes in place of all streamed downloads under way together (kept bytes they continue
    // included): read at any moment without a walk over the downloads.
    int64_t streamedBytesInPlace() const { return streamedBytes_.load(); }
    // FileDownload's sinks keep that count (on the worker, as bytes arrive).
    std::atomic<int64_t>& streamedBytesCounter() override { return streamedBytes_; }
    std::shared_ptr<const LocalFolder> privateFolder() override;
    // Drops the kept bytes of files in `folder` whose bare name is not in `names`.
    void discardPartialDownloads(const std::string& folder, const std::set<std::string>& names);
    // True while the notification of a streamed download of `path` is being posted, when its
    // bytes were checked against `md5` before they took their name.
    bool isVerifiedDownload(const std::string& path, const std::string& md5) const {
        return !md5.empty() && verifiedPath_ == path && verifiedMd5_ == md5;
    }

    // Script form: a GET through the engine's HTTP client; the notification is posted, then
    // the handler (when > 0) is called with (error code, path).
    void downloadFile(int handler, const char* path, const char* url, bool overwrite);

    // Native form for a file the caller reads at once (the manifest): the same request and
    // notification, the file written but not synced (the caller deletes it once read), and
    // its bytes readable through announcedBody() while the notification is posted. With
    // `acceptGzip` it is one GET the server may send gzip-coded (held decoded), cut only
    // when it stalls, instead of ranges.
    void downloadFileForReading(const char* path, const char* url, bool overwrite, int64_t maxSize,
                                bool acceptGzip = false);
    // The body of the download being announced by downloadFileForReading; null otherwise.
    // An observer may take the bytes over (swap them out): the file is written by then.
    ZtHttpBody* announcedBody() const { return announcedBody_; }

    // Completion steps of the two forms (game thread).
    void onDownloadCompleted(engine::Ref* sender, ZtHttpResponse* response);
    void onHttpRequestCompleted(engine::HttpClient* client, engine::HttpResponse* response);
    void onReadDownloadCompleted(engine::Ref* sender, ZtHttpResponse* response);

    // Downloads are synced to the disk before they take their name. A caller that syncs the
    // whole folder itself before relying on the files (the content update, which then records
    // its version) may turn the per-file sync off.
    void setSyncEachDownload(bool on) { syncEachDownload_ = on; }
    bool isSyncEachDownload() const override { return syncEachDownload_; }
    // Flushes everything written on the file system that holds `path`; 0 on success.
    static int syncFileSystem(const char* path);

    // The private folder of the writable folder where downloads are written before they take
    // their name (generated names, so none is ever a content name).
    static std::string partialFolder();
    // Deletes what a process killed while writing a download left there, but for the kept
    // bytes of streamed downloads that a later attempt can continue (and those under way);
    // 0 when nothing else is left.
    int removeStaleDownloads();

    // The end of a streamed download (FileDownload): reports it, unless `code` is -1 (it was
    // replaced), and keeps `kept` for a later attempt.
    void downloadEnded(FileDownload* download, int code, const std::string& error, int responseCode,
                       const PartialRecord* kept) override;

private:
    FileMan() = default;
    void postNoResponse();
    void completeDownload(const std::string& path, bool succeed, bool write, const char* data, size_t size,
                          const std::string& error, int* handlerCell, int responseCode = -1);
    void postDownloadResult(const std::string& path, int code, const std::string& error, int responseCode);
    // The kept bytes found at the last sweep (path -> record), read on first use.
    std::map<std::string, PartialRecord>& partials();
    // Writes to a temporary file of the private folder, then renames it over the path.
    int writeFileInOnePiece(const char* data, size_t size, const std::string& path);
    bool syncEachDownload_ = true;
    std::map<std::string, FileDownload*> active_;  // path -> streamed download under way (retained)
    std::map<std::string, PartialRecord> partials_;
    bool partialsRead_ = false;
    std::string verifiedPath_, verifiedMd5_;
    std::atomic<int64_t> streamedBytes_{0};
    std::shared_ptr<const LocalFolder> privateFolder_;  // opened once, again when it went
    ZtHttpBody* announcedBody_ = nullptr;
    bool skipNextSync_ = false;  // the next written download is not synced (read at once, then deleted)
};
