// Load: a thousand asynchronous sends at once, answered in pieces after random delays, and the
// HTTP client with two hundred queued requests of every kind. Every answer arrives once, under
// its own name or to its own request; nothing stays behind (leaks are ASan's to find).
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <lua.hpp>

#include <chrono>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#if defined(__has_include)
#if __has_include(<sanitizer/allocator_interface.h>) && (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__))
#include <sanitizer/allocator_interface.h>
// Under a sanitizer malloc is replaced, so glibc's own counters would miss the test's allocations;
// the sanitizer's allocator is asked for its live bytes instead.
#define TW_ALLOCATED_BYTES() __sanitizer_get_current_allocated_bytes()
#endif
#endif
#ifndef TW_ALLOCATED_BYTES
#include <malloc.h>
// uordblks is the number of bytes glibc's malloc has handed out and not got back, so freed memory
// that the heap keeps does not count as growth.
#define TW_ALLOCATED_BYTES() mallinfo2().uordblks
#endif

#include "engine/base/AutoreleasePool.h"
#include "engine/director/Director.h"
#include "support/TempDir.h"
#include "net/EventHub.h"
#include "support/GameServerStub.h"
#include "net/NetAsynchronous.h"
#include "reliability/ReliabilitySupport.h"
#include "update/ZtHttpClient.h"
#include "update/ZtHttpRequest.h"
#include "update/ZtHttpResponse.h"
#include "support/LocalHttpServer.h"

namespace {

// Reads the kernel's own count for this process, so detached threads that nobody can join are seen
// too. "Threads:" is 8 characters long; stoi skips the tab after it. Gives -1 when there is no
// such line.
int threadCount() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

class AsyncLoad : public ::testing::Test {
protected:
    // curl's global setup belongs before any thread uses curl, hence once per suite and not in a
    // worker.
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }
    void SetUp() override {
        L = luaL_newstate();
        luaL_openlibs(L);
        luaopen_eventhub(L);
        luaopen_NetAsynchronous(L);
        // Drops whatever the openers left on the stack, so that TearDown can demand an empty one.
        lua_settop(L, 0);
    }
    void TearDown() override {
        EXPECT_EQ(lua_gettop(L), 0);
        lua_close(L);
    }
    // Runs a chunk and returns "" on success, otherwise the Lua error text. The text is copied
    // before the stack is cleared, since Lua owns the pointer only as long as the value stays
    // there.
    std::string run(const std::string& code) {
        if (luaL_dostring(L, code.c_str()) == 0) {
            lua_settop(L, 0);
            return "";
        }
        std::string e = lua_tostring(L, -1);
        lua_settop(L, 0);
        return e;
    }

