// The content update against the devserver's faults, for real over 127.0.0.1: each fault ends
// in its documented code, the content folder holds only whole files of the old or the new
// version, and once the fault is gone the next update brings the new version in full.
#include <filesystem>
#include <thread>

#include "engine/base/Containers.h"
#include "engine/director/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/NotificationCenter.h"
#include "engine/platform/UserDefault.h"
#include "reliability/ReliabilitySupport.h"
#include "update/ContentUpdateMD5.h"
#include "update/DeploymentSettings.h"
#include "update/DigestCache.h"
#include "update/ManifestSignature.h"
#include "update/ManifestTrust.h"
#include "support/Pump.h"
#include "support/UpdateFixture.h"

using engine::UserDefault;
using reliability::folderDigests;

namespace {

// Served content of version 1 and of version 2 (flag-0 files at the top; big.bin is fetched
// in several ranges).
struct Version {
    std::string text;
    std::map<std::string, std::string> files;
};

Version versionOne() {
    return {"1",
            {{"base.out", "print('base 1')\n"},
             {"game.out", "print('game 1')\n"},
             {"stale.out", "print('only in 1')\n"},
             {"big.bin", reliability::randomBytes(1300 * 1024, 1)}}};
}

Version versionTwo() {
    return {"2",
            {{"base.out", "print('base 2')\n"},
             {"game.out", "print('game 1')\n"},
             {"new.out", "print('new in 2')\n"},
             {"big.bin", reliability::randomBytes(1300 * 1024, 2)}}};
}

class UpdateFaults : public UpdateFixture {
protected:
    void serve(const Version& v) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(serverRoot.path(), ec))
            std::filesystem::remove_all(e.path(), ec);
        for (const auto& f : v.files) serverRoot.write(f.first, f.second);
        options.repo.version = v.text;
    }

public:
    // Signed releases: the server signs each version as release number = its version text,
    // and the app takes only what that key signed.
    void enableSigning() {
        std::string publicKey, error;
        ASSERT_TRUE(signature::generateKeyFiles(scratch.file("release.key"), publicKey, error)) << error;
        signingKey = scratch.file("release.key");
        signingPublicKey = publicKey;
    }
    // With signing on, also gives the app the key again (a case may reset the settings).
    void startServer() {
        if (!signingKey.empty()) {
            options.signingKey = signingKey;
            options.sequence = std::stoull(options.repo.version);
            DeploymentSettings::get().set("manifest_public_key", signingPublicKey);
        }
        UpdateFixture::startServer();
    }
    std::string signingKey, signingPublicKey;

protected:

    // Like runUpdate, with room for time-outs and retries.
    int runUpdateWithin(std::chrono::seconds limit) {
        progress.clear();
        auto* update = new ContentUpdateMD5();
        std::string path;
        if (update->update(path) == 0)
            testsupport::pumpUntil([this] { return !progress.empty() && progress.back().code >= 0; },
                                   static_cast<double>(limit.count()), completeAssetCopy);
        const int code = progress.empty() ? -1 : progress.back().code;
        update->release();
        return code;
    }

public:
    // Content that comes with version 2 (not a fault: the update must simply cope with it).
    void addToTwo(const std::string& name, const std::string& bytes) {
        two.files[name] = bytes;
        serverRoot.write(name, bytes);
    }

