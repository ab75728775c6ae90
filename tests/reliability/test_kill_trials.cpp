// The update killed with SIGKILL at random moments: after every kill the content folder holds
// only whole files of the old or the new version, and the next start completes and brings the
// new version in full. TARNWICK_KILL_TRIALS sets the number of trials (scripts/soak.sh: 60).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "DevServer.h"
#include "engine/platform/UserDefault.h"
#include "update/ManifestSignature.h"
#include "update/ManifestTrust.h"
#include "support/TempDir.h"
#include "reliability/ReliabilitySupport.h"

using reliability::folderDigests;

namespace {

const char* const kContent = "/Application Support/com.brevo.tarnwick";

// Version k of the served content: every file changes now and then, one comes and goes, and
// big.bin is fetched in three ranges.
std::map<std::string, std::string> contentOf(int k) {
    std::map<std::string, std::string> files = {
        {"base.out", "print('base " + std::to_string(k) + "')\n"},
        {"game.out", "print('game " + std::to_string(k / 2) + "')\n"},
        {"big.bin", reliability::randomBytes(1100 * 1024 + k, static_cast<unsigned>(k))},
    };
    if (k % 2) files["odd.out"] = "print('odd')\n";
    if (k % 3 == 0) files["third.png"] = reliability::randomBytes(70000, 1000u + static_cast<unsigned>(k));
    return files;
}

struct Child {
    pid_t pid = -1;
    // Starts the update in a process of its own.
    void start(const std::string& home, const std::string& url, const std::string& log) {
        pid = fork();
        if (pid == 0) {
            FILE* f = freopen(log.c_str(), "a", stdout);
            if (f) dup2(fileno(stdout), 2);
            const char* emulator = TARNWICK_TEST_EMULATOR;
            if (*emulator)
                execl(emulator, emulator, TARNWICK_UPDATE_CHILD, home.c_str(), url.c_str(), static_cast<char*>(nullptr));
            else
                execl(TARNWICK_UPDATE_CHILD, TARNWICK_UPDATE_CHILD, home.c_str(), url.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    // Exit code, or -signal.
    int wait() {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid) return -1000;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
};

class KillTrials : public ::testing::Test {
protected:
    void serve(int k) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(root.path(), ec)) std::filesystem::remove_all(e.path(), ec);
        for (const auto& f : contentOf(k)) root.write(f.first, f.second);
        digests[k] = folderDigests(root.path());
        devserver::Options o;
        o.repo.root = root.path();
        o.repo.version = std::to_string(k);
        o.repo.mainVersion = "1.0";
        o.port = 0;
        o.keepAliveSeconds = 0;
        // Bodies in pieces, so a kill lands inside downloads as often as between them.
        o.trickleMs = 3;
        o.trickleBytes = 32 * 1024;
        // Signed trials: version k is release k.
        o.signingKey = signingKey;
        o.sequence = static_cast<uint64_t>(k);
        if (server) server->stop();
        server.reset(new devserver::DevServer(o));
        ASSERT_GT(server->startInBackground(), 0);
    }
    void serveWith(int k, const devserver::Options& extra) {
        serve(k);
        devserver::Options o = server->options();
        o.delayMs = extra.delayMs;
        server->stop();
        server.reset(new devserver::DevServer(o));
        ASSERT_GT(server->startInBackground(), 0);
    }
    int runChild() {
        Child c;
        c.start(home.path(), server->url(), log());
        return c.wait();
    }
    std::string log() const { return scratch.file("child.log"); }
    // The children take only releases signed with a new key (its public key reaches them
    // through TARNWICK_CONFIG).
    void signReleases() {
        std::string publicKey, error;
        ASSERT_TRUE(signature::generateKeyFiles(scratch.file("release.key"), publicKey, error)) << error;
        signingKey = scratch.file("release.key");
        scratch.write("child.conf", "manifest_public_key = " + publicKey + "\n");
        setenv("TARNWICK_CONFIG", scratch.file("child.conf").c_str(), 1);
    }
    void TearDown() override { unsetenv("TARNWICK_CONFIG"); }
    void killTrials();
    std::string signingKey;

    testsupport::TempDir home, root, scratch;
    std::unique_ptr<devserver::DevServer> server;
    std::map<int, std::map<std::string, std::string>> digests;
};

// The moment that once left an empty folder taken for current content: changed files deleted,
// their downloads under way, the new version text already seen.
TEST_F(KillTrials, KilledWhileFetchingFilesRestartsIntoAFullUpdate) {
    const std::string content = home.path() + kContent;
    serve(1);
    ASSERT_EQ(runChild(), 0) << scratch.read(log());
    devserver::Options stall;
    stall.delayMs["*"] = 60000;
    serveWith(2, stall);
    Child c;
    c.start(home.path(), server->url(), log());
    // Changed files are deleted just before their downloads start (and those stall).
    auto fetching = [&] { return !folderDigests(content).count("base.out"); };
    for (int i = 0; i < 3000 && !fetching(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fetching()) << scratch.read(log());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(c.pid, SIGKILL);
    EXPECT_EQ(c.wait(), -SIGKILL);

    serve(2);
    ASSERT_EQ(runChild(), 0) << scratch.read(log());
    EXPECT_EQ(folderDigests(content), digests[2]);
}

// The app killed halfway through a 20 MB file: the next start fetches only the rest (the
// devserver counts the bytes it sends) and the file is whole.
TEST_F(KillTrials, KilledHalfwayThroughALargeFileTheNextStartFetchesOnlyTheRest) {
    constexpr size_t kSize = 20u << 20;
    const std::string big = reliability::randomBytes(kSize, 26);
    root.write("big.bin", big);
    root.write("base.out", "print('base')\n");
    devserver::Options o;
    o.repo.root = root.path();
    o.repo.version = "1";
    o.repo.mainVersion = "1.0";
    o.port = 0;
    o.keepAliveSeconds = 0;
    // About 4 s for the whole file, so the kill can wait for its half.
    o.trickleMs = 3;
    o.trickleBytes = 16 * 1024;
    server.reset(new devserver::DevServer(o));
    ASSERT_GT(server->startInBackground(), 0);

    Child c;
    c.start(home.path(), server->url(), log());
    auto kept = [&] {
        long long most = 0;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(home.path() + "/.downloads", ec))
            if (e.path().extension() == ".part") most = std::max<long long>(most, static_cast<long long>(e.file_size(ec)));
        return most;
    };
    for (int i = 0; i < 20000 && kept() < static_cast<long long>(kSize / 2); ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    kill(c.pid, SIGKILL);
    ASSERT_EQ(c.wait(), -SIGKILL);
    const long long had = kept();
    ASSERT_GE(had, static_cast<long long>(kSize / 2));
    ASSERT_LT(had, static_cast<long long>(kSize));
    EXPECT_FALSE(std::filesystem::exists(home.path() + kContent + "/big.bin"));

    o.trickleMs = 0;
    server.reset(new devserver::DevServer(o));
    ASSERT_GT(server->startInBackground(), 0);
    ASSERT_EQ(runChild(), 0) << scratch.read(log());
    EXPECT_EQ(testsupport::TempDir::read(home.path() + kContent + "/big.bin"), big);
    const long long second = server->bytesServed("big.bin");
    RecordProperty("second_start_bytes", static_cast<int>(second));
    std::printf("killed with %lld of %zu bytes kept; the next start fetched %lld (%.1f%%)\n", had, kSize, second,
                100.0 * static_cast<double>(second) / kSize);
    EXPECT_EQ(second, static_cast<long long>(kSize) - had);
    EXPECT_LE(second * 100, static_cast<long long>(kSize) * 55);
    EXPECT_TRUE(folderDigests(home.path() + "/.downloads").empty());
}

TEST_F(KillTrials, EveryKillLeavesWholeFilesAndTheNextStartCompletes) { killTrials(); }

TEST_F(KillTrials, EveryKillOfASignedUpdateLeavesWholeFilesAndTheNextStartCompletes) {
    signReleases();
    killTrials();
    // The last release's number was recorded with it.
    const std::string settings = testsupport::TempDir::read(home.path() + "/" + engine::UserDefault::kFileName);
    EXPECT_NE(settings.find(ManifestTrust::kSequenceKey), std::string::npos) << settings;
}

void KillTrials::killTrials() {
    const char* env = getenv("TARNWICK_KILL_TRIALS");
    const int trials = env && atoi(env) > 0 ? atoi(env) : 6;
    const char* seedEnv = getenv("TARNWICK_KILL_SEED");
    const unsigned seed = seedEnv ? static_cast<unsigned>(atoi(seedEnv)) : std::random_device{}();
    std::mt19937 rng(seed);
    SCOPED_TRACE("TARNWICK_KILL_SEED=" + std::to_string(seed));
    const std::string content = home.path() + kContent;

    // A whole install first, to learn how long one update takes here.
    serve(1);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(runChild(), 0) << scratch.read(log());
    const auto full = std::chrono::steady_clock::now() - t0;
    ASSERT_EQ(folderDigests(content), digests[1]);

    int killedMidway = 0;
    for (int k = 2; k < trials + 2; ++k) {
        SCOPED_TRACE("trial " + std::to_string(k - 1));
        serve(k);
        Child c;
        c.start(home.path(), server->url(), log());
        const auto at = std::chrono::duration_cast<std::chrono::microseconds>(full) *
                        std::uniform_real_distribution<double>(0.0, 1.0)(rng);
        std::this_thread::sleep_for(at);
        kill(c.pid, SIGKILL);
        if (c.wait() == -SIGKILL) ++killedMidway;

        // Whatever the moment: each file is a whole file of the old or the new version. A
        // fetched manifest may be left; it is not content. Temporary files are never here.
        for (const auto& f : folderDigests(content)) {
            if (f.first == "repository.json") continue;
            const bool whole = (digests[k - 1].count(f.first) && digests[k - 1][f.first] == f.second) ||
                               (digests[k].count(f.first) && digests[k][f.first] == f.second);
            EXPECT_TRUE(whole) << f.first << " after a kill at " << at.count() << " us";
        }
        // The next start completes, brings version k in full and clears what the kill left.
        ASSERT_EQ(runChild(), 0) << scratch.read(log());
        EXPECT_EQ(folderDigests(content), digests[k]) << "kill at " << at.count() << " us of " <<
            std::chrono::duration_cast<std::chrono::microseconds>(full).count();
        EXPECT_TRUE(folderDigests(home.path() + "/.downloads").empty());
        if (HasFailure()) break;
    }
    RecordProperty("trials", trials);
    RecordProperty("killedMidway", killedMidway);
    std::printf("kill trials: %d, %d killed before finishing (seed %u)\n", trials, killedMidway, seed);
}

} // namespace
