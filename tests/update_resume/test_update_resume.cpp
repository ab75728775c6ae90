// Downloads for phone networks, against real servers on 127.0.0.1: a cut file continued at
// the next start, retries within one update, gzip-coded text, and the bytes of the download
// phase.
#include <cjson/cJSON.h>
#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "engine/base/Containers.h"
#include "engine/platform/Log.h"
#include "engine/platform/NotificationCenter.h"
#include "update/ContentUpdateMD5.h"
#include "update/DigestCache.h"
#include "update/FileMan.h"
#include "update/ZtHttpClient.h"
#include "update/PartialDownloads.h"
#include "update/md5.h"
#include "support/LocalHttpServer.h"
#include "support/Pump.h"
#include "support/UpdateFixture.h"
#include "update_resume/ScriptedFileServer.h"

using testsupport::ScriptedFileServer;
using testsupport::TempDir;

namespace {

constexpr size_t kBig = 20u << 20;  // a file large enough to be worth continuing

std::string randomBytes(size_t size, unsigned seed) { return testsupport::LocalHttpServer::randomBytes(size, seed); }

// The scripted server's validator of a file: its quoted MD5.
std::string etagOf(const std::string& bytes) {
    MD5 md5;
    md5.update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    md5.finalize();
    char* hex = md5.hex_digest();
    const std::string out = std::string("\"") + hex + "\"";
    delete[] hex;
    return out;
}

// Content files come from the scripted server; the devserver serves the version and the
// manifest, whose digests and sizes it takes from serverRoot (the same bytes).
class Downloads : public UpdateFixture {
protected:
    void SetUp() override {
        UpdateFixture::SetUp();
        options.repo.baseUrl = files.baseUrl();
        serve("base.out", "print('base')\n");
    }
    void serve(const std::string& name, const std::string& bytes, const std::string& etag = "") {
        serverRoot.write(name, bytes);
        files.setFile(name, bytes, etag);
    }
    // A new version text, so the next start fetches the manifest again.
    void nextVersion() { options.repo.version = std::to_string(std::stoi(options.repo.version) + 1); }
    int update() {
        startServer();
        return runUpdate();
    }
    std::string downloads() const { return home.path() + "/.downloads"; }
    // A checked download is remembered in the digest cache as a file read there would be: its
    // digest under the stamp it has now, so the next start need not read it.
    void expectCached(const std::string& name, const std::string& bytes) const {
        DigestCache cache;
        ASSERT_TRUE(cache.load(home.path() + "/" + DigestCache::kFileName));
        FileStamp stamp;
        ASSERT_TRUE(FileStamp::of(contentFile(name), stamp));
        std::string digest;
        ASSERT_TRUE(cache.find(name, stamp, digest)) << name << " is not in the cache under its stamp";
        EXPECT_EQ(digest, md5Hex(bytes.data(), bytes.size()));
    }
    std::vector<PartialRecord> kept() const { return PartialDownloads::list(downloads()); }
    size_t filesIn(const std::string& folder) const {
        std::error_code ec;
        size_t n = 0;
        for (auto it = std::filesystem::directory_iterator(folder, ec); it != std::filesystem::directory_iterator();
             it.increment(ec))
            ++n;
        return n;
    }
    // The first start: big.bin cut at half, and the network then gone for its two retries.
    void cutAtHalf(const std::string& bytes) {
        serve("big.bin", bytes);
        files.script("big.bin", {ScriptedFileServer::closeAt(0.5), ScriptedFileServer::status(503),
                                 ScriptedFileServer::status(503)});
        ASSERT_EQ(update(), 9);
        const auto pairs = kept();
        ASSERT_EQ(pairs.size(), 1u);
        EXPECT_EQ(pairs[0].path, contentFile("big.bin"));
        EXPECT_EQ(pairs[0].length, static_cast<int64_t>(bytes.size()));
        EXPECT_GE(pairs[0].size, static_cast<int64_t>(bytes.size() * 45 / 100));
        EXPECT_LE(pairs[0].size, static_cast<int64_t>(bytes.size() / 2));
        EXPECT_FALSE(std::filesystem::exists(contentFile("big.bin")));
        files.clearCounts();
        nextVersion();
    }