    // Sends n requests at once and collects every answer; returns how many came back right.
    int round(int n, unsigned seed) {
        // A fixed seed gives the same pieces (1 to 48) and delays (0 to 39) on every run, so a
        // failure can be repeated.
        std::mt19937 rng(seed);
        std::string sends = "pending = {}\n";
        for (int i = 1; i <= n; ++i) {
            const int piece = 1 + static_cast<int>(rng() % 48), delay = static_cast<int>(rng() % 40);
            // For i = 7 this adds a send named load7 whose request starts with the int 7, and
            // pending[7] = true. The number inside the request is what later proves that an answer
            // was filed under the right name.
            sends += "sendMessageAsynchronously('load" + std::to_string(i) + "', '" +
                     server.url("/game?piece=" + std::to_string(piece) + "&delay=" + std::to_string(delay)) +
                     "', {'int', " + std::to_string(i) + ", 'string', 'request " + std::to_string(i) + "'})\n" +
                     "pending[" + std::to_string(i) + "] = true\n";
        }
        // All sends are one chunk, so the whole burst goes out before the first poll.
        EXPECT_EQ(run(sends), "");
        // Each answer is {request length, request bytes in hex, first int of the request}.
        const char* poll = R"(
            for i in pairs(pending) do
              local t, answered = EventHub_popResponse('load' .. i)
              if answered then
                assert(type(t) == 'table', 'answer ' .. i .. ' not decoded')
                assert(t[3] == i, 'answer for ' .. tostring(t[3]) .. ' filed under load' .. i)
                pending[i] = nil
                got = got + 1
              end
            end
            return next(pending) == nil)";
        // A global, because each poll is a chunk of its own and locals would not outlive it.
        EXPECT_EQ(run("got = 0"), "");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
        bool done = false;
        while (!done && std::chrono::steady_clock::now() < deadline) {
            // A failed assert in the poll comes out here. It fires before that answer is counted,
            // so got stays below n and the caller's check fails as well.
            if (luaL_dostring(L, poll) != 0) {
                ADD_FAILURE() << lua_tostring(L, -1);
                lua_settop(L, 0);
                break;
            }
            done = lua_toboolean(L, -1);
            lua_settop(L, 0);
            if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        lua_getglobal(L, "got");
        const int got = static_cast<int>(lua_tointeger(L, -1));
        lua_settop(L, 0);
        // Waits up to 30 s (3000 times 10 ms) for the workers to count themselves out, so the
        // caller does not measure memory while they still run.
        for (int i = 0; i < 3000 && NetAsynchronous_runningWorkers() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return got;
    }

    lua_State* L = nullptr;
    nettest::GameServerStub server;
};

TEST_F(AsyncLoad, ThousandSendsEachAnsweredUnderItsOwnNameNothingLeftBehind) {
    ASSERT_EQ(round(1000, 1), 1000);
    EXPECT_EQ(NetAsynchronous_runningWorkers(), 0);
    // Detached workers finish exiting just after they count themselves out.
    auto settledThreads = [] {
        // Samples every 20 ms until two readings in a row agree, for 2 s at most: 9, 7, 7 ends
        // with 7.
        int n = threadCount();
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const int m = threadCount();
            if (m == n) break;
            n = m;
        }
        return n;
    };
    const int threadsBefore = settledThreads();
    // Run once more: the first round warmed up what stays (connection caches, thread stacks).
    lua_gc(L, LUA_GCCOLLECT, 0);
    const size_t warm = TW_ALLOCATED_BYTES();
    // The same thousand names again with other pieces and delays, so a leftover of the first round
    // would collide with the second.
    ASSERT_EQ(round(1000, 2), 1000);
    lua_gc(L, LUA_GCCOLLECT, 0);
    const size_t after = TW_ALLOCATED_BYTES();
    // 2 MiB over 1000 sends allows about 2 KiB each, so even a small leak per send shows. The
    // subtraction cannot wrap where it is printed: the check fails only when after is the larger.
    EXPECT_LT(after, warm + (2u << 20)) << "memory grew by " << (after - warm) << " bytes over 1000 sends";
    EXPECT_EQ(NetAsynchronous_runningWorkers(), 0);
    EXPECT_LE(settledThreads(), threadsBefore);
    // Every name was collected: nothing is pending or declared any more.
    EXPECT_EQ(run("for i = 1, 1000 do assert(select(2, EventHub_popResponse('load' .. i)) == false) end"), "");
    EXPECT_EQ(server.requests(), 2000);
}

// ---- the HTTP client ---------------------------------------------------------------------

class Collector : public engine::Ref {
public:
    // Appends under the request's tag instead of overwriting, so a second response to the same
    // request stays visible as a second entry. The body is copied, so the record does not depend
    // on the response afterwards.
    void done(engine::Ref*, ZtHttpResponse* r) {
        ZtHttpRequest* q = r->getHttpRequest();
        answers[q->getTag()].push_back({r->isSucceed(), r->getResponseCode(),
                                        std::string(r->getResponseData()->begin(), r->getResponseData()->end())});
    }
    struct Answer {
        bool ok;
        int code;
        std::string body;
    };
    std::map<std::string, std::vector<Answer>> answers;
};

