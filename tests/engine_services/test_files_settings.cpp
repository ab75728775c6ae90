// File utilities and the persistent settings store.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>

#include "support/TempDir.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Log.h"
#include "engine/platform/UserDefault.h"

using namespace engine;
using testsupport::TempDir;

namespace {

// Saves and restores the singleton's folders, so tests leave no trace in each other.
class FileUtilsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Stops the set-up if there is no temporary folder; the paths built below would otherwise
        // not lie inside one.
        ASSERT_FALSE(tmp.path().empty());
        fu->setWritablePath(tmp.file("writable"));
        // The file utilities are a single shared object, so every folder a lookup may use is set
        // here. Those left empty take no part until a test fills them in.
        fu->setResourceRoot(tmp.file("root"));
        fu->setResourceDirectory("");
        fu->setDynamicResourcePath("");
        fu->setPackagePath("");
    }
    // Clears the lookup folders because the object outlives the test, while the paths point into
    // this test's temporary folder.
    void TearDown() override {
        fu->setResourceRoot("");
        fu->setResourceDirectory("");
        fu->setDynamicResourcePath("");
        fu->setPackagePath("");
    }
    TempDir tmp;
    FileUtils* fu = FileUtils::getInstance();
};

TEST_F(FileUtilsTest, WritablePathEndsWithSlashAndExists) {
    // Neither a nor b exists yet: setting the path creates the whole chain and adds the missing
    // slash.
    fu->setWritablePath(tmp.file("a/b"));
    EXPECT_EQ(fu->getWritablePath(), tmp.file("a/b/"));
    EXPECT_TRUE(fu->isDirectoryExist(tmp.file("a/b")));
    // A path that already ends in a slash must not gain a second one.
    fu->setWritablePath(tmp.file("c/"));
    EXPECT_EQ(fu->getWritablePath(), tmp.file("c/"));
}

// The engine has no name of its own for the folder: the app hands it one.
TEST_F(FileUtilsTest, DefaultWritablePathFollowsTheAppName) {
    // The variable's name is the app name in capitals followed by _HOME, and it wins over the XDG
    // folder set below.
    setenv("TWNAMED_HOME", tmp.file("named").c_str(), 1);
    // Copied into a string because a later setenv may invalidate the pointer that getenv returned.
    // An unset variable becomes the empty string, which the restore below turns back into unset.
    const std::string xdg = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
    setenv("XDG_DATA_HOME", tmp.file("data").c_str(), 1);
    fu->setAppName("twnamed");
    // An empty path asks for the default, worked out from the app name and the environment at this
    // moment.
    fu->setWritablePath("");
    EXPECT_EQ(fu->getWritablePath(), tmp.file("named/"));
    unsetenv("TWNAMED_HOME");
    // Has to be asked again: changing the environment does not by itself move a path that is
    // already set.
    fu->setWritablePath("");
    EXPECT_EQ(fu->getWritablePath(), tmp.file("data/twnamed/"));
    if (xdg.empty())
        unsetenv("XDG_DATA_HOME");
    else
        setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    // The app name stays in the shared object, so it is put back for the tests that follow.
    fu->setAppName("tarnwick");
}

TEST_F(FileUtilsTest, LooksUpDynamicFolderThenResourceDirectoryThenRootThenPackage) {
    // Each copy holds the name of its folder as its content, so the data read back tells which one
    // was found.
    const std::string dyn = tmp.write("content/a.png", "dyn");
    const std::string res = tmp.write("root/Android/a.png", "res");
    const std::string root = tmp.write("root/a.png", "root");
    const std::string pkg = tmp.write("package/a.png", "pkg");
    fu->setDynamicResourcePath(tmp.file("content"));  // no trailing slash, as the update scene sets it
    fu->setResourceDirectory("Android");
    fu->setPackagePath(tmp.file("package"));

    // Listed from first to last in the lookup. Each round checks the winner and deletes it, so the
    // next round must fall through to the next folder; a remembered path to the deleted file would
    // fail here.
    for (const std::string& expected : {dyn, res, root, pkg}) {
        EXPECT_EQ(fu->fullPathForFilename("a.png"), expected);
        EXPECT_EQ(fu->getFileData("a.png"), TempDir::read(expected));
        std::filesystem::remove(expected);
    }
    // With every copy gone the name comes back as it was given, so a returned path is no proof
    // that the file exists.
    EXPECT_EQ(fu->fullPathForFilename("a.png"), "a.png");
    EXPECT_FALSE(fu->isFileExist("a.png"));

    tmp.write("root/Android/sub/b.png", "b");
    EXPECT_EQ(fu->fullPathForFilename("sub/b.png"), tmp.file("root/Android/sub/b.png"));
    EXPECT_TRUE(fu->isFileExist("sub/b.png"));
    // An absolute path is returned untouched, even though nothing is there.
    EXPECT_EQ(fu->fullPathForFilename("/no/such/file.png"), "/no/such/file.png");
    EXPECT_EQ(fu->fullPathForFilename(""), "");
    // Written only to bring the folder dir into being.
    tmp.write("root/Android/dir/x", "");
    EXPECT_EQ(fu->fullPathForFilename("dir"), "dir") << "folders are no resources";
}