    ScriptedFileServer files;
};

TEST_F(Downloads, ACutFileIsContinuedAtTheNextStartWithItsValidator) {
    const std::string big = randomBytes(kBig, 1);
    cutAtHalf(big);
    const int64_t had = kept()[0].size;

    ASSERT_EQ(update(), 0) << ::testing::PrintToString(steps());
    EXPECT_EQ(TempDir::read(contentFile("big.bin")), big);
    // Only the rest travelled, asked for from where the kept bytes end, on condition that the
    // file is still the one they came from.
    EXPECT_LE(files.bytesSent("big.bin"), static_cast<long long>(kBig * 55 / 100));
    EXPECT_EQ(files.bytesSent("big.bin"), static_cast<long long>(kBig) - had);
    const auto asked = files.requests("big.bin");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].range, "bytes=" + std::to_string(had) + "-");
    EXPECT_EQ(asked[0].ifRange, etagOf(big));
    // A continued file is asked for as it is stored: coded bytes would not continue it.
    EXPECT_EQ(asked[0].acceptEncoding, "");
    EXPECT_EQ(filesIn(downloads()), 0u);
    expectCached("big.bin", big);
}

// What the server answers to the continuation: the file is right whatever it is, and only
// a 206 that continues the same file keeps the bytes.
struct Continuation {
    const char* name;
    bool sameValidator;   // the server's file keeps the validator the bytes were kept with
    bool changed;         // its bytes are not those of the first start
    size_t length;        // its length
    bool ignoreRange;     // it answers every request with the whole file
    int requests;         // the second start's requests for it
    // The share of the file's length that travelled in the second start, at least and at
    // most; -1: the rest of the file after the kept bytes, plus the whole file.
    double least, most;
};

void PrintTo(const Continuation& c, std::ostream* os) { *os << c.name; }

class Continued : public Downloads, public ::testing::WithParamInterface<Continuation> {};

TEST_P(Continued, TheFileIsRightAndOnlyAContinuationKeepsTheBytes) {
    const Continuation& c = GetParam();
    const std::string first = randomBytes(kBig, 1);
    cutAtHalf(first);
    const double had = static_cast<double>(kept()[0].size) / kBig;
    const std::string now = c.changed ? randomBytes(c.length, 2) : first;
    serve("big.bin", now, c.sameValidator ? etagOf(first) : "");
    if (c.ignoreRange) files.script("big.bin", {ScriptedFileServer::ignoreRange()});

    ASSERT_EQ(update(), 0) << ::testing::PrintToString(steps());
    EXPECT_EQ(TempDir::read(contentFile("big.bin")), now);
    EXPECT_EQ(static_cast<int>(files.requests("big.bin").size()), c.requests);
    const double travelled = static_cast<double>(files.bytesSent("big.bin")) / static_cast<double>(c.length);
    const double least = c.least < 0 ? 2 - had - 0.01 : c.least, most = c.most < 0 ? 2 - had + 0.01 : c.most;
    EXPECT_GE(travelled, least) << "kept " << had;
    EXPECT_LE(travelled, most) << "kept " << had;
    EXPECT_EQ(filesIn(downloads()), 0u);
    expectCached("big.bin", now);
}

const Continuation kContinuations[] = {
    // 200 instead of 206: the server no longer has the file the bytes came from.
    {"ChangedFileGetsAWholeAnswer", false, true, kBig, false, 1, 1.0, 1.0},
    // A server that never answers ranges: the whole file, once.
    {"RangesIgnored", true, false, kBig, true, 1, 1.0, 1.0},
    // Same validator, other length (206 with another total): refused at its header and
    // started over at once; what the server had sent by then is lost.
    {"SameValidatorOtherLength", true, true, kBig + 1000, false, 2, 1.0, 1.5},
    // Same validator, same length, other bytes (a server's fault): the digest tells; the
    // rest, then the whole file again, once.
    {"SameValidatorOtherBytes", true, true, kBig, false, 2, -1, -1},
};