protected:

    // Every file in the content folder is a whole file of version 1 or 2 under its own name.
    void expectOnlyWholeFiles() {
        for (const auto& f : folderDigests(contentFolder())) {
            // A manifest that could not be parsed is left where it was downloaded; it is no
            // content and the next update deletes it.
            if (f.first == "repository.json") continue;
            bool known = false;
            for (const Version* v : {&one, &two}) {
                auto it = v->files.find(f.first);
                if (it != v->files.end() && devserver::fileMd5Hex(serverRootFile(*v, f.first)) == f.second) known = true;
            }
            EXPECT_TRUE(known) << f.first << " is not a whole file of either version";
        }
    }
    std::string serverRootFile(const Version& v, const std::string& name) {
        // Digest of the served bytes, written once to a scratch file.
        const std::string path = scratch.write(v.text + "/" + name, v.files.at(name));
        return path;
    }

    void expectExactly(const Version& v) {
        std::map<std::string, std::string> want;
        for (const auto& f : v.files) want[f.first] = devserver::fileMd5Hex(serverRootFile(v, f.first));
        EXPECT_EQ(folderDigests(contentFolder()), want);
    }

    // Nothing is written outside the content folder but the settings and the digest cache,
    // and no temporary file is left once an update has succeeded. A failed one may leave bytes
    // in the private download folder: of downloads still under way, or kept for the next start
    // to continue.
    void expectNothingElseWritten(bool succeeded = true) {
        const std::string settings = UserDefault::getInstance()->getFilePath();
        const std::string digests = engine::FileUtils::getInstance()->getWritablePath() + DigestCache::kFileName;
        const std::string downloads = home.path() + "/.downloads/";
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(home.path(), ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            const std::string p = it->path().string();
            if (!it->is_regular_file() || p == settings || p == digests || p.rfind(contentFolder() + "/", 0) == 0)
                continue;
            if (!succeeded && p.rfind(downloads, 0) == 0) continue;
            ADD_FAILURE() << p << " was written outside the content folder";
        }
    }

    testsupport::TempDir scratch;
    Version one = versionOne(), two = versionTwo();
};

struct Fault {
    const char* name;
    void (*arrange)(UpdateFaults&);
    int code;
    bool signedReleases = false;
};

std::string entry(const std::string& name) { return "{\"name\":\"" + name + "\",\"md5\":\"0\",\"flag\":\"0\"}"; }

// A whole manifest text with one entry, name and flag as they stand in the "res" text.
std::string manifestWithEntry(const std::string& name, const std::string& flag) {
    return R"({"main_version":"1.0","quick_login":"http://127.0.0.1:1/game","base_url":"http://127.0.0.1:1/",)"
           R"("res":"[{\"name\":\")" + name + R"(\",\"md5\":\"0\",\"flag\":\")" + flag + R"(\"}]"})";
}

void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

class UpdateFault : public UpdateFaults, public ::testing::WithParamInterface<Fault> {
protected:
    void SetUp() override {
        UpdateFaults::SetUp();
        if (GetParam().signedReleases) enableSigning();
    }
    void expectRecordedRelease(const char* sequence) {
        if (!GetParam().signedReleases) return;
        UserDefault::getInstance()->reload();
        EXPECT_EQ(UserDefault::getInstance()->getStringForKey(ManifestTrust::kSequenceKey), sequence);
    }
};

TEST_P(UpdateFault, EndsWithItsCodeKeepsWholeFilesAndTheNextUpdateRecovers) {
    serve(one);
    startServer();
    ASSERT_EQ(runUpdate(), 0);
    expectExactly(one);
    expectRecordedRelease("1");

    serve(two);
    GetParam().arrange(*this);
    if (!server || server->options().repo.version != "2") startServer();
    EXPECT_EQ(runUpdateWithin(std::chrono::seconds(60)), GetParam().code) << ::testing::PrintToString(steps());
    expectOnlyWholeFiles();
    expectNothingElseWritten(GetParam().code == 0);
    UserDefault::getInstance()->reload();
    if (GetParam().code != 0) {
        // The failed update is not taken for current content at the next start.
        EXPECT_EQ(UserDefault::getInstance()->getStringForKey("LOCAL_REPOSITORY_VERSION"), "1");
        expectRecordedRelease("1");
    }

    // The fault is gone: the next start brings version 2 in full.
    options = devserver::Options{};
    options.repo.root = serverRoot.path();
    options.repo.version = "2";
    options.repo.mainVersion = "1.0";
    options.port = 0;
    options.keepAliveSeconds = 0;
    DeploymentSettings::get().resetToDefaults();
    startServer();
    ASSERT_EQ(runUpdate(), 0) << ::testing::PrintToString(steps());
    expectExactly(two);
    expectNothingElseWritten();
    expectRecordedRelease("2");
}

void refuseUpdateServer(UpdateFaults& t) {
    t.startServer();
    DeploymentSettings::get().setUpdateServer("http://127.0.0.1:" + std::to_string(reliability::refusedPort()));
}

