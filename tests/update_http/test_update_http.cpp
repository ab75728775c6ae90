// ZtHttpClient against a local server: segmented downloads and their ranges, whole bodies,
// posts, uploads, retries, the client's own codes and the one-response-per-frame delivery.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/director/Director.h"
#include "update/ZtHttpClient.h"
#include "support/LocalHttpServer.h"
#include "support/Pump.h"
#include "support/TempDir.h"

using testsupport::LocalHttpServer;

namespace {

// A copy by value of what one response held when it was delivered. The tests look at it long after
// the client has dropped the response and its request, so nothing here may point into either.
struct Got {
    std::string url;
    bool succeed = false;
    int code = 0;
    std::string data;
    std::string error;
    // Compared by address with the client and never retained, so it must not be followed once the
    // client is destroyed.
    engine::Ref* sender = nullptr;
    unsigned frame = 0;
};

// Derives from engine::Ref so that requests can hold it by reference count. The tests read that
// count to see when the client lets go of its target.
class Receiver : public engine::Ref {
public:
    // Runs inside a frame step on the test's own thread, which is why `got` needs no lock although
    // a worker does the transfers. Responses are appended in delivery order, so an index into
    // `got` is that order.
    void onResponse(engine::Ref* sender, ZtHttpResponse* response) {
        Got g;
        g.url = response->getHttpRequest()->getUrl();
        g.succeed = response->isSucceed();
        g.code = response->getResponseCode();
        // Copied by iterator range rather than as a C string, so bodies with zero bytes keep their
        // full length.
        g.data.assign(response->getResponseData()->begin(), response->getResponseData()->end());
        g.error = response->getErrorBuffer();
        g.sender = sender;
        // Lets a test prove that two responses came in different frames, not just one after the
        // other.
        g.frame = engine::Director::getInstance()->getTotalFrames();
        got.push_back(std::move(g));
    }
    std::vector<Got> got;
};

// Gives each test its own server, client and receiver. Tests push requests, then either step
// frames until answers arrive (waitFor) or let answers pile up undelivered (waitPending) and step
// frames by hand.
class ZtHttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<LocalHttpServer>();
        client = ZtHttpClient::getInstance();
        ASSERT_TRUE(client->isInitialized());
        // Starts with one reference, which belongs to the fixture. Each request with a target adds
        // its own, so a count of 1 means the client holds nothing.
        receiver = new Receiver();
    }
    void TearDown() override {
        // The client goes first: that ends its transfers while the server they talk to still
        // exists, and drops the references its requests hold on the receiver. The receiver is
        // released last, when no callback can reach it.
        ZtHttpClient::destroyInstance();
        server.reset();
        receiver->release();
    }

    // The caller owns the returned reference and normally hands it to push(). `type` is an int so
    // that tests can also send values that are no Download_Type. Without a target no callback is
    // set, and the answer never shows up in `got`.
    ZtHttpRequest* request(const std::string& url, int type, bool withTarget = true) {
        auto* q = new ZtHttpRequest();
        q->setUrl(url.c_str());
        q->setDownloadType(static_cast<Download_Type>(type));
        if (withTarget) q->setResponseCallback(receiver, zthttpresponse_selector(Receiver::onResponse));
        return q;
    }
    // Gives up the caller's reference, so `q` must not be used afterwards unless the test retained
    // it before. A refused push is recorded as a failure but still releases the request.
    void push(ZtHttpRequest* q) {
        EXPECT_TRUE(client->pushRequest(q));
        q->release();
    }
    static void frame() { testsupport::stepFrame(); }
    static bool pumpUntil(const std::function<bool()>& done, double seconds = 30) {
        return testsupport::pumpUntil(done, seconds);
    }
    // `responses` is the total since the test began, not the number of new ones: after one answer,
    // waiting for seven more takes waitFor(8).
    bool waitFor(size_t responses, int seconds = 30) {
        return pumpUntil([&] { return receiver->got.size() >= responses; }, seconds);
    }
    // Waits without stepping frames until the worker has finished `n` responses.
    bool waitPending(size_t n, int seconds = 30) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        // Responses leave the queue only when a frame delivers them. As this loop steps none, the
        // count can only grow towards `n`.
        while (client->getPendingResponseCount() < n) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // Counts GETs only, so the HEAD probe is left out. The list is sorted because two ranges run
    // at once and the server may log them in either order.
    std::vector<std::string> rangesAsked(const std::string& path) {
        std::vector<std::string> out;
        for (const auto& r : server->requestsFor(path, "GET")) out.push_back(r.range);
        std::sort(out.begin(), out.end());
        return out;
    }

    std::unique_ptr<LocalHttpServer> server;
    ZtHttpClient* client = nullptr;
    Receiver* receiver = nullptr;
};

// ---- segmented downloads ----

struct RangeCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    size_t size;
    std::vector<std::string> ranges;  // sorted as text
};

class SegmentedRanges : public ZtHttpClientTest, public ::testing::WithParamInterface<RangeCase> {};

