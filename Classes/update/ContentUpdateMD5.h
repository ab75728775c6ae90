#pragma once
// Brings the downloadable content up to date: version text, asset copy, manifest, then the
// changed files, reporting every step as "CONTENT_UPDATE_STEP_NOTIFICATION". Runs on the game
// thread and never blocks: each step ends by starting a request whose answer starts the next.
#include <atomic>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/Ref.h"
#include "update/DigestCache.h"
#include "update/LocalFolder.h"
#include "update/ManifestFiles.h"
#include "update/ZtHttpResponse.h"
#include "update/ManifestTrust.h"

namespace engine {
class Dictionary;
}
class SyncQueue;
class TrashFolder;
class ZtHttpResponse;
struct cJSON;

constexpr const char* kContentUpdateStepNotification = "CONTENT_UPDATE_STEP_NOTIFICATION";
// Beside the steps, during the download phase: bytes fetched and bytes to fetch in all, as
// decimal texts under "bytesDone" and "bytesTotal" ("bytesTotal" only when the manifest gives
// every file's size). Posted when the phase starts, as bytes arrive (at most once a frame) and
// before each file's "download File finished!".
constexpr const char* kContentUpdateBytesNotification = "CONTENT_UPDATE_BYTES_NOTIFICATION";

class ContentUpdateMD5 : public engine::Ref {
public:
    // Error codes of the final notification.
    enum ErrorCode {
        kUpdateOK = 0,
        kErrorDirectory = 1,
        kErrorManifestDownload = 3,
        kErrorManifestParse = 4,
        kErrorBundleVersion = 6,
        kErrorQuickLogin = 7,
        kErrorComparison = 8,
        kErrorFileDownload = 9,
        kErrorVersionFetch = 10,
        // A public key is configured and the manifest's signature is missing or wrong, or the
        // release is older than the one taken last.
        kErrorManifestSignature = 11,
    };

    ContentUpdateMD5();
    ~ContentUpdateMD5() override;

    // Fills `contentPath` with the content folder; non-zero when the folder step failed.
    int update(std::string& contentPath);

    std::string getAppStoreURL() const { return storePageUrl_; }
    std::string getQuickLoginAddress() const { return quickLoginAddress_; }
    // The manifest as the settings store holds it ("REPOSITORY_CONTENT_STRING"): one copy of
    // it is kept, there.
    std::string getRepositoryContentString() const;
    // The files the comparison chose to fetch and to remove (a changed file is in both).
    const std::vector<std::string>& getDownloadList() const { return downloadList_; }
    const std::vector<std::string>& getDeleteList() const { return deleteList_; }
    // Of the removed files the manifest does not list, those the asset copy of this update
    // had just put there (packaged assets the content leaves out).
    size_t getCopiedAssetsRemoved() const { return copiedAssetsRemoved_; }
    // The content file that arrived with another digest than the manifest's (code 9).
    const std::string& getDamagedFile() const { return damagedFile_; }
    // Why the last update refused the manifest (code 11); empty otherwise.
    const std::string& getManifestRefusal() const { return refusal_; }

    // Exposed for tests.
    const std::string& getVersionUrl() const { return versionUrl_; }
    const std::string& getManifestUrl() const { return manifestUrl_; }
    const std::string& getContentFolder() const { return contentFolder_; }
    std::string getDownloadURLOfFile(const std::string& name) const;
    std::string getFullPathOfFile(const std::string& name) const;

