#include "update/ContentUpdateMD5.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <cstring>
#include <string_view>
#include <system_error>

#include <cjson/cJSON.h>
#include <cmath>

#include "app/Utilities.h"
#include "engine/base/Containers.h"
#include "engine/director/Director.h"
#include "engine/director/Scheduler.h"
#include "engine/network/UrlEncode.h"
#include "engine/network/WebSchemes.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Log.h"
#include "engine/platform/NotificationCenter.h"
#include "engine/platform/UserDefault.h"
#include "platform/BridgeNotifications.h"
#include "platform/JniInterface.h"
#include "platform/OstrelGamesKitUtil.h"
#include "update/DeploymentSettings.h"
#include "update/FileMan.h"
#include "update/LocalFolder.h"
#include "update/ManifestSignature.h"
#include "update/RepositoryLayout.h"
#include "update/SyncQueue.h"
#include "update/TrashFolder.h"
#include "update/ZtHttpClient.h"
#include "update/ZtHttpRequest.h"
#include "update/ZtHttpResponse.h"

using namespace engine;

namespace {
using repository::kManifestPath;
using repository::kSignaturePath;
using repository::kVersionPath;
constexpr const char* kKeyLocalVersion = "LOCAL_REPOSITORY_VERSION";
constexpr const char* kKeyQuickLogin = "QUICK_LOGIN_ADDRESS";
constexpr const char* kKeyRepositoryContent = "REPOSITORY_CONTENT_STRING";
constexpr const char* kCopyStepKey = "copyResourceCompled";
// The last step of a successful update and its stage, posted with code 0.
constexpr const char* kAllDownloaded = "download all file finished!";
constexpr const char* kAllDownloadedStage = "4";
// Version request: retries on time-out, connect and transfer time-outs in seconds.
constexpr int kVersionRetries = 3;
constexpr int kVersionTimeout = 5;
constexpr float kCopyDelay = 0.1f;
// Sane bounds on what the server sends: the version text is kept in the settings and written
// out with every flush, the manifest is held in memory and stored there too.
constexpr int64_t kMaxVersionBytes = 1024;
constexpr int64_t kMaxManifestBytes = int64_t(64) << 20;
// A content file whose transfer failed in a way that may pass is tried again this many times,
// after these waits (seconds): long enough for a network to come back, short enough that a
// player does not wait on a server that is down.
constexpr int kRetries = 2;
constexpr float kRetryDelays[kRetries] = {0.5f, 1.5f};
constexpr const char* kBytesStepKey = "reportBytes";
// Purchase channels that use the Android update addresses.
constexpr int kIapGooglePlay = 1;
constexpr int kIapAmazon = 2;

// Where the manifest itself is downloaded to, in the content folder.
constexpr const char* kManifestFileName = "repository.json";

// The content folder is flat: a manifest name must be a plain file name in it. Control
// characters are refused too (an escaped NUL among them, which would cut the name short): no
// file system or server needs them, and in a path, a log line or an address they only ever
// hide what a name really is.
bool isBareFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
    return true;
}

// A flag names a sub-folder of the base url; its own "/" separate folders, the rest is escaped.
std::string escapeFlag(const std::string& flag) {
    std::string out;
    size_t begin = 0;
    for (size_t slash; (slash = flag.find('/', begin)) != std::string::npos; begin = slash + 1)
        out += engine::percentEncode(flag.substr(begin, slash - begin)) + "/";
    return out + engine::percentEncode(flag.substr(begin));
}

// Connection cut, reset or refused, nothing or half an answer, a time-out, a server error:
// what a phone network or a busy server does now and then. A status the server means (404),
// a digest or size that is not the manifest's, a full disk: trying again changes nothing.
bool isTransient(int code) {
    if (code >= 500 && code <= 599) return true;
    switch (code) {
    case ZT_HTTP_CODE_TIMED_OUT:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return true;
    default:
        return false;
    }
}

// Nothing for a manifest or entry that is valid JSON but not an object.
const char* stringMember(const cJSON* obj, const char* key) {
    if (!cJSON_IsObject(obj)) return nullptr;
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(obj, key);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}
} // namespace