INSTANTIATE_TEST_SUITE_P(Answers, Continued, ::testing::ValuesIn(kContinuations),
                         [](const ::testing::TestParamInfo<Continuation>& i) { return std::string(i.param.name); });

TEST_F(Downloads, KeptBytesThatAreWholeNeedNoRequestAndWrongOnesAreFetchedAgain) {
    // A kill after the last byte, before the rename: the kept pair is whole.
    const std::string big = randomBytes(1 << 20, 3);
    serve("big.bin", big);
    for (bool right : {true, false}) {
        SCOPED_TRACE(right ? "right bytes" : "wrong bytes");
        std::filesystem::remove(contentFile("big.bin"));
        std::filesystem::create_directories(downloads());
        PartialRecord r;
        r.path = contentFile("big.bin");
        r.url = files.baseUrl() + "big.bin";
        r.validator = "\"v\"";
        r.length = static_cast<int64_t>(big.size());
        const int fd = PartialDownloads::create(downloads(), r);
        ASSERT_GE(fd, 0);
        const std::string bytes = right ? big : randomBytes(big.size(), 4);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
        files.clearCounts();
        nextVersion();
        ASSERT_EQ(update(), 0) << ::testing::PrintToString(steps());
        EXPECT_EQ(TempDir::read(contentFile("big.bin")), big);
        EXPECT_EQ(files.requests("big.bin").size(), right ? 0u : 1u);
        EXPECT_EQ(filesIn(downloads()), 0u);
    }
}

// Two downloads for one path: the second, asking for other bytes, replaces the first, which
// ends without a word and leaves nothing; one asking for the same joins it.
TEST_F(Downloads, ADownloadForAPathUnderWayIsJoinedOrReplaced) {
    const std::string a = randomBytes(600 * 1024, 11), b = randomBytes(600 * 1024, 12);
    files.setFile("a.bin", a);
    files.setFile("b.bin", b);
    std::vector<std::pair<int, std::string>> told;
    int tag = 0;
    engine::NotificationCenter::getInstance()->addObserver(
        &tag,
        [&](engine::Ref* payload) {
            auto* d = static_cast<engine::Dictionary*>(payload);
            told.emplace_back(static_cast<engine::Integer*>(
                                  d->objectForKey(FILE_MAN_DOWNLOAD_FILE_NOTIFICATION_DETIAL_KEY_ERROR_CODE))
                                  ->getValue(),
                              d->valueForKey(FILE_MAN_DOWNLOAD_FILE_NOTIFICATION_DETIAL_KEY_FILE_PATH));
        },
        FILE_MAN_DOWNLOAD_FILE_NOTIFICATION);
    const std::string path = home.file("x.bin");
    FileDownloadOptions o;
    o.path = path;
    o.resumable = true;
    o.url = files.baseUrl() + "a.bin";
    FileMan::sharedFileMan()->downloadFile(o, true);
    FileMan::sharedFileMan()->downloadFile(o, true);  // the same: joined
    o.url = files.baseUrl() + "b.bin";
    FileMan::sharedFileMan()->downloadFile(o, true);  // other bytes: replaces
    testsupport::pumpUntil([] { return ZtHttpClient::getInstance()->getOutstandingCount() == 0; }, 20);
    engine::NotificationCenter::getInstance()->removeAllObservers(&tag);
    EXPECT_EQ(files.requests("a.bin").size(), 1u);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], std::make_pair(0, path));
    EXPECT_EQ(TempDir::read(path), b);
    EXPECT_EQ(filesIn(downloads()), 0u);
}

