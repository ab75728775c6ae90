#pragma once
// Small file operations for the content update, MD5 digests of files, and file downloads.
// Status results: 0 success, 1 failure. Nothing here recurses into sub-folders.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/base/Ref.h"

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

class FileMan : public engine::Ref {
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
    // Script form: a GET through the engine's HTTP client; the notification is posted, then
    // the handler (when > 0) is called with (error code, path).
    void downloadFile(int handler, const char* path, const char* url, bool overwrite);

    // Completion steps of the two forms (game thread).
    void onDownloadCompleted(engine::Ref* sender, ZtHttpResponse* response);
    void onHttpRequestCompleted(engine::HttpClient* client, engine::HttpResponse* response);

    // Downloads are synced to the disk before they take their name. A caller that syncs the
    // whole folder itself before relying on the files (the content update, which then records
    // its version) may turn the per-file sync off.
    void setSyncEachDownload(bool on) { syncEachDownload_ = on; }
    bool isSyncEachDownload() const { return syncEachDownload_; }
    // Flushes everything written on the file system that holds `path`; 0 on success.
    static int syncFileSystem(const char* path);

    // The private folder of the writable folder where downloads are written before they take
    // their name (generated names, so none is ever a content name).
    static std::string partialFolder();
    // Deletes what a process killed while writing a download left there; 0 when all is gone.
    int removeStaleDownloads();

private:
    FileMan() = default;
    void postNoResponse();
    void completeDownload(const std::string& path, bool succeed, bool write, const char* data, size_t size,
                          const std::string& error, int* handlerCell);
    // Writes to a temporary file of the private folder, then renames it over the path.
    int writeFileInOnePiece(const char* data, size_t size, const std::string& path);
    // Opens a new temporary file on the path's file system; -1 when none can be made.
    static int createTemporaryFile(const std::string& path, std::string& temp);
    bool syncEachDownload_ = true;
};
