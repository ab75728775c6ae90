// The asynchronous sender against a local game server, and the gatherers that receive frames.
#include <curl/curl.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/GameServerStub.h"
#include "support/NetTestSupport.h"
#include "support/Tripwire.h"
#include "diag/InputTouch.h"
#include "engine/director/Director.h"
#include "net/BinaryFields.h"
#include "net/EventHub.h"
#include "net/FrameGatherer.h"
#include "net/NetAsynchronous.h"

using nettest::GameServerStub;
using nettest::hex;
using nettest::LuaTest;
using nettest::StdoutCatcher;
using nettest::unhex;

namespace {

// The constructor runs during static initialisation, before any test can start a worker thread,
// because curl_global_init is not thread safe in every libcurl build.
struct CurlOnce {
    CurlOnce() { curl_global_init(CURL_GLOBAL_ALL); }
} gCurlOnce;

// Blocks the calling thread, so the Lua polling loop gives the workers time without spinning. A
// non-number argument raises a Lua error, and a fraction is cut off by the cast.
int luaSleepMs(lua_State* L) {
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(luaL_checknumber(L, 1))));
    return 0;
}

// Polls at most 2000 times with 5 ms between looks, so it gives up after about 10 s. The ASSERT
// leaves only this helper: the failure is recorded, but the calling test goes on.
void waitForWorkers() {
    for (int i = 0; i < 2000 && NetAsynchronous_runningWorkers() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(NetAsynchronous_runningWorkers(), 0) << "workers still running";
}

// Finds out whether a name is declared by filing an answer under it and looking whether it can be
// popped. The probe is cleared again, so no answer of this helper's is left for a later pop.
bool undeclared(const char* name) {
    // A filed answer is kept only for a declared name.
    const std::string probe = unhex("05 00000000");
    // The probe is the smallest answer with a table: the table mark 05 and a field count of zero,
    // five bytes without a frame length in front.
    EventHub_addResponse(name, probe.data(), static_cast<int32_t>(probe.size()));
    // The singleton is used directly here, so the pop and the clear run under one hold of the
    // hub's lock and no worker can file an answer between them.
    pthread_mutex_lock(&EventHub_gLock);
    EventHub::RESPONSE r;
    bool pending = EventHub::getSingleton()->popResponse(name, r);
    EventHub::getSingleton()->clearResponse(name);
    pthread_mutex_unlock(&EventHub_gLock);
    return !pending;
}

// The server is a member, so it is up before SetUp reads its address and is destroyed only after
// TearDown has waited for the workers. Each test gets its own server, which is why the request
// counts can be exact.
class Sender : public LuaTest {
protected:
    void SetUp() override {
        LuaTest::SetUp();
        lua_register(L, "sleepms", luaSleepMs);
        lua_pushstring(L, server.url().c_str());
        lua_setglobal(L, "URL");
        // waitFor tries (seconds or 10) * 200 times with 5 ms pauses, 2000 tries or about 10 s by
        // default. It decides on the second result, not on the table, because an error answer
        // arrives as nil with ok true.
        ok(R"(
            function waitFor(name, seconds)
                for i = 1, (seconds or 10) * 200 do
                    local t, ok = EventHub_popResponse(name)
                    if ok then return t, ok end
                    sleepms(5)
                end
                return nil, false
            end
        )");
    }
    // The workers must be finished before the base class takes its state down and before the
    // server member goes, since a late worker still uses what they provide.
    void TearDown() override {
        waitForWorkers();
        LuaTest::TearDown();
    }
    GameServerStub server;
};

TEST_F(Sender, RoundTripThroughTheGameServer) {
    // One piece, byte by byte, and uneven pieces: the same answer each time.
    for (const char* query : {"", "?piece=1", "?piece=3", "?piece=7&delay=20"}) {
        // The query becomes a Lua global, so the script below stays the same for every way of
        // cutting up the answer.
        ok(std::string("q = '") + query + "'");
        ok(R"(
            assert(select('#', sendMessageAsynchronously('rt', URL .. q, {'int', 1001, 'string', 'abc', 'byte', 7, 'char', 'Y'})) == 0)
            local t, ok = waitFor('rt')
            assert(ok, 'no answer for ' .. q)
            assert(t[1] == 11, t[1])
            assert(t[2] == '000003E9000361626307' .. '59', t[2])
            assert(t[3] == 1001)
        )");
        // The body is 4 bytes for 1001 (000003E9), a two-byte length and 'abc' (0003 616263), then
        // 07 and 'Y' (59): 4 + 5 + 1 + 1 = 11 bytes with no type marks.
        EXPECT_EQ(hex(server.lastBody()), "000003E900036162630759");
    }
    // The global keeps the last request after its transfer is over; the receiver and worker entry
    // tests further down rely on this.
    EXPECT_STREQ(gMessageToServer.eventName, "rt");
    EXPECT_EQ(gMessageToServer.bodyLength, 11u);
}

// Refused calls must return no results at all. Counting with select('#') tells that apart from
// returning nil, and a Lua error would fail the script. Numbers are refused as name and address,
// although Lua would readily convert them to strings.
TEST_F(Sender, WrongArgumentsDoNothing) {
    ok(R"(
        local calls = {
            function() return sendMessageAsynchronously('bad', URL) end,
            function() return sendMessageAsynchronously('bad', URL, 'x') end,
            function() return sendMessageAsynchronously(1, URL, {}) end,
            function() return sendMessageAsynchronously('bad', 2, {}) end,
            function() return sendMessageAsynchronously() end,
        }
        for i, f in ipairs(calls) do assert(select('#', f()) == 0, i) end
    )");
    // The wait comes before the count, because a worker started by mistake could reach the server
    // only after the script has returned.
    waitForWorkers();
    EXPECT_EQ(server.requests(), 0);
    EXPECT_TRUE(undeclared("bad"));
}

// The limit is 4096 bytes of encoded body. A string costs two bytes for its length, so 4094
// characters give 4094 + 2 = 4096, the largest request that still goes out.
TEST_F(Sender, RequestSizeLimits) {
    ok(R"(
        sendMessageAsynchronously('max', URL, {'string', string.rep('z', 4094)})
        local t, ok = waitFor('max')
        assert(ok and t[1] == 4096)
    )");
    EXPECT_EQ(server.lastBody().size(), 4096u);
    // The pointer stays usable after the pop because the registry entry still refers to the
    // userdata.
    lua_getfield(L, LUA_REGISTRYINDEX, BINARYFIELDS_REGISTRY_KEY);
    auto* buf = static_cast<BinaryFieldsBuffer*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    ASSERT_NE(buf, nullptr);

    // Anything longer is reported and dropped: no results, no Lua error, nothing declared or
    // sent, and the encode buffer keeps the last request's length.
    const int before = server.requests();
    // 1025 ints of 4 bytes make 4100 bytes, so the limit is passed by many small fields instead of
    // one long one.
    ok(R"(
        ints = {}
        for i = 1, 1025 do ints[#ints + 1] = 'int'; ints[#ints + 1] = i end
    )");
    // The first string needs 4095 + 2 = 4097 bytes, one too many. The 70000 characters are also
    // more than a two-byte length can hold (65535), and a further field follows them.
    for (const char* request : {"{'string', string.rep('z', 4095)}", "ints", "{'string', string.rep('z', 70000), 'int', 1}"}) {
        SCOPED_TRACE(request);
        StdoutCatcher out;
        ok(std::string("assert(select('#', sendMessageAsynchronously('over', URL, ") + request + ")) == 0)");
        // Compared as a whole, so the message must come exactly once and with nothing else
        // printed.
        EXPECT_EQ(out.stop(), "[Error] Message is too long to send!\n");
        EXPECT_EQ(buf->length, 4096);
    }
    // A fault in the description is still the script's error.
    std::string err = run("sendMessageAsynchronously('over', URL, {'int', 'many'})");
    EXPECT_NE(err.find("number value expected"), std::string::npos) << err;
    waitForWorkers();
    EXPECT_EQ(server.requests(), before);
    EXPECT_TRUE(undeclared("over"));
}

// Name and address have separate messages, printed in the order of the calls. The address check
// has to come before the declaration, or 'longurl' would be left declared without a request.
TEST_F(Sender, OverlongNameOrAddressIsRefused) {
    StdoutCatcher out;
    ok("sendMessageAsynchronously(string.rep('n', 4096), URL, {'int', 1})");
    ok("sendMessageAsynchronously('longurl', URL .. '?' .. string.rep('u', 4096), {'int', 1})");
    std::string text = out.stop();
    waitForWorkers();
    EXPECT_EQ(text, "[Error] Event name is too long to send!\n[Error] URL is too long to send!\n");
    EXPECT_EQ(server.requests(), 0);
    EXPECT_TRUE(undeclared("longurl"));
}

// An error record still counts as an answer: ok is true and the table is nil, so a waiting script
// stops waiting instead of running into its timeout.
TEST_F(Sender, ServerErrorRecordIsAnsweredWithoutTable) {
    StdoutCatcher out;
    ok(R"(
        sendMessageAsynchronously('se', URL .. '?mode=error', {'int', 1})
        local t, ok = waitFor('se')
        assert(ok == true and t == nil)
    )");
    EXPECT_NE(out.stop().find("[ERROR] === !SERVER REPORT ERROR! ==="), std::string::npos);
}

TEST_F(Sender, FailedTransfersFileNothing) {
    int deadPort;
    {
        // The stub lives only for this block. Its port number outlives it, which gives an address
        // where the connection should fail.
        GameServerStub gone;
        deadPort = gone.port();
    }
    lua_pushstring(L, ("http://127.0.0.1:" + std::to_string(deadPort) + "/game").c_str());
    lua_setglobal(L, "DEAD");
    ::testing::internal::CaptureStderr();
    ok("sendMessageAsynchronously('dead', DEAD, {'int', 1})");
    ok("sendMessageAsynchronously('drop', URL .. '?mode=drop', {'int', 2})");
    // The workers write the failure text, so they must be done before the captured stderr is
    // collected.
    waitForWorkers();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("curl_easy_perform() failed: "), std::string::npos) << err;
    ok("assert(select(2, EventHub_popResponse('dead')) == false)");
    ok("assert(select(2, EventHub_popResponse('drop')) == false)");
    // Both stay declared, and a later exchange is unaffected.
    EXPECT_FALSE(undeclared("dead"));
    ok("sendMessageAsynchronously('after', URL .. '?piece=2', {'int', 5}) local t = waitFor('after') assert(t[3] == 5)");
}

// The tripwire listens behind both addresses. The message alone could come from just one of the
// two transfers, so the untouched wire is what covers both.
TEST_F(Sender, OnlyHttpAndHttpsAddressesAreSent) {
    testsupport::Tripwire wire;
    lua_pushstring(L, wire.url("gopher").c_str());
    lua_setglobal(L, "GOPHER");
    lua_pushstring(L, wire.url("dict").c_str());
    lua_setglobal(L, "DICT");
    ::testing::internal::CaptureStderr();
    ok("sendMessageAsynchronously('gopher', GOPHER, {'int', 1})");
    ok("sendMessageAsynchronously('dict', DICT, {'int', 2})");
    waitForWorkers();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("curl_easy_perform() failed: Unsupported protocol"), std::string::npos) << err;
    ok("assert(select(2, EventHub_popResponse('gopher')) == false)");
    EXPECT_FALSE(wire.touched());
}