TEST_F(FileUtilsTest, WholeFileDataIsBinarySafeAndTellsMissingFromEmpty) {
    std::string bytes;
    // Every byte value, doubled below to 512 bytes. Zero bytes and line ends are among them, so
    // treating the data as C text would cut it short or alter it.
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    bytes += bytes;
    const std::string path = tmp.write("bin.dat", bytes);
    const std::string empty = tmp.write("empty.dat", "");

    // Starts with old text to show that each read replaces the output and never adds to it.
    std::string out = "stale";
    EXPECT_TRUE(fu->getFileData(path, out));
    EXPECT_EQ(out, bytes);
    EXPECT_TRUE(fu->getFileData(empty, out));
    EXPECT_EQ(out, "");
    out = "stale";
    // A missing file and an empty one both leave an empty string; only the return value tells them
    // apart.
    EXPECT_FALSE(fu->getFileData(tmp.file("missing.dat"), out));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(fu->getFileData(tmp.path(), out)) << "a folder is not file data";

    // Starts at a wrong value, so the length checked below must have been written by the call.
    unsigned long size = 99;
    unsigned char* buf = fu->getFileData(path.c_str(), "rb", &size);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(size, bytes.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size), bytes);
    // One zero byte follows the data and is not counted in the size, so text files can be used as
    // C strings.
    EXPECT_EQ(buf[size], 0);
    // The buffer belongs to the caller and needs the array form of delete.
    delete[] buf;
    EXPECT_EQ(fu->getFileData(tmp.file("missing.dat").c_str(), "rb", &size), nullptr);
    EXPECT_EQ(size, 0u);
}

TEST_F(FileUtilsTest, WriteFileReplacesTheWholeFileOrLeavesTheOldOne) {
    const std::string path = tmp.file("f.txt");
    ASSERT_TRUE(fu->writeFile(path, "first"));
    // The length is passed because the text holds a zero byte; built from the bare literal, the
    // string would end after "sec".
    ASSERT_TRUE(fu->writeFile(path, std::string("sec\0ond", 7)));
    EXPECT_EQ(TempDir::read(path), std::string("sec\0ond", 7));
    // The data goes through a file beside the target, which must be gone after a successful write.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    // A temp path that cannot be created makes the write fail without touching the file.
    std::filesystem::create_directories(path + ".tmp/blocker");
    ScopedLogCapture quiet;
    // A folder with something in it now sits at the temporary path, so no file can be opened
    // there.
    EXPECT_FALSE(fu->writeFile(path, "third"));
    EXPECT_EQ(TempDir::read(path), std::string("sec\0ond", 7));
    // writeFile does not create missing parent folders, unlike setWritablePath.
    EXPECT_FALSE(fu->writeFile(tmp.file("no/such/dir/f.txt"), "x"));
}

// The settings store reads the file of the current writable folder; reload() is a restart.
class UserDefaultTest : public FileUtilsTest {
protected:
    void SetUp() override {
        // Must come first: it moves the writable folder, and the reload then reads from the new,
        // empty place, which drops the values of the test before.
        FileUtilsTest::SetUp();
        ud->reload();
    }
    UserDefault* ud = UserDefault::getInstance();
    // Worked out on each call, so it follows the writable path if a test moves it.
    std::string file() { return fu->getWritablePath() + UserDefault::kFileName; }
};

