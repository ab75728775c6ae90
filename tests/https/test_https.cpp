// HTTPS for the update, the downloads, the asynchronous sender and the Lua curl binding,
// against Debian's nginx on 127.0.0.1 with a certificate for "localhost" made here by openssl:
// verified by default, an own CA file and a public-key pin as settings, and every failure
// ending with its documented code and a line that says why.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "Publisher.h"
#include "engine/base/Containers.h"
#include "engine/platform/Log.h"
#include "engine/platform/NotificationCenter.h"
#include "net/LuaCurl.h"
#include "net/NetAsynchronous.h"
#include "support/GameServerStub.h"
#include "support/NetTestSupport.h"
#include "support/NginxServer.h"
#include "support/LoopbackServer.h"
#include "support/Pump.h"
#include "support/Tripwire.h"
#include "support/UpdateFixture.h"
#include "update/DeploymentSettings.h"
#include "update/FileMan.h"
#include "update/ZtHttpClient.h"

namespace fs = std::filesystem;
using testsupport::NginxServer;
using testsupport::TempDir;

namespace {

// Called from Lua as `sleepms` with a number of milliseconds, whose fraction is dropped. It blocks
// the calling thread, leaving worker threads time to finish, and returns no values to the script.
// An argument that is not a number raises a Lua error.
int luaSleepMs(lua_State* L) {
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(luaL_checknumber(L, 1))));
    return 0;
}

// libcurl's pin form of 32 zero bytes: no server has that key.
const char* const kWrongPin = "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

// One CA and certificate for the whole program: openssl takes a moment.
struct Certificates {
    // openssl's files and its log are written here. Being part of the static object, the directory
    // stays until the program ends, so every test can use the paths.
    TempDir dir;
    testsupport::TestCertificates files;
    // Stays false when the files could not be made; START_TLS_NGINX then fails the test and shows
    // openssl's log.
    bool ok = false;
    // The static local is built on the first call, so openssl is not run when no test gets this
    // far. The private constructor leaves this as the only way to an instance.
    static Certificates& get() {
        static Certificates c;
        return c;
    }

private:
    Certificates() { ok = files.make(dir.path()); }
};

// nginx over HTTPS with the test certificate, serving `root`; skips without nginx.
#define START_TLS_NGINX(nginx, root)                                                                          \
    do {                                                                                                      \
        if (NginxServer::program().empty()) GTEST_SKIP() << "nginx is not installed (scripts/bootstrap.sh)"; \
        Certificates& c = Certificates::get();                                                                \
        ASSERT_TRUE(c.ok) << TempDir::read(c.dir.file("openssl.log"));                                        \
        NginxServer::Tls tls{c.files.certificate, c.files.key};                                               \
        ASSERT_TRUE((nginx).start(root, &tls)) << (nginx).errorLog();                                         \
    } while (0)

// One row of the table: which trust settings to make, which host names to use, and how the update
// has to end.
struct TlsCase {
    const char* name;
    bool trustTestCa;
    const char* caFile;        // in place of the test CA when set
    // Both flags write the same setting, the wrong pin last, so a row should set at most one of
    // them.
    bool rightPin, wrongPin;
    const char* updateHost;    // the name the update server is reached by
    const char* contentHost;   // and the content files
    // The result of runUpdate: 0 when the update went through, 10 when the update server was
    // refused, 9 when it passed and a content download failed.
    int code;
    const char* logLine;       // a part of the line that says why, "" when none is expected
};
// gtest finds this by the type's namespace and uses it to show the parameter; without it a failure
// would print the raw bytes of the struct.
void PrintTo(const TlsCase& c, std::ostream* os) { *os << c.name; }

