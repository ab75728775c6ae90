// The devserver's --watch: the version text follows the content folder, the manifest with it,
// and the watcher tells each new version once.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ContentWatch.h"
#include "DevServer.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

constexpr char kVersion[] = "/static/kestrel3/android/version_1.0.html";
constexpr char kManifest[] = "/static/kestrel3/android/repository_1.0.json";

// Serves a temporary folder as content. The folder is declared before the server, so it is
// destroyed after it and is still there while the server goes away.
class WatchTest : public ::testing::Test {
protected:
    void start(bool watch) {
        devserver::Options o;
        o.port = 0;
        o.keepAliveSeconds = 0;
        o.repo.root = dir.path();
        o.repo.version = "7";
        o.watch = watch;
        server.reset(new devserver::DevServer(o));
        ASSERT_GT(server->startInBackground(), 0);
    }
    void TearDown() override {
        // The pointer is empty if a test ended before start() was called.
        if (server) server->stop();
    }
    // A failed request is recorded but does not end the test; the empty string returned then makes
    // the comparison in the caller fail too.
    std::string get(const char* path) {
        httplib::Client c(server->url());
        auto r = c.Get(path);
        EXPECT_TRUE(r && r->status == 200) << path;
        return r ? r->body : "";
    }
    testsupport::TempDir dir;
    std::unique_ptr<devserver::DevServer> server;
};

TEST_F(WatchTest, VersionFollowsTheContentAndTheManifestWithIt) {
    dir.write("game.out", "print('one')");
    dir.write("art/reel.png", "png");
    start(true);
    const std::string first = get(kVersion);
    // In watch mode the given text 7 gets a dash and twelve more characters, 14 in all.
    EXPECT_EQ(first.rfind("7-", 0), 0u) << first;
    EXPECT_EQ(first.size(), 2u + 12);
    EXPECT_EQ(get(kVersion), first) << "nothing changed";

    struct Case {
        const char* what;
        std::function<void()> change;
        bool sameAsFirst;
    };
    // The changes build on each other and must run in this order: the fifth undoes the third and
    // fourth, and the last renames a file the fifth left in its first state. Returning to the
    // first version after files were written again shows that bytes count and not file times, and
    // the rename shows that names count as well.
    const Case cases[] = {
        {"a script edited", [&] { dir.write("game.out", "print('two')"); }, false},
        {"saved back as it was", [&] { dir.write("game.out", "print('one')"); }, true},
        {"a file in a sub-folder edited", [&] { dir.write("art/reel.png", "png2"); }, false},
        {"a file added", [&] { dir.write("win.wav", "RIFF"); }, false},
        {"everything as at first", [&] {
             fs::remove(dir.file("win.wav"));
             dir.write("art/reel.png", "png");
         }, true},
        {"a file renamed", [&] { fs::rename(dir.file("game.out"), dir.file("core.out")); }, false},
    };
    std::vector<std::string> seen{first};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        const std::string v = get(kVersion);
        if (c.sameAsFirst) {
            EXPECT_EQ(v, first);
        } else {
            // Compared with every version seen so far, not just the previous one, so a version
            // that came round again for different content would fail.
            for (const std::string& before : seen) EXPECT_NE(v, before);
            seen.push_back(v);
        }
    }
    // The manifest lists the folder as it is now.
    const std::string manifest = get(kManifest);
    EXPECT_NE(manifest.find("core.out"), std::string::npos);
    EXPECT_EQ(manifest.find("game.out"), std::string::npos);
}

// Without watch the text carries no suffix, and editing the content leaves it alone.
TEST_F(WatchTest, WithoutWatchTheVersionIsTheGivenText) {
    dir.write("game.out", "a");
    start(false);
    EXPECT_EQ(get(kVersion), "7");
    dir.write("game.out", "b");
    EXPECT_EQ(get(kVersion), "7");
}

TEST(ContentWatcher, TellsEachNewVersionOnce) {
    testsupport::TempDir dir;
    dir.write("game.out", "a");
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> told;
    // The watcher is declared after the mutex, the condition variable and the list its callback
    // uses, so it is destroyed before them.
    devserver::ContentWatcher watcher("1", dir.path(), [&](const std::string& v) {
        std::lock_guard<std::mutex> g(m);
        told.push_back(v);
        cv.notify_all();
    }, 20);
    watcher.start();
    auto waitFor = [&](size_t n) {
        std::unique_lock<std::mutex> g(m);
        // The predicate is tested before waiting, so a version told earlier is not missed. After
        // ten seconds without one the result is false instead of a hang.
        return cv.wait_for(g, std::chrono::seconds(10), [&] { return told.size() >= n; });
    };
    // Same bytes with a new time tell nothing; new bytes tell the version the server gives.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    dir.write("game.out", "a");
    // Gives the watcher time to react wrongly to the rewritten file. A version told now would be
    // the one for "a" and fail the comparison with told[0] below.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    dir.write("game.out", "b");
    ASSERT_TRUE(waitFor(1));
    // Called before the lock is taken: holding m here could block a callback that stop() might
    // have to wait for.
    watcher.stop();
    std::lock_guard<std::mutex> g(m);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], devserver::watchedVersion("1", dir.path()));
    // A folder that does not exist gives a version too, and it must differ, so the suffix really
    // depends on the content.
    EXPECT_NE(told[0], devserver::watchedVersion("1", "/nonexistent-folder"));
}

} // namespace