TEST_F(UserDefaultTest, ValuesSurviveARestartExactly) {
    // Holds what the file format itself uses: tabs, line ends, backslashes and text that resembles
    // the closing "end N" line. The zero byte is added separately because it would end a literal.
    const std::string awkward = std::string("line1\nline2\r\ttab \\ back\\n end 3\x01\x7f") + std::string(1, '\0') + "\xc3\xa9";
    ud->setStringForKey("REPOSITORY_CONTENT_STRING", awkward);
    // Written a piece at a time: a value far over a piece, escapes across the seams.
    std::string big;
    // Over 921,600 bytes. The growing number after each copy shifts the next one, so the escapes
    // do not keep meeting the seams at the same place.
    for (int i = 0; big.size() < (900u << 10); ++i) big += awkward + std::to_string(i);
    // Hands over a copy, as big is needed for the comparison after the reload.
    ud->setStringForKey("BIG", std::string(big));
    ud->setStringForKey("end 1", "a key that looks like the trailer");
    // An empty value under a key made of separators: it must come back as present, which is why
    // hasKey is asked below.
    ud->setStringForKey("k\tey\n", "");
    // The smallest int, written as a difference because 2147483648 alone does not fit an int.
    ud->setIntegerForKey("int", -2147483647 - 1);
    ud->setBoolForKey("yes", true);
    ud->setBoolForKey("no", false);
    ud->setDoubleForKey("tag_last_upload_time", 1700000000.123456789);
    ud->setDoubleForKey("tiny", 1e-300);
    ASSERT_TRUE(ud->flush());

    // Throws away the values in memory, so everything below comes from the file.
    ud->reload();
    EXPECT_EQ(ud->getStringForKey("REPOSITORY_CONTENT_STRING"), awkward);
    // Compared inside EXPECT_TRUE because a failing EXPECT_EQ would print both huge strings.
    EXPECT_TRUE(ud->getStringForKey("BIG") == big);
    EXPECT_EQ(ud->lengthOfValueForKey("BIG"), big.size());
    EXPECT_EQ(ud->getStringForKey("end 1"), "a key that looks like the trailer");
    EXPECT_TRUE(ud->hasKey("k\tey\n"));
    EXPECT_EQ(ud->getIntegerForKey("int"), -2147483647 - 1);
    // The default is the opposite of the stored value, so a value that was lost would show up.
    EXPECT_TRUE(ud->getBoolForKey("yes", false));
    EXPECT_FALSE(ud->getBoolForKey("no", true));
    // Compared for equality, not nearness: the text form must keep enough digits to give back the
    // same double.
    EXPECT_EQ(ud->getDoubleForKey("tag_last_upload_time"), 1700000000.123456789);
    EXPECT_EQ(ud->getDoubleForKey("tiny"), 1e-300);
}

TEST_F(UserDefaultTest, MissingOrMistypedValuesGiveTheDefault) {
    ud->setStringForKey("text", "abc");
    // Too large for an int. It must give the default, not a wrapped or clamped number.
    ud->setStringForKey("big", "99999999999");
    ud->setDoubleForKey("half", 2.5);
    EXPECT_EQ(ud->getStringForKey("PLAYER_ID"), "");
    EXPECT_EQ(ud->getStringForKey("PLAYER_ID", "errorid"), "errorid");
    EXPECT_EQ(ud->getIntegerForKey("text", 7), 7);
    EXPECT_EQ(ud->getIntegerForKey("big", 7), 7);
    // A fraction does count as a number here: 2.5 reads as 2 and does not fall back to 7.
    EXPECT_EQ(ud->getIntegerForKey("half", 7), 2);
    EXPECT_EQ(ud->getBoolForKey("text", true), true);
    EXPECT_EQ(ud->getDoubleForKey("text", 0.5), 0.5);
    EXPECT_EQ(ud->getDoubleForKey("missing", 0.25), 0.25);
}

TEST_F(UserDefaultTest, OnlyFlushedValuesAndRemovalsPersist) {
    ud->setStringForKey("kept", "1");
    ud->setStringForKey("removed", "2");
    ASSERT_TRUE(ud->flush());
    // This removal and the new value below it exist only in memory, so the reload undoes both.
    ud->deleteValueForKey("removed");
    ud->setStringForKey("unflushed", "3");
    ud->reload();
    EXPECT_TRUE(ud->hasKey("removed"));
    EXPECT_FALSE(ud->hasKey("unflushed"));

    // The same removal again, this time followed by a flush, which makes it last.
    ud->deleteValueForKey("removed");
    ASSERT_TRUE(ud->flush());
    ud->reload();
    EXPECT_FALSE(ud->hasKey("removed"));
    EXPECT_EQ(ud->getStringForKey("kept"), "1");
}

