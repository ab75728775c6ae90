// The content update against a real update server on 127.0.0.1: every step, the stored
// settings, and each failure code provoked for real.
#include <filesystem>

#include "engine/platform/UserDefault.h"
#include "platform/OstrelGamesKitUtil.h"
#include "update/ContentUpdateMD5.h"
#include "support/UpdateFixture.h"

using engine::UserDefault;
using testsupport::TempDir;

namespace {

class ContentUpdate : public UpdateFixture {
protected:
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
    EXPECT_FALSE(std::filesystem::exists(contentFile("lobby.png")));
    EXPECT_FALSE(std::filesystem::exists(contentFile("repository.json")));  // deleted after parsing

    const std::vector<std::string> expected = {
        "checkDirectory!", "checkDirectory finished! 1", "Download Repository File!",
        "downloadRepositoryFile finished! 2", "checkNewRepositoryFile", "checkNewRepositoryFile finished!",
        "getAppStoreURL", "checkBundleVersion", "checkBundleVersion finished!", "getQuickLoginAddress",
        "getQuickLoginAddress finished!", "getUpdateContent", "getUpdateContent finished! 3", "Update Resource 2",
        "deleteFile", "deleteFile finished!", "download file!"};
    std::vector<std::string> got = steps();
    ASSERT_GE(got.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + expected.size()), expected);
    EXPECT_EQ(got.back(), "- code=0");
    EXPECT_EQ(got[got.size() - 2], "download all file finished! 4");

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
    server->clearRequests();
    ASSERT_EQ(runUpdate(), 0);
    EXPECT_FALSE(requested("GET /static/kestrel3/android/repository_1.0.json"));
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
    options.repo.version = "8";
    startServer();
    server->clearRequests();
    ASSERT_EQ(runUpdate(), 0);
    EXPECT_EQ(TempDir::read(contentFile("base.out")), "print('base v2')\n");
    EXPECT_EQ(TempDir::read(contentFile("lobby.png")), "picture");
    EXPECT_FALSE(std::filesystem::exists(contentFile("stale.out")));
    EXPECT_TRUE(requested("GET /content/sub/lobby.png"));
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
    options.repo.version = "9";
    startServer();
    ASSERT_EQ(runUpdate(), 0);
    const auto got = steps();
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[got.size() - 3], "download file!");
    EXPECT_EQ(got[got.size() - 2], "download all file finished! 4");
}

struct FailureCase {
    const char* name;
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
    if (GetParam().code != 9) {
        // Nothing was deleted or written before the failure.
        EXPECT_EQ(TempDir::read(contentFile("keep.out")), "print('kept')");
        EXPECT_FALSE(std::filesystem::exists(contentFile("base.out")));
    }
    // A failed update leaves no new version behind: the next start checks again.
    UserDefault::getInstance()->reload();
    EXPECT_EQ(UserDefault::getInstance()->getStringForKey("LOCAL_REPOSITORY_VERSION"), "");
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/escaped.out"));
}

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
    home.write("Application Support", "a file where the folder should be");
    startServer();
    ContentUpdateMD5 update;
    std::string path;
    EXPECT_EQ(update.update(path), 1);
    EXPECT_EQ(steps(), (std::vector<std::string>{"checkDirectory!", "- code=1"}));
}

TEST_F(ContentUpdate, DownloadAddressUsesTheFlagAsSubFolder) {
    startServer();
    ASSERT_EQ(runUpdate(), 0);
    ContentUpdateMD5 update;
    // Without a manifest read, every name is fetched from the base url's root.
    EXPECT_EQ(update.getDownloadURLOfFile("x.out"), "x.out");
    EXPECT_EQ(update.getVersionUrl(), server->url() + "/static/kestrel3/android/version_1.0.html");
    EXPECT_EQ(update.getManifestUrl(), server->url() + "/static/kestrel3/android/repository_1.0.json");
    EXPECT_NE(update.getAppStoreURL().find("id=com.brevo.tarnwick"), std::string::npos);
}

} // namespace