ContentUpdateMD5::ContentUpdateMD5() : progress_(Dictionary::create()) {
    progress_->retain();
    writableFolder_ = FileUtils::getInstance()->getWritablePath();
    supportFolder_ = writableFolder_ + "Application Support";
    contentFolder_ = supportFolder_ + "/" + Utilities::getSingleton()->getBundleName();

    const int channel = OstrelGamesKitUtil::getIapType();
    if (channel == kIapGooglePlay || channel == kIapAmazon) {
        const DeploymentSettings& s = DeploymentSettings::get();
        manifestUrl_ = s.updateServer() + kManifestPath;
        signatureUrl_ = s.updateServer() + kSignaturePath;
        versionUrl_ = s.updateServer() + kVersionPath;
        storePageUrl_ = s.storePageUrl(s.appStoreId());
    }

    NotificationCenter* nc = NotificationCenter::getInstance();
    nc->addObserver(this, [this](Ref* payload) { fileDownloadObserver(payload); },
                    FILE_MAN_DOWNLOAD_FILE_NOTIFICATION);
    nc->addObserver(this, [this](Ref* payload) { schedule_copyResourceCompled(payload); },
                    kNotificationCopyAssetResCompleted);
}

ContentUpdateMD5::~ContentUpdateMD5() {
    stopLocalDigests();
    trash_.reset();  // waits for the files it is freeing
    syncQueue_.reset();
    FileMan::sharedFileMan()->setSyncEachDownload(true);
    NotificationCenter* nc = NotificationCenter::getInstance();
    nc->removeObserver(this, FILE_MAN_DOWNLOAD_FILE_NOTIFICATION);
    nc->removeObserver(this, kNotificationCopyAssetResCompleted);
    Director::getInstance()->getScheduler()->unscheduleAllForTarget(this);
    progress_->release();
}

void ContentUpdateMD5::postUpdateProgressNotification(const char* step, const char* detail, int errorCode) {
    progress_->removeAllObjects();
    if (step) progress_->setObject(String::create(step), "step");
    if (detail) progress_->setObject(String::create(detail), "detail");
    if (errorCode >= 0) progress_->setObject(Integer::create(errorCode), "errorCode");
    if (errorCode == 0) UserDefault::getInstance()->flush();
    NotificationCenter::getInstance()->postNotification(kContentUpdateStepNotification, progress_);
}

void ContentUpdateMD5::finish(int errorCode, const char* step, const char* detail) {
    // Only the first final result counts: downloads still in flight after it are ignored.
    if (finished_) return;
    finished_ = true;
    Director::getInstance()->getScheduler()->unschedule(kBytesStepKey, this);
    // Kept bytes are of no use once the content is complete.
    if (errorCode == kUpdateOK) FileMan::sharedFileMan()->discardPartialDownloads(contentFolder_, {});
    // The new version is recorded only once its content is complete: recorded any earlier, an
    // update that fails or is killed (files already deleted, others not yet fetched) would be
    // taken for current content at the next start, and the half-updated folder run.
    FileMan::sharedFileMan()->setSyncEachDownload(true);
    // Nothing of this update goes on after its end: the digest threads stop, and the stale
    // files are freed before the end is told.
    stopLocalDigests();
    if (compared_) {
        // What the folder holds is on the disk before anything vouches for it: the version
        // (on success) and the digest cache (at any end). Every fetched file and the folder's
        // names (files renamed in and out) are synced together, while the trash may still be
        // freeing the stale ones. Files someone else changed lately (the asset copy, a start
        // killed after its downloads) may not be on the disk yet: then one sync of it all.
        bool durable = recentReads_ == 0;
        if (durable && (syncQueue_->size() > 0 || movedOut_)) durable = syncQueue_->wait(contentFolder_);
        if (!durable) FileMan::syncFileSystem(contentFolder_.c_str());
    }
    if (trash_) trash_->wait();
    if (errorCode == kUpdateOK && versionRecorded_) {
        // Before the version: killed in between, the next start fetches the same release
        // again, which its own sequence number lets in.
        trust_.recordChecked();
        storeSetting(kKeyLocalVersion, remoteVersion_);
    }
    // A reading cut short by current content vouches for nothing: not kept.
    if (compared_ && digestCache_.changed()) digestCache_.save(digestCachePath());
    // Every value of this update in one write (a flush writes only when a value changed). The
    // version is what vouches for the rest, and it is set only here, after its files.
    UserDefault::getInstance()->flush();
    postUpdateProgressNotification(step, detail, errorCode);
}

