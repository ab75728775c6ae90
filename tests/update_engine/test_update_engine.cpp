// The content update against a real update server on 127.0.0.1: every step, the stored
// settings, and each failure code provoked for real.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/base/Containers.h"
#include "engine/director/Director.h"
#include "engine/platform/NotificationCenter.h"

#include "engine/platform/UserDefault.h"
#include "engine/scene/Texture2D.h"
#include "platform/OstrelGamesKitUtil.h"
#include "update/ContentUpdateMD5.h"
#include "update/DeploymentSettings.h"
#include "update/ZtHttpClient.h"
#include "support/UpdateFixture.h"

using engine::UserDefault;
using testsupport::TempDir;

namespace {

// Runs whole content updates against a local server and checks the reported steps, the files on
// disk, the stored settings and the final codes. The usual path is to change serverRoot or
// options, start the server, run the update, and then look at the content folder, the recorded
// progress and the server's request log. Tests of the asset copy drive the director's frames
// themselves, since they decide when, or whether, the copy is reported done. The settings tests at
// the end need no server, but share one settings object that they must reset.
class ContentUpdate : public UpdateFixture {
protected:
    // The derived fixtures start from these files too. Later checks compare their exact text, so a
    // change here must be made there as well.
    void SetUp() override {
        UpdateFixture::SetUp();
        serverRoot.write("base.out", "print('base')\n");
        serverRoot.write("game.out", "print('game')\n");
        serverRoot.write("sub/lobby.png", "picture");  // flag "sub": fetched only to replace
    }
};

TEST_F(ContentUpdate, FreshInstallFetchesFlagZeroFilesAndStoresSettings) {
    startServer();
    ASSERT_EQ(runUpdate(), 0);
    EXPECT_EQ(TempDir::read(contentFile("base.out")), "print('base')\n");
    EXPECT_EQ(TempDir::read(contentFile("game.out")), "print('game')\n");
    // There is no local lobby.png to replace, so a fresh install leaves it out. A later test puts
    // an old copy in place and sees it fetched.
    EXPECT_FALSE(std::filesystem::exists(contentFile("lobby.png")));
    EXPECT_FALSE(std::filesystem::exists(contentFile("repository.json")));  // deleted after parsing

    const std::vector<std::string> expected = {
        "checkDirectory!", "checkDirectory finished! 1", "Download Repository File!",
        "downloadRepositoryFile finished! 2", "checkNewRepositoryFile", "checkNewRepositoryFile finished!",
        "getAppStoreURL", "checkBundleVersion", "checkBundleVersion finished!", "getQuickLoginAddress",
        "getQuickLoginAddress finished!", "getUpdateContent", "getUpdateContent finished! 3", "Update Resource 2",
        "deleteFile", "deleteFile finished!", "download file!"};
    std::vector<std::string> got = steps();
    // Guards the iterator arithmetic below, which would run past the end if fewer steps had come.
    ASSERT_GE(got.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + expected.size()), expected);
    // The last step and the code arrive together, once.
    EXPECT_EQ(got.back(), "download all file finished! 4 code=0");
    EXPECT_EQ(std::count_if(progress.begin(), progress.end(), [](const Progress& p) { return p.code >= 0; }), 1);

    // What the next start reads, from disk.
    UserDefault::getInstance()->reload();
    EXPECT_EQ(UserDefault::getInstance()->getStringForKey("LOCAL_REPOSITORY_VERSION"), "7");
    EXPECT_EQ(UserDefault::getInstance()->getStringForKey("QUICK_LOGIN_ADDRESS"), server->url() + "/game");
    EXPECT_NE(UserDefault::getInstance()->getStringForKey("REPOSITORY_CONTENT_STRING").find("\"base_url\""),
              std::string::npos);
}

TEST_F(ContentUpdate, CurrentContentNeedsNoManifest) {
    startServer();
    ASSERT_EQ(runUpdate(), 0);
    // The first run did fetch the manifest, so its requests have to go before the check that the
    // second run does not.
    server->clearRequests();
    ASSERT_EQ(runUpdate(), 0);
    EXPECT_FALSE(requested("GET /static/kestrel3/android/repository_1.0.json"));
    // With nothing new to fetch, the update ends in a bare code, without the closing step text of
    // a full run.
    EXPECT_EQ(steps(), (std::vector<std::string>{"checkDirectory!", "checkDirectory finished! 1", "- code=0"}));

    // Same version but no stored manifest text: the manifest is fetched again.
    UserDefault::getInstance()->setStringForKey("REPOSITORY_CONTENT_STRING", "");
    server->clearRequests();
    ASSERT_EQ(runUpdate(), 0);
    EXPECT_TRUE(requested("GET /static/kestrel3/android/repository_1.0.json"));
}