    // The comparison of a parsed manifest with the content folder's digests (name -> digest),
    // with no file or network work: what getUpdateContent decides. Returns 0, or 1 for a
    // malformed manifest. Exposed for tests and the fuzz harness.
    struct Comparison {
        std::string baseUrl;
        std::vector<std::string> downloads, deletes;
        ManifestFiles files;  // the entries; by name, the last one listed stands
    };
    static int compareManifest(const cJSON* manifest, const std::map<std::string, std::string>& local,
                               Comparison& out);
    // Its two halves: the manifest's base url and entries (1 for a malformed manifest), then
    // the lists from the folder's digests.
    static int readManifestFiles(const cJSON* manifest, Comparison& out);
    static void compareFiles(const std::map<std::string, std::string>& local, Comparison& out);

private:
    int prepareForUpdate();
    int checkDirectory(const std::string& path);
    void checkRepositoryVersion();
    void checkRepositoryVersionRequestCompleted(engine::Ref* sender, ZtHttpResponse* response);
    // "Compled" as the interface spells the step (and its scheduled key): the spelling stays.
    void schedule_copyResourceCompled(engine::Ref* payload);
    void copyResourceCompled(float dt);
    void downloadRepositoryFile();
    void fileDownloadObserver(engine::Ref* payload);
    void updateRepository();
    cJSON* checkNewRepositoryFile(int& result);
    int checkBundleVersion(cJSON* manifest);
    int getQuickLoginAddress(cJSON* manifest);
    // `releaseManifest` frees the tree (and stores its printed text) once the entries are read.
    int getUpdateContent(cJSON*& manifest, const std::function<void()>& releaseManifest);
    void updateResources();
    int downloadResourceFile();
    void downloadFile(const std::string& name);
    // A content file's failed download: tried again after a short wait when the failure may
    // pass (connection cut or refused, time-out, 5xx), at most kRetries times; false when not.
    bool retryDownload(const std::string& name, int responseCode, const std::string& error);
    void postBytes();
    void reportBytes(float dt);
    void postUpdateProgressNotification(const char* step, const char* detail, int errorCode);
    // The final notification: the code, with the step and detail of the last step if any.
    void finish(int errorCode, const char* step = nullptr, const char* detail = nullptr);
    void storeSetting(const char* key, const std::string& value);
    // The local digests are read on other threads from the start of the update, while the
    // version and the manifest are fetched; the comparison takes them (and reads only what
    // changed since, such as files the asset copy wrote).
    void startLocalDigests();
    void stopLocalDigests();
    bool localDigests(std::map<std::string, std::string>& local);
    // A downloaded file is what the manifest lists: its digest, remembered in the cache.
    bool checkDownloadedFile(const std::string& name, const std::string& path);
    std::string digestCachePath() const;
    // Signed releases: the signature is fetched beside the manifest, and the manifest goes on
    // to be parsed only once both are in and the signature holds.
    void fetchManifestSignature();
    void signatureRequestCompleted(engine::Ref* sender, ZtHttpResponse* response);
    void manifestReady();
    bool verifyManifest();

    std::string manifestUrl_, versionUrl_, signatureUrl_, baseUrl_;
    std::string writableFolder_, supportFolder_, contentFolder_;
    std::shared_ptr<const LocalFolder> content_;  // opened by the folder step
    std::string manifestFileName_ = "repository.json";
    std::string quickLoginAddress_, storePageUrl_;
    bool repositoryStored_ = false;  // the settings hold a repository content
    int64_t copyAskedNs_ = -1;        // when the asset copy was asked for (realtime ns), -1: not
    size_t copiedAssetsRemoved_ = 0;
    std::string damagedFile_;
    std::string remoteVersion_, localVersion_;
    std::vector<std::string> downloadList_, deleteList_;
    ManifestFiles files_;  // the manifest's entries: flag, digest and size of each name
    engine::Dictionary* progress_;
    size_t downloadedCount_ = 0;
    std::map<std::string, int> retries_;         // name -> retries made
    std::set<std::string> pending_;              // names of the download list not yet in place
    int64_t bytesTotal_ = -1;                    // -1: the manifest does not give every size
    int64_t bytesFinished_ = 0;                  // of the files in place
    int64_t bytesPosted_ = -1;
    bool finished_ = false;
    bool waitingForCopy_ = false;
    bool versionRecorded_ = false; // a new version text waits to be recorded
    ZtHttpBody manifestBody_;      // the manifest's bytes, taken over from its download
    bool manifestInMemory_ = false;
    DigestCache digestCache_;      // touched by the digest thread only until it is joined
    std::thread digestThread_;
    std::atomic<bool> cancelDigests_{false};
    bool digestCacheLoaded_ = false;  // the thread's until it is joined
    std::unique_ptr<TrashFolder> trash_;
    std::unique_ptr<SyncQueue> syncQueue_;  // fetched files, synced together at the end
    size_t recentReads_ = 0;                // files read that others changed lately
    bool compared_ = false;                 // the comparison ran: the folder is relied on
    bool movedOut_ = false;                 // stale files left the folder
    ManifestTrust trust_;
    std::string signature_, signatureFailure_, refusal_;
    bool signatureArrived_ = false, manifestArrived_ = false;
};