class HttpsUpdate : public UpdateFixture, public ::testing::WithParamInterface<TlsCase> {
protected:
    // Publishes a small script and a large file into `www`. The login address and the content
    // address are separate, so that a row can let the first server pass verification and the
    // second fail.
    void publishFor(const std::string& base, const std::string& contentBase) {
        src.write("base.out", "print('over TLS')\n");
        src.write("big.bin", std::string(1200 * 1024, 't'));  // a probe and ranges over TLS
        publish::Options o;
        o.source = src.path();
        o.out = www.path();
        o.mainVersion = "1.0";
        o.quickLogin = base + "/game";
        o.baseUrl = contentBase + "/content/";
        publish::Plan plan;
        std::string error;
        // applyPlan runs only if makePlan succeeded, and `error` holds the message of whichever
        // failed.
        ASSERT_TRUE(publish::makePlan(o, plan, error) && publish::applyPlan(o, plan, error)) << error;
    }
    TempDir src, www;
};

TEST_P(HttpsUpdate, VerifiedByDefaultWithTheConfiguredTrust) {
    const TlsCase& t = GetParam();
    NginxServer nginx;
    // This is a macro because GTEST_SKIP and ASSERT_TRUE return from the function they stand in;
    // from here they end the test itself.
    START_TLS_NGINX(nginx, www.path());
    publishFor(nginx.url(t.updateHost), nginx.url(t.contentHost));
    DeploymentSettings& s = DeploymentSettings::get();
    s.setUpdateServer(nginx.url(t.updateHost));
    if (t.trustTestCa) s.set("ca_file", Certificates::get().files.caCertificate);
    // Set after the test CA under the same key, so it replaces it when a row gives both.
    if (t.caFile) s.set("ca_file", t.caFile);
    if (t.rightPin) s.set("pinned_public_key", Certificates::get().files.pin);
    if (t.wrongPin) s.set("pinned_public_key", kWrongPin);

    // Opened just before the update, so lines logged while publishing cannot satisfy or spoil the
    // checks.
    engine::ScopedLogCapture log;
    EXPECT_EQ(runUpdate(), t.code) << ::testing::PrintToString(steps()) << nginx.errorLog();
    // An empty `logLine` marks a row that should succeed; for it the log must not mention a TLS
    // failure at all.
    if (*t.logLine) {
        EXPECT_TRUE(log.contains(t.logLine)) << ::testing::PrintToString(log.lines());
    } else {
        EXPECT_FALSE(log.contains("TLS failed")) << ::testing::PrintToString(log.lines());
    }
    if (t.code == 0) {
        EXPECT_EQ(TempDir::read(contentFile("base.out")), "print('over TLS')\n");
        EXPECT_EQ(TempDir::read(contentFile("big.bin")).size(), 1200u * 1024);
    } else {
        // A refused server must leave nothing behind, also in the row where the update server
        // passed and only the content server was refused.
        EXPECT_FALSE(fs::exists(contentFile("base.out")));
    }
}

const TlsCase kTlsCases[] = {
    {"TestCaTrusted", true, nullptr, false, false, "localhost", "localhost", 0, ""},
    {"TestCaAndTheRightPin", true, nullptr, true, false, "localhost", "localhost", 0, ""},
    {"SystemAuthoritiesOnly", false, nullptr, false, false, "localhost", "localhost", 10,
     "not trusted or not for this host name (no ca_file set"},
    {"WrongPin", true, nullptr, false, true, "localhost", "localhost", 10, "not the pinned one"},
    {"CertificateForAnotherHostName", true, nullptr, false, false, "127.0.0.1", "127.0.0.1", 10,
     "not trusted or not for this host name"},
    {"CaFileMissing", false, "/nonexistent/ca.pem", false, false, "localhost", "localhost", 10,
     "the CA file cannot be used: /nonexistent/ca.pem"},
    // The update server passes, the content server's name does not match: a download's code.
    {"ContentServerFailsVerification", true, nullptr, false, false, "localhost", "127.0.0.1", 9,
     "ZtHttpClient: https://127.0.0.1:"},
};

// The row's name becomes part of the test's name, so it has to be unique and made of letters,
// digits or underscores only.
INSTANTIATE_TEST_SUITE_P(Trust, HttpsUpdate, ::testing::ValuesIn(kTlsCases),
                         [](const ::testing::TestParamInfo<TlsCase>& i) { return std::string(i.param.name); });

// The script form of FileMan's download (the engine's HTTP client) under the same trust.
class HttpsDownload : public UpdateFixture {};