// Segments are 524288 bytes and the last range is left open. For 1048577 bytes that gives
// 0-524287, 524288-1048575 and 1048576-, the last holding a single byte.
TEST_P(SegmentedRanges, ProbesThenFetchesRangesAndJoinsThemInOrder) {
    const RangeCase& c = GetParam();
    std::string body = LocalHttpServer::randomBytes(c.size, static_cast<unsigned>(c.size));
    server->addFile("f.bin", body);
    push(request(server->url("/files/f.bin"), DOWNLOAD_SEGMENTED));
    ASSERT_TRUE(waitFor(1));

    const Got& g = receiver->got[0];
    EXPECT_TRUE(g.succeed);
    // A joined download reports the 206 of its ranges, even when a single range "0-" covered the
    // whole file.
    EXPECT_EQ(g.code, 206);
    EXPECT_EQ(g.error, "");
    EXPECT_EQ(g.sender, client);
    // The size is checked first, and the bodies are compared inside EXPECT_TRUE, so a mismatch
    // does not print a megabyte of binary data.
    ASSERT_EQ(g.data.size(), body.size());
    EXPECT_TRUE(g.data == body);
    EXPECT_EQ(server->requestsFor("/files/f.bin", "HEAD").size(), 1u);
    std::vector<std::string> expected;
    for (const std::string& r : c.ranges) expected.push_back("bytes=" + r);
    // The cases list their ranges in file order, but as text "bytes=1048576-" sorts before
    // "bytes=524288-1048575". Both sides must be sorted the same way to compare equal.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rangesAsked("/files/f.bin"), expected);
}

// The sizes sit on and just past the segment boundaries. Exactly 1048576 bytes must give two
// ranges and no empty third one, while 524289 must give a second range for its one extra byte.
INSTANTIATE_TEST_SUITE_P(
    Sizes, SegmentedRanges,
    ::testing::Values(RangeCase{"TwoSegmentsAndOneByte", 1048577, {"0-524287", "524288-1048575", "1048576-"}},
                      RangeCase{"TwoSegments", 1048576, {"0-524287", "524288-"}},
                      RangeCase{"OneSegmentAndOneByte", 524289, {"0-524287", "524288-"}},
                      RangeCase{"OneSegment", 524288, {"0-"}}, RangeCase{"Small", 1000, {"0-"}},
                      RangeCase{"OneByte", 1, {"0-"}}),
    [](const ::testing::TestParamInfo<RangeCase>& i) { return std::string(i.param.name); });

// Without a length the download cannot be split, so it ends after the probe with 702 and no GET is
// sent.
TEST_F(ZtHttpClientTest, SegmentedWithoutALengthGives702) {
    server->addFile("chunked.bin", std::string(5000, 'c'));
    push(request(server->url("/nolength/chunked.bin"), DOWNLOAD_SEGMENTED));
    ASSERT_TRUE(waitFor(1));
    const Got& g = receiver->got[0];
    EXPECT_FALSE(g.succeed);
    EXPECT_EQ(g.code, ZT_HTTP_CODE_NO_LENGTH);
    EXPECT_TRUE(g.data.empty());
    EXPECT_TRUE(server->requestsFor("/nolength/chunked.bin", "GET").empty());
}

// An empty file is a file like any other: the probe's length 0 is the whole answer.
TEST_F(ZtHttpClientTest, SegmentedEmptyFileIsAnEmptyBody) {
    server->addFile("empty.bin", "");
    push(request(server->url("/files/empty.bin"), DOWNLOAD_SEGMENTED));
    ASSERT_TRUE(waitFor(1));
    const Got& g = receiver->got[0];
    EXPECT_TRUE(g.succeed);
    // The status is the probe's 200, not 206, because no range is ever asked. A range request for
    // an empty file could not be satisfied.
    EXPECT_EQ(g.code, 200);
    EXPECT_TRUE(g.data.empty());
    EXPECT_TRUE(server->requestsFor("/files/empty.bin", "GET").empty());
}

// A body may not be larger than its request allows, whatever the server says or sends.
struct LimitCase {
    const char* name;
    const char* path;  // on the server, with f.bin of 300,000 bytes
    int type;
    // Bytes allowed in the response body. A body of exactly this size still passes.
    int64_t limit;
    int code;          // 0 for a body that fits
};

// Found by GoogleTest when it prints a parameter. Without it a failing case would be shown as the
// raw bytes of the struct.
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class BodyLimits : public ZtHttpClientTest, public ::testing::WithParamInterface<LimitCase> {};

// Covers both ways a limit can be hit: by the length the server announces, and by counting bytes
// as they arrive when no usable length is given.
TEST_P(BodyLimits, EndWith704OrDeliverTheWholeBody) {
    const std::string body = LocalHttpServer::randomBytes(300000, 11);
    server->addFile("f.bin", body);
    ZtHttpRequest* q = request(server->url(GetParam().path), GetParam().type);
    q->setMaxBodySize(GetParam().limit);
    // The limit applies to the reply: 5000 bytes are sent under a limit of 1000, and it is their
    // echo that is refused.
    if (GetParam().type == DOWNLOAD_POST) q->setRequestData(body.data(), 5000);  // echoed back
    push(q);
    ASSERT_TRUE(waitFor(1, 60));
    const Got& g = receiver->got[0];
    EXPECT_EQ(g.succeed, GetParam().code == 0) << g.code << " " << g.error;
    if (g.succeed) {
        // A case with code 0 has to return all 300,000 bytes. A POST that fits would get only its
        // 5000 bytes back and fail here, so such a case needs its own expected body.
        EXPECT_TRUE(g.data == body);
    } else {
        EXPECT_EQ(g.code, GetParam().code) << g.error;
        EXPECT_TRUE(g.data.empty()) << "no part of a body too large is handed out";
    }
    if (GetParam().type == DOWNLOAD_SEGMENTED && !g.succeed) {
        EXPECT_TRUE(server->requestsFor(GetParam().path, "GET").empty()) << "refused on the probe's word";
    }
}