// Within one update: what may pass is tried again (logged), what will not is not.
struct RetryCase {
    const char* name;
    std::vector<ScriptedFileServer::Answer> script;
    int code;
    int requests;
    const char* why;  // what the first retry's line gives as the failure
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class Retries : public Downloads, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(Retries, TransientFailuresAreTriedTwiceMoreAndEachRetryIsLogged) {
    const RetryCase& c = GetParam();
    const std::string big = randomBytes(2 << 20, 5);
    serve("big.bin", big);
    files.script("big.bin", c.script);
    engine::ScopedLogCapture log;
    EXPECT_EQ(update(), c.code) << ::testing::PrintToString(steps());
    const auto asked = files.requests("big.bin");
    EXPECT_EQ(static_cast<int>(asked.size()), c.requests);
    std::vector<std::string> retries;
    for (const std::string& line : log.lines())
        if (line.find("content update: big.bin failed") != std::string::npos) retries.push_back(line);
    EXPECT_EQ(static_cast<int>(retries.size()), std::min(c.requests - 1, 2)) << ::testing::PrintToString(log.lines());
    if (!retries.empty()) {
        EXPECT_NE(retries[0].find(c.why), std::string::npos) << retries[0];
        EXPECT_NE(retries[0].find("retry 1 of 2 in 0.5 s"), std::string::npos) << retries[0];
    }
    if (c.code == 0) {
        EXPECT_EQ(TempDir::read(contentFile("big.bin")), big);
        // A retry after part of the body continues it.
        if (c.script[0].kind == ScriptedFileServer::kResetAt || c.script[0].kind == ScriptedFileServer::kCloseAt) {
            EXPECT_EQ(asked[1].range.compare(0, 6, "bytes="), 0) << asked[1].range;
        }
        EXPECT_LT(files.bytesSent("big.bin"), static_cast<long long>(big.size() * 11 / 10));
    } else {
        EXPECT_FALSE(std::filesystem::exists(contentFile("big.bin")));
    }
}

const RetryCase kRetryCases[] = {
    {"ResetHalfway", {ScriptedFileServer::resetAt(0.5)}, 0, 2, "code 56"},
    {"ClosedHalfwayTwice", {ScriptedFileServer::closeAt(0.5), ScriptedFileServer::closeAt(0.5)}, 0, 3, "code 18"},
    {"Status503Once", {ScriptedFileServer::status(503)}, 0, 2, "HTTP status 503"},
    {"Status500ThenReset", {ScriptedFileServer::status(500), ScriptedFileServer::resetAt(0.3)}, 0, 3,
     "HTTP status 500"},
    {"Status503ForGood",
     {ScriptedFileServer::status(503), ScriptedFileServer::status(503), ScriptedFileServer::status(503)}, 9, 3,
     "HTTP status 503"},
    {"Status404", {ScriptedFileServer::status(404)}, 9, 1, ""},
    {"Status403", {ScriptedFileServer::status(403)}, 9, 1, ""},
};

INSTANTIATE_TEST_SUITE_P(Failures, Retries, ::testing::ValuesIn(kRetryCases),
                         [](const ::testing::TestParamInfo<RetryCase>& i) { return std::string(i.param.name); });

TEST_F(Downloads, AFileTooSmallToBeWorthKeepingIsFetchedWholeAgain) {
    const std::string small = randomBytes(100 * 1024, 7);
    serve("small.bin", small);
    files.script("small.bin", {ScriptedFileServer::closeAt(0.5)});
    ASSERT_EQ(update(), 0);
    EXPECT_EQ(TempDir::read(contentFile("small.bin")), small);
    const auto asked = files.requests("small.bin");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].range, "");
    EXPECT_EQ(asked[1].acceptEncoding, "gzip");
    EXPECT_EQ(filesIn(downloads()), 0u);
}