TEST_F(ContentUpdate, ChangedFilesAreReplacedStaleOnesDeletedAndSubFolderFilesFetchedFromTheirFlag) {
    startServer();
    ASSERT_EQ(runUpdate(), 0);
    serverRoot.write("base.out", "print('base v2')\n");
    home.write("Application Support/com.brevo.tarnwick/lobby.png", "old picture");
    home.write("Application Support/com.brevo.tarnwick/stale.out", "error('stale')");
    // The version has to move on from "7": with the stored version unchanged, the update would end
    // before it compared any file.
    options.repo.version = "8";
    startServer();
    server->clearRequests();
    ASSERT_EQ(runUpdate(), 0);
    EXPECT_EQ(TempDir::read(contentFile("base.out")), "print('base v2')\n");
    EXPECT_EQ(TempDir::read(contentFile("lobby.png")), "picture");
    EXPECT_FALSE(std::filesystem::exists(contentFile("stale.out")));
    // The flag is part of the address on the server but not of the local path: the picture is
    // stored directly in the content folder.
    EXPECT_TRUE(requested("GET /content/sub/lobby.png"));
    // game.out is listed in the manifest too, but its local copy still matches, so it is not
    // fetched again.
    EXPECT_FALSE(requested("GET /content/game.out"));
    const auto got = steps();
    // base.out and lobby.png are deleted before they are fetched; stale.out last (name order).
    const auto del = std::find(got.begin(), got.end(), "deleteFile");
    ASSERT_NE(del, got.end());
    EXPECT_EQ(*(del + 1), "- base.out");
    EXPECT_EQ(*(del + 2), "- lobby.png");
    EXPECT_EQ(*(del + 3), "- stale.out");
}

TEST_F(ContentUpdate, EmptyDownloadListFinishesRightAfterDownloadFile) {
    startServer();
    ASSERT_EQ(runUpdate(), 0);
    // Nothing but the version changes. The manifest is read again, the local files still match it,
    // and the download list comes out empty.
    options.repo.version = "9";
    startServer();
    ASSERT_EQ(runUpdate(), 0);
    const auto got = steps();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[got.size() - 2], "download file!");
    EXPECT_EQ(got.back(), "download all file finished! 4 code=0");
}

// A manifest that is JSON but not an object is parsed (and deleted) like any other, then
// lacks "main_version".
class ManifestNotAnObject : public ContentUpdate, public ::testing::WithParamInterface<const char*> {};

TEST_P(ManifestNotAnObject, IsParsedDeletedAndEndsForWantOfMainVersion) {
    options.manifestText = GetParam();
    startServer();
    // These texts are valid JSON, so the code is not 4, which a text that is not JSON gives, but
    // 6, as for a missing main version. The array around an object with "main_version" shows that
    // the member is not looked for inside elements.
    EXPECT_EQ(runUpdate(), 6) << ::testing::PrintToString(steps());
    EXPECT_FALSE(std::filesystem::exists(contentFile("repository.json")));
    const auto got = steps();
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(got.end() - 4, got.end()),
              (std::vector<std::string>{"checkNewRepositoryFile finished!", "getAppStoreURL", "checkBundleVersion",
                                        "- code=6"}));
    UserDefault::getInstance()->reload();
    // The manifest's text is stored although the update fails after reading it; the version is
    // what a failed update must not store.
    EXPECT_NE(UserDefault::getInstance()->getStringForKey("REPOSITORY_CONTENT_STRING"), "");
}

INSTANTIATE_TEST_SUITE_P(Values, ManifestNotAnObject, ::testing::Values("[]", "[{\"main_version\":\"1.0\"}]", "\"1.0\"", "7", "null"));