void ContentUpdateMD5::storeSetting(const char* key, const std::string& value) {
    // Written with the final flush: until the version is recorded, a killed update fetches
    // the manifest again and sets these anew, so an earlier write would buy nothing.
    UserDefault::getInstance()->setStringForKey(key, value);
}

std::string ContentUpdateMD5::digestCachePath() const { return writableFolder_ + DigestCache::kFileName; }

void ContentUpdateMD5::startLocalDigests() {
    stopLocalDigests();
    cancelDigests_ = false;
    recentReads_ = 0;
    digestCacheLoaded_ = false;
    try {
        // recentReads_ and the cache too are the thread's until it is joined. The cache is
        // read there as well: a large one takes a while, and the version is fetched meanwhile.
        digestThread_ = std::thread([this] {
            // A cache that is missing or damaged is an empty one: every file is read.
            digestCache_.load(digestCachePath());
            digestCacheLoaded_ = true;
            digestFolder(contentFolder_, digestCache_, nullptr, digestThreads(), &cancelDigests_, &recentReads_, false);
        });
    } catch (const std::system_error&) {
        // No thread: the comparison reads the cache and the files itself.
    }
}

void ContentUpdateMD5::stopLocalDigests() {
    if (!digestThread_.joinable()) return;
    cancelDigests_ = true;
    digestThread_.join();
}

bool ContentUpdateMD5::localDigests(std::map<std::string, std::string>& local) {
    if (digestThread_.joinable()) digestThread_.join();  // usually long done by now
    if (!digestCacheLoaded_) {
        digestCache_.load(digestCachePath());
        digestCacheLoaded_ = true;
    }
    // The folder as it is now: files the asset copy wrote (or anything else changed since the
    // early reading) have another stamp and are read again.
    // ... and names the folder no longer has are forgotten on the way.
    if (!digestFolder(contentFolder_, digestCache_, &local, digestThreads(), nullptr, &recentReads_, true)) return false;
    compared_ = true;
    return true;
}

bool ContentUpdateMD5::checkDownloadedFile(const std::string& name, const std::string& path) {
    ManifestFiles::File f;
    const std::string expected = files_.find(name, f) ? std::string(f.md5) : std::string();
    // Trusted on a stable stamp alone: the file was written by this process under a private
    // name and renamed in just now, and nothing else writes the content folder meanwhile.
    // A streamed download checked its bytes before they took the name: only the stamp is new.
    DigestCache::Reading r;
    if (FileMan::sharedFileMan()->isVerifiedDownload(path, expected)) {
        r.stable = FileStamp::of(*content_, name, r.stamp);
        r.digest = expected;
    } else if (DigestCache::readFile(*content_, name, r) != 0 || r.digest != expected) {
        return false;
    }
    if (r.stable) digestCache_.put(name, r.stamp, r.digest);
    else digestCache_.erase(name);
    syncQueue_->add(path);
    return true;
}

int ContentUpdateMD5::checkDirectory(const std::string& path) {
    if (FileMan::sharedFileMan()->checkDirectory(path.c_str()) != 0) return 1;
    if (&path == &writableFolder_) return 0;  // the platform's: taken as it is
    // Our own folders hold no link in their place: one found there is removed and the folder
    // made, so nothing is read, swept or written wherever it pointed.
    LocalFolder folder;
    return folder.make(path, 0755) ? 0 : 1;
}

int ContentUpdateMD5::prepareForUpdate() {
    postUpdateProgressNotification("checkDirectory!", nullptr, -1);
    for (const std::string* dir : {&writableFolder_, &supportFolder_, &contentFolder_}) {
        if (checkDirectory(*dir) != 0) {
            finish(kErrorDirectory);
            return 1;
        }
    }
    auto content = std::make_shared<LocalFolder>();
    if (!content->open(contentFolder_)) {
        finish(kErrorDirectory);
        return 1;
    }
    content_ = std::move(content);
    // What a start killed while writing a download left behind.
    FileMan::sharedFileMan()->removeStaleDownloads();
    // ... and what it was still freeing: emptied while the update goes on.
    trash_.reset(new TrashFolder(writableFolder_));
    trash_->emptyInBackground();
    syncQueue_.reset(new SyncQueue());
    postUpdateProgressNotification("checkDirectory finished!", "1", -1);
    return 0;
}