TEST_F(Downloads, AFreshFileWithAWrongDigestIsNotTriedAgain) {
    options.repo.wrongDigest.push_back("base.out");
    engine::ScopedLogCapture log;
    EXPECT_EQ(update(), 9);
    EXPECT_EQ(files.requests("base.out").size(), 1u);
    EXPECT_FALSE(log.contains("content update: base.out failed"));
    EXPECT_FALSE(std::filesystem::exists(contentFile("base.out")));
    EXPECT_EQ(filesIn(downloads()), 0u);
}

// The bytes notifications of the download phase: from the kept bytes up to the manifest's
// total, never backwards, the last before the final step.
TEST_F(Downloads, BytesCountUpToTheManifestsTotal) {
    const std::string big = randomBytes(kBig, 6);
    cutAtHalf(big);
    std::vector<std::pair<long long, long long>> seen;
    int tag = 0;
    engine::NotificationCenter::getInstance()->addObserver(
        &tag,
        [&](engine::Ref* payload) {
            auto* d = dynamic_cast<engine::Dictionary*>(payload);
            ASSERT_NE(d, nullptr);
            const long long total = d->objectForKey("bytesTotal") ? std::stoll(d->valueForKey("bytesTotal")) : -1;
            seen.emplace_back(std::stoll(d->valueForKey("bytesDone")), total);
        },
        kContentUpdateBytesNotification);
    ASSERT_EQ(update(), 0);
    engine::NotificationCenter::getInstance()->removeAllObservers(&tag);
    ASSERT_GE(seen.size(), 2u);
    const long long total = static_cast<long long>(kBig);  // base.out came with the first start
    EXPECT_GE(seen.front().first, static_cast<long long>(kBig * 45 / 100));  // the kept half counts from the start
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].second, total);
        EXPECT_LE(seen[i].first, total) << "a file's bytes counted twice";
        if (i) {
            EXPECT_GE(seen[i].first, seen[i - 1].first);
        }
    }
    EXPECT_EQ(seen.back().first, total);
    // Downloads that ended, the first start's cut one too, count no more.
    EXPECT_EQ(FileMan::sharedFileMan()->streamedBytesInPlace(), 0);
}

TEST_F(Downloads, WithoutSizesInTheManifestBytesComeWithoutATotal) {
    // The manifest as an older publisher writes it: no "size".
    const std::string md5 = devserver::fileMd5Hex(serverRoot.file("base.out"));
    options.manifestText = "{\"main_version\":\"1.0\",\"quick_login\":\"q\",\"base_url\":\"" + files.baseUrl() +
                           "\",\"res\":\"[{\\\"name\\\":\\\"base.out\\\",\\\"md5\\\":\\\"" + md5 +
                           "\\\",\\\"flag\\\":\\\"0\\\"}]\"}";
    int posts = 0, withTotal = 0;
    int tag = 0;
    engine::NotificationCenter::getInstance()->addObserver(
        &tag,
        [&](engine::Ref* payload) {
            ++posts;
            withTotal += static_cast<engine::Dictionary*>(payload)->objectForKey("bytesTotal") != nullptr;
        },
        kContentUpdateBytesNotification);
    EXPECT_EQ(update(), 0);
    engine::NotificationCenter::getInstance()->removeAllObservers(&tag);
    EXPECT_GE(posts, 1);
    EXPECT_EQ(withTotal, 0);
}