TEST_F(HttpsDownload, ScriptFormChecksTheServerToo) {
    NginxServer nginx;
    TempDir www;
    www.write("pic.png", "picture over TLS");
    START_TLS_NGINX(nginx, www.path());
    // Only its address matters: it identifies the observer when adding and removing it.
    int tag = 0;
    std::vector<int> codes;
    engine::NotificationCenter::getInstance()->addObserver(
        &tag,
        [&codes](engine::Ref* payload) {
            // dynamic_cast gives null for a null payload or another type, so a notification
            // without an integer code is recorded as -1 and does not crash the test.
            auto* d = dynamic_cast<engine::Dictionary*>(payload);
            auto* c = d ? dynamic_cast<engine::Integer*>(d->objectForKey(FILE_MAN_DOWNLOAD_FILE_NOTIFICATION_DETIAL_KEY_ERROR_CODE))
                        : nullptr;
            codes.push_back(c ? c->getValue() : -1);
        },
        FILE_MAN_DOWNLOAD_FILE_NOTIFICATION);
    auto download = [&](const std::string& to) {
        // Cleared first, so that the code returned belongs to this download and not to the one
        // before.
        codes.clear();
        FileMan::sharedFileMan()->downloadFile(0, to.c_str(), (nginx.url("localhost") + "/pic.png").c_str(), true);
        testsupport::pumpUntil([&] { return !codes.empty(); }, 20);
        // Also -1 when no notification came before the wait ran out.
        return codes.empty() ? -1 : codes[0];
    };
    {
        engine::ScopedLogCapture log;
        EXPECT_EQ(download(home.file("untrusted.png")), 1);
        EXPECT_TRUE(log.contains("HttpClient: https://localhost:")) << ::testing::PrintToString(log.lines());
        EXPECT_TRUE(log.contains("TLS failed")) << ::testing::PrintToString(log.lines());
        EXPECT_FALSE(fs::exists(home.file("untrusted.png")));
    }
    // The setting takes effect on the next download, with the same nginx still running.
    DeploymentSettings::get().set("ca_file", Certificates::get().files.caCertificate);
    EXPECT_EQ(download(home.file("trusted.png")), 0);
    EXPECT_EQ(TempDir::read(home.file("trusted.png")), "picture over TLS");
    // The callback holds a reference to the local `codes`, so it must be gone before the test
    // returns. No ASSERT stands between adding and removing it, so this line is always reached.
    engine::NotificationCenter::getInstance()->removeObserver(&tag, FILE_MAN_DOWNLOAD_FILE_NOTIFICATION);
}

// The game server behind nginx over HTTPS: the sender and the curl binding.
class HttpsMessaging : public nettest::LuaTest {
protected:
    void SetUp() override {
        nettest::LuaTest::SetUp();
        ASSERT_EQ(luaopen_luacurl(L, 0), 1);
        // Drops the value left by opening the module, so that the stack is back at the height the
        // base fixture recorded.
        lua_settop(L, baseTop_);
        lua_register(L, "sleepms", luaSleepMs);
        // nginx reads its configuration when it starts, so the proxy has to be set up before that.
        nginx.proxy("/game", game.url(""));
        START_TLS_NGINX(nginx, www.path());
        lua_pushstring(L, (nginx.url("localhost") + "/game").c_str());
        lua_setglobal(L, "URL");
        // `waitFor` asks up to 3000 times with 5 ms between, about 15 seconds, then gives nil and
        // false. `post` returns the decoded answer first, which stays nil if the write function
        // was never called, followed by the three results of `perform`.
        ok(R"(
            function waitFor(name)
                for i = 1, 3000 do
                    local t, ok = EventHub_popResponse(name)
                    if ok then return t, ok end
                    sleepms(5)
                end
                return nil, false
            end
            function post(request)
                local c = curl.new()
                c:setopt(curl.OPT_URL, URL)
                c:setoptex(curl.OPTEX_POSTFIELDS, request)
                c:setoptex(curl.OPTEX_POSTFIELDSIZE, 0)
                local answer
                c:setoptex(curl.OPTEX_WRITEFUNCTION, function(_, t) answer = t end)
                local ok, text, code = c:perform()
                c:close()
                return answer, ok, text, code
            end
        )");
    }
    // The settings are shared by the whole program; without the reset the CA file and pin of one
    // test would decide the next. gtest calls this also when SetUp skipped.
    void TearDown() override {
        DeploymentSettings::get().resetToDefaults();
        nettest::LuaTest::TearDown();
    }
    nettest::GameServerStub game;
    TempDir www;
    NginxServer nginx;
};