TEST_F(Sender, OversizedAndRepeatedFrames) {
    StdoutCatcher out;
    ok("sendMessageAsynchronously('big', URL .. '?mode=big&piece=1000', {'int', 1})");
    // No answer is expected for a dropped frame, so the test waits for the worker to end; waitFor
    // would use up its whole time.
    waitForWorkers();
    EXPECT_NE(out.stop().find("larger than 40960"), std::string::npos);
    ok("assert(select(2, EventHub_popResponse('big')) == false)");
    // Two frames in one body: the second answer replaces the first.
    ok(R"(
        sendMessageAsynchronously('two', URL .. '?mode=two', {'int', 1})
        local t, ok = waitFor('two')
        assert(ok and t[1] == 5, tostring(t and t[1]))
    )");
}

// Each request carries its own number, so a mixed-up answer shows at once. The shared
// gMessageToServer is overwritten by each send while earlier ones are still in flight, so a worker
// must not depend on it staying unchanged. The length is 4 for the int, 2 for the string length
// and the name itself: 8 for 'c7', 9 for 'c50'.
TEST_F(Sender, FiftySendsInFlight) {
    ok(R"(
        for i = 1, 50 do
            sendMessageAsynchronously('c' .. i, URL .. '?delay=30&piece=' .. (i % 4), {'int', i, 'string', 'c' .. i})
        end
        for i = 1, 50 do
            local t, ok = waitFor('c' .. i)
            assert(ok, 'no answer for c' .. i)
            assert(t[3] == i, 'c' .. i .. ' got the answer of ' .. t[3])
            assert(t[1] == 6 + #('c' .. i))
        end
    )");
    EXPECT_EQ(server.requests(), 50);
    EXPECT_STREQ(gMessageToServer.eventName, "c50");
}

TEST_F(Sender, ReplayDeclaresAndStartsNoTransfer) {
    char path[] = "/tmp/tw_replay_XXXXXX";
    // mkstemp leaves an empty file with a unique name. The descriptor is closed because the
    // recorder opens the file by its path.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    InputTouch* it = InputTouch::getInst();
    it->setRecordPath(path);
    ASSERT_TRUE(it->open(DES_MODE_INPUT));
    ok("sendMessageAsynchronously('rp', URL, {'int', 1})");
    it->close();
    // Closing the file does not end replay mode. That takes the open with DES_MODE_CLOSE below,
    // without which later tests would still run as a replay.
    EXPECT_TRUE(it->isInput());
    it->open(DES_MODE_CLOSE);
    // InputTouch is a single shared object, so its usual path is put back before the temporary
    // file is removed.
    it->setRecordPath(InputTouch::kRecordPath);
    unlink(path);
    waitForWorkers();
    EXPECT_EQ(server.requests(), 0);
    EXPECT_FALSE(undeclared("rp"));
}

TEST_F(Sender, RecordThenReplayAnExchange) {
    char path[] = "/tmp/tw_record_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    engine::Director* director = engine::Director::getInstance();
    InputTouch* it = InputTouch::getInst();
    it->setRecordPath(path);
    ASSERT_TRUE(it->open(DES_MODE_RECORD));
    ok("sendMessageAsynchronously('rec', URL, {'int', 77}) local t = waitFor('rec') assert(t[3] == 77)");
    waitForWorkers();
    director->stepFrame(0.02f); // the answer reaches the recorder on the game thread
    it->close();

    ASSERT_TRUE(it->open(DES_MODE_INPUT));
    ok("sendMessageAsynchronously('rec', URL, {'int', 77})");
    // Twenty steps of 0.01 s play 0.2 s of the recording, enough to pass the one 0.02 s frame
    // during which the answer was recorded.
    for (int i = 0; i < 20; ++i) it->run_input(0.01f);
    ok("local t, ok = EventHub_popResponse('rec') assert(ok and t[3] == 77 and t[1] == 4)");
    it->close();
    it->open(DES_MODE_CLOSE);
    it->setRecordPath(InputTouch::kRecordPath);
    unlink(path);
    // The single request belongs to the recording; the replayed answer came from the file.
    EXPECT_EQ(server.requests(), 1);
}

// ---- gatherers -------------------------------------------------------------------------

struct Frames {
    std::vector<std::string> got;
    // Copies the bytes by count, so zero bytes inside a frame are kept and the frame can be
    // checked after feed returns.
    static void sink(const char* p, uint32_t n, void* ctx) { static_cast<Frames*>(ctx)->got.emplace_back(p, n); }
};

// The length 0x19 = 25 covers what follows: a table mark with 3 fields (5 bytes), int 42 (5),
// string 'ok' (5) and a nested table holding int 7 (10). With the length itself the stream is 29
// bytes.
const std::string kFrame = unhex("00000019 05 00000003 010000002A 0300026F6B 0500000001 0100000007");

TEST(Gatherer, AnySplitGivesTheSameFrame) {
    // The first cut runs from 0, an empty piece, to 29, the whole stream, so it also falls inside
    // the length and right at its end.
    for (size_t first = 0; first <= kFrame.size(); ++first) {
        for (size_t step : {size_t(1), size_t(3), kFrame.size()}) {
            FrameGatherer g(40960);
            Frames f;
            g.feed(kFrame.data(), first, Frames::sink, &f);
            for (size_t at = first; at < kFrame.size(); at += step)
                g.feed(kFrame.data() + at, std::min(step, kFrame.size() - at), Frames::sink, &f);
            ASSERT_EQ(f.got.size(), 1u) << first << "/" << step;
            EXPECT_EQ(f.got[0], kFrame.substr(4));
            EXPECT_FALSE(g.inFrame());
        }
    }
}

TEST(Gatherer, BackToBackFramesAndEmptyFrame) {
    FrameGatherer g(64);
    Frames f;
    std::string stream = kFrame + unhex("00000000") + kFrame;
    g.feed(stream.data(), stream.size(), Frames::sink, &f);
    // A frame of length zero still reaches the sink, as an empty string between its neighbours.
    ASSERT_EQ(f.got.size(), 3u);
    EXPECT_EQ(f.got[0], kFrame.substr(4));
    EXPECT_EQ(f.got[1], "");
    EXPECT_EQ(f.got[2], kFrame.substr(4));
}

TEST(Gatherer, OversizedFrameIsSkippedWhole) {
    FrameGatherer g(16);
    Frames f;
    // All 32 payload bytes are 05, so a gatherer that lost its place while skipping would take
    // them for a new length.
    std::string big = unhex("00000020") + std::string(32, '\x05');
    std::string stream = big + kFrame.substr(0, 4) + unhex("05 00000000");
    // An exact-capacity frame still fits.
    std::string fits = unhex("00000010") + std::string(16, '\x01');
    StdoutCatcher out;
    // Pieces of 5 bytes spread the skip over several calls. The stream then ends inside a second
    // frame, whose length 25 is also above 16, and reset drops that state.
    for (size_t i = 0; i < stream.size(); i += 5) g.feed(stream.data() + i, std::min<size_t>(5, stream.size() - i), Frames::sink, &f);
    g.reset();
    FrameGatherer g2(16);
    std::string s2 = unhex("00000005 0500000000") + fits;
    g2.feed(s2.data(), s2.size(), Frames::sink, &f);
    EXPECT_NE(out.stop().find("[Error] Response frame of 32 bytes is larger than 16, dropped!"), std::string::npos);
    // Both gatherers share one sink, and the two frames are the ones fed to g2, so g delivered
    // nothing.
    ASSERT_EQ(f.got.size(), 2u);
    EXPECT_EQ(f.got[0], unhex("0500000000"));
    EXPECT_EQ(f.got[1], std::string(16, '\x01'));
    (void)g2;
}

TEST(Gatherer, TransferEndingInsideAFrame) {
    FrameGatherer g(40960);
    Frames f;
    // Ten bytes are the length and 6 of the 25 payload bytes.
    g.feed(kFrame.data(), 10, Frames::sink, &f);
    EXPECT_TRUE(g.inFrame());
    StdoutCatcher out;
    // finish reports the cut and also forgets the partial frame; otherwise the next transfer's
    // bytes would be taken as the rest of it.
    EXPECT_FALSE(g.finish());
    EXPECT_NE(out.stop().find("[Error] Response ended inside a frame"), std::string::npos);
    g.feed(kFrame.data(), 2, Frames::sink, &f); // the next transfer starts inside the length
    g.feed(kFrame.data() + 2, kFrame.size() - 2, Frames::sink, &f);
    ASSERT_EQ(f.got.size(), 1u);
    EXPECT_EQ(f.got[0], kFrame.substr(4));
    EXPECT_TRUE(g.finish());
}

// The exported receiver and worker entry take nothing from their pointer argument: not
// libcurl's default write data (stdout), not a stray pointer, not null.
TEST_F(LuaTest, WriteFunctionIgnoresItsUserPointerAndFilesUnderTheLastRequest) {
    int stray = 0x5EED;
    for (void* userp : {static_cast<void*>(nullptr), static_cast<void*>(stdout), static_cast<void*>(&stray)}) {
        // No send happens here, so the name under which the answer is filed is written by hand.
        memset(gMessageToServer.eventName, 0, sizeof gMessageToServer.eventName);
        strcpy(gMessageToServer.eventName, "wf");
        EventHub_declareEvent("wf");
        for (size_t i = 0; i < kFrame.size(); ++i) {
            char byte = kFrame[i];
            // The return value must equal the bytes offered, as libcurl aborts a transfer on any
            // other count. The partial frame has to survive between calls.
            ASSERT_EQ(writeFunction(&byte, 1, 1, userp), 1u);
        }
        ok("local t, ok = EventHub_popResponse('wf') assert(ok and t[1] == 42 and t[2] == 'ok' and t[3][1] == 7)");
    }
    EXPECT_EQ(stray, 0x5EED);
    EXPECT_GE(fprintf(stdout, "%s", ""), 0); // stdout still works
}

TEST_F(Sender, FetchDataEntrance1IgnoresItsArgumentAndSendsTheLastRequest) {
    int stray = 0x5EED;
    int answer = 0;
    for (void* arg : {static_cast<void*>(nullptr), static_cast<void*>(stdout), static_cast<void*>(&stray)}) {
        SCOPED_TRACE(arg == nullptr ? "null" : arg == stdout ? "stdout" : "stray");
        // Cleared in each round, so nothing from the round before can stand in for a field that
        // was not set.
        memset(&gMessageToServer, 0, sizeof gMessageToServer);
        strcpy(gMessageToServer.eventName, "fde1");
        strcpy(gMessageToServer.url, server.url().c_str());
        const std::string body = unhex("000003E9");
        memcpy(gMessageToServer.body, body.data(), body.size());
        gMessageToServer.bodyLength = static_cast<uint32_t>(body.size());
        EventHub_declareEvent("fde1");
        pthread_t t;
        ASSERT_EQ(pthread_create(&t, nullptr, FetchDataEntrance1, arg), 0);
        // Starts out non-null, so the null seen after the join must have come from the thread.
        void* result = &answer;
        // Once the join returns, the exchange is over and the answer can be popped without
        // polling.
        pthread_join(t, &result);
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(hex(server.lastBody()), "000003E9");
        ok("local t, ok = EventHub_popResponse('fde1') assert(ok and t[1] == 4 and t[3] == 1001)");
    }
    EXPECT_EQ(stray, 0x5EED);
    EXPECT_EQ(NetAsynchronous_runningWorkers(), 0);
}

} // namespace
