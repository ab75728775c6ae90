// The devserver's fault options, seen by a plain HTTP client.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cjson/cJSON.h>

#include "DevServer.h"
#include "support/TempDir.h"

namespace {

// Runs a real devserver over a temporary folder and looks at its answers through an HTTP client on
// the loopback address. Each test first sets its faults in options and then calls start(), which
// builds the server from them and a client for its port. Options changed later need another
// start(), as the gzip test does. Most checks compare against one known body whose two halves
// differ, so a wrong offset is visible in the bytes.
class DevServerFaults : public ::testing::Test {
protected:
    void SetUp() override {
        root.write("file.bin", body);
        options.repo.root = root.path();
        // Port 0 lets the system choose a free port, so tests do not compete for a fixed one.
        options.port = 0;
        options.keepAliveSeconds = 0;
    }
    void start() {
        server.reset(new devserver::DevServer(options));
        ASSERT_GT(server->startInBackground(), 0);
        // The client comes after the server has started, because the port is known only then.
        client.reset(new httplib::Client("127.0.0.1", server->port()));
        client->set_read_timeout(10, 0);
    }
    // The result is false when no complete answer came, so tests check it before reading the
    // status or body, or expect it to be false.
    httplib::Result get(const std::string& path, const httplib::Headers& headers = {}) {
        return client->Get(path.c_str(), headers);
    }
    // The caller owns the returned tree and frees it with cJSON_Delete. Null stands for a failed
    // request, a status other than 200 or text that does not parse.
    cJSON* manifest() {
        auto r = get("/static/kestrel3/android/repository_1.0.json");
        return r && r->status == 200 ? cJSON_Parse(r->body.c_str()) : nullptr;
    }

    const std::string body = std::string(100000, 'a') + std::string(100000, 'b');
    // Members are destroyed in reverse order: the client first, then the server, and only then the
    // folder it serves.
    testsupport::TempDir root;
    devserver::Options options;
    std::unique_ptr<devserver::DevServer> server;
    std::unique_ptr<httplib::Client> client;
};

TEST_F(DevServerFaults, WithoutFaultsRangesAreAnswered) {
    start();
    auto whole = get("/content/file.bin");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->body, body);
    // Both ends of a range count, so this asks for 20 bytes: ten before the change of letter at
    // offset 100000 and ten from it on.
    auto part = get("/content/file.bin", {{"Range", "bytes=99990-100009"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, std::string(10, 'a') + std::string(10, 'b'));
}

TEST_F(DevServerFaults, StatusOfAnyName) {
    // "version" and "manifest" stand for the two generated answers, while a content file goes by
    // its own name.
    options.status["version"] = 404;
    options.status["manifest"] = 503;
    options.status["file.bin"] = 403;
    start();
    EXPECT_EQ(get("/static/kestrel3/android/version_1.0.html")->status, 404);
    EXPECT_EQ(get("/static/kestrel3/android/repository_1.0.json")->status, 503);
    EXPECT_EQ(get("/content/file.bin")->status, 403);
}

TEST_F(DevServerFaults, CutShortAnnouncesTheWholeLengthAndSendsHalf) {
    options.cutShort.insert("file.bin");
    start();
    auto head = client->Head("/content/file.bin");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(body.size()));
    auto r = get("/content/file.bin");
    // Either outcome shows the cut: the client reports an error, or it hands over fewer than
    // 200000 bytes.
    EXPECT_TRUE(!r || r->body.size() < body.size());
}

TEST_F(DevServerFaults, IgnoredRangesGiveTheWholeBody) {
    options.ignoreRanges = true;
    start();
    auto r = get("/content/file.bin", {{"Range", "bytes=0-9"}});
    ASSERT_TRUE(r);
    // Status 200 rather than 206 is how a client learns that the body starts at byte 0 and must
    // not be appended to what it has.
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, body);
}

TEST_F(DevServerFaults, TrickledBodiesAndRangesArriveWhole) {
    options.trickleMs = 1;
    // 200000 bytes need 49 pieces of this size, the last of them 3392 bytes long, so the body does
    // not end on a piece boundary.
    options.trickleBytes = 4096;
    start();
    auto r = get("/content/file.bin");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, body);
    auto part = get("/content/file.bin", {{"Range", "bytes=99000-"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, body.substr(99000));
}

TEST_F(DevServerFaults, DelayedAnswerOutlastsTheClientAndStopEndsIt) {
    options.delayMs["*"] = 60000;
    start();
    // Seconds and microseconds: the client gives up after 0.3 s, long before the 60 s delay ends.
    client->set_read_timeout(0, 300 * 1000);
    EXPECT_FALSE(get("/content/file.bin"));
    // The version text is not a content file: "*" leaves it alone.
    client->set_read_timeout(10, 0);
    EXPECT_EQ(get("/static/kestrel3/android/version_1.0.html")->status, 200);
    server->stop(); // does not wait out the delay
}

TEST_F(DevServerFaults, HugeManifestAndOtherBaseUrl) {
    options.repo.padding = 3 << 20;
    // This address only has to appear in the manifest; the test never connects to it.
    options.repo.baseUrl = "http://127.0.0.1:9/elsewhere/";
    start();
    cJSON* m = manifest();
    ASSERT_NE(m, nullptr);
    const cJSON* padding = cJSON_GetObjectItemCaseSensitive(m, "padding");
    ASSERT_TRUE(cJSON_IsString(padding));
    EXPECT_EQ(strlen(padding->valuestring), size_t(3 << 20));
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(m, "base_url")->valuestring, "http://127.0.0.1:9/elsewhere/");
    // The strings compared above belong to the tree, so it is freed last.
    cJSON_Delete(m);
}

