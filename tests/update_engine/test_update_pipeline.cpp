// The update's own work around its steps: the digest cache and the folder's digests on
// threads, the trash that frees stale files, the manifest read from memory, and the settings
// written once.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "engine/base/Containers.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/NotificationCenter.h"
#include "engine/platform/UserDefault.h"
#include "update/ContentUpdateMD5.h"
#include "update/DigestCache.h"
#include "update/FileMan.h"
#include "update/SyncQueue.h"
#include "update/TrashFolder.h"
#include "support/UpdateFixture.h"

using testsupport::TempDir;

namespace {

const std::string kFake(32, '0');

// Old enough that a reading vouches for it (its last change lies before the clock's tick).
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

FileStamp stampOf(const std::string& path) {
    FileStamp s;
    EXPECT_TRUE(FileStamp::of(path, s)) << path;
    return s;
}

// ---- the cache's store ----

TEST(DigestCacheStore, KeepsEveryEntryAndNameAcrossASave) {
    TempDir dir;
    DigestCache cache;
    std::vector<std::string> names = {"base.out", "with space.png", "back\\slash", "tab\there", "ünï", " lead"};
    // Enough of them to be written and read in several pieces.
    for (int i = 0; i < 4000; ++i) names.push_back("res_" + std::to_string(i) + ".bin");
    auto stampFor = [](size_t i) {
        FileStamp s;
        s.size = int64_t(i) * 1000;
        s.mtimeNs = 1700000000123456789 + int64_t(i);
        s.ctimeNs = 1700000000987654321 - int64_t(i);
        s.inode = 42 + i;
        return s;
    };
    auto digestFor = [](size_t i) { return std::string(31, 'a') + "0123456789abcdef"[i % 16]; };
    for (size_t i = 0; i < names.size(); ++i) cache.put(names[i], stampFor(i), digestFor(i));
    ASSERT_TRUE(cache.save(dir / "c"));
    EXPECT_FALSE(std::filesystem::exists(dir / "c.new"));
    DigestCache back;
    ASSERT_TRUE(back.load(dir / "c"));
    ASSERT_EQ(back.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        const FileStamp s = stampFor(i);
        std::string d;
        ASSERT_TRUE(back.find(names[i], s, d)) << names[i];
        EXPECT_EQ(d, digestFor(i));
        // Any field that differs is another file.
        for (int field = 0; field < 4; ++field) {
            FileStamp other = s;
            if (field == 0) ++other.size;
            if (field == 1) ++other.mtimeNs;
            if (field == 2) ++other.ctimeNs;
            if (field == 3) ++other.inode;
            EXPECT_FALSE(back.find(names[i], other, d)) << names[i] << " field " << field;
        }
    }
}

TEST(DigestCacheStore, AnythingButAWholeStoreIsAnEmptyCache) {
    TempDir dir;
    DigestCache cache;
    FileStamp s;
    s.size = 5;
    s.inode = 7;
    cache.put("a", s, std::string(32, 'b'));
    cache.put("b", s, std::string(32, 'c'));
    ASSERT_TRUE(cache.save(dir / "good"));
    const std::string good = TempDir::read(dir / "good");
    const size_t entry = good.find('\n') + 1;
    struct Damage {
        const char* name;
        std::string bytes;
    };
    std::string flipped = good;
    flipped[entry + 3] = flipped[entry + 3] == 'b' ? 'c' : 'b';  // a digest edited
    const std::vector<Damage> damages = {
        {"empty", ""},
        {"another header", "tarnwick digests 2" + good.substr(good.find('\n'))},
        {"cut in half", good.substr(0, good.size() / 2)},
        {"no trailer", good.substr(0, good.rfind("end "))},
        {"an entry edited", flipped},
        {"an entry dropped", good.substr(0, entry) + good.substr(good.find('\n', entry) + 1)},
        {"binary", std::string("\x00\xff\x10garbage\n", 12)},
    };
    for (const Damage& d : damages) {
        TempDir::read(dir.write("bad", d.bytes));
        DigestCache loaded;
        loaded.put("x", s, kFake);
        EXPECT_FALSE(loaded.load(dir / "bad")) << d.name;
        EXPECT_EQ(loaded.size(), 0u) << d.name;
    }
    DigestCache missing;
    EXPECT_FALSE(missing.load(dir / "none"));
}

// ---- the folder's digests ----

TEST(DigestFolder, GivesWhatGetFilesMD5sGivesOnAnyNumberOfThreads) {
    TempDir dir;
    for (int i = 0; i < 70; ++i) dir.write("f" + std::to_string(i), std::string(size_t(i) * 37, char('a' + i % 26)));
    dir.write("sub/inner", "not listed");
    std::filesystem::create_symlink(dir / "f1", dir / "link");
    std::map<std::string, std::string> want;
    ASSERT_EQ(FileMan::sharedFileMan()->getFilesMD5s(dir.path().c_str(), want), 0);
    ASSERT_EQ(want.size(), 70u);
    for (unsigned threads : {1u, 2u, 4u, 16u}) {
        DigestCache cache;
        std::map<std::string, std::string> got;
        size_t recent = 0;
        ASSERT_TRUE(digestFolder(dir.path(), cache, got, threads, nullptr, &recent));
        EXPECT_EQ(got, want) << threads << " threads";
        // Just written: maybe not on the disk yet, which the update then sees to.
        EXPECT_EQ(recent, 70u);
    }
    DigestCache cache;
    std::map<std::string, std::string> none;
    EXPECT_FALSE(digestFolder(dir / "missing", cache, none, 4));
    EXPECT_TRUE(none.empty());
}

TEST(DigestFolder, ReadsOnlyTheFilesTheCacheDoesNotKnowAndLearnsThem) {
    TempDir dir;
    dir.write("known", "known bytes");
    dir.write("changed", "old bytes");
    dir.write("new", "new bytes");
    settle();
    DigestCache cache;
    cache.put("known", stampOf(dir / "known"), kFake);  // a wrong digest shows it was not read
    FileStamp stale = stampOf(dir / "changed");
    stale.mtimeNs -= 1;
    cache.put("changed", stale, kFake);
    std::map<std::string, std::string> got, real;
    size_t recent = 0;
    ASSERT_TRUE(digestFolder(dir.path(), cache, got, 2, nullptr, &recent));
    EXPECT_EQ(recent, 2u) << "only the files read count";
    FileMan::sharedFileMan()->getFilesMD5s(dir.path().c_str(), real);
    EXPECT_EQ(got["known"], kFake);
    EXPECT_EQ(got["changed"], real["changed"]);
    EXPECT_EQ(got["new"], real["new"]);
    // What was read is remembered under the file's stamp now.
    std::string digest;
    ASSERT_TRUE(cache.find("changed", stampOf(dir / "changed"), digest));
    ASSERT_TRUE(cache.find("new", stampOf(dir / "new"), digest));
    EXPECT_EQ(digest, real["new"]);
}

// ---- the trash ----

TEST(Trash, TakesFilesOutAtOnceAndFreesThemOnItsThread) {
    TempDir home, content;
    for (const char* n : {"a", "b", "c"}) content.write(n, n);
    std::filesystem::create_directory(content / "folder");
    TrashFolder trash(home.path() + "/");
    EXPECT_EQ(trash.moveIn(content / "a"), 0);
    EXPECT_EQ(trash.moveIn(content / "b"), 0);
    EXPECT_EQ(trash.moveIn(content / "missing"), 0);  // nothing to do
    EXPECT_EQ(trash.moveIn(content / "folder"), 1);   // only files are deleted
    EXPECT_FALSE(std::filesystem::exists(content / "a"));
    EXPECT_FALSE(std::filesystem::exists(content / "b"));
    EXPECT_TRUE(std::filesystem::exists(content / "c"));
    EXPECT_TRUE(std::filesystem::is_directory(content / "folder"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(trash.path()), {}), 2);
    trash.emptyInBackground();
    trash.wait();
    EXPECT_TRUE(std::filesystem::is_empty(trash.path()));
}

// ---- durable files ----

TEST(SyncQueueTest, WaitsForEveryFileAndTellsOfOneThatCannotBeSynced) {
    TempDir dir;
    SyncQueue queue;
    for (int i = 0; i < 20; ++i) queue.add(dir.write("f" + std::to_string(i), "bytes"));
    EXPECT_TRUE(queue.wait(dir.path()));
    queue.add(dir / "missing");
    queue.add(dir / "f1");
    EXPECT_FALSE(queue.wait());
    // A failure is told once; the queue goes on.
    queue.add(dir / "f2");
    EXPECT_TRUE(queue.wait(dir.path()));
    EXPECT_FALSE(queue.wait(dir / "no-folder"));
}

// ---- the update ----

class UpdatePipeline : public UpdateFixture {
protected:
    void SetUp() override {
        UpdateFixture::SetUp();
        for (int i = 0; i < 40; ++i) serverRoot.write("f" + std::to_string(i) + ".bin", std::string(3000 + i, char('A' + i % 26)));
        serverRoot.write("base.out", "print('base')\n");
    }
    std::string cachePath() const { return home.path() + "/" + DigestCache::kFileName; }
    std::string trashPath() const { return home.path() + "/" + TrashFolder::kFolderName; }
    // Called at each progress notification, after the fixture has recorded it.
    void watch(std::function<void(const Progress&)> fn) {
        engine::NotificationCenter::getInstance()->addObserver(
            &watchTag_, [this, fn](engine::Ref*) { fn(progress.back()); }, kContentUpdateStepNotification);
    }
    void TearDown() override {
        engine::NotificationCenter::getInstance()->removeObserver(&watchTag_, kContentUpdateStepNotification);
        UpdateFixture::TearDown();
    }
    int requestsOf(const std::string& name) {
        int n = 0;
        for (const std::string& r : server->requests()) n += r == "GET /content/" + name;
        return n;
    }
    int watchTag_ = 0;
};

// The settings hold the version that vouches for the content: they are written once, at the
// end, with every value of the update. The manifest's file is there for the steps that name it.
TEST_F(UpdatePipeline, WritesTheSettingsOnceAndShowsTheManifestFileToItsSteps) {
    startServer();
    const std::string settings = engine::UserDefault::getInstance()->getFilePath();
    const std::string manifest = contentFile("repository.json");
    std::set<std::pair<ino_t, long>> versions;
    bool manifestAtDownload = false, manifestAtParse = true;
    watch([&](const Progress& p) {
        struct stat st;
        if (stat(settings.c_str(), &st) == 0) versions.insert({st.st_ino, st.st_mtim.tv_nsec});
        if (p.step == "downloadRepositoryFile finished!") manifestAtDownload = std::filesystem::exists(manifest);
        if (p.step == "checkNewRepositoryFile finished!") manifestAtParse = std::filesystem::exists(manifest);
    });
    ASSERT_EQ(runUpdate(), 0);
    EXPECT_EQ(versions.size(), 1u) << "settings files seen while the update ran";
    EXPECT_TRUE(manifestAtDownload);
    EXPECT_FALSE(manifestAtParse);
    engine::UserDefault::getInstance()->reload();
    EXPECT_EQ(engine::UserDefault::getInstance()->getStringForKey("LOCAL_REPOSITORY_VERSION"), "7");
}

// The cache vouches for files it knows by their stamp: a wrong digest planted under a file's
// real stamp is believed (so the file was not read), one under another stamp is not.
TEST_F(UpdatePipeline, NextUpdateTakesKnownDigestsFromTheCacheAndReadsChangedFiles) {
    startServer();
    ASSERT_EQ(runUpdate(), 0);
    settle();
    DigestCache cache;
    ASSERT_TRUE(cache.load(cachePath()));
    EXPECT_EQ(cache.size(), 41u) << "every checked download is remembered";
    std::map<std::string, std::string> real;
    FileMan::sharedFileMan()->getFilesMD5s(contentFolder().c_str(), real);
    std::string digest;
    for (const auto& f : real) EXPECT_TRUE(cache.find(f.first, stampOf(contentFile(f.first)), digest)) << f.first;
    cache.put("f3.bin", stampOf(contentFile("f3.bin")), kFake);
    ASSERT_TRUE(cache.save(cachePath()));
    // Same size, other bytes: the stamp changes with them.
    home.write("Application Support/com.brevo.tarnwick/f5.bin", std::string(3005, 'z'));

    options.repo.version = "8";
    startServer();
    ASSERT_EQ(runUpdate(), 0);
    EXPECT_EQ(requestsOf("f3.bin"), 1) << "fetched again for the digest the cache gave";
    EXPECT_EQ(requestsOf("f5.bin"), 1) << "changed behind the cache's back, read again";
    EXPECT_EQ(requestsOf("f7.bin"), 0);
    EXPECT_EQ(TempDir::read(contentFile("f5.bin")), std::string(3005, 'A' + 5));
}

TEST_F(UpdatePipeline, DamagedCacheIsRebuiltWithoutAWord) {
    startServer();
    ASSERT_EQ(runUpdate(), 0);
    home.write(DigestCache::kFileName, "tarnwick digests 1\nnot an entry\n");
    options.repo.version = "8";
    startServer();
    server->clearRequests();
    ASSERT_EQ(runUpdate(), 0);
    for (const std::string& r : server->requests()) EXPECT_EQ(r.find("/content/"), std::string::npos) << r;
    DigestCache cache;
    EXPECT_TRUE(cache.load(cachePath()));
    EXPECT_GT(cache.size(), 0u);
}

// What a killed start left in the trash is freed by the next one, and what an update drops
// is freed before it reports its end.
TEST_F(UpdatePipeline, TrashIsEmptyWhenTheUpdateEnds) {
    startServer();
    ASSERT_EQ(runUpdate(), 0);
    home.write(std::string(TrashFolder::kFolderName) + "/left-by-a-killed-start", "stale");
    home.write("Application Support/com.brevo.tarnwick/stale.out", "error('stale')");
    serverRoot.write("base.out", "print('base v2')\n");
    options.repo.version = "8";
    startServer();
    bool emptyAtEnd = false;
    watch([&](const Progress& p) {
        if (p.code >= 0) emptyAtEnd = std::filesystem::is_empty(trashPath());
    });
    ASSERT_EQ(runUpdate(), 0);
    EXPECT_TRUE(emptyAtEnd);
    EXPECT_FALSE(std::filesystem::exists(contentFile("stale.out")));
    EXPECT_EQ(TempDir::read(contentFile("base.out")), "print('base v2')\n");
}

} // namespace