// A manifest's sizes: whole numbers of bytes, as texts of digits or JSON numbers; anything
// else is no size (the file is fetched without one).
TEST(ManifestSizes, OnlyWholeNumbersOfBytesAreSizes) {
    const char* text = R"({"base_url":"http://h/","res":"[)"
                       R"({\"name\":\"a\",\"md5\":\"1\",\"flag\":\"0\",\"size\":\"8726\"},)"
                       R"({\"name\":\"b\",\"md5\":\"1\",\"flag\":\"0\",\"size\":12184},)"
                       R"({\"name\":\"c\",\"md5\":\"1\",\"flag\":\"0\",\"size\":\"-1\"},)"
                       R"({\"name\":\"d\",\"md5\":\"1\",\"flag\":\"0\",\"size\":1.5},)"
                       R"({\"name\":\"e\",\"md5\":\"1\",\"flag\":\"0\",\"size\":\"99999999999999999999\"},)"
                       R"({\"name\":\"f\",\"md5\":\"1\",\"flag\":\"0\",\"size\":1e300},)"
                       R"({\"name\":\"g\",\"md5\":\"1\",\"flag\":\"0\",\"size\":\" 5\"},)"
                       R"({\"name\":\"h\",\"md5\":\"1\",\"flag\":\"0\",\"size\":0},)"
                       R"({\"name\":\"a\",\"md5\":\"2\",\"flag\":\"0\"})"  // listed again without one
                       R"(]"})";
    cJSON* manifest = cJSON_Parse(text);
    ASSERT_NE(manifest, nullptr);
    ContentUpdateMD5::Comparison c;
    ASSERT_EQ(ContentUpdateMD5::compareManifest(manifest, {}, c), 0);
    cJSON_Delete(manifest);
    std::map<std::string, int64_t> sizes;
    for (const char* n : {"a", "b", "c", "d", "e", "f", "g", "h"}) {
        ManifestFiles::File f;
        ASSERT_TRUE(c.files.find(n, f)) << n;
        if (f.size >= 0) sizes[n] = f.size;
    }
    EXPECT_EQ(sizes, (std::map<std::string, int64_t>{{"b", 12184}, {"h", 0}}));
    EXPECT_EQ(c.downloads.size(), 9u);
}

// gzip against the devserver's own content route: text travels coded when the server has a
// gzip form, the files are the same either way, and binary files always travel as stored.
class Gzip : public UpdateFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(Gzip, TextTravelsCodedWhenTheServerCodesItAndTheFilesAreTheSame) {
    const bool on = GetParam();
    options.gzip = on;
    options.repo.padding = 4096;  // a manifest worth coding (1 KiB and more)
    std::string script;
    for (int i = 0; i < 400; ++i) script += "reel[" + std::to_string(i) + "] = { symbol = 'cherry', weight = 3 }\n";
    const std::string picture = randomBytes(100000, 9);
    serverRoot.write("rules.out", script);
    serverRoot.write("art.png", picture);
    startServer();
    ASSERT_EQ(runUpdate(), 0) << ::testing::PrintToString(steps());
    EXPECT_EQ(TempDir::read(contentFile("rules.out")), script);
    EXPECT_EQ(TempDir::read(contentFile("art.png")), picture);
    const long long text = server->bytesServed("rules.out");
    if (on) EXPECT_LT(text, static_cast<long long>(script.size() / 5));
    else EXPECT_EQ(text, static_cast<long long>(script.size()));
    EXPECT_EQ(server->bytesServed("art.png"), static_cast<long long>(picture.size()));
    // The manifest is text too: against what it takes asked for as it is stored.
    const long long manifest = server->bytesServed("manifest");
    server->clearBytesServed();
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, (server->url() + "/static/kestrel3/android/repository_1.0.json").c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
    ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
    curl_easy_cleanup(curl);
    const long long stored = server->bytesServed("manifest");
    if (on) EXPECT_LT(manifest, stored);
    else EXPECT_EQ(manifest, stored);
}

INSTANTIATE_TEST_SUITE_P(OnAndOff, Gzip, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "On" : "Off"; });