// The pairs at 300000 and 299999 pin the limit to the exact byte. The endless body has no end to
// wait for, so its case finishes only if the transfer is stopped at 1,048,576 bytes. The last case
// relies on the default limit being below 2,147,483,647.
const LimitCase kLimitCases[] = {
    {"WholeExactlyAtTheLimit", "/files/f.bin", DOWNLOAD_WHOLE, 300000, 0},
    {"WholeOneByteOver", "/files/f.bin", DOWNLOAD_WHOLE, 299999, ZT_HTTP_CODE_TOO_LARGE},
    {"WholeWithoutALengthOver", "/nolength/f.bin", DOWNLOAD_WHOLE, 299999, ZT_HTTP_CODE_TOO_LARGE},
    {"WholeWithoutEnd", "/endless", DOWNLOAD_WHOLE, 1 << 20, ZT_HTTP_CODE_TOO_LARGE},
    {"PostReplyOver", "/echo", DOWNLOAD_POST, 1000, ZT_HTTP_CODE_TOO_LARGE},
    {"SegmentedExactlyAtTheLimit", "/files/f.bin", DOWNLOAD_SEGMENTED, 300000, 0},
    {"SegmentedProbeOver", "/files/f.bin", DOWNLOAD_SEGMENTED, 299999, ZT_HTTP_CODE_TOO_LARGE},
    {"SegmentedProbeOverTheDefault", "/claim/2147483647/f.bin", DOWNLOAD_SEGMENTED,
     ZtHttpRequest::kDefaultMaxBodySize, ZT_HTTP_CODE_TOO_LARGE},
};

INSTANTIATE_TEST_SUITE_P(Cases, BodyLimits, ::testing::ValuesIn(kLimitCases),
                         [](const ::testing::TestParamInfo<LimitCase>& i) { return std::string(i.param.name); });