int ContentUpdateMD5::update(std::string& contentPath) {
    contentPath = contentFolder_;
    finished_ = false;
    waitingForCopy_ = false;
    versionRecorded_ = false;
    manifestInMemory_ = false;
    ZtHttpBody().swap(manifestBody_);
    compared_ = movedOut_ = false;
    copyAskedNs_ = -1;
    copiedAssetsRemoved_ = 0;
    damagedFile_.clear();
    trust_ = ManifestTrust();
    signature_.clear();
    signatureFailure_.clear();
    refusal_.clear();
    signatureArrived_ = manifestArrived_ = false;
    const int rc = prepareForUpdate();
    if (rc != 0) return rc;
    startLocalDigests();
    checkRepositoryVersion();
    return 0;
}

void ContentUpdateMD5::checkRepositoryVersion() {
    auto* request = new ZtHttpRequest();
    request->setUrl(versionUrl_.c_str());
    request->setDownloadType(DOWNLOAD_WHOLE);
    request->setRetryNumIfTimeout(kVersionRetries);
    request->setConnectTimeout(kVersionTimeout);
    request->setTransferTimeout(kVersionTimeout);
    request->setMaxBodySize(kMaxVersionBytes);
    request->setAcceptEncoding("gzip");
    request->setResponseCallback(this,
                                 zthttpresponse_selector(ContentUpdateMD5::checkRepositoryVersionRequestCompleted));
    ZtHttpClient::getInstance()->pushRequest(request);
    request->release();
}

void ContentUpdateMD5::checkRepositoryVersionRequestCompleted(Ref*, ZtHttpResponse* response) {
    if (finished_) return;
    if (!response || !response->isSucceed()) {
        finish(kErrorVersionFetch);
        return;
    }
    const ZtHttpBody& body = *response->getResponseData();
    remoteVersion_.assign(body.begin(), body.end());
    UserDefault* ud = UserDefault::getInstance();
    localVersion_ = ud->getStringForKey(kKeyLocalVersion, "");
    quickLoginAddress_ = ud->getStringForKey(kKeyQuickLogin, "");
    // Only whether there is one: the text itself stays in the settings (it may be megabytes).
    repositoryStored_ = ud->lengthOfValueForKey(kKeyRepositoryContent) > 0;
    if (localVersion_ != remoteVersion_) {
        waitingForCopy_ = true;
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        copyAskedNs_ = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
        copyAssetResJNI();
        return;
    }
    downloadRepositoryFile();
}

void ContentUpdateMD5::schedule_copyResourceCompled(Ref*) {
    // Only a copy this update asked for moves it on.
    if (!waitingForCopy_ || finished_) return;
    waitingForCopy_ = false;
    Director::getInstance()->getScheduler()->scheduleOnce([this](float dt) { copyResourceCompled(dt); }, this,
                                                          kCopyDelay, kCopyStepKey);
}

void ContentUpdateMD5::copyResourceCompled(float) {
    Director::getInstance()->getScheduler()->unschedule(kCopyStepKey, this);
    if (finished_) return;
    downloadRepositoryFile();
}

void ContentUpdateMD5::downloadRepositoryFile() {
    if (!localVersion_.empty() && localVersion_ == remoteVersion_ && !quickLoginAddress_.empty() &&
        repositoryStored_) {
        finish(kUpdateOK);
        return;
    }
    versionRecorded_ = true; // stored when the update succeeds
    postUpdateProgressNotification("Download Repository File!", nullptr, -1);
    if (trust_.required()) fetchManifestSignature();
    FileMan::sharedFileMan()->downloadFileForReading(getFullPathOfFile(manifestFileName_).c_str(),
                                                     manifestUrl_.c_str(), true, kMaxManifestBytes, true);
}