// The Java part copies the packaged assets once, some time after it was asked: nothing moves
// until then, and the manifest is fetched 0.1 s after the copy is done.
TEST_F(ContentUpdate, NewVersionWaitsForTheAssetCopyThenDefersTheManifestByATenthOfASecond) {
    startServer();
    auto* update = new ContentUpdateMD5();
    std::string path;
    // A 0 here means that the update has started. Its outcome comes later, as a code in progress,
    // so the object must live until then.
    ASSERT_EQ(update->update(path), 0);
    auto frames = [](int n) {
        for (int i = 0; i < n; ++i) {
            // The engine's clock moves 1/60 s per frame whatever the wall time, so delays can be
            // counted in frames. The sleep lets the transfers get on.
            engine::Director::getInstance()->stepFrame(1.0f / 60);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    // Until the version answer is in, then a second of frames without a copy.
    auto answered = [&] {
        // The server may log the request before the client has its answer, so the client must also
        // have nothing outstanding.
        return requested("GET /static/kestrel3/android/version_1.0.html") &&
               ZtHttpClient::getInstance()->getOutstandingCount() == 0;
    };
    // At 2 ms or more a frame, 5000 frames give at least 10 s; an answer that never comes fails
    // the checks below instead of hanging the test.
    for (int i = 0; i < 5000 && !answered(); ++i) frames(1);
    frames(60);
    EXPECT_EQ(steps(), (std::vector<std::string>{"checkDirectory!", "checkDirectory finished! 1"}));
    EXPECT_FALSE(requested("HEAD /static/kestrel3/android/repository_1.0.json"));

    auto copied = [] {
        engine::NotificationCenter::getInstance()->postNotification("NotificationCopyAssetResCompleted",
                                                                  engine::String::create(""));
    };
    copied();
    copied();  // a second answer schedules nothing more
    frames(5);  // 5/60 s: still inside the 0.1 s
    EXPECT_EQ(progress.size(), 2u);
    // Seven frames make about 0.117 s, clearly past the delay. Stopping at six would hang on how
    // 6/60 rounds against 0.1.
    frames(2);
    // The manifest may already be in by now too: the step is the one after the folder's.
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress[2].step, "Download Repository File!");

    for (int i = 0; i < 5000 && (progress.empty() || progress.back().code < 0); ++i) frames(1);
    EXPECT_EQ(progress.back().code, 0) << ::testing::PrintToString(steps());
    const auto all = steps();
    // Shows that the second copy notification did not start the manifest download again.
    EXPECT_EQ(std::count(all.begin(), all.end(), "Download Repository File!"), 1);
    update->release();
}

// The same version needs no copy: the update never waits for one.
TEST_F(ContentUpdate, UnchangedVersionDoesNotWaitForACopy) {
    startServer();
    ASSERT_EQ(runUpdate(), 0);
    // With the login address gone, the stored settings no longer suffice, so the manifest is
    // fetched although the version is the same. Without this the update would end early and prove
    // little about waiting.
    UserDefault::getInstance()->setStringForKey("QUICK_LOGIN_ADDRESS", "");
    server->clearRequests();
    auto* update = new ContentUpdateMD5();
    std::string path;
    // The first run left its final code in progress; kept, it would end the loop below before a
    // single frame.
    progress.clear();
    ASSERT_EQ(update->update(path), 0);
    // No copy notification is posted here, so an update that waited for one would use up the
    // frames and fail the check on its code.
    for (int i = 0; i < 5000 && (progress.empty() || progress.back().code < 0); ++i) {
        engine::Director::getInstance()->stepFrame(1.0f / 60);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(progress.back().code, 0) << ::testing::PrintToString(steps());
    EXPECT_TRUE(requested("GET /static/kestrel3/android/repository_1.0.json"));
    update->release();
}

struct FailureCase {
    const char* name;
    // A plain function pointer, so the table's lambdas cannot capture and work through the
    // reference instead. It is called before the server starts, which then sees the changed
    // options.
    void (*arrange)(ContentUpdate&);
    int code;
};

class ContentUpdateFailure : public ContentUpdate, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ContentUpdateFailure, EndsWithItsCodeAndLeavesTheFolderAlone) {
    home.write("Application Support/com.brevo.tarnwick/keep.out", "print('kept')");
    GetParam().arrange(*this);
    startServer();
    EXPECT_EQ(runUpdate(), GetParam().code) << ::testing::PrintToString(steps());
    if (std::string(GetParam().name) == "DigestMismatch") {
        // Downloaded code that is not what the manifest lists is not kept.
        EXPECT_FALSE(std::filesystem::exists(contentFile("base.out")));
    }
    // keep.out is not in the manifest, so an update that got as far as deleting would remove it;
    // finding it shows that the failure came earlier. Code 9 arises while files are downloaded,
    // after the deletions, and is therefore left out.
    if (GetParam().code != 9) {
        // Nothing was deleted or written before the failure.
        EXPECT_EQ(TempDir::read(contentFile("keep.out")), "print('kept')");
        EXPECT_FALSE(std::filesystem::exists(contentFile("base.out")));
    }
    // A failed update leaves no new version behind: the next start checks again.
    UserDefault::getInstance()->reload();
    EXPECT_EQ(UserDefault::getInstance()->getStringForKey("LOCAL_REPOSITORY_VERSION"), "");
    // From "Application Support/com.brevo.tarnwick", the name "../../escaped.out" climbs two
    // folders and would land here, directly in home.
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/escaped.out"));
}

// The code tells the stage that failed: 10 for no version answer or no update server, 3 for
// fetching the manifest, 4 for parsing it, 6 for the main version, 7 for the login address, 8 for
// a bad file entry and 9 for a file's download or digest. Several rows share a code, so the row's
// name tells them apart.
const FailureCase kFailures[] = {
    {"VersionFetch", [](ContentUpdate& t) { t.options.fail.insert("version"); }, 10},
    {"ManifestDownload", [](ContentUpdate& t) { t.options.fail.insert("manifest"); }, 3},
    {"ManifestNotJson", [](ContentUpdate& t) { t.options.corruptManifest = true; }, 4},
    {"BundleVersionDiffers", [](ContentUpdate& t) { t.options.repo.mainVersion = "1.0.0"; }, 6},
    {"MainVersionMissing", [](ContentUpdate& t) { t.options.repo.omitMainVersion = true; }, 6},
    {"QuickLoginMissing", [](ContentUpdate& t) { t.options.repo.omitQuickLogin = true; }, 7},
    {"NameWithSlash",
     [](ContentUpdate& t) { t.options.repo.extraEntries.push_back(R"({"name":"../../escaped.out","md5":"x","flag":"0"})"); },
     8},
    {"NameDotDot", [](ContentUpdate& t) { t.options.repo.extraEntries.push_back(R"({"name":"..","md5":"x","flag":"0"})"); }, 8},
    {"EntryWithoutMd5", [](ContentUpdate& t) { t.options.repo.extraEntries.push_back(R"({"name":"a.out","flag":"0"})"); }, 8},
    {"FileDownloadFails", [](ContentUpdate& t) { t.options.fail.insert("game.out"); }, 9},
    {"DigestMismatch", [](ContentUpdate& t) { t.options.repo.wrongDigest.push_back("base.out"); }, 9},
    {"ChannelWithoutUpdateServer", [](ContentUpdate&) { OstrelGamesKitUtil::setIapType(0); }, 10},
};

INSTANTIATE_TEST_SUITE_P(Codes, ContentUpdateFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& i) { return std::string(i.param.name); });

