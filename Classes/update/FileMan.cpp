#include "update/FileMan.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "engine/base/Containers.h"
#include "engine/network/HttpClient.h"
#include "engine/network/HttpRequest.h"
#include "engine/network/HttpResponse.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/NotificationCenter.h"
#include "engine/script/ScriptEngine.h"
#include "update/DeploymentSettings.h"
#include "update/LocalFolder.h"
#include "update/md5.h"
#include "update/ZtHttpClient.h"

namespace {

FileMan* s_fileMan = nullptr;

const char* const kNoResponse = "No Response!";
const char* const kWriteFailed = "Write File Failed!";

bool given(const char* path) { return path && *path; }

bool isRegularEntry(const std::string& folder, const dirent* entry) {
    if (entry->d_type == DT_REG) return true;
    if (entry->d_type != DT_UNKNOWN) return false;
    struct stat st;
    return lstat((folder + "/" + entry->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Calls fn(name) for each regular file directly in the folder; false when it cannot be read.
template <typename Fn>
bool forEachRegularFile(const char* folder, Fn fn) {
    if (!folder) return false;
    DIR* dir = opendir(folder);
    if (!dir) return false;
    std::string base = folder;
    while (dirent* entry = readdir(dir)) {
        if (isRegularEntry(base, entry)) fn(std::string(entry->d_name));
    }
    closedir(dir);
    return true;
}

void callHandler(int handler, int errorCode, const std::string& path) {
    engine::ScriptEngine* se = engine::ScriptEngineManager::getEngine();
    if (!se || handler <= 0) return;
    se->clearStack();
    se->pushInt(errorCode);
    se->pushString(path.c_str());
    se->executeFunctionByHandler(handler, 2);
    // The handler was made for this one download; keeping it would leak it.
    se->removeScriptHandler(handler);
}

} // namespace

FileMan* FileMan::sharedFileMan() {
    if (!s_fileMan) s_fileMan = new FileMan();
    return s_fileMan;
}

bool FileMan::isFileExist(const char* path) {
    if (!given(path)) return false;
    struct stat st;
    return stat(path, &st) == 0;
}

int FileMan::checkDirectory(const char* path) {
    if (!given(path)) return 1;
    if (DIR* dir = opendir(path)) {
        closedir(dir);
        return 0;
    }
    return mkdir(path, 0755) == 0 ? 0 : 1;
}

int FileMan::deleteFile(const char* path) {
    if (!given(path)) return 1;
    // The entry itself: a link goes, dangling or not, and what it names stays.
    struct stat st;
    if (lstat(path, &st) != 0) return 0;
    return unlink(path) == 0 ? 0 : 1;
}

int FileMan::getFileMD5(const char* path, std::string& md5) {
    if (!given(path)) return 1;
    std::ifstream in;
    // A larger stream buffer: fewer reads under the digest's 1024-byte blocks.
    static thread_local char streamBuffer[1 << 16];
    in.rdbuf()->pubsetbuf(streamBuffer, sizeof streamBuffer);
    in.open(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) return 1;
    MD5 digest(in);
    char* hex = digest.hex_digest();
    md5 = hex;
    delete[] hex;
    return 0;
}

int FileMan::getFilesMD5s(const char* folder, std::map<std::string, std::string>& md5s) {
    std::string base = folder ? folder : "";
    bool listed = forEachRegularFile(folder, [&](const std::string& name) {
        std::string hex;
        if (getFileMD5((base + "/" + name).c_str(), hex) == 0) md5s.emplace(name, hex);
    });
    return listed ? 0 : 1;
}

int FileMan::getFileNamesInPath(const char* folder, std::vector<std::string>& names) {
    std::vector<std::string> found;
    if (!forEachRegularFile(folder, [&](const std::string& name) { found.push_back(name); })) return 1;
    names.insert(names.end(), found.begin(), found.end());
    return 0;
}

engine::Dictionary* FileMan::getFileNamesInPath(const char* folder) {
    std::vector<std::string> names;
    if (getFileNamesInPath(folder, names) != 0) return nullptr;
    engine::Dictionary* dict = engine::Dictionary::create();
    long key = 0;
    for (const std::string& name : names) dict->setObject(engine::String::create(name), key++);
    return dict;
}

int FileMan::copyFile(const char* source, const char* destination) {
    if (!given(source) || !given(destination)) return 1;
    FILE* in = std::fopen(source, "rb");
    if (!in) return 1;
    FILE* out = std::fopen(destination, "wb");
    if (!out) {
        std::fclose(in);
        return 1;
    }
    char buffer[64 * 1024];
    bool ok = true;
    size_t n;
    while (ok && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0) ok = std::fwrite(buffer, 1, n, out) == n;
    // A short copy (read error, full disk) is a failure, not a success.
    ok = ok && !std::ferror(in);
    std::fclose(in);
    ok = (std::fclose(out) == 0) && ok;
    return ok ? 0 : 1;
}

int FileMan::addFile(const void* data, size_t elementSize, size_t elementCount, const char* path) {
    if (!given(path)) return 1;
    FILE* out = std::fopen(path, "wb");
    if (!out) return 1;
    bool ok = elementSize == 0 || elementCount == 0 || std::fwrite(data, elementSize, elementCount, out) == elementCount;
    ok = (std::fclose(out) == 0) && ok;
    return ok ? 0 : 1;
}

unsigned char* FileMan::getFileData(const char* path, const char* mode, unsigned long* size) {
    if (size) *size = 0;
    if (!path) return nullptr;
    return engine::FileUtils::getInstance()->getFileData(path, mode, size);
}

std::string FileMan::fullPathFromRelativePath(const char* relativePath) {
    if (!relativePath) return std::string();
    std::string full = engine::FileUtils::getInstance()->fullPathForFilename(relativePath);
    return full == relativePath ? std::string() : full;
}

// ---- downloads ----

void FileMan::downloadFile(const char* path, const char* url, bool overwrite) {
    downloadFile(path, url, overwrite, DeploymentSettings::get().maxFileSize());
}

void FileMan::downloadFile(const char* path, const char* url, bool overwrite, int64_t maxSize) {
    std::string destination = path ? path : "";
    if (isFileExist(path)) {
        if (!overwrite) {
            completeDownload(destination, true, false, nullptr, 0, std::string(), nullptr);
            return;
        }
        deleteFile(path);
    }
    auto* request = new ZtHttpRequest();
    request->setUrl(url);
    request->setDownloadType(DOWNLOAD_SEGMENTED);
    request->setMaxBodySize(maxSize);
    request->setTag(destination.c_str());
    request->setResponseCallback(this, zthttpresponse_selector(FileMan::onDownloadCompleted));
    ZtHttpClient::getInstance()->pushRequest(request);
    request->release();
}

void FileMan::downloadFile(int handler, const char* path, const char* url, bool overwrite) {
    std::string destination = path ? path : "";
    if (isFileExist(path)) {
        if (!overwrite) {
            if (handler >= 1) callHandler(handler, 0, destination);
            return;
        }
        deleteFile(path);
    }
    engine::HttpRequest* request = engine::HttpRequest::create();
    request->setRequestType(engine::HttpRequest::Type::Get);
    request->setUrl(url ? url : "");
    request->setTag(destination);
    if (handler > 0) request->setUserData(new int(handler));
    request->setResponseCallback(this, [this](engine::HttpClient* client, engine::HttpResponse* response) {
        onHttpRequestCompleted(client, response);
    });
    engine::HttpClient::getInstance()->send(request);
}

void FileMan::onDownloadCompleted(engine::Ref*, ZtHttpResponse* response) {
    if (!response) {
        postNoResponse();
        return;
    }
    const ZtHttpBody* data = response->getResponseData();
    completeDownload(response->getHttpRequest()->getTag(), response->isSucceed(), true, data->data(), data->size(),
                     response->getErrorBuffer(), nullptr, response->getResponseCode());
}

void FileMan::onHttpRequestCompleted(engine::HttpClient*, engine::HttpResponse* response) {
    if (!response) {
        postNoResponse();
        return;
    }
    engine::HttpRequest* request = response->getHttpRequest();
    const std::vector<char>& data = response->getResponseData();
    completeDownload(request ? request->getTag() : std::string(), response->isSucceed(), true, data.data(), data.size(),
                     response->getErrorText(), request ? static_cast<int*>(request->getUserData()) : nullptr);
}

void FileMan::downloadFileForReading(const char* path, const char* url, bool overwrite, int64_t maxSize,
                                     bool acceptGzip) {
    if (isFileExist(path) && !overwrite) {
        completeDownload(path ? path : "", true, false, nullptr, 0, std::string(), nullptr);
        return;
    }
    if (path) deleteFile(path);
    auto* request = new ZtHttpRequest();
    request->setUrl(url);
    if (acceptGzip) {
        // Ranges of a coded answer are ranges of the coding: one transfer takes it all.
        request->setDownloadType(DOWNLOAD_WHOLE);
        request->setAcceptEncoding("gzip");
        request->setTransferTimeout(0);
        request->setStallTimeout(kDownloadStallSeconds);
    } else {
        request->setDownloadType(DOWNLOAD_SEGMENTED);
    }
    request->setMaxBodySize(maxSize);
    request->setTag(path ? path : "");
    request->setResponseCallback(this, zthttpresponse_selector(FileMan::onReadDownloadCompleted));
    ZtHttpClient::getInstance()->pushRequest(request);
    request->release();
}

void FileMan::onReadDownloadCompleted(engine::Ref*, ZtHttpResponse* response) {
    if (!response) {
        postNoResponse();
        return;
    }
    ZtHttpBody* data = response->getResponseData();
    // Read at once and deleted: a sync would only delay the reader. Only this write skips it;
    // downloads started from the notification are synced as usual.
    skipNextSync_ = true;
    announcedBody_ = response->isSucceed() ? data : nullptr;
    completeDownload(response->getHttpRequest()->getTag(), response->isSucceed(), true, data->data(), data->size(),
                     response->getErrorBuffer(), nullptr, response->getResponseCode());
    announcedBody_ = nullptr;
    skipNextSync_ = false;
}

void FileMan::postNoResponse() {
    engine::Dictionary* payload = engine::Dictionary::create();
    payload->setObject(engine::Integer::create(1), FILE_MAN_DOWNLOAD_FILE_NOTIFICATION_DETIAL_KEY_ERROR_CODE);
    payload->setObject(engine::String::create(kNoResponse), FILE_MAN_DOWNLOAD_FILE_NOTIFICATION_DETIAL_KEY_ERROR);
    engine::NotificationCenter::getInstance()->postNotification(FILE_MAN_DOWNLOAD_FILE_NOTIFICATION, payload);
}

// Both forms end here. Nothing is written for a file that was already in place.
void FileMan::completeDownload(const std::string& path, bool succeed, bool write, const char* data, size_t size,
                               const std::string& error, int* handlerCell, int responseCode) {
    int code;
    std::string failure;
    if (!succeed) {
        code = 1;
        failure = error;
    } else if (write && writeFileInOnePiece(data, size, path) != 0) {
        // "0" promises the file is in place; a failed write must not say so.
        code = 1;
        failure = kWriteFailed;
    } else {
        code = 0;
    }
    postDownloadResult(path, code, failure, responseCode);

    if (handlerCell) {
        int handler = *handlerCell;
        delete handlerCell;
        callHandler(handler, code, path);
    }
}

void FileMan::postDownloadResult(const std::string& path, int code, const std::string& error, int responseCode) {
    engine::Dictionary* payload = engine::Dictionary::create();
    payload->setObject(engine::String::create(path), FILE_MAN_DOWNLOAD_FILE_NOTIFICATION_DETIAL_KEY_FILE_PATH);
    payload->setObject(engine::Integer::create(code), FILE_MAN_DOWNLOAD_FILE_NOTIFICATION_DETIAL_KEY_ERROR_CODE);
    if (code != 0)
        payload->setObject(engine::String::create(error), FILE_MAN_DOWNLOAD_FILE_NOTIFICATION_DETIAL_KEY_ERROR);
    if (responseCode >= 0)
        payload->setObject(engine::Integer::create(responseCode),
                           FILE_MAN_DOWNLOAD_FILE_NOTIFICATION_DETIAL_KEY_RESPONSE_CODE);
    engine::NotificationCenter::getInstance()->postNotification(FILE_MAN_DOWNLOAD_FILE_NOTIFICATION, payload);
}

// ---- streamed downloads ----

std::map<std::string, PartialRecord>& FileMan::partials() {
    // Read once, before any download of this process makes files there.
    if (!partialsRead_ && active_.empty()) {
        partialsRead_ = true;
        partials_.clear();
        for (const PartialRecord& r : PartialDownloads::list(partialFolder()))
            if (r.resumable() && r.size > 0 && !active_.count(r.path)) partials_[r.path] = r;
    }
    return partials_;
}

void FileMan::downloadFile(const FileDownloadOptions& options, bool overwrite) {
    const char* path = options.path.c_str();
    // Through the destination's open folder when there is one: no walk down the whole path.
    std::string folder, name;
    const LocalFolder* dir = options.destinationFolder.get();
    if (dir && !(LocalFolder::split(options.path, folder, name) && folder == dir->path())) dir = nullptr;
    if (dir ? dir->exists(name) : isFileExist(path)) {
        if (!overwrite) {
            completeDownload(options.path, true, false, nullptr, 0, std::string(), nullptr);
            return;
        }
        if (dir) dir->remove(name);
        else deleteFile(path);
    }
    auto running = active_.find(options.path);
    if (running != active_.end()) {
        const FileDownloadOptions& o = running->second->options();
        // Its notification will tell of this path: one transfer serves both.
        if (o.url == options.url && o.md5 == options.md5 && o.size == options.size) return;
        running->second->supersede();
        running->second->release();
        active_.erase(running);
    }
    const PartialRecord* resume = nullptr;
    PartialRecord kept;
    auto& found = partials();
    auto it = found.find(options.path);
    if (it != found.end()) {
        kept = it->second;
        found.erase(it);
        // Bytes from another address (a server that moved) are continued only when a digest
        // will tell: the validator and length already have to match.
        if (options.resumable && (kept.url == options.url || !options.md5.empty())) resume = &kept;
        else PartialDownloads::discard(kept);
    }
    auto* download = new FileDownload(this, options, resume);
    active_[options.path] = download;
    // It may end at once, and then it has left active_ already.
    download->retain();
    download->start();
    download->release();
}

bool FileMan::getDownloadProgress(const std::string& path, int64_t& done, int64_t& total) const {
    auto it = active_.find(path);
    if (it == active_.end()) return false;
    it->second->progress(done, total);
    return true;
}

void FileMan::discardPartialDownloads(const std::string& folder, const std::set<std::string>& names) {
    const std::string prefix = folder + "/";
    auto& found = partials();
    for (auto it = found.begin(); it != found.end();) {
        const std::string& path = it->first;
        if (path.compare(0, prefix.size(), prefix) == 0 && !names.count(path.substr(prefix.size()))) {
            PartialDownloads::discard(it->second);
            it = found.erase(it);
        } else {
            ++it;
        }
    }
}

void FileMan::downloadEnded(FileDownload* download, int code, const std::string& error, int responseCode,
                            const PartialRecord* kept) {
    const std::string path = download->options().path;
    const std::string md5 = download->options().md5;
    auto it = active_.find(path);
    if (it != active_.end() && it->second == download) {
        active_.erase(it);
        download->autorelease();
    }
    if (kept) partials()[path] = *kept;
    if (code < 0) return;
    if (code == 0) {
        verifiedPath_ = path;
        verifiedMd5_ = md5;
    }
    postDownloadResult(path, code, error, responseCode);
    verifiedPath_.clear();
    verifiedMd5_.clear();
}

int FileMan::syncFileSystem(const char* path) {
    if (!path) return 1;
    const int fd = open(path, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return 1;
    const int rc = syncfs(fd);
    close(fd);
    return rc == 0 ? 0 : 1;
}

std::string FileMan::partialFolder() { return PartialDownloads::folderPath(); }

std::shared_ptr<const LocalFolder> FileMan::privateFolder() {
    // One open for every download rather than one each. Opened again when the writable
    // folder changed or the folder was removed meanwhile (its descriptor then has no links).
    struct stat st;
    if (privateFolder_ && privateFolder_->path() == PartialDownloads::folderPath() &&
        fstat(privateFolder_->fd(), &st) == 0 && st.st_nlink > 0)
        return privateFolder_;
    auto folder = std::make_shared<LocalFolder>();
    privateFolder_ = PartialDownloads::openFolder(*folder) ? std::move(folder) : nullptr;
    return privateFolder_;
}

int FileMan::removeStaleDownloads() {
    // Temporary files of writeFileInOnePiece live only inside it, on this thread: any found
    // here were left by a process that died while writing. Kept bytes stay when they can be
    // continued. While downloads of this process are under way (their worker makes files
    // there at any moment) nothing left by another process can be told from theirs: the
    // sweep waits for a start without them.
    if (!active_.empty()) return 0;
    bool failed = false;
    partials_.clear();
    partialsRead_ = true;
    for (const PartialRecord& r : PartialDownloads::sweep(partialFolder(), {}, failed)) {
        if (partials_.count(r.path)) {
            PartialDownloads::discard(r);  // one set of bytes per file
            continue;
        }
        partials_[r.path] = r;
    }
    return failed ? 1 : 0;
}

int FileMan::writeFileInOnePiece(const char* data, size_t size, const std::string& path) {
    std::string parentPath, name, temp;
    if (!LocalFolder::split(path, parentPath, name)) return 1;
    LocalFolder folder, parent;
    if (!PartialDownloads::temporaryFolderFor(path, folder, nullptr) || !parent.openFollowing(parentPath)) return 1;
    const int fd = folder.createUnique(temp);
    if (fd < 0) return 1;
    bool ok = true;
    for (size_t done = 0; ok && done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n > 0) done += static_cast<size_t>(n);
        else ok = n < 0 && errno == EINTR;
    }
    // On the disk before it takes the name, so a power cut cannot leave an empty file there.
    const bool sync = syncEachDownload_ && !skipNextSync_;
    skipNextSync_ = false;
    if (ok && sync) ok = fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    // The entry at the path is replaced, whatever it was (a link is not followed).
    if (!ok || !folder.rename(temp, parent, name)) {
        folder.remove(temp);
        return 1;
    }
    return 0;
}