TEST_F(HttpsMessaging, CurlBindingVerifiesAndReportsWhy) {
    ::testing::internal::CaptureStderr();
    // No CA file is set yet, so the test certificate is unknown. Either the binding's constant or
    // 60, libcurl's number for a failed peer verification, is accepted.
    ok(R"(
        local answer, ok, text, code = post({'int', 7})
        assert(answer == nil and ok == nil, 'an untrusted server answered')
        assert(code == curl.E_PEER_FAILED_VERIFICATION or code == 60, tostring(code))
        assert(type(text) == 'string' and #text > 0)
    )");
    // Ends the capture. gtest allows only one at a time, so this has to come before the next one
    // starts.
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[ERROR] curl perform: TLS failed: the server's certificate is not trusted"), std::string::npos)
        << err;

    DeploymentSettings::get().set("ca_file", Certificates::get().files.caCertificate);
    ok(R"(
        local answer, ok = post({'int', 7})
        assert(ok == true and answer and answer[3] == 7, 'no answer over TLS')
    )");
    // The CA file from the step before stays in force, so only the pin can make the next request
    // fail. 90 is libcurl's code for a public key that does not match.
    DeploymentSettings::get().set("pinned_public_key", kWrongPin);
    ::testing::internal::CaptureStderr();
    ok(R"(
        local answer, ok, text, code = post({'int', 8})
        assert(answer == nil and ok == nil and code == 90, tostring(code))
    )");
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("not the pinned one"), std::string::npos) << err;
    // Of the three posts only the middle one counts: a refused handshake ends before any request
    // is sent.
    EXPECT_EQ(game.requests(), 1);
}

TEST_F(HttpsMessaging, SenderVerifiesAndReportsWhy) {
    ::testing::internal::CaptureStderr();
    ok("sendMessageAsynchronously('untrusted', URL, {'int', 1})");
    // The message is written by a worker thread, so the capture is read only once no worker is
    // running, or after about 10 seconds.
    for (int i = 0; i < 2000 && NetAsynchronous_runningWorkers() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[ERROR] sendMessageAsynchronously " + nginx.url("localhost") + "/game: TLS failed"),
              std::string::npos)
        << err;
    // `select(2, ...)` picks the second result, the flag that says whether an answer arrived.
    ok("assert(select(2, EventHub_popResponse('untrusted')) == false)");
    EXPECT_EQ(game.requests(), 0);

    DeploymentSettings::get().set("ca_file", Certificates::get().files.caCertificate);
    // The right pin is added to the trusted CA, so this also covers a pin that has to match.
    DeploymentSettings::get().set("pinned_public_key", Certificates::get().files.pin);
    // The call returns before the answer is there, so `waitFor` polls for it. The stub's answer
    // carries the number sent, 41, in its third place.
    ok(R"(
        sendMessageAsynchronously('trusted', URL, {'int', 41})
        local t, ok = waitFor('trusted')
        assert(ok and t[3] == 41, 'no answer over TLS')
    )");
    EXPECT_EQ(game.requests(), 1);
}

