// The engine's HTTP client against a server in this process on 127.0.0.1.
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "engine/director/Scheduler.h"
#include "engine/network/HttpClient.h"
#include "engine/network/HttpRequest.h"
#include "engine/network/HttpResponse.h"
#include "engine/platform/Log.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"
#include "support/Tripwire.h"

using namespace engine;

namespace {

// 768 bytes holding every byte value three times, so a transfer that treats bodies as text would
// be caught.
std::string allBytes() {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s + s + s;
}

// Adds nothing to Ref: the tests use it only to count references.
struct Target : Ref {};

// What a callback saw, copied out of the response.
struct Seen {
    // Must be exactly 1 after a delivery, which catches both a lost callback and a doubled one.
    int calls = 0;
    bool succeed = false;
    // Starts at -1 because 0 is a real result: the code of a request that got no HTTP answer.
    long code = -1;
    std::string body;
    std::string error;
    std::string tag;
    void* userData = nullptr;
    HttpClient* client = nullptr;
    std::string headers;
};

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.Get("/bytes", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(allBytes(), "application/octet-stream");
        });
        server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("nope", "text/plain");
        });
        server.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/bytes"); });
        // Redirects to whatever address the query names, so a test can send the client to another
        // scheme from an ordinary http answer.
        server.Get("/to", [](const httplib::Request& req, httplib::Response& res) {
            res.set_redirect(req.get_param_value("target"));
        });
        server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            // Copies a request header into the answer, so a single request shows that headers
            // travel both ways.
            res.set_header("X-Echo", req.get_header_value("X-Test"));
            res.set_content(req.body, "application/octet-stream");
        });
        server.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock<std::mutex> l(slowLock);
            // Tells the test that the request has reached the server; the handler then stays here
            // until it is released or 10 seconds pass.
            slowEntered = true;
            slowCv.notify_all();
            // The wait gives up the lock while it sleeps, so TearDown can take it and set the
            // flag. The condition guards against waking for no reason.
            slowCv.wait_for(l, std::chrono::seconds(10), [this] { return slowRelease; });
            res.set_content("late", "text/plain");
        });
        http.start();
        port = http.port();
        // The client is a single shared object but the scheduler belongs to this test, so TearDown
        // has to take it away again.
        client->setScheduler(&scheduler);
    }

    void TearDown() override {
        // The order matters. Shutting down first means no new deliveries arrive, the update then
        // runs those already queued, and only after that is the scheduler taken from the client.
        client->shutdown();
        scheduler.update(0.0f);  // deliveries handed over before the shutdown still run
        client->setScheduler(nullptr);
        {
            // Set under the lock, so a handler about to wait cannot miss it. This comes before the
            // server is stopped, as a handler may still be sitting in /slow.
            std::lock_guard<std::mutex> g(slowLock);
            slowRelease = true;
        }
        slowCv.notify_all();
        http.stop();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    // Returns a request whose one reference belongs to the caller. The callback writes into seen
    // by reference, so seen must live until the delivery.
    HttpRequest* makeRequest(const std::string& path, Seen& seen, HttpRequest::Type type = HttpRequest::Type::Get) {
        auto* req = new HttpRequest();
        req->setUrl(url(path));
        req->setRequestType(type);
        req->setResponseCallback(nullptr, [&seen](HttpClient* c, HttpResponse* r) {
            ++seen.calls;
            seen.client = c;
            seen.succeed = r->isSucceed();
            seen.code = r->getResponseCode();
            // Values are copied because the response need not outlive the callback.
            seen.body = r->getResponseDataString();
            seen.error = r->getErrorText();
            seen.tag = r->getHttpRequest()->getTag();
            seen.userData = r->getHttpRequest()->getUserData();
            seen.headers.assign(r->getResponseHeader().begin(), r->getResponseHeader().end());
        });
        return req;
    }

    // Waits for the worker to hand everything over, without stepping a frame.
    void waitUntilHandedOver() {
        // Gives up after 2000 waits of 5 ms, about 10 seconds. A pending count of 0 means handed
        // to the scheduler, not yet delivered.
        for (int i = 0; i < 2000 && client->pendingCount() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(client->pendingCount(), 0u);
    }

    // Takes over the caller's reference: it is released right after the send, and from then on the
    // client keeps the request alive.
    void sendAndDeliver(HttpRequest* req, Seen& seen) {
        client->send(req);
        req->release();
        waitUntilHandedOver();
        // The answer is ready by now, but the callback must wait for a frame; the single update
        // below then delivers it.
        EXPECT_EQ(seen.calls, 0) << "delivered outside a frame";
        scheduler.update(1.0f / 60);
        EXPECT_EQ(seen.calls, 1);
    }

    testsupport::LoopbackServer http;
    // Refers into http, which must therefore be declared before it, since members are built in the
    // order of declaration.
    httplib::Server& server = http.server();
    int port = 0;
    Scheduler scheduler;
    HttpClient* client = HttpClient::getInstance();
    std::mutex slowLock;
    std::condition_variable slowCv;
    bool slowEntered = false;
    bool slowRelease = false;
};

TEST_F(HttpClientTest, DeliversStatusBodyAndErrorOnTheGameThreadDuringAFrame) {
    struct Case {
        const char* path;
        HttpRequest::Type type;
        std::string data;
        bool succeed;
        long code;
        std::string body;
        std::string error;
    };
    // Six bytes, with a zero, a non-text byte and a line end among them. The length is given
    // because the zero would otherwise cut the string.
    const std::string posted = std::string("a\0b\xff\r\n", 6) + allBytes();
    // A 404 still delivers its body and code but counts as a failure. An unknown request type
    // fails with code 0, though its callback is delivered in a frame like the rest.
    const Case cases[] = {
        {"/bytes", HttpRequest::Type::Get, "", true, 200, allBytes(), ""},
        {"/missing", HttpRequest::Type::Get, "", false, 404, "nope", "HTTP response code 404"},
        {"/redirect", HttpRequest::Type::Get, "", true, 200, allBytes(), ""},
        {"/echo", HttpRequest::Type::Post, posted, true, 200, posted, ""},
        {"/echo", HttpRequest::Type::Post, "", true, 200, "", ""},
        {"/bytes", HttpRequest::Type::Unknown, "", false, 0, "", "unknown request type"},
    };
    const std::thread::id gameThread = std::this_thread::get_id();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Seen seen;
        HttpRequest* req = makeRequest(c.path, seen, c.type);
        req->setRequestData(c.data);
        std::thread::id deliveredOn;
        // Setting a callback replaces the old one, so the recorder from makeRequest is kept and
        // called from inside the new one.
        auto inner = req->getCallback();
        req->setResponseCallback(nullptr, [&, inner](HttpClient* cl, HttpResponse* r) {
            deliveredOn = std::this_thread::get_id();
            inner(cl, r);
        });
        sendAndDeliver(req, seen);
        // The transfer runs on a worker, but the callback must run on the thread that updates the
        // scheduler.
        EXPECT_EQ(deliveredOn, gameThread);
        EXPECT_EQ(seen.client, client);
        EXPECT_EQ(seen.succeed, c.succeed);
        EXPECT_EQ(seen.code, c.code);
        EXPECT_EQ(seen.body, c.body);
        EXPECT_EQ(seen.error, c.error);
    }
}