TEST_F(ContentUpdate, FolderThatCannotBeCreatedEndsWithCode1) {
    // A plain file under this name keeps the content folder from being created beneath it.
    home.write("Application Support", "a file where the folder should be");
    startServer();
    ContentUpdateMD5 update;
    std::string path;
    // This failure is returned directly as well as notified, so no frames need to run.
    EXPECT_EQ(update.update(path), 1);
    EXPECT_EQ(steps(), (std::vector<std::string>{"checkDirectory!", "- code=1"}));
}

TEST_F(ContentUpdate, DownloadAddressUsesTheFlagAsSubFolder) {
    startServer();
    ASSERT_EQ(runUpdate(), 0);
    // A new object knows nothing of the manifest that the run above read, so the address it gives
    // is the bare name.
    ContentUpdateMD5 update;
    // Without a manifest read, every name is fetched from the base url's root.
    EXPECT_EQ(update.getDownloadURLOfFile("x.out"), "x.out");
    EXPECT_EQ(update.getVersionUrl(), server->url() + "/static/kestrel3/android/version_1.0.html");
    EXPECT_EQ(update.getManifestUrl(), server->url() + "/static/kestrel3/android/repository_1.0.json");
    EXPECT_NE(update.getAppStoreURL().find("id=com.brevo.tarnwick"), std::string::npos);
}

} // namespace