// Highest resident set size since the last reset, in KiB (the kernel keeps it per process).
long peakResidentKiB() {
    // Exists on Linux only. Elsewhere the stream does not open, the loop never runs and -1 is
    // returned.
    std::ifstream status("/proc/self/status");
    std::string line;
    // rfind with position 0 tests whether the line starts with the label. The label has 6
    // characters; atol then skips the blanks and stops at the unit behind the number.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// Memory follows the bytes that arrive, not the length a probe announces: a file that says it
// is 400 MiB and is not sets nothing aside.
TEST_F(ZtHttpClientTest, AnnouncedLengthSetsNoMemoryAside) {
    // Longer than the first two ranges asked, so each answer shows the real total (703).
    server->addFile("f.bin", LocalHttpServer::randomBytes(1100000, 12));
    // Puts the peak back to the present size. Otherwise an earlier test in the same process could
    // have raised it so far that new growth would not show. The temporary stream closes at the end
    // of the statement, so the reset is done before the peak is read.
    const bool canReset = static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5");
    // Read after the server has taken its 1.1 MB body, so that memory belongs to the baseline.
    const long before = peakResidentKiB();
    push(request(server->url("/claim/419430400/f.bin"), DOWNLOAD_SEGMENTED));
    ASSERT_TRUE(waitFor(1));
    EXPECT_EQ(receiver->got[0].code, ZT_HTTP_CODE_RANGE_MISMATCH);
    // Skipped only after the response code was checked, so that part of the test runs everywhere.
    if (!canReset || before < 0) GTEST_SKIP() << "the peak resident size cannot be read here";
    // 65536 KiB leaves ample room for transfer buffers, yet is far below the 409600 KiB that
    // setting aside the announced length would take.
    EXPECT_LT(peakResidentKiB() - before, 64 * 1024) << "KiB resident beyond the peak before";
}

// Two ranges run at once and later ones may finish first: the body is still in file order.
TEST_F(ZtHttpClientTest, RangesFinishingOutOfOrderAreJoinedInOrder) {
    // Five full segments and 77 bytes make six ranges, so several can finish while the first is
    // still held up.
    const std::string body = LocalHttpServer::randomBytes(5 * 524288 + 77, 13);
    server->addFile("f.bin", body);
    // The first range waits while the others come in.
    push(request(server->url("/stall-once/0/600/f.bin"), DOWNLOAD_SEGMENTED));
    ASSERT_TRUE(waitFor(1, 60));
    EXPECT_TRUE(receiver->got[0].succeed) << receiver->got[0].code;
    EXPECT_TRUE(receiver->got[0].data == body);
}

TEST_F(ZtHttpClientTest, SegmentedProbeFailureReportsTheStatus) {
    push(request(server->url("/files/missing.bin"), DOWNLOAD_SEGMENTED));
    ASSERT_TRUE(waitFor(1));
    EXPECT_FALSE(receiver->got[0].succeed);
    EXPECT_EQ(receiver->got[0].code, 404);
    // An HTTP error status is not a library failure: the code carries the status and the error
    // text stays empty.
    EXPECT_EQ(receiver->got[0].error, "");
    EXPECT_TRUE(server->requestsFor("/files/missing.bin", "GET").empty());
}

// This size would take three ranges, and each answer here is the complete file with status 200.
// One such answer has to stand for the whole download; joining them would repeat the file.
TEST_F(ZtHttpClientTest, ServerIgnoringRangesStillYieldsTheExactFile) {
    std::string body = LocalHttpServer::randomBytes(1048577, 7);
    server->addFile("f.bin", body);
    push(request(server->url("/ignore-range/f.bin"), DOWNLOAD_SEGMENTED));
    ASSERT_TRUE(waitFor(1));
    const Got& g = receiver->got[0];
    EXPECT_TRUE(g.succeed);
    EXPECT_EQ(g.code, 200);
    EXPECT_TRUE(g.data == body);
}

TEST_F(ZtHttpClientTest, RangeAnswersThatAreNotTheAskedBytesFailWith703) {
    // One byte off; the asked range but half of it; one byte too many; a whole body that is
    // not the probed length.
    server->addFile("f.bin", LocalHttpServer::randomBytes(1048577, 8));
    const char* paths[] = {"/wrong-range/f.bin", "/truncated-range/f.bin", "/long-range/f.bin", "/grown/f.bin"};
    // All four are in flight together and may finish in any order, so the checks below are the
    // same for every answer and name the URL on failure.
    for (const char* path : paths) push(request(server->url(path), DOWNLOAD_SEGMENTED));
    ASSERT_TRUE(waitFor(4));
    for (const Got& g : receiver->got) {
        EXPECT_FALSE(g.succeed) << g.url;
        EXPECT_EQ(g.code, ZT_HTTP_CODE_RANGE_MISMATCH) << g.url;
        EXPECT_TRUE(g.data.empty()) << g.url;
    }
}

TEST_F(ZtHttpClientTest, BodiesCutShortFailWithTheLibraryCode) {
    server->addFile("f.bin", LocalHttpServer::randomBytes(600000, 9));
    // The query has no effect on what is fetched. It only tells the two answers apart, as either
    // may arrive first.
    push(request(server->url("/short/f.bin"), DOWNLOAD_SEGMENTED));
    push(request(server->url("/short/f.bin?whole"), DOWNLOAD_WHOLE));
    ASSERT_TRUE(waitFor(2));
    for (const Got& g : receiver->got) {
        EXPECT_FALSE(g.succeed) << g.url;
        // libcurl gives this code when a connection closes before the announced number of bytes
        // has come.
        EXPECT_EQ(g.code, CURLE_PARTIAL_FILE) << g.url;
        EXPECT_NE(g.error, "") << g.url;
    }
    // Ranges received before the failure are never handed out as a body.
    EXPECT_TRUE(receiver->got[0].url.find("whole") != std::string::npos || receiver->got[0].data.empty());
    // Both entries are tested because the order is not fixed. The whole-body request is exempt:
    // only the segmented one is required to hand out nothing.
    EXPECT_TRUE(receiver->got[1].url.find("whole") != std::string::npos || receiver->got[1].data.empty());
}

TEST_F(ZtHttpClientTest, FollowsRedirectsForProbeAndRanges) {
    // Longer than one segment of 524288 bytes, so two ranges are needed besides the probe.
    std::string body = LocalHttpServer::randomBytes(700000, 10);
    server->addFile("f.bin", body);
    push(request(server->url("/redirect/f.bin"), DOWNLOAD_SEGMENTED));
    ASSERT_TRUE(waitFor(1));
    EXPECT_TRUE(receiver->got[0].succeed);
    EXPECT_TRUE(receiver->got[0].data == body);
}

TEST_F(ZtHttpClientTest, RunsAtMostTwoRangesOfOneRequestAndFourTransfersAtOnce) {
    // Four segments, twice as many as may run together. With only two the limit could not be
    // exceeded and the test would prove nothing.
    server->addFile("big.bin", LocalHttpServer::randomBytes(4 * 524288, 11));
    push(request(server->url("/slow/150/big.bin"), DOWNLOAD_SEGMENTED));
    ASSERT_TRUE(waitFor(1));
    EXPECT_TRUE(receiver->got[0].succeed);
    // Tested for equality, so it fails both when too many ranges run and when they run one after
    // another.
    EXPECT_EQ(server->maxConcurrentSlow(), 2);

    server->clearLog();
    server->addFile("small.bin", "small");
    // Seven requests compete for four places, and the query gives each its own URL. The wait below
    // asks for 8 because the segmented answer is still counted.
    for (int i = 0; i < 7; ++i) push(request(server->url("/slow/200/small.bin?n=" + std::to_string(i)), DOWNLOAD_WHOLE));
    ASSERT_TRUE(waitFor(8));
    EXPECT_EQ(server->maxConcurrentSlow(), 4);
}

// ---- time-outs, refused connections and retries ----

struct RetryCase {
    const char* name;
    int retries;
    // The first try counts too, so this is retries + 1: 3 retries make 4 requests at the server.
    size_t attempts;
};

class TimeoutRetries : public ZtHttpClientTest, public ::testing::WithParamInterface<RetryCase> {};

// The server answers later than the time-out of 1 allows, so every attempt fails. Only the last
// failure may be reported; the ones before it show up only in the server's log.
TEST_P(TimeoutRetries, GiveOneResponse701AfterEveryAttempt) {
    server->addFile("f.txt", "late");
    ZtHttpRequest* q = request(server->url("/slow/5000/f.txt"), DOWNLOAD_WHOLE);
    q->setTransferTimeout(1);
    q->setRetryNumIfTimeout(GetParam().retries);
    push(q);
    ASSERT_TRUE(waitFor(1, 30));
    const Got& g = receiver->got[0];
    EXPECT_FALSE(g.succeed);
    EXPECT_EQ(g.code, ZT_HTTP_CODE_TIMED_OUT);
    EXPECT_NE(g.error, "");
    EXPECT_EQ(server->requestsFor("/slow/5000/f.txt", "GET").size(), GetParam().attempts);
    // No late second answer.
    for (int i = 0; i < 30; ++i) frame();
    // The frames stepped above would have delivered an answer left over from an earlier attempt.
    EXPECT_EQ(receiver->got.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Counts, TimeoutRetries,
                         ::testing::Values(RetryCase{"NoRetry", 0, 1}, RetryCase{"ThreeRetries", 3, 4}),
                         [](const ::testing::TestParamInfo<RetryCase>& i) { return std::string(i.param.name); });

// A refused connection shares code 701 with a time-out and goes through the same retry setting.
// Nothing listens on the port, so the attempts cannot be counted here.
TEST_F(ZtHttpClientTest, RefusedConnectionGives701AfterRetries) {
    int port = LocalHttpServer::refusedPort();
    ZtHttpRequest* q = request("http://127.0.0.1:" + std::to_string(port) + "/x", DOWNLOAD_SEGMENTED);
    q->setRetryNumIfTimeout(2);
    push(q);
    ASSERT_TRUE(waitFor(1));
    EXPECT_FALSE(receiver->got[0].succeed);
    EXPECT_EQ(receiver->got[0].code, ZT_HTTP_CODE_TIMED_OUT);
    EXPECT_NE(receiver->got[0].error, "");
}

TEST_F(ZtHttpClientTest, OtherLibraryFailuresGiveTheLibraryCode) {
    push(request("http://[bad/x", DOWNLOAD_WHOLE));
    push(request("unknownscheme://host/x", DOWNLOAD_WHOLE));
    ASSERT_TRUE(waitFor(2));
    for (const Got& g : receiver->got) {
        EXPECT_FALSE(g.succeed);
        // libcurl's codes are small positive numbers. The range 1 to 99 keeps them apart from HTTP
        // statuses and from the client's own codes of 700 and up.
        EXPECT_GT(g.code, 0);
        EXPECT_LT(g.code, 100);
        // Time-outs and refused connections are reported as 701 instead, so their library codes
        // must not appear in a response.
        EXPECT_NE(g.code, CURLE_OPERATION_TIMEDOUT);
        EXPECT_NE(g.code, CURLE_COULDNT_CONNECT);
    }
}

TEST_F(ZtHttpClientTest, RetryAfterAStalledBodyStartsTheBodyAfresh) {
    std::string body = LocalHttpServer::randomBytes(200000, 17);
    server->addFile("f.bin", body);
    ZtHttpRequest* q = request(server->url("/stall-body-once/4000/f.bin"), DOWNLOAD_WHOLE);
    q->setTransferTimeout(1);
    q->setRetryNumIfTimeout(3);
    push(q);
    ASSERT_TRUE(waitFor(1));
    const Got& g = receiver->got[0];
    EXPECT_TRUE(g.succeed);
    // If the retry added to the bytes of the stalled attempt, the body would be longer than
    // 200000.
    EXPECT_EQ(g.data.size(), body.size());
    EXPECT_TRUE(g.data == body);
    // At least two, not exactly two: the spare retries let a slow machine time out again without
    // failing the test.
    EXPECT_GE(server->requestsFor("/stall-body-once/4000/f.bin", "GET").size(), 2u);
}

TEST_F(ZtHttpClientTest, RetryRestartsASegmentedDownloadFromANewProbe) {
    // The second range stalls past the time-out once; the first may already be done by then
    // and must not count towards the restarted download.
    std::string body = LocalHttpServer::randomBytes(1048577, 12);
    server->addFile("f.bin", body);
    // 524288 is the first byte of the second range, which picks that range as the one to stall.
    const std::string path = "/stall-once/524288/4000/f.bin";
    ZtHttpRequest* q = request(server->url(path), DOWNLOAD_SEGMENTED);
    q->setTransferTimeout(1);
    q->setRetryNumIfTimeout(3);  // spare retries, should a loaded machine time out once more
    push(q);
    ASSERT_TRUE(waitFor(1));
    const Got& g = receiver->got[0];
    EXPECT_TRUE(g.succeed);
    EXPECT_EQ(g.data.size(), body.size());
    EXPECT_TRUE(g.data == body);
    // A second HEAD shows that the retry went back to the probe and did not just ask for the
    // stalled range again.
    EXPECT_GE(server->requestsFor(path, "HEAD").size(), 2u);
}

// ---- the client's own codes ----

TEST_F(ZtHttpClientTest, UploadPathWithoutSlashOrEmptyGives700AtOnce) {
    // Neither path has a slash. pushRequest still accepts both requests, and the failure comes
    // later as an ordinary response with 700.
    for (const char* path : {"dump.txt", ""}) {
        ZtHttpRequest* q = request(server->url("/upload"), DOWNLOAD_UPLOAD_FILE);
        q->setUploadFile(path);
        push(q);
    }
    ASSERT_TRUE(waitFor(2));
    for (const Got& g : receiver->got) {
        EXPECT_FALSE(g.succeed);
        EXPECT_EQ(g.code, ZT_HTTP_CODE_START_FAILED);
    }
    // The path is judged before any transfer starts, so the server must not see a connection.
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(ZtHttpClientTest, UnknownDownloadTypeIsAnsweredWith700) {
    // The values 0 and 6 are no known download types. They are queued like any other request, and
    // only the answer tells of the failure.
    push(request(server->url("/files/x"), 0));
    push(request(server->url("/files/y"), 6));
    ASSERT_TRUE(waitFor(2));
    for (const Got& g : receiver->got) {
        EXPECT_FALSE(g.succeed);
        EXPECT_EQ(g.code, ZT_HTTP_CODE_START_FAILED);
    }
    EXPECT_TRUE(server->requests().empty());
}

// ---- other kinds ----

TEST_F(ZtHttpClientTest, WholeBodyHeadOnlyAndHttpErrors) {
    std::string body = LocalHttpServer::randomBytes(300000, 13);
    server->addFile("w.bin", body);
    push(request(server->url("/files/w.bin"), DOWNLOAD_WHOLE));
    ASSERT_TRUE(waitFor(1));
    push(request(server->url("/files/w.bin"), DOWNLOAD_HEAD_ONLY));
    ASSERT_TRUE(waitFor(2));
    push(request(server->url("/status/404"), DOWNLOAD_WHOLE));
    ASSERT_TRUE(waitFor(3));
    push(request(server->url("/status/503"), DOWNLOAD_HEAD_ONLY));
    ASSERT_TRUE(waitFor(4));

    const auto& g = receiver->got;
    EXPECT_TRUE(g[0].succeed);
    EXPECT_EQ(g[0].code, 200);
    EXPECT_TRUE(g[0].data == body);
    EXPECT_TRUE(g[1].succeed);
    EXPECT_EQ(g[1].code, 200);
    EXPECT_TRUE(g[1].data.empty());
    EXPECT_FALSE(g[2].succeed);
    EXPECT_EQ(g[2].code, 404);
    EXPECT_EQ(g[2].error, "");
    // A whole-body download that ends in an HTTP error still hands out the body the server sent
    // with it, although `succeed` is false.
    EXPECT_EQ(g[2].data, "status 404");
    EXPECT_FALSE(g[3].succeed);
    EXPECT_EQ(g[3].code, 503);
    EXPECT_EQ(server->requestsFor("/files/w.bin", "HEAD").size(), 1u);
}

TEST_F(ZtHttpClientTest, PostSendsDataAndHeadersWithoutExpect) {
    // The length is given because the text holds a zero byte: 6 + 1 + 4 + 1 = 12. Without it the
    // string would end after "binary".
    std::string data("binary\0body\xff", 12);
    ZtHttpRequest* q = request(server->url("/echo"), DOWNLOAD_POST);
    q->setRequestData(data.data(), data.size());
    q->setHeaders({"X-Game: tarnwick", "Content-Type: application/octet-stream"});
    push(q);
    push(request(server->url("/echo"), DOWNLOAD_POST));  // empty body
    ASSERT_TRUE(waitFor(2));
    std::vector<std::string> bodies;
    for (const Got& g : receiver->got) {
        EXPECT_TRUE(g.succeed);
        bodies.push_back(g.data);
    }
    std::sort(bodies.begin(), bodies.end());
    // The empty string sorts first, so the comparison holds whichever post finished first.
    EXPECT_EQ(bodies, (std::vector<std::string>{"", data}));
    auto seen = server->requestsFor("/echo", "POST");
    ASSERT_EQ(seen.size(), 2u);
    // Both ran at once: the server may have logged them in either order.
    if (seen[0].headers["Content-Length"] == "0") std::swap(seen[0], seen[1]);
    EXPECT_EQ(seen[0].headers["Content-Length"], "12");
    // libcurl can add "Expect: 100-continue" to a post and then wait for the server's go-ahead
    // before it sends the body. The client must suppress that header.
    EXPECT_EQ(seen[0].headers.count("Expect"), 0u);
    EXPECT_EQ(seen[0].headers["X-Game"], "tarnwick");
    // A post without data must still state a length of 0, so that the server does not wait for a
    // body.
    EXPECT_EQ(seen[1].headers["Content-Length"], "0");
    EXPECT_EQ(seen[1].headers.count("Expect"), 0u);
}

class UploadTest : public ZtHttpClientTest {
protected:
    void SetUp() override {
        // Must run first, since it creates the server, the client and the receiver that the upload
        // tests use.
        ZtHttpClientTest::SetUp();
        dir = tmp.path();
    }
    // Leaves the full path of the latest file in `file`, so a second call replaces the path of the
    // first.
    void write(const std::string& name, const std::string& content) {
        file = dir + "/" + name;
        // The temporary stream is closed at the end of the statement, so the content is written
        // out before an upload opens the file.
        std::ofstream(file, std::ios::binary) << content;
    }
    // Destroyed with the fixture, after TearDown has ended the client, so the directory outlives
    // any upload still reading from it.
    testsupport::TempDir tmp;
    std::string dir, file;
};

TEST_F(UploadTest, PostsTheFileAsMultipartForm) {
    // Line ends and random bytes together show that the form carries the file unchanged, with no
    // text conversion.
    std::string content = "line one\r\nline two\r\n" + LocalHttpServer::randomBytes(5000, 14);
    write("dump_playerid_errorid_2024-5-5-1-2-3.txt", content);
    ZtHttpRequest* q = request(server->url("/upload"), DOWNLOAD_UPLOAD_FILE);
    q->setUploadFile(file.c_str());
    push(q);
    ASSERT_TRUE(waitFor(1));
    EXPECT_TRUE(receiver->got[0].succeed);
    EXPECT_EQ(receiver->got[0].code, 200);
    EXPECT_TRUE(receiver->got[0].data.empty());  // the reply body is not kept
    auto ups = server->uploads();
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_TRUE(ups[0].multipart);
    EXPECT_EQ(ups[0].sendfileContent, content);
    // Both the form field and the file part carry the base name only; the local directory is not
    // sent.
    EXPECT_EQ(ups[0].filename, "dump_playerid_errorid_2024-5-5-1-2-3.txt");
    EXPECT_EQ(ups[0].sendfileFilename, "dump_playerid_errorid_2024-5-5-1-2-3.txt");
    EXPECT_EQ(ups[0].submit, "send");
    EXPECT_EQ(server->requestsFor("/upload", "POST")[0].headers.count("Expect"), 0u);
}

TEST_F(UploadTest, FailuresOfTheUpload) {
    write("d.txt", "x");
    ZtHttpRequest* q = request(server->url("/upload-fail"), DOWNLOAD_UPLOAD_FILE);
    q->setUploadFile(file.c_str());
    push(q);
    q = request(server->url("/upload"), DOWNLOAD_UPLOAD_FILE);
    q->setUploadFile((dir + "/missing.txt").c_str());
    push(q);
    ASSERT_TRUE(waitFor(2));
    // The two uploads run together and may finish in either order. Sorting by code puts the read
    // error of the missing file (26) before the server's 500.
    std::sort(receiver->got.begin(), receiver->got.end(),
              [](const Got& a, const Got& b) { return a.code < b.code; });
    EXPECT_FALSE(receiver->got[0].succeed);
    EXPECT_EQ(receiver->got[0].code, CURLE_READ_ERROR);
    EXPECT_FALSE(receiver->got[1].succeed);
    EXPECT_EQ(receiver->got[1].code, 500);
}

TEST_F(UploadTest, SpeedLimitHoldsTheUploadBack) {
    // 96 KiB at 32 KiB/s cannot finish in well under three seconds.
    write("d.txt", LocalHttpServer::randomBytes(96 * 1024, 15));
    ZtHttpRequest* q = request(server->url("/upload"), DOWNLOAD_UPLOAD_FILE);
    q->setUploadFile(file.c_str());
    q->openLimitUploadSpeed();
    q->setLimitUploadSpeedValue(32 * 1024);
    auto start = std::chrono::steady_clock::now();
    push(q);
    ASSERT_TRUE(waitFor(1));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(receiver->got[0].succeed);
    // Half of the 3 seconds that 96 / 32 gives. This allows for an uneven rate, yet an unlimited
    // upload over the loopback would finish far sooner.
    EXPECT_GE(seconds, 1.5);
    ASSERT_EQ(server->uploads().size(), 1u);
    EXPECT_EQ(server->uploads()[0].sendfileContent.size(), 96u * 1024);
}

// ---- delivery on the game thread ----

TEST_F(ZtHttpClientTest, OneResponsePerFrameInFinishingOrder) {
    server->addFile("a", "A");
    server->addFile("b", "B");
    server->addFile("c", "C");
    push(request(server->url("/slow/400/a"), DOWNLOAD_WHOLE));
    push(request(server->url("/slow/200/b"), DOWNLOAD_WHOLE));
    push(request(server->url("/files/c"), DOWNLOAD_WHOLE));
    // All three answers must be waiting before the first frame. Otherwise a frame might deliver
    // one simply because no other was ready.
    ASSERT_TRUE(waitPending(3));
    for (const char* expected : {"C", "B", "A"}) {
        size_t before = receiver->got.size();
        frame();
        // Exactly one more: a frame may neither empty the queue nor pass without a delivery while
        // answers wait.
        ASSERT_EQ(receiver->got.size(), before + 1);
        EXPECT_EQ(receiver->got.back().data, expected);
    }
    EXPECT_LT(receiver->got[0].frame, receiver->got[1].frame);
    EXPECT_LT(receiver->got[1].frame, receiver->got[2].frame);
    frame();
    EXPECT_EQ(receiver->got.size(), 3u);
}

// The worker waits on the sockets of running transfers; a new request must end that wait
// rather than queue behind a transfer that is in no hurry.
TEST_F(ZtHttpClientTest, RequestPushedWhileATransferWaitsStartsAtOnce) {
    server->addFile("a", "A");
    server->addFile("b", "B");
    push(request(server->url("/slow/20000/a"), DOWNLOAD_WHOLE));
    // The second request is pushed only once the server has seen the first, so the worker already
    // has a transfer under way.
    ASSERT_TRUE(pumpUntil([&] { return !server->requestsFor("/slow/20000/a").empty(); }));
    push(request(server->url("/files/b"), DOWNLOAD_WHOLE));
    ASSERT_TRUE(waitFor(1));
    // Had the new request waited for the slow one, "A" would have come first.
    EXPECT_EQ(receiver->got[0].data, "B");
    EXPECT_EQ(client->getOutstandingCount(), 1) << "the slow answer is still on its way";
}

TEST_F(ZtHttpClientTest, RequestWithoutTargetIsAnsweredSilentlyAndFreed) {
    server->addFile("a", "A");
    ZtHttpRequest* silent = request(server->url("/files/a"), DOWNLOAD_WHOLE, false);
    silent->retain();  // watch it
    // Drops the creating reference. What remains is the test's own and those held by the client.
    push(silent);
    ZtHttpRequest* heard = request(server->url("/files/a?2"), DOWNLOAD_WHOLE);
    heard->retain();
    push(heard);
    // An answer without a target still takes a place in the queue and, below, a frame of its own.
    // That is why two frames are stepped although only one answer is heard.
    ASSERT_TRUE(waitPending(2));
    frame();
    frame();
    ASSERT_EQ(receiver->got.size(), 1u);
    EXPECT_EQ(receiver->got[0].url, server->url("/files/a?2"));
    // Both responses are gone, and with them their hold on the requests.
    EXPECT_EQ(silent->getReferenceCount(), 1u);
    // The one left is the reference the test took with retain(), which the releases below give
    // back.
    EXPECT_EQ(heard->getReferenceCount(), 1u);
    silent->release();
    heard->release();
}

// Each download takes two ranges, and both overlap on the same URL. They must neither be merged
// nor mix their segments.
TEST_F(ZtHttpClientTest, SecondRequestForTheSameUrlIsServedToo) {
    std::string body = LocalHttpServer::randomBytes(800000, 16);
    server->addFile("f.bin", body);
    push(request(server->url("/slow/100/f.bin"), DOWNLOAD_SEGMENTED));
    push(request(server->url("/slow/100/f.bin"), DOWNLOAD_SEGMENTED));
    ASSERT_TRUE(waitFor(2));
    for (const Got& g : receiver->got) {
        EXPECT_TRUE(g.succeed);
        EXPECT_TRUE(g.data == body);
    }
}

TEST_F(ZtHttpClientTest, TargetIsHeldUntilTheAnswerAndReleasedAfter) {
    server->addFile("a", "A");
    push(request(server->url("/files/a"), DOWNLOAD_WHOLE));
    // One reference is the fixture's and one the request's. This cannot race with the worker,
    // because the target is let go on delivery and no frame has been stepped yet.
    EXPECT_EQ(receiver->getReferenceCount(), 2u);
    ASSERT_TRUE(waitFor(1));
    EXPECT_EQ(receiver->getReferenceCount(), 1u);
}

TEST_F(ZtHttpClientTest, ShutdownWithTransfersInFlightFreesEverything) {
    server->addFile("a", "A");
    push(request(server->url("/slow/10000/a"), DOWNLOAD_WHOLE));
    push(request(server->url("/slow/10000/a?2"), DOWNLOAD_SEGMENTED));
    push(request(server->url("/files/a"), DOWNLOAD_WHOLE));
    // Now one answer is finished but undelivered while the two slow requests are still open, so
    // the shutdown has to clean up both kinds.
    ASSERT_TRUE(waitPending(1));
    auto start = std::chrono::steady_clock::now();
    ZtHttpClient::destroyInstance();
    // Far less than the slow answers would take, so shutting down must break off transfers rather
    // than wait for them.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(receiver->getReferenceCount(), 1u);
    // Unfinished and undelivered requests are dropped without a callback; destroying the client
    // never calls a target.
    EXPECT_TRUE(receiver->got.empty());
    // A fresh client works after the old one is gone.
    client = ZtHttpClient::getInstance();
    push(request(server->url("/files/a"), DOWNLOAD_WHOLE));
    ASSERT_TRUE(waitFor(1));
    EXPECT_EQ(receiver->got[0].data, "A");
}

} // namespace