void ContentUpdateMD5::fileDownloadObserver(Ref* payload) {
    if (finished_) return;
    auto* info = dynamic_cast<Dictionary*>(payload);
    if (!info) return;
    const std::string path = info->valueForKey(FILE_MAN_DOWNLOAD_FILE_NOTIFICATION_DETIAL_KEY_FILE_PATH);
    auto* code =
        dynamic_cast<Integer*>(info->objectForKey(FILE_MAN_DOWNLOAD_FILE_NOTIFICATION_DETIAL_KEY_ERROR_CODE));
    const bool failed = !code || code->getValue() != 0;

    if (path == getFullPathOfFile(manifestFileName_)) {
        if (failed) {
            finish(kErrorManifestDownload);
            return;
        }
        // The bytes just written to the file, read from memory rather than from the disk.
        // Taken over, not copied: the download has written its file and needs them no more.
        if (ZtHttpBody* body = FileMan::sharedFileMan()->announcedBody()) {
            manifestBody_.swap(*body);
            manifestInMemory_ = true;
        }
        postUpdateProgressNotification("downloadRepositoryFile finished!", "2", -1);
        manifestArrived_ = true;
        if (trust_.required() && !signatureArrived_) return;  // its answer carries on
        manifestReady();
        return;
    }

    // Downloads of other updates or of scripts are not ours.
    const std::string prefix = contentFolder_ + "/";
    if (path.compare(0, prefix.size(), prefix) != 0) return;
    const std::string name = path.substr(prefix.size());
    // Each file of the list counts once, however many downloads of it report.
    if (!pending_.count(name)) return;
    if (failed) {
        auto* response =
            dynamic_cast<Integer*>(info->objectForKey(FILE_MAN_DOWNLOAD_FILE_NOTIFICATION_DETIAL_KEY_RESPONSE_CODE));
        const int responseCode = response ? response->getValue() : -1;
        if (!retryDownload(name, responseCode, info->valueForKey(FILE_MAN_DOWNLOAD_FILE_NOTIFICATION_DETIAL_KEY_ERROR))) {
            if (responseCode == FILE_MAN_CODE_DIGEST_MISMATCH) damagedFile_ = name;
            finish(kErrorFileDownload);
        }
        return;
    }
    // Downloaded code runs only when it is what the manifest lists.
    if (!checkDownloadedFile(name, path)) {
        damagedFile_ = name;
        FileMan::sharedFileMan()->deleteFile(path.c_str());
        finish(kErrorFileDownload);
        return;
    }
    pending_.erase(name);
    ManifestFiles::File entry;
    struct stat st;
    if (files_.find(name, entry) && entry.size >= 0) bytesFinished_ += entry.size;
    else if (content_->stat(name, st)) bytesFinished_ += static_cast<int64_t>(st.st_size);
    postBytes();
    postUpdateProgressNotification("download File finished!", nullptr, -1);
    ++downloadedCount_;
    postUpdateProgressNotification("Update Resource", nullptr, -1);
    // A name the manifest lists twice is one file: done when every name is in place.
    if (pending_.empty()) finish(kUpdateOK, kAllDownloaded, kAllDownloadedStage);
}

void ContentUpdateMD5::fetchManifestSignature() {
    auto* request = new ZtHttpRequest();
    request->setUrl(signatureUrl_.c_str());
    request->setDownloadType(DOWNLOAD_WHOLE);
    request->setRetryNumIfTimeout(kVersionRetries);
    request->setConnectTimeout(kVersionTimeout);
    request->setTransferTimeout(kVersionTimeout);
    request->setMaxBodySize(static_cast<int64_t>(signature::kMaxSignatureFileBytes));
    request->setResponseCallback(this, zthttpresponse_selector(ContentUpdateMD5::signatureRequestCompleted));
    ZtHttpClient::getInstance()->pushRequest(request);
    request->release();
}

void ContentUpdateMD5::signatureRequestCompleted(Ref*, ZtHttpResponse* response) {
    if (finished_ || signatureArrived_) return;
    signatureArrived_ = true;
    if (response && response->isSucceed()) {
        const ZtHttpBody& body = *response->getResponseData();
        signature_.assign(body.begin(), body.end());
    } else {
        signatureFailure_ = "the signature " + signatureUrl_ + " could not be fetched (code " +
                            std::to_string(response ? response->getResponseCode() : -1) + ")";
    }
    if (manifestArrived_) manifestReady();
}

void ContentUpdateMD5::manifestReady() {
    if (trust_.required() && !verifyManifest()) return;
    updateRepository();
}