namespace {

// The per-file limit, as a deployment sets it: bytes, or K, M, G of them.
TEST(DeploymentSettingsTest, MaxFileSizeTakesSizesAndRefusesAnythingElse) {
    // The settings are one shared object, so the test resets them at both ends; otherwise values
    // would pass from one test to another.
    DeploymentSettings& s = DeploymentSettings::get();
    s.resetToDefaults();
    EXPECT_EQ(s.maxFileSize(), int64_t(512) << 20);
    // The suffixes count in powers of 1024, so "64k" is 65536. 2 << 30 does not fit a 32-bit int,
    // hence the wider type before the shift.
    const std::pair<const char*, int64_t> good[] = {
        {"1", 1}, {"1000", 1000}, {"64k", 64 << 10}, {"512M", int64_t(512) << 20}, {"2G", int64_t(2) << 30}};
    for (const auto& g : good) {
        EXPECT_TRUE(s.set("max_file_size", g.first)) << g.first;
        EXPECT_EQ(s.maxFileSize(), g.second) << g.first;
    }
    // The last two are too large in different ways: the twenty digits exceed 64 bits by
    // themselves, while 9000000000 fits until G multiplies it to about 9.66e18, above the limit of
    // about 9.22e18.
    for (const char* bad : {"", "0", "-1", "+5", " 5", "1.5M", "12X", "5MB", "99999999999999999999", "9000000000G"}) {
        // None of the refused texts stands for 77, so finding it afterwards shows that the refusal
        // left the old value alone.
        s.setMaxFileSize(77);
        EXPECT_FALSE(s.set("max_file_size", bad)) << bad;
        EXPECT_EQ(s.maxFileSize(), 77) << bad;
    }

    TempDir dir;
    std::string error;
    s.resetToDefaults();
    // The bad line comes second, after a valid one, so this also shows that the line number is
    // right and that lines are not applied as they are read.
    EXPECT_FALSE(s.loadConfigFile(dir.write("bad.cfg", "update_server = http://x\nmax_file_size = lots\n"), error));
    EXPECT_NE(error.find("bad.cfg:2: max_file_size"), std::string::npos) << error;
    EXPECT_EQ(s.updateServer(), "http://127.0.0.1:8080");  // nothing of a bad file is taken
    EXPECT_TRUE(s.loadConfigFile(dir.write("good.cfg", "max_file_size = 3M\n"), error)) << error;
    EXPECT_EQ(s.maxFileSize(), 3 << 20);
    s.resetToDefaults();
}

// The budget of decoded pictures reaches the texture cache as soon as it is set.
TEST(DeploymentSettingsTest, PictureBudgetIsASizeTheTextureCacheTakesAtOnce) {
    DeploymentSettings& s = DeploymentSettings::get();
    engine::TextureCache* cache = engine::TextureCache::getInstance();
    s.resetToDefaults();
    EXPECT_EQ(s.pictureBudget(), int64_t(256) << 20);
    EXPECT_EQ(cache->getBudget(), size_t(256) << 20);
    EXPECT_TRUE(s.set("picture_budget", "96M"));
    EXPECT_EQ(cache->getBudget(), size_t(96) << 20);
    for (const char* bad : {"", "0", "-5", "lots", "1.5G"}) {
        EXPECT_FALSE(s.set("picture_budget", bad)) << bad;
        // A refused size must not reach the cache either, so the 96M set before still holds.
        EXPECT_EQ(cache->getBudget(), size_t(96) << 20) << bad;
    }
    TempDir dir;
    std::string error;
    EXPECT_FALSE(s.loadConfigFile(dir.write("bad.cfg", "picture_budget = half\n"), error));
    EXPECT_NE(error.find("bad.cfg:1: picture_budget needs a positive number"), std::string::npos) << error;
    // A config file takes the same road as set(): its value is in the cache once the load returns.
    EXPECT_TRUE(s.loadConfigFile(dir.write("good.cfg", "picture_budget = 1G\n"), error)) << error;
    EXPECT_EQ(cache->getBudget(), size_t(1) << 30);
    // The cache is shared too and holds 1G by now. The reset has to pass the default on to it, or
    // later tests would run with the larger budget.
    s.resetToDefaults();
    EXPECT_EQ(cache->getBudget(), size_t(256) << 20);
}

} // namespace
