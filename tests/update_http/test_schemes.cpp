// Where the update client's transfers may go: http and https only, redirects included. A
// hostile update server's manifest or redirect cannot make the app reach a local service
// over another scheme, or read a file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/director/Director.h"
#include "engine/platform/Log.h"
#include "support/LoopbackServer.h"
#include "support/Pump.h"
#include "support/TempDir.h"
#include "support/Tripwire.h"
#include "support/UpdateFixture.h"
#include "update/ZtHttpClient.h"

namespace {

using testsupport::TempDir;
using testsupport::Tripwire;

// Collects the answers to all requests of a test. It is a Ref because the client calls back
// through an object and a member selector. The list has no lock, so it relies on answers being
// delivered on the thread that pumps.
class Answers : public engine::Ref {
public:
    void onResponse(engine::Ref*, ZtHttpResponse* r) {
        // The flag, code and body are copied out, so the checks do not depend on the response
        // object after the callback returns.
        got.push_back({r->isSucceed(), r->getResponseCode(),
                       std::string(r->getResponseData()->begin(), r->getResponseData()->end())});
    }
    struct Got {
        bool succeed;
        int code;
        std::string body;
    };
    std::vector<Got> got;
};

// Four forbidden targets, each tried directly and behind a redirect, make 8 addresses. With five
// kinds of request that is 40 transfers, and none may succeed.
TEST(ZtHttpClientSchemes, EveryKindRefusesOtherSchemesDirectOrByRedirect) {
    Tripwire wire;
    TempDir dir;
    const std::string secret = dir.write("secret.txt", "the player's secret");
    const std::string upload = dir.write("dump.txt", "a dump line\r\n");
    testsupport::LoopbackServer http;
    // Redirects to whatever the query's target names. It is registered for GET and POST; httplib
    // answers HEAD through the GET handler.
    auto to = [](const httplib::Request& req, httplib::Response& res) { res.set_redirect(req.get_param_value("target")); };
    http.server().Get("/to", to);
    http.server().Post("/to", to);
    http.start();

    const std::vector<std::string> targets = {wire.url("gopher"), wire.url("dict"), wire.url("ftp"), "file://" + secret};
    std::vector<std::string> urls;
    for (const std::string& t : targets) {
        urls.push_back(t);
        urls.push_back(http.url("/to?target=" + t));
    }
    auto* answers = new Answers();
    ZtHttpClient* client = ZtHttpClient::getInstance();
    size_t pushed = 0;
    for (int type : {DOWNLOAD_HEAD_ONLY, DOWNLOAD_WHOLE, DOWNLOAD_SEGMENTED, DOWNLOAD_POST, DOWNLOAD_UPLOAD_FILE}) {
        for (const std::string& url : urls) {
            auto* q = new ZtHttpRequest();
            q->setUrl(url.c_str());
            q->setDownloadType(static_cast<Download_Type>(type));
            // Set for every kind, so that the upload has a real file to send and cannot fail
            // merely for lack of one.
            q->setUploadFile(upload.c_str());
            q->setResponseCallback(answers, zthttpresponse_selector(Answers::onResponse));
            client->pushRequest(q);
            q->release();
            ++pushed;
        }
    }
    // A refused request must still be answered, so the wait is for as many answers as there were
    // pushes.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return answers->got.size() >= pushed; }, 60));
    for (const Answers::Got& g : answers->got) {
        EXPECT_FALSE(g.succeed) << g.code;
        EXPECT_EQ(g.body.find("secret"), std::string::npos);
    }
    EXPECT_FALSE(wire.touched()) << "a refused scheme reached the listener";
    // The client goes first, so that no late answer can reach the collector after its release.
    ZtHttpClient::destroyInstance();
    answers->release();
}

// ---- the update ----

struct SchemeCase {
    const char* name;
    const char* redirected;  // the server's answer for this name is a redirect to the target
    // Only null or not null matters here; the address itself is built from target. Each row sets
    // either this or redirected.
    const char* baseUrl;     // or the manifest's base_url is the target
    const char* target;      // "gopher", "file" or "dict"
    int code;
};
// GoogleTest finds this by its argument's type and prints the case's name where it would otherwise
// dump the struct's bytes.
void PrintTo(const SchemeCase& c, std::ostream* os) { *os << c.name; }

class UpdateSchemes : public UpdateFixture, public ::testing::WithParamInterface<SchemeCase> {};

TEST_P(UpdateSchemes, EndWithTheirCodeAndReachNothing) {
    const SchemeCase& c = GetParam();
    Tripwire wire;
    TempDir dir;
    // A local decoy with the same name as the server's file but different text, so the content
    // folder shows which of the two was taken.
    dir.write("base.out", "print('not from the server')\n");
    serverRoot.write("base.out", "print('hello')\n");
    // Ends in a slash, so that a file name can be appended: the redirect below leads to base +
    // "base.out", which for "file" is exactly the decoy.
    const std::string base = std::string(c.target) == "file" ? "file://" + dir.path() + "/" : wire.url(c.target, "/");
    if (c.redirected) options.redirect[c.redirected] = base + "base.out";
    if (c.baseUrl) options.repo.baseUrl = base;
    startServer();
    // Has to exist before the update runs, or the base_url message would be missed.
    engine::ScopedLogCapture log;
    EXPECT_EQ(runUpdate(), c.code) << ::testing::PrintToString(steps());
    EXPECT_FALSE(wire.touched());
    EXPECT_NE(testsupport::TempDir::read(contentFile("base.out")), "print('not from the server')\n");
    if (c.baseUrl) {
        EXPECT_TRUE(log.contains("base_url is not an http or https address")) << ::testing::PrintToString(log.lines());
    }
}

// The code tells which stage was stopped: 8 for the manifest's base_url, 10 for the version, 3 for
// the manifest and 9 for a content file.
const SchemeCase kSchemeCases[] = {
    {"BaseUrlGopher", nullptr, "*", "gopher", 8},
    {"BaseUrlFile", nullptr, "*", "file", 8},
    {"BaseUrlDict", nullptr, "*", "dict", 8},
    {"VersionRedirectedToGopher", "version", nullptr, "gopher", 10},
    {"ManifestRedirectedToFile", "manifest", nullptr, "file", 3},
    {"ContentFileRedirectedToGopher", "base.out", nullptr, "gopher", 9},
    {"ContentFileRedirectedToFile", "base.out", nullptr, "file", 9},
};

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Schemes, UpdateSchemes, ::testing::ValuesIn(kSchemeCases),
                         [](const ::testing::TestParamInfo<SchemeCase>& i) { return std::string(i.param.name); });

} // namespace