TEST_F(UserDefaultTest, ATornTemporaryFileNeverLosesTheEarlierValues) {
    ud->setStringForKey("LOCAL_REPOSITORY_VERSION", "41");
    ud->setIntegerForKey("count", 5);
    ASSERT_TRUE(ud->flush());
    const std::string good = TempDir::read(file());

    // A crash in the middle of the next flush leaves half a newer file behind.
    ud->setStringForKey("LOCAL_REPOSITORY_VERSION", "42");
    ud->setIntegerForKey("count", 6);
    ASSERT_TRUE(ud->flush());
    const std::string newer = TempDir::read(file());
    // Sets up the state after the crash by hand: the earlier file back in its place, and half of
    // the newer one at the temporary path.
    ASSERT_TRUE(fu->writeFile(file(), good));
    tmp.write("writable/" + std::string(UserDefault::kFileName) + ".tmp", newer.substr(0, newer.size() / 2));

    ud->reload();
    // The main file alone counts. Reading the leftover would give 42 or a damaged file.
    EXPECT_EQ(ud->getStringForKey("LOCAL_REPOSITORY_VERSION"), "41");
    EXPECT_EQ(ud->getIntegerForKey("count"), 5);

    // The next flush writes over the leftover and succeeds.
    ud->setIntegerForKey("count", 7);
    ASSERT_TRUE(ud->flush());
    ud->reload();
    EXPECT_EQ(ud->getIntegerForKey("count"), 7);
    EXPECT_FALSE(std::filesystem::exists(file() + ".tmp"));
}

TEST_F(UserDefaultTest, AFullDiskFailsTheFlushAndKeepsTheFileAndTheValues) {
    ud->setStringForKey("LOCAL_REPOSITORY_VERSION", "41");
    ASSERT_TRUE(ud->flush());
    const std::string good = TempDir::read(file());

    // 64 KB, far above the 4096-byte limit set below, so the write must break off after it has
    // begun.
    ud->setStringForKey("REPOSITORY_CONTENT_STRING", std::string(64 * 1024, 'j'));
    // A file size limit makes the write fail part-way, as a full disk does.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write returns an error instead.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays, so the old value can be restored
    // without special rights.
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool flushed;
    {
        ScopedLogCapture capture;
        flushed = ud->flush();
        EXPECT_TRUE(capture.contains("cannot write"));
    }
    // The limit covers the whole process, so it is lifted before the file checks and the second
    // flush. The check inside the block is an EXPECT, which does not leave the test early.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(flushed);
    EXPECT_EQ(TempDir::read(file()), good);
    // The part that did get written must be cleaned away.
    EXPECT_FALSE(std::filesystem::exists(file() + ".tmp"));
    EXPECT_EQ(ud->getStringForKey("REPOSITORY_CONTENT_STRING").size(), 64u * 1024);
    ASSERT_TRUE(ud->flush()) << "the values are still pending and go out on the next flush";
    ud->reload();
    EXPECT_EQ(ud->getStringForKey("REPOSITORY_CONTENT_STRING").size(), 64u * 1024);
}

TEST_F(UserDefaultTest, ADamagedFileKeepsWhatCanBeRead) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> keys;
    };
    // A good file is a header line, one key, tab and value per line, and "end N" with the number
    // of entries. Each case breaks one of these; entries that can still be read survive, but
    // nothing does under an unknown header.
    const Case cases[] = {
        {"trailer missing", "tarnwick settings 1\na\t1\nb\t2\n", {"a", "b"}},
        {"bad escape", "tarnwick settings 1\na\t1\nb\t\\q\nc\t3\nend 3\n", {"a", "c"}},
        {"count mismatch", "tarnwick settings 1\na\t1\nend 5\n", {"a"}},
        {"unknown header", "<?xml version=\"1.0\"?>\na\t1\nend 1\n", {}},
        {"binary junk", std::string("\x89PNG\0\0\t\n", 8), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tmp.write("writable/" + std::string(UserDefault::kFileName), c.content);
        ScopedLogCapture capture;
        ud->reload();
        // One line for each damaged file, whatever is wrong with it.
        EXPECT_EQ(capture.lines().size(), 1u);
        for (const char* k : {"a", "b", "c"}) {
            // The keys are strings, so find compares text and not pointers. Keys missing from a
            // case must be absent, which also shows that reload() drops what the case before had
            // loaded.
            const bool expected = std::find(c.keys.begin(), c.keys.end(), k) != c.keys.end();
            EXPECT_EQ(ud->hasKey(k), expected) << k;
        }
    }
}

} // namespace