bool ContentUpdateMD5::verifyManifest() {
    postUpdateProgressNotification("checkManifestSignature", nullptr, -1);
    const std::string path = getFullPathOfFile(manifestFileName_);
    std::string manifest, reason;
    if (!signatureFailure_.empty()) {
        reason = signatureFailure_;
    } else if (!manifestInMemory_ && !FileUtils::getInstance()->getFileData(path, manifest)) {
        reason = "the downloaded manifest cannot be read";
    } else if (trust_.check(remoteVersion_,
                            manifestInMemory_ ? std::string(manifestBody_.begin(), manifestBody_.end()) : manifest,
                            signature_, reason)) {
        // (in memory: the bytes the file was written with)
        postUpdateProgressNotification("checkManifestSignature finished!", nullptr, -1);
        return true;
    }
    // Nothing of an untrusted release stays, and nothing else was touched yet.
    FileMan::sharedFileMan()->deleteFile(path.c_str());
    refusal_ = reason;
    log("ContentUpdateMD5: manifest refused: %s", reason.c_str());
    finish(kErrorManifestSignature);
    return false;
}

cJSON* ContentUpdateMD5::checkNewRepositoryFile(int& result) {
    postUpdateProgressNotification("checkNewRepositoryFile", nullptr, -1);
    const std::string path = getFullPathOfFile(manifestFileName_);
    // Any JSON value parses; one that is not an object then lacks "main_version" (code 6).
    cJSON* manifest = nullptr;
    if (manifestInMemory_) {
        manifest = cJSON_ParseWithLength(manifestBody_.data(), manifestBody_.size());
        // One form of the manifest at a time: the text goes as soon as its tree is made.
        ZtHttpBody().swap(manifestBody_);
        manifestInMemory_ = false;
    } else {
        std::string text;
        if (FileUtils::getInstance()->getFileData(path, text))
            manifest = cJSON_ParseWithLength(text.data(), text.size());
    }
    if (!manifest) {
        result = 2;
        return nullptr;
    }
    FileMan::sharedFileMan()->deleteFile(path.c_str());
    result = 0;
    return manifest;
}

int ContentUpdateMD5::checkBundleVersion(cJSON* manifest) {
    postUpdateProgressNotification("checkBundleVersion", nullptr, -1);
    const char* required = stringMember(manifest, "main_version");
    if (!required || Utilities::getSingleton()->getBundleVersion() != required) return 1;
    postUpdateProgressNotification("checkBundleVersion finished!", nullptr, -1);
    return 0;
}

int ContentUpdateMD5::getQuickLoginAddress(cJSON* manifest) {
    postUpdateProgressNotification("getQuickLoginAddress", nullptr, -1);
    const char* address = stringMember(manifest, "quick_login");
    if (!address) return 1;
    quickLoginAddress_ = address;
    storeSetting(kKeyQuickLogin, quickLoginAddress_);
    postUpdateProgressNotification("getQuickLoginAddress finished!", nullptr, -1);
    return 0;
}

int ContentUpdateMD5::getUpdateContent(cJSON*& manifest, const std::function<void()>& releaseManifest) {
    downloadList_.clear();
    deleteList_.clear();
    files_.clear();
    Comparison c;
    const int read = readManifestFiles(manifest, c);
    // The entries are out of the tree: the tree goes before the folder's digests come in.
    releaseManifest();
    if (read != 0) return 1;
    std::map<std::string, std::string> local;
    if (!localDigests(local)) return 1;
    compareFiles(local, c);
    baseUrl_ = std::move(c.baseUrl);
    files_ = std::move(c.files);
    downloadList_ = std::move(c.downloads);
    deleteList_ = std::move(c.deletes);
    return 0;
}

int ContentUpdateMD5::compareManifest(const cJSON* manifest, const std::map<std::string, std::string>& local,
                                      Comparison& out) {
    if (readManifestFiles(manifest, out) != 0) return 1;
    compareFiles(local, out);
    return 0;
}

int ContentUpdateMD5::readManifestFiles(const cJSON* manifest, Comparison& out) {
    out = Comparison();
    const char* base = stringMember(manifest, "base_url");
    const cJSON* res = cJSON_IsObject(manifest) ? cJSON_GetObjectItemCaseSensitive(manifest, "res") : nullptr;
    if (!base || !cJSON_IsString(res)) return 1;
    // Every file would be fetched from there: another scheme could reach local services or
    // files, so the manifest is refused before anything is fetched.
    if (!engine::isWebUrl(base)) {
        engine::log("ContentUpdateMD5: the manifest's base_url is not an http or https address: %.200s", base);
        return 1;
    }
    out.baseUrl = base;
    if (!out.files.parse(res->valuestring, std::strlen(res->valuestring))) {
        out = Comparison();
        return 1;
    }
    // Check every entry before acting on any, so a bad manifest changes nothing.
    for (size_t i = 0; i < out.files.count(); ++i) {
        const ManifestFiles::File f = out.files.at(i);
        // A content file named like the manifest would be taken for it when it arrives:
        // parsed without a digest check, and fetched again after every parse. A digest or
        // flag with a NUL in it would be cut short on its way to a check or an address.
        if (!f.hasName || !f.hasMd5 || !f.hasFlag || !isBareFileName(f.name) || f.name == kManifestFileName ||
            f.md5.find('\0') != std::string_view::npos || f.flag.find('\0') != std::string_view::npos) {
            out = Comparison();
            return 1;
        }
    }
    return 0;
}