const Fault kFaults[] = {
    // The version text.
    {"VersionStatus500", [](UpdateFaults& t) { t.options.fail.insert("version"); }, 10},
    {"VersionStatus404", [](UpdateFaults& t) { t.options.status["version"] = 404; }, 10},
    {"VersionRefused", refuseUpdateServer, 10},
    {"VersionCutShort", [](UpdateFaults& t) { t.options.cutShort.insert("version"); }, 10},
    // 4 attempts of 5 s each.
    {"VersionPastItsTimeouts", [](UpdateFaults& t) { t.options.delayMs["version"] = 7000; }, 10},
    // The manifest.
    {"ManifestStatus404", [](UpdateFaults& t) { t.options.status["manifest"] = 404; }, 3},
    {"ManifestStatus500", [](UpdateFaults& t) { t.options.fail.insert("manifest"); }, 3},
    {"ManifestCutShort", [](UpdateFaults& t) { t.options.cutShort.insert("manifest"); }, 3},
    {"ManifestNotJson", [](UpdateFaults& t) { t.options.corruptManifest = true; }, 4},
    // Content files.
    {"ContentStatus404", [](UpdateFaults& t) { t.options.status["base.out"] = 404; }, 9},
    {"ContentStatus500", [](UpdateFaults& t) { t.options.fail.insert("big.bin"); }, 9},
    {"ContentCutShort", [](UpdateFaults& t) { t.options.cutShort.insert("big.bin"); }, 9},
    {"ContentServerRefuses",
     [](UpdateFaults& t) {
         t.options.repo.baseUrl = "http://127.0.0.1:" + std::to_string(reliability::refusedPort()) + "/content/";
     },
     9},
    {"ContentListedMissing",
     [](UpdateFaults& t) { t.options.repo.extraEntries.push_back(R"({"name":"gone.out","md5":"0","flag":"0"})"); }, 9},
    {"WrongDigest", [](UpdateFaults& t) { t.options.repo.wrongDigest.push_back("big.bin"); }, 9},
    // Hostile names are refused before anything is deleted or written.
    {"NameClimbsOut",
     [](UpdateFaults& t) { t.options.repo.extraEntries.push_back(R"({"name":"../../escaped.out","md5":"0","flag":"0"})"); }, 8},
    {"NameIsDot", [](UpdateFaults& t) { t.options.repo.extraEntries.push_back(R"({"name":".","md5":"0","flag":"0"})"); }, 8},
    {"NameEmpty", [](UpdateFaults& t) { t.options.repo.extraEntries.push_back(R"({"name":"","md5":"0","flag":"0"})"); }, 8},
    {"NameWithBackslash",
     [](UpdateFaults& t) { t.options.repo.extraEntries.push_back(R"({"name":"..\\escaped.out","md5":"0","flag":"0"})"); }, 8},
    {"NameNotAText", [](UpdateFaults& t) { t.options.repo.extraEntries.push_back(R"({"name":7,"md5":"0","flag":"0"})"); }, 8},
    {"NameTooLongForTheDisk",
     [](UpdateFaults& t) {
         t.options.repo.extraEntries.push_back("{\"name\":\"" + std::string(300, 'n') + "\",\"md5\":\"0\",\"flag\":\"0\"}");
     },
     9},
    {"NameOfTheManifestItself",
     [](UpdateFaults& t) { t.options.repo.extraEntries.push_back(R"({"name":"repository.json","md5":"0","flag":"0"})"); }, 8},
    {"NameWithANewline", [](UpdateFaults& t) { t.options.repo.extraEntries.push_back(entry("bad\\nname.out")); }, 8},
    {"NameWithAControlCharacter",
     [](UpdateFaults& t) { t.options.repo.extraEntries.push_back(entry("bell\\u0007.out")); }, 8},
    {"NameWithDelete", [](UpdateFaults& t) { t.options.repo.extraEntries.push_back(entry("del\\u007f.out")); }, 8},
    // Read up to the NUL, the name would be "a" (or the flag "art"): fetched, while the
    // manifest said otherwise. (As it is: the devserver's entries would lose the NUL.)
    {"NameWithAnEscapedNul", [](UpdateFaults& t) { t.options.manifestText = manifestWithEntry(R"(a\\u0000../x)", "0"); },
     8},
    {"FlagWithAnEscapedNul", [](UpdateFaults& t) { t.options.manifestText = manifestWithEntry("n.out", R"(art\\u0000/x)"); },
     8},
    // Sizes a server chooses: bodies grow with what arrives, within sane limits.
    {"VersionEndless", [](UpdateFaults& t) { t.options.endless.insert("version"); }, 10},
    {"VersionOverOneKiB", [](UpdateFaults& t) { t.options.repo.version = "2" + std::string(1024, ' '); }, 10},
    {"ManifestClaimsOver64MiB",
     [](UpdateFaults& t) { t.options.claimLength["manifest"] = (64ull << 20) + 1; }, 3},
    {"ManifestLongerThanItsLength",
     [](UpdateFaults& t) {
         t.options.claimLength["manifest"] = 1000;
         t.options.endless.insert("manifest");
     },
     3},
    {"ContentClaimsTwoGiB", [](UpdateFaults& t) { t.options.claimLength["big.bin"] = (1ull << 31) - 1; }, 9},
    {"ContentClaimsMoreThanItHas", [](UpdateFaults& t) { t.options.claimLength["big.bin"] = 500ull << 20; }, 9},
    {"ContentLongerThanItsLength",
     [](UpdateFaults& t) {
         t.options.claimLength["base.out"] = 10;
         t.options.endless.insert("base.out");
     },
     9},
    {"ContentOverTheFileLimit", [](UpdateFaults&) { DeploymentSettings::get().setMaxFileSize(1 << 20); }, 9},
    // Faults a sound client rides out.
    {"RangesIgnored", [](UpdateFaults& t) { t.options.ignoreRanges = true; }, 0},
    {"SlowAnswersInPieces",
     [](UpdateFaults& t) {
         t.options.delayMs["*"] = 200;
         t.options.trickleMs = 2;
     },
     0},
    // Content a sound client fetches like any other.
    {"NamesLikeTemporaryFiles",
     [](UpdateFaults& t) {
         t.addToTwo("a.out", "print('a')\n");
         t.addToTwo("a.out.download", "print('not a temporary file')\n");
         t.addToTwo("a.out.tmp", "print('nor this')\n");
     },
     0},
    {"NameAtTheFileSystemLimit", [](UpdateFaults& t) { t.addToTwo(std::string(250, 'n') + ".out", "print('long')\n"); }, 0},
    {"NamesThatNeedEscaping",
     [](UpdateFaults& t) {
         for (const char* n : {"with space.out", "hash#1.out", "what?.out", "100%.out", "%41.out", "plus+amp&.out"})
             t.addToTwo(n, std::string("print('") + n + "')\n");
     },
     0},
    {"EmptyFile", [](UpdateFaults& t) { t.addToTwo("empty.out", ""); }, 0},
    // The last entry stands; the file is fetched once and counted once.
    {"NameListedTwice",
     [](UpdateFaults& t) {
         t.options.repo.extraEntries.push_back(R"({"name":"new.out","md5":")" +
                                               devserver::fileMd5Hex(t.serverRoot.file("new.out")) +
                                               R"(","flag":"0"})");
     },
     0},
    {"HugeManifest",
     [](UpdateFaults& t) {
         t.options.repo.padding = 8 << 20;
         // Files of sub-folders are fetched only to replace a local copy: none of these is.
         for (int i = 0; i < 5000; ++i)
             t.options.repo.extraEntries.push_back("{\"name\":\"pic" + std::to_string(i) + ".png\",\"md5\":\"0\",\"flag\":\"pics\"}");
     },
     0},
};

// The same table with every release signed: the server's faults end as they do unsigned.
std::vector<Fault> signedFaults() {
    std::vector<Fault> out(std::begin(kFaults), std::end(kFaults));
    for (Fault& f : out) f.signedReleases = true;
    return out;
}

INSTANTIATE_TEST_SUITE_P(Faults, UpdateFault, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault>& i) { return std::string(i.param.name); });
INSTANTIATE_TEST_SUITE_P(SignedFaults, UpdateFault, ::testing::ValuesIn(signedFaults()),
                         [](const ::testing::TestParamInfo<Fault>& i) { return std::string(i.param.name); });

} // namespace