TEST_F(HttpClientTest, ARefusedConnectionFailsWithTheLibrarysMessage) {
    // A port bound and never listened on refuses connections.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at 0, so the system picks a free one; getsockname below reads back which.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);

    Seen seen;
    auto* req = new HttpRequest();
    req->setUrl("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x");
    req->setRequestType(HttpRequest::Type::Get);
    req->setResponseCallback(nullptr, [&](HttpClient*, HttpResponse* r) {
        ++seen.calls;
        seen.succeed = r->isSucceed();
        seen.code = r->getResponseCode();
        seen.error = r->getErrorBuffer();
    });
    sendAndDeliver(req, seen);
    // Closed only after the request is done, so no other program can take the port and answer in
    // the meantime.
    close(fd);
    EXPECT_FALSE(seen.succeed);
    // No HTTP answer came, so there is no status to report and only the error text explains the
    // failure.
    EXPECT_EQ(seen.code, 0);
    EXPECT_FALSE(seen.error.empty());
}

TEST_F(HttpClientTest, TagUserDataHeadersAndTargetComeBackAndTheTargetIsHeldUntilDelivery) {
    auto* target = new Target();
    int cell = 42;
    Seen seen;
    HttpRequest* req = makeRequest("/echo", seen, HttpRequest::Type::Post);
    auto inner = req->getCallback();
    // Sets the same callback again, this time with a target, which the request now holds.
    req->setResponseCallback(target, inner);
    req->setTag("/writable/photo_75_75.jpg");
    req->setUserData(&cell);
    req->setHeaders({"X-Test: hello", "Content-Type: application/octet-stream"});
    req->setRequestData("payload");
    // One reference is the test's own and one is the request's.
    EXPECT_EQ(target->getReferenceCount(), 2u);

    sendAndDeliver(req, seen);
    EXPECT_EQ(seen.tag, "/writable/photo_75_75.jpg");
    EXPECT_EQ(seen.userData, &cell);
    EXPECT_EQ(seen.body, "payload");
    EXPECT_NE(seen.headers.find("X-Echo: hello"), std::string::npos);
    EXPECT_EQ(target->getReferenceCount(), 1u) << "request and response are gone after delivery";
    // Gives back the test's own reference, the last one left.
    target->release();
}

TEST_F(HttpClientTest, ResponsesArriveInSendOrderInTheNextFrame) {
    std::vector<std::string> order;
    // The work differs in length: /redirect needs two round trips and /missing only one. The
    // answers must still come in the order of sending.
    const char* paths[] = {"/missing", "/bytes", "/redirect", "/missing"};
    for (int i = 0; i < 4; ++i) {
        auto* req = new HttpRequest();
        req->setUrl(url(paths[i]));
        req->setRequestType(HttpRequest::Type::Get);
        req->setTag(std::to_string(i));
        req->setResponseCallback(nullptr, [&](HttpClient*, HttpResponse* r) { order.push_back(r->getHttpRequest()->getTag()); });
        client->send(req);
        req->release();
    }
    // Lets all four answers gather before any frame runs, so that the one update below has to
    // deliver them together.
    waitUntilHandedOver();
    EXPECT_TRUE(order.empty());
    scheduler.update(1.0f / 60);
    EXPECT_EQ(order, (std::vector<std::string>{"0", "1", "2", "3"}));
}