void ContentUpdateMD5::compareFiles(const std::map<std::string, std::string>& local, Comparison& out) {
    std::string name;
    for (size_t i = 0; i < out.files.count(); ++i) {
        const ManifestFiles::File f = out.files.at(i);
        name.assign(f.name.data(), f.name.size());
        auto it = local.find(name);
        if (it != local.end()) {
            if (it->second != f.md5) {
                out.deletes.push_back(name);
                out.downloads.push_back(name);
            }
        } else if (f.flag == "0") {
            out.downloads.push_back(name);
        }
    }
    for (const auto& kv : local) // std::map: ascending byte order
        if (!out.files.has(kv.first)) out.deletes.push_back(kv.first);
}

void ContentUpdateMD5::updateRepository() {
    int result = 0;
    cJSON* manifest = checkNewRepositoryFile(result);
    if (!manifest) {
        finish(kErrorManifestParse);
        return;
    }
    postUpdateProgressNotification("checkNewRepositoryFile finished!", nullptr, -1);
    // Printed now, stored once the tree is gone: the tree, the printed text and its stored
    // copy are never all held at once. The scripts' copy and the stored one are one text:
    // the settings hold it, the engine reads it from there.
    char* printed = cJSON_Print(manifest);
    auto release = [&] {
        cJSON_Delete(manifest);
        manifest = nullptr;
        // The same release as last time is the same text: nothing is copied at all.
        UserDefault* ud = UserDefault::getInstance();
        const std::string_view text = printed ? std::string_view(printed) : std::string_view();
        if (!ud->isValueForKey(kKeyRepositoryContent, text)) {
            std::string content(text);
            cJSON_free(printed);
            printed = nullptr;
            ud->setStringForKey(kKeyRepositoryContent, std::move(content));
        }
        cJSON_free(printed);
        printed = nullptr;
    };

    postUpdateProgressNotification("getAppStoreURL", nullptr, -1);
    if (checkBundleVersion(manifest) != 0) {
        release();
        finish(kErrorBundleVersion);
        return;
    }
    if (getQuickLoginAddress(manifest) != 0) {
        release();
        finish(kErrorQuickLogin);
        return;
    }
    postUpdateProgressNotification("getUpdateContent", nullptr, -1);
    const int compared = getUpdateContent(manifest, release);
    if (compared != 0) {
        finish(kErrorComparison);
        return;
    }
    postUpdateProgressNotification("getUpdateContent finished!", "3", -1);
    postUpdateProgressNotification("Update Resource", std::to_string(downloadList_.size()).c_str(), -1);
    updateResources();
}

void ContentUpdateMD5::updateResources() {
    postUpdateProgressNotification("deleteFile", nullptr, -1);
    for (const std::string& name : deleteList_) {
        postUpdateProgressNotification(nullptr, name.c_str(), -1);
        // Told apart for the player's log: a packaged asset the copy just put there is not
        // content that went away.
        struct stat st;
        if (copyAskedNs_ >= 0 && !files_.has(name) && content_->stat(name, st) &&
            int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec >= copyAskedNs_)
            ++copiedAssetsRemoved_;
        // Out of the folder now, freed on the trash's thread while the downloads run.
        trash_->moveIn(*content_, name);
        digestCache_.erase(name);
        movedOut_ = true;
    }
    if (!deleteList_.empty()) trash_->emptyInBackground();
    postUpdateProgressNotification("deleteFile finished!", nullptr, -1);
    postUpdateProgressNotification("download file!", nullptr, -1);
    if (downloadResourceFile() == 1) finish(kUpdateOK, kAllDownloaded, kAllDownloadedStage);
}