// What a client needs to continue a file: a validator of the bytes as served, If-Range
// honoured; and gzip forms of text for a client that takes them, counted as they went.
TEST_F(DevServerFaults, ValidatorsIfRangeAndGzipForms) {
    // 5000 zero bytes would shrink very well, so an uncoded answer for this file cannot be put
    // down to gzip saving nothing.
    const std::string binary = "\x89PNG\r\n\x1a\n" + std::string(5000, '\0');
    root.write("art.png", binary);
    options.repo.padding = 4096;  // a manifest worth coding (1 KiB and more)
    start();
    // Otherwise the client would unpack bodies itself, and their sizes could not be compared with
    // the bytes sent.
    client->set_decompress(false);
    auto whole = get("/content/file.bin");
    ASSERT_TRUE(whole);
    const std::string etag = whole->get_header_value("ETag");
    const std::string modified = whole->get_header_value("Last-Modified");
    EXPECT_EQ(etag.size(), 34u) << etag;  // a quoted MD5
    EXPECT_FALSE(modified.empty());
    EXPECT_EQ(whole->get_header_value("Content-Encoding"), "");
    // A matching ETag or date gives 206 and the last 50000 bytes. A stale validator gives 200 and
    // the whole body, so a client never joins parts of two versions.
    for (const auto& c : {std::make_pair(etag, 206), std::make_pair(modified, 206), std::make_pair(std::string("\"old\""), 200)}) {
        auto r = get("/content/file.bin", {{"Range", "bytes=150000-"}, {"If-Range", c.first}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.second) << c.first;
        EXPECT_EQ(r->body, c.second == 206 ? body.substr(150000) : body) << c.first;
    }

    // Drops the bytes of the fetches above, so the count covers the coded answer alone.
    server->clearBytesServed();
    auto coded = get("/content/file.bin", {{"Accept-Encoding", "gzip"}});
    ASSERT_TRUE(coded);
    EXPECT_EQ(coded->get_header_value("Content-Encoding"), "gzip");
    EXPECT_NE(coded->get_header_value("ETag"), etag);  // another form, another validator
    // Under 2000 bytes, easily reached by two long runs of one letter.
    EXPECT_LT(coded->body.size(), body.size() / 100);
    EXPECT_EQ(server->bytesServed("file.bin"), static_cast<long long>(coded->body.size()));
    // Not for a client that refuses it, nor for a file that is not text.
    EXPECT_EQ(get("/content/file.bin", {{"Accept-Encoding", "gzip;q=0"}})->get_header_value("Content-Encoding"), "");
    auto picture = get("/content/art.png", {{"Accept-Encoding", "gzip"}});
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->get_header_value("Content-Encoding"), "");
    EXPECT_EQ(picture->body, binary);
    // The manifest is text as well.
    EXPECT_EQ(get("/static/kestrel3/android/repository_1.0.json", {{"Accept-Encoding", "gzip"}})
                  ->get_header_value("Content-Encoding"),
              "gzip");

    options.gzip = false;
    start();
    // The setting belongs to the client object, and start() has just made a new one.
    client->set_decompress(false);
    EXPECT_EQ(get("/content/file.bin", {{"Accept-Encoding", "gzip"}})->get_header_value("Content-Encoding"), "");
}

TEST_F(DevServerFaults, AClaimedLengthIsAnnouncedToAGetThatThenEndsEarly) {
    // The claim is five times the real 200000 bytes, so even a body sent in full falls short of
    // it.
    options.claimLength["file.bin"] = 1000000;
    start();
    auto head = client->Head("/content/file.bin");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->get_header_value("Content-Length"), "1000000");
    auto r = get("/content/file.bin");
    EXPECT_TRUE(!r || r->body.size() < 1000000u);
}

TEST_F(DevServerFaults, TheManifestListsEachFilesSize) {
    start();
    cJSON* m = manifest();
    ASSERT_NE(m, nullptr);
    // "res" is a string that itself holds JSON, hence the second parse and a second tree to free.
    // The folder has a single file, so entry 0 is file.bin, and its size is text as well:
    // "200000".
    cJSON* res = cJSON_Parse(cJSON_GetObjectItemCaseSensitive(m, "res")->valuestring);
    ASSERT_TRUE(cJSON_IsArray(res));
    const cJSON* entry = cJSON_GetArrayItem(res, 0);
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(entry, "size")->valuestring, std::to_string(body.size()).c_str());
    cJSON_Delete(res);
    cJSON_Delete(m);
}

} // namespace