TEST_F(HttpClientTest, ShutdownAbortsTheRunningTransferDropsTheQueueAndTheClientRestarts) {
    auto* target = new Target();
    int calls = 0;
    // /slow goes first and keeps the client busy, so /bytes is still waiting in the queue at the
    // shutdown.
    for (const char* path : {"/slow", "/bytes"}) {
        auto* req = new HttpRequest();
        req->setUrl(url(path));
        req->setRequestType(HttpRequest::Type::Get);
        req->setResponseCallback(target, [&](HttpClient*, HttpResponse*) { ++calls; });
        client->send(req);
        req->release();
    }
    {
        std::unique_lock<std::mutex> l(slowLock);
        // Makes sure that the first transfer is really running; a shutdown before this point could
        // find both requests still queued.
        ASSERT_TRUE(slowCv.wait_for(l, std::chrono::seconds(10), [this] { return slowEntered; }));
    }
    // The test's own reference and one for each of the two requests.
    EXPECT_EQ(target->getReferenceCount(), 3u);
    // The server is still holding /slow back, so this must break the transfer off and not wait for
    // its answer.
    client->shutdown();
    EXPECT_EQ(client->pendingCount(), 0u);
    scheduler.update(1.0f / 60);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(target->getReferenceCount(), 1u) << "dropped requests are released";
    target->release();

    Seen seen;
    // No restart call is needed: sending again after a shutdown is enough, and the scheduler set
    // earlier still serves.
    sendAndDeliver(makeRequest("/bytes", seen), seen);
    EXPECT_TRUE(seen.succeed);
}

TEST_F(HttpClientTest, WithoutASchedulerTheRequestIsRefusedAndReleased) {
    client->setScheduler(nullptr);
    auto* target = new Target();
    Seen seen;
    HttpRequest* req = makeRequest("/bytes", seen);
    // Keeps the recording callback but adds a target, whose count will show whether the refused
    // request lets go of it.
    req->setResponseCallback(target, req->getCallback());
    ScopedLogCapture capture;
    client->send(req);
    // The client kept no reference when it refused, so this release is the last one. It frees the
    // request and, with it, the hold on the target.
    req->release();
    EXPECT_TRUE(capture.contains("no scheduler"));
    EXPECT_EQ(client->pendingCount(), 0u);
    EXPECT_EQ(target->getReferenceCount(), 1u);
    target->release();

    // The provider stands in for the director's scheduler.
    HttpClient::setDefaultSchedulerProvider([this] { return &scheduler; });
    // The callback of the refused request never ran, so seen still counts 0 calls and can be used
    // again.
    sendAndDeliver(makeRequest("/bytes", seen), seen);
    // The provider holds a pointer to this fixture, so it must be cleared before the test object
    // goes away.
    HttpClient::setDefaultSchedulerProvider(nullptr);
    EXPECT_TRUE(seen.succeed);
}

TEST_F(HttpClientTest, OnlyHttpAndHttpsAreReachedRedirectsIncluded) {
    testsupport::Tripwire wire;
    testsupport::TempDir dir;
    // The content contains the word that is searched for in each answer, so a file that was read
    // would show up in the body.
    const std::string secret = dir.write("secret.txt", "the player's secret");
    // A path on the test server, or a whole address.
    const std::vector<std::string> urls = {
        wire.url("gopher"),
        wire.url("dict"),
        "file://" + secret,
        "/to?target=" + wire.url("gopher"),
        "/to?target=" + wire.url("ftp"),
        "/to?target=file://" + secret,
    };
    for (const std::string& u : urls) {
        SCOPED_TRACE(u);
        Seen seen;
        // Addresses that are not paths on the test server replace the placeholder "/" on the next
        // line. The /to ones start as plain http and change scheme only through the redirect.
        HttpRequest* req = makeRequest(u[0] == '/' ? u : "/", seen);
        if (u[0] != '/') req->setUrl(u);
        sendAndDeliver(req, seen);
        EXPECT_FALSE(seen.succeed);
        EXPECT_EQ(seen.body.find("secret"), std::string::npos);
        // A refusal is still delivered as an ordinary failure with a message, not dropped
        // silently.
        EXPECT_FALSE(seen.error.empty());
    }
    // Checked once after all the addresses: a request must be refused before any connection is
    // made, not merely fail afterwards.
    EXPECT_FALSE(wire.touched());
    // An http redirect to http still goes.
    Seen seen;
    sendAndDeliver(makeRequest("/redirect", seen), seen);
    EXPECT_TRUE(seen.succeed);
}

} // namespace