int ContentUpdateMD5::downloadResourceFile() {
    if (downloadList_.empty()) return 1;
    downloadedCount_ = 0;
    retries_.clear();
    pending_ = std::set<std::string>(downloadList_.begin(), downloadList_.end());
    // Kept bytes of files this update does not fetch are of no more use.
    FileMan::sharedFileMan()->discardPartialDownloads(contentFolder_, pending_);
    bytesFinished_ = 0;
    bytesPosted_ = -1;
    bytesTotal_ = 0;
    for (const std::string& name : pending_) {
        ManifestFiles::File f;
        if (!files_.find(name, f) || f.size < 0) {
            bytesTotal_ = -1;
            break;
        }
        bytesTotal_ += f.size;
    }
    // Synced together at the end (finish), before the version is recorded, not one by one.
    FileMan::sharedFileMan()->setSyncEachDownload(false);
    // A download may finish (or fail) synchronously; iterate over a copy.
    const std::vector<std::string> names = downloadList_;
    for (const std::string& name : names) {
        if (finished_) break;
        downloadFile(name);
    }
    if (!finished_) {
        postBytes();
        Director::getInstance()->getScheduler()->schedule([this](float dt) { reportBytes(dt); }, this, 0.0f, false,
                                                          kBytesStepKey);
    }
    return 0;
}

void ContentUpdateMD5::downloadFile(const std::string& name) {
    // Its file is replaced: what the cache knew of the old one goes with it.
    digestCache_.erase(name);
    FileDownloadOptions o;
    o.path = getFullPathOfFile(name);
    o.url = getDownloadURLOfFile(name);
    ManifestFiles::File f;
    if (files_.find(name, f)) {
        o.md5.assign(f.md5.data(), f.md5.size());
        o.size = f.size;
    }
    o.maxSize = DeploymentSettings::get().maxFileSize();
    o.destinationFolder = content_;  // renamed in through the folder step's handle
    o.resumable = true;
    o.acceptGzip = true;
    FileMan::sharedFileMan()->downloadFile(o, true);
}

bool ContentUpdateMD5::retryDownload(const std::string& name, int responseCode, const std::string& error) {
    if (!isTransient(responseCode)) return false;
    int& made = retries_[name];
    if (made >= kRetries) return false;
    const float delay = kRetryDelays[made++];
    const std::string why = responseCode >= 100 && responseCode <= 599
                                ? "HTTP status " + std::to_string(responseCode)
                                : "code " + std::to_string(responseCode) + (error.empty() ? "" : ": " + error);
    engine::log("content update: %s failed (%s); retry %d of %d in %.1f s", name.c_str(), why.c_str(), made, kRetries,
                static_cast<double>(delay));
    Director::getInstance()->getScheduler()->scheduleOnce(
        [this, name](float) {
            if (!finished_ && pending_.count(name)) downloadFile(name);
        },
        this, delay, "retry " + name);
    return true;
}

void ContentUpdateMD5::reportBytes(float) {
    if (!finished_) postBytes();
}

void ContentUpdateMD5::postBytes() {
    // The files in place and the bytes of those under way, without a walk over the list: it
    // runs before each file's step, and a walk made a 1,000-file download quadratic.
    const int64_t done = bytesFinished_ + FileMan::sharedFileMan()->streamedBytesInPlace();
    if (done == bytesPosted_) return;
    bytesPosted_ = done;
    Dictionary* d = Dictionary::create();
    d->setObject(String::create(std::to_string(done)), "bytesDone");
    if (bytesTotal_ >= 0) d->setObject(String::create(std::to_string(bytesTotal_)), "bytesTotal");
    NotificationCenter::getInstance()->postNotification(kContentUpdateBytesNotification, d);
}

std::string ContentUpdateMD5::getDownloadURLOfFile(const std::string& name) const {
    ManifestFiles::File f;
    // Names are escaped: a space, "#", "?" or "%" sent raw would ask for another address.
    if (files_.find(name, f) && f.flag != "0")
        return baseUrl_ + escapeFlag(std::string(f.flag)) + "/" + engine::percentEncode(name);
    return baseUrl_ + engine::percentEncode(name);
}

std::string ContentUpdateMD5::getRepositoryContentString() const {
    return UserDefault::getInstance()->getStringForKey(kKeyRepositoryContent, "");
}

std::string ContentUpdateMD5::getFullPathOfFile(const std::string& name) const { return contentFolder_ + "/" + name; }