// Once a transfer is on https it stays there: a redirect back to http is refused, directly or
// after an http start, by the update client and by a script's transfer alike.
class HttpsRedirects : public nettest::LuaTest {
protected:
    void SetUp() override {
        nettest::LuaTest::SetUp();
        ASSERT_EQ(luaopen_luacurl(L, 0), 1);
        lua_settop(L, baseTop_);
        www.write("pic.png", "picture over TLS");
        // `/down` leads from https to the plain listener, while `/same` has a relative target and
        // so stays on https. Both must be given before nginx starts.
        nginx.directives("location = /down { return 302 " + wire.url("http") + "; }\n"
                         "location = /same { return 302 /pic.png; }\n");
        START_TLS_NGINX(nginx, www.path());
        // With the certificate trusted, only the redirect can make a transfer fail.
        DeploymentSettings::get().set("ca_file", Certificates::get().files.caCertificate);
        // Sends the client wherever the `target` parameter says, which gives a chain that starts
        // on http.
        http.server().Get("/to", [](const httplib::Request& req, httplib::Response& res) {
            res.set_redirect(req.get_param_value("target"));
        });
        http.start();
    }
    void TearDown() override {
        DeploymentSettings::get().resetToDefaults();
        nettest::LuaTest::TearDown();
    }
    struct Case {
        std::string url;
        bool ok;
    };
    // The second case takes three hops, http to https to http, and must fail at the last. The
    // third shows that redirects as such still work.
    std::vector<Case> cases() const {
        const std::string tls = nginx.url("localhost");
        return {{tls + "/down", false}, {http.url("/to?target=" + tls + "/down"), false}, {tls + "/same", true}};
    }
    testsupport::Tripwire wire;
    TempDir www;
    NginxServer nginx;
    testsupport::LoopbackServer http;
};

class Bodies : public engine::Ref {
public:
    // Answers are stored under the address first asked for, not the one a redirect led to, so the
    // test can look them up by its own case.
    void got(engine::Ref*, ZtHttpResponse* r) {
        answers[r->getHttpRequest()->getUrl()] =
            r->isSucceed() ? std::string(r->getResponseData()->begin(), r->getResponseData()->end()) : "failed";
    }
    std::map<std::string, std::string> answers;
};

TEST_F(HttpsRedirects, BackToHttpIsRefused) {
    auto* bodies = new Bodies();
    const std::vector<Case> all = cases();
    // All requests are queued before the wait, and the answers may come in any order.
    for (const Case& c : all) {
        auto* q = new ZtHttpRequest();
        q->setUrl(c.url.c_str());
        q->setDownloadType(DOWNLOAD_WHOLE);
        q->setTransferTimeout(10);  // a hop taken to the listener would hang there
        q->setResponseCallback(bodies, zthttpresponse_selector(Bodies::got));
        ZtHttpClient::getInstance()->pushRequest(q);
        q->release();
    }
    // The addresses differ, so the map reaches the number of cases only when each has been
    // answered.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return bodies->answers.size() == all.size(); }, 30));
    for (const Case& c : all) EXPECT_EQ(bodies->answers[c.url], c.ok ? "picture over TLS" : "failed") << c.url;
    // The client goes first, so that no late callback can reach `bodies` once the test gives up
    // its reference.
    ZtHttpClient::destroyInstance();
    bodies->release();

    for (const Case& c : all) {
        SCOPED_TRACE(c.url);
        lua_pushstring(L, c.url.c_str());
        lua_setglobal(L, "U");
        lua_pushboolean(L, c.ok);
        lua_setglobal(L, "OK");
        // The body may come in several pieces, so they are collected and joined. The write
        // function returns the length it took, since any other number makes libcurl stop the
        // transfer. Two codes count as a refusal: libcurl rejecting the protocol of a redirect, or
        // a callback ending the transfer.
        ok(R"(
            local c, parts = curl.new(), {}
            c:setopt(curl.OPT_URL, U)
            c:setopt(curl.OPT_FOLLOWLOCATION, true)
            c:setopt(curl.OPT_TIMEOUT, 10)
            c:setopt(curl.OPT_WRITEFUNCTION, function(_, s) parts[#parts + 1] = s return #s end)
            local r, text, code = c:perform()
            c:close()
            if OK then
                assert(r == true and table.concat(parts) == 'picture over TLS', tostring(text))
            else
                assert(r == nil and (code == curl.UNSUPPORTED_PROTOCOL or code == curl.ABORTED_BY_CALLBACK), tostring(code))
            end
        )");
    }
    // An http start may connect to the last hop before the check stops it, but not one byte of
    // a request is sent there.
    EXPECT_EQ(wire.heard(), "") << "an http hop after https was taken";
}

} // namespace