TEST_F(UpdateFixture, TheSampleScriptsTakeAtMostFortyPercentOfTheirSizeOnTheWire) {
    const std::filesystem::path sample = std::filesystem::path(TARNWICK_SOURCE_DIR) / "examples" / "content";
    long long size = 0;
    std::vector<std::string> scripts;
    for (const auto& e : std::filesystem::directory_iterator(sample)) {
        if (e.path().extension() != ".out") continue;
        const std::string bytes = TempDir::read(e.path().string());
        serverRoot.write(e.path().filename().string(), bytes);
        scripts.push_back(e.path().filename().string());
        size += static_cast<long long>(bytes.size());
    }
    ASSERT_FALSE(scripts.empty());
    startServer();
    ASSERT_EQ(runUpdate(), 0) << ::testing::PrintToString(steps());
    long long wire = 0;
    for (const std::string& name : scripts) {
        EXPECT_EQ(TempDir::read(contentFile(name)), TempDir::read(serverRoot.file(name))) << name;
        wire += server->bytesServed(name);
    }
    RecordProperty("script_bytes", static_cast<int>(size));
    RecordProperty("wire_bytes", static_cast<int>(wire));
    std::printf("sample scripts: %lld bytes, %lld on the wire (%.0f%%)\n", size, wire, 100.0 * wire / size);
    EXPECT_LE(wire * 100, size * 40);
}

// Links planted where the client keeps its own files. Whatever they point at stays exactly
// as it was, each link is removed, and the update still ends with the right content.
class Links : public Downloads {
protected:
    void SetUp() override {
        Downloads::SetUp();
        outside.write("victim", "precious");
        outside.write("other", "also precious");
    }
    void link(const std::string& target, const std::string& at) const {
        std::filesystem::create_directories(std::filesystem::path(at).parent_path());
        ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
    }
    static bool isLink(const std::string& path) {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
    static bool present(const std::string& path) {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0;
    }
    void expectOutsideUntouched() const {
        // (compared whole, not printed: a written victim may hold megabytes)
        EXPECT_TRUE(TempDir::read(outside / "victim") == "precious");
        EXPECT_TRUE(TempDir::read(outside / "other") == "also precious");
        EXPECT_EQ(filesIn(outside.path()), 2u);
    }
    TempDir outside;
};

TEST_F(Links, PrivateFoldersAndFilesThatAreLinksAreRemovedNotFollowed) {
    serve("game.out", "print('game')\n");
    const std::string content = contentFolder();
    std::filesystem::create_directories(content);
    // The download folder and the trash lead outside; the next digest cache is to be written
    // through a link; a content file the manifest lists is a link to a file outside, and so
    // is one it does not list; a stale file is to go through the trash.
    link(outside.path(), downloads());
    link(outside.path(), home.path() + "/.trash");
    link(outside / "victim", home.path() + "/" + DigestCache::kFileName + ".new");
    link(outside / "victim", content + "/base.out");
    link(outside / "other", content + "/unlisted.out");
    std::ofstream(content + "/stale.out") << "old";

    ASSERT_EQ(update(), 0) << ::testing::PrintToString(steps());
    expectOutsideUntouched();
    for (const std::string& p : {downloads(), home.path() + "/.trash", content + "/base.out",
                                 home.path() + "/" + DigestCache::kFileName + ".new"})
        EXPECT_FALSE(isLink(p)) << p;
    EXPECT_FALSE(present(content + "/unlisted.out"));
    EXPECT_FALSE(present(content + "/stale.out"));
    EXPECT_EQ(TempDir::read(contentFile("base.out")), "print('base')\n");
    EXPECT_EQ(TempDir::read(contentFile("game.out")), "print('game')\n");
    expectCached("game.out", "print('game')\n");
}

TEST_F(Links, KeptBytesThatAreALinkAreDroppedAndTheFileFetchedWhole) {
    const std::string big = randomBytes(kBig, 5);
    cutAtHalf(big);
    const PartialRecord pair = kept()[0];
    ASSERT_EQ(::unlink(pair.dataPath().c_str()), 0);
    link(outside / "victim", pair.dataPath());

    ASSERT_EQ(update(), 0) << ::testing::PrintToString(steps());
    expectOutsideUntouched();
    EXPECT_FALSE(isLink(pair.dataPath()));
    EXPECT_TRUE(TempDir::read(contentFile("big.bin")) == big);
    EXPECT_EQ(files.bytesSent("big.bin"), static_cast<long long>(kBig)) << "nothing was continued";
}

} // namespace