TEST(HttpClientLoad, TwoHundredQueuedRequestsOfEveryKindOneResponseEach) {
    testsupport::LocalHttpServer http;
    const std::string small = reliability::randomBytes(3000, 3), big = reliability::randomBytes(1200 * 1024, 4);
    http.addFile("small.bin", small);
    http.addFile("big.bin", big);
    testsupport::TempDir dir;
    const std::string upload = dir.write("dump.txt", "a dump line\r\n");
    const int refused = reliability::refusedPort();

    struct Kind {
        Download_Type type;
        std::string url;
        bool ok;
        std::string body; // expected body of a success; "*" for not checked
    };
    // Requests take these in turn: 200 requests over 8 kinds make 25 of each, and request 10 is
    // kind 2, the segmented big.bin.
    const std::vector<Kind> kinds = {
        {DOWNLOAD_HEAD_ONLY, http.url("/files/small.bin"), true, "*"},
        {DOWNLOAD_WHOLE, http.url("/files/small.bin"), true, small},
        {DOWNLOAD_SEGMENTED, http.url("/files/big.bin"), true, big},
        {DOWNLOAD_POST, http.url("/echo"), true, "posted body"},
        {DOWNLOAD_UPLOAD_FILE, http.url("/upload"), true, "*"},
        {DOWNLOAD_WHOLE, http.url("/status/404"), false, ""},
        {DOWNLOAD_SEGMENTED, http.url("/short/big.bin"), false, ""},
        {DOWNLOAD_WHOLE, "http://127.0.0.1:" + std::to_string(refused) + "/x", false, ""},
    };

    auto* target = new Collector();
    engine::Director* director = engine::Director::getInstance();
    ZtHttpClient* client = ZtHttpClient::getInstance();
    const int n = 200;
    for (int i = 0; i < n; ++i) {
        const Kind& k = kinds[static_cast<size_t>(i) % kinds.size()];
        auto* q = new ZtHttpRequest();
        q->setUrl(k.url.c_str());
        q->setDownloadType(k.type);
        // The tag is the request's index, which leads from an answer back to its expected kind.
        q->setTag(std::to_string(i).c_str());
        if (k.type == DOWNLOAD_POST) q->setRequestData("posted body", 11);
        if (k.type == DOWNLOAD_UPLOAD_FILE) q->setUploadFile(upload.c_str());
        q->setResponseCallback(target, zthttpresponse_selector(Collector::done));
        client->pushRequest(q);
        q->release();
    }
    size_t answered = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (answered < static_cast<size_t>(n) && std::chrono::steady_clock::now() < deadline) {
        engine::ScopedAutoreleasePool frame;
        director->stepFrame(1.0f / 60);
        // Counted afresh each frame over all entries, duplicates included. A duplicate could thus
        // end the loop early, but then a tag is missing or has two entries, and the checks below
        // catch either.
        answered = 0;
        for (const auto& a : target->answers) answered += a.second.size();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A few frames more: nothing arrives twice.
    for (int i = 0; i < 30; ++i) director->stepFrame(1.0f / 60);

    ASSERT_EQ(target->answers.size(), static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const Kind& k = kinds[static_cast<size_t>(i) % kinds.size()];
        const auto& a = target->answers[std::to_string(i)];
        // Looking up an unknown tag creates an empty list, so a missing answer fails here too.
        ASSERT_EQ(a.size(), 1u) << "request " << i;
        EXPECT_EQ(a[0].ok, k.ok) << "request " << i << " code " << a[0].code;
        if (k.ok && k.body != "*") {
            EXPECT_TRUE(a[0].body == k.body) << "request " << i;
        }
    }
    // The client goes first, while the Collector that its requests call back still exists.
    ZtHttpClient::destroyInstance();
    target->release();
    director->reset();
}

} // namespace
