// Returning from main while every client has transfers in flight, over HTTPS and plain HTTP:
// exit stops the workers before it destroys what they use (static objects, the TLS library's
// state), so it never crashes. Each run is a child process (tw-exit-child).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/GameServerStub.h"
#include "support/NginxServer.h"
#include "support/TempDir.h"

namespace {

using testsupport::NginxServer;
using testsupport::TempDir;

// The exit status of a child that returns from main `ms` after starting its transfers; its
// standard error goes to `errors`.
int runChild(const std::string& url, const std::string& ca, int ms, std::string& errors) {
    TempDir out;
    const std::string log = out.file("stderr.txt");
    // In a cross build the child runs under the emulator.
    const std::string emulator = TARNWICK_TEST_EMULATOR;
    const std::string command = (emulator.empty() ? "" : emulator + " ") + TW_EXIT_CHILD + " '" + url + "' '" + (ca.empty() ? "-" : ca) + "' " +
                                std::to_string(ms) + " 2> '" + log + "'";
    const int status = std::system(command.c_str());
    errors = TempDir::read(log);
    return status;
}

TEST(ExitWithTransfersInFlight, NeverCrashes) {
    nettest::GameServerStub game;
    struct Target {
        std::string url, ca;
    };
    // Answers byte by byte after a moment: main returns while connections are made, hands
    // shaken and bytes arrive.
    std::vector<Target> targets = {{game.url("/game?piece=1&delay=100"), ""}};
    NginxServer nginx;
    TempDir certs, www;
    testsupport::TestCertificates tls;
    if (!NginxServer::program().empty() && tls.make(certs.path())) {
        nginx.proxy("/game", game.url(""));
        NginxServer::Tls files{tls.certificate, tls.key};
        ASSERT_TRUE(nginx.start(www.path(), &files)) << nginx.errorLog();
        targets.push_back({nginx.url("localhost") + "/game?piece=1&delay=100", tls.caCertificate});
    }
    // A race: a few runs for each target, at different moments.
    for (const Target& t : targets) {
        for (int ms : {0, 20, 60, 120, 200}) {
            std::string errors;
            EXPECT_EQ(runChild(t.url, t.ca, ms, errors), 0) << t.url << " after " << ms << " ms:\n" << errors;
        }
    }
    EXPECT_GT(game.requests(), 0) << "no transfer was in flight at exit";
    if (targets.size() == 1) GTEST_SKIP() << "nginx or openssl is missing (scripts/bootstrap.sh): HTTPS not tried";
}

} // namespace
