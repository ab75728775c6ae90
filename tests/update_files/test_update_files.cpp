// MD5 (RFC 1321 suite, md5sum agreement, misuse), FileMan's file operations and both forms of
// FileMan::downloadFile against a local server.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/Containers.h"
#include "engine/director/Director.h"
#include "engine/lua/LuaEngine.h"
#include "engine/network/HttpClient.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/NotificationCenter.h"
#include "update/FileMan.h"
#include "update/ZtHttpClient.h"
#include "update/md5.h"
#include "support/LocalHttpServer.h"
#include "support/Pump.h"
#include "support/TempDir.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

using testsupport::LocalHttpServer;

namespace {

// ---- helpers ----

using testsupport::TempDir;

// Binary mode and an explicit length keep zero bytes and line ends as they are, which the digest
// and download comparisons depend on.
void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A missing file also gives an empty string, so a test that expects an empty file has to call
// exists as well.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Asks the system's md5sum for a second opinion. Its line starts with the digest, so the first 32
// characters are taken. If the tool can't be run the result is empty, which makes the comparison
// fail and not pass by accident.
std::string md5sumOf(const std::string& path) {
    std::string cmd = "md5sum '" + path + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "";
    char line[256] = {0};
    if (!std::fgets(line, sizeof line, p)) line[0] = 0;
    pclose(p);
    return std::string(line).substr(0, 32);
}

// hex_digest hands over an array made with new[], so the text is copied and the array is deleted
// here. The digest has to be finalized first.
std::string hexOf(MD5& md5) {
    char* hex = md5.hex_digest();
    std::string s = hex;
    delete[] hex;
    return s;
}

std::string digestOf(const std::string& bytes) {
    MD5 md5;
    md5.update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    md5.finalize();
    return hexOf(md5);
}

// ---- MD5 ----

struct Rfc1321Case {
    const char* message;
    const char* digest;
};

// The lengths run from 0 to 80 bytes around MD5's 64 byte block. The 62 byte message leaves no
// room in its block for the 8 length bytes, so the padding needs a second one, and the 80 byte
// message fills a whole block before its rest.
const Rfc1321Case kRfc1321Suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

// Sends each message through memory, a stream, an open file and FileMan, so a difference between
// the ways of reading shows up next to the message that caused it.
TEST(MD5Test, Rfc1321SuiteThroughEverySource) {
    TempDir dir;
    for (const Rfc1321Case& c : kRfc1321Suite) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(digestOf(c.message), c.digest);

        std::istringstream stream(c.message);
        // The stream constructor reads to the end and finalizes by itself, which is why hexOf can
        // follow directly. The constructor that takes a file works the same way.
        MD5 fromStream(stream);
        EXPECT_EQ(hexOf(fromStream), c.digest);

        std::string path = dir / "msg";
        writeFile(path, c.message);
        MD5 fromFile(std::fopen(path.c_str(), "rb"));
        EXPECT_EQ(hexOf(fromFile), c.digest);
        std::string viaFileMan;
        ASSERT_EQ(FileMan::sharedFileMan()->getFileMD5(path.c_str(), viaFileMan), 0);
        EXPECT_EQ(viaFileMan, c.digest);

        std::ostringstream printed;
        // The digest was already read by hexOf above. Printing it again shows that reading doesn't
        // use it up.
        printed << fromStream;
        EXPECT_EQ(printed.str(), c.digest);
    }
}

TEST(MD5Test, RawDigestIsTheHexDigestsBytes) {
    MD5 md5;
    md5.update(reinterpret_cast<const unsigned char*>("abc"), 3);
    md5.finalize();
    // The result is 16 bytes in an array made with new[], which the caller has to delete.
    unsigned char* raw = md5.raw_digest();
    ASSERT_NE(raw, nullptr);
    char hex[33];
    // Each call writes two digits and a zero, and the next pair overwrites that zero. The last
    // pair starts at index 30 and its zero lands at 32, the end of the 33 characters.
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", raw[i]);
    delete[] raw;
    EXPECT_STREQ(hex, "900150983cd24fb0d6963f7d28e17f72");
}

// Feeds 300 bytes in three pieces: split bytes, one byte, and the rest. A split of 0 gives an
// empty first update, 63 fills the 64 byte block with the single byte, and at 200 the last piece
// still has 99 bytes. This covers the buffering across calls.
TEST(MD5Test, PiecewiseInputGivesTheSameDigestAtEverySplit) {
    std::string data = LocalHttpServer::randomBytes(300, 1);
    const std::string whole = digestOf(data);
    for (size_t split = 0; split <= 200; ++split) {
        MD5 md5;
        auto* p = reinterpret_cast<const unsigned char*>(data.data());
        md5.update(p, split);
        md5.update(p + split, 1);
        md5.update(p + split + 1, data.size() - split - 1);
        md5.finalize();
        ASSERT_EQ(hexOf(md5), whole) << "split at " << split;
    }
}

// Covers both wrong orders: reading before finalize, and updating or finalizing after it. Each is
// reported and then ignored.
TEST(MD5Test, MisuseIsReportedOnStderrAndChangesNothing) {
    MD5 early;
    testing::internal::CaptureStderr();
    unsigned char* raw = early.raw_digest();
    // Before finalize the hex form is an empty string and not null, and it is still an array that
    // the caller deletes. The raw form is null.
    char* hex = early.hex_digest();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(raw, nullptr);
    EXPECT_STREQ(hex, "");
    delete[] hex;
    EXPECT_EQ(err,
              "MD5::raw_digest:  Can't get digest if you haven't finalized the digest!\n"
              "MD5::hex_digest:  Can't get digest if you haven't finalized the digest!\n");

    MD5 md5;
    md5.update(reinterpret_cast<const unsigned char*>("abc"), 3);
    md5.finalize();
    testing::internal::CaptureStderr();
    md5.update(reinterpret_cast<const unsigned char*>("more"), 4);
    md5.finalize();
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "MD5::update:  Can't update a finalized digest!\n"
              "MD5::finalize:  Already finalized this digest!\n");
    // The digest is still that of "abc", so the refused update added nothing to it.
    EXPECT_EQ(hexOf(md5), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(MD5Test, FileDigestsEqualMd5sum) {
    TempDir dir;
    // Sizes around the padding boundaries, the 1024-byte read block, and a large file.
    const size_t sizes[] = {0, 1, 55, 56, 63, 64, 65, 119, 120, 1023, 1024, 1025, 7 * 1024 * 1024 + 13};
    // Padding takes one byte plus 8 for the length: 55 + 9 = 64 fits in one block, while 56 needs
    // a second. In the same way 119 + 9 = 128 fits in two blocks and 120 needs a third.
    for (size_t size : sizes) {
        std::string path = dir / ("f" + std::to_string(size));
        // The size doubles as the seed, so each file has its own content and a failure can be
        // repeated.
        writeFile(path, LocalHttpServer::randomBytes(size, static_cast<unsigned>(size)));
        std::string ours;
        ASSERT_EQ(FileMan::sharedFileMan()->getFileMD5(path.c_str(), ours), 0);
        EXPECT_EQ(ours, md5sumOf(path)) << size << " bytes";
    }
}

// ---- FileMan file operations ----

class FileManTest : public ::testing::Test {
protected:
    FileMan* fm = FileMan::sharedFileMan();
    TempDir dir;
};

// Results of the file operations are 0 for success and 1 for failure, while isFileExist gives a
// plain bool. Null and empty paths count as not there.
TEST_F(FileManTest, ExistenceAndDeletion) {
    writeFile(dir / "a", "x");
    EXPECT_TRUE(fm->isFileExist((dir / "a").c_str()));
    EXPECT_TRUE(fm->isFileExist(dir.path().c_str()));  // a folder is an entry too
    EXPECT_FALSE(fm->isFileExist((dir / "none").c_str()));
    EXPECT_FALSE(fm->isFileExist(nullptr));
    EXPECT_FALSE(fm->isFileExist(""));

    // Deleting a file that isn't there succeeds, since the wanted state is already reached. A null
    // path is an error, and so is a folder, which stays where it is.
    EXPECT_EQ(fm->deleteFile((dir / "none").c_str()), 0);
    EXPECT_EQ(fm->deleteFile(nullptr), 1);
    EXPECT_EQ(fm->deleteFile((dir / "a").c_str()), 0);
    EXPECT_FALSE(exists(dir / "a"));
    mkdir((dir / "sub").c_str(), 0755);
    EXPECT_EQ(fm->deleteFile((dir / "sub").c_str()), 1);
    EXPECT_TRUE(exists(dir / "sub"));
}

// The call makes sure that a folder exists: one that is there is kept with its content, and a
// missing one is created.
TEST_F(FileManTest, CheckDirectory) {
    writeFile(dir / "keep", "k");
    EXPECT_EQ(fm->checkDirectory(dir.path().c_str()), 0);
    EXPECT_EQ(readFile(dir / "keep"), "k");

    EXPECT_EQ(fm->checkDirectory((dir / "new").c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat((dir / "new").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The process mask can be read only by setting it, so it is set to 0 and put back at once.
    // With a mask of 022 the new folder has 0755, with 077 it has 0700.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0755 & ~mask);

    // Just the last level is created. With its parent missing the call fails and leaves no part of
    // the path behind.
    EXPECT_EQ(fm->checkDirectory((dir / "no/parent").c_str()), 1);
    EXPECT_FALSE(exists(dir / "no"));
    EXPECT_EQ(fm->checkDirectory(nullptr), 1);
    EXPECT_EQ(fm->checkDirectory((dir / "keep").c_str()), 1);  // a file is in the way
}

// The folder holds two regular files, a subfolder with a file inside, and a link. Only a and b may
// turn up: the calls don't go into folders, and they skip the link although it points to a regular
// file.
TEST_F(FileManTest, DigestsAndListingsCoverRegularFilesOnly) {
    writeFile(dir / "a", "abc");
    writeFile(dir / "b", "");
    mkdir((dir / "c").c_str(), 0755);
    writeFile(dir / "c/inner", "deep");
    symlink((dir / "a").c_str(), (dir / "link").c_str());

    // An entry that is already in the map wins, so b keeps its value and isn't replaced by the
    // digest of its empty content.
    std::map<std::string, std::string> md5s{{"b", "kept"}};
    ASSERT_EQ(fm->getFilesMD5s(dir.path().c_str(), md5s), 0);
    EXPECT_EQ(md5s, (std::map<std::string, std::string>{{"a", "900150983cd24fb0d6963f7d28e17f72"}, {"b", "kept"}}));

    std::vector<std::string> names{"earlier"};
    ASSERT_EQ(fm->getFileNamesInPath(dir.path().c_str(), names), 0);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "earlier");
    // Names are appended after what the vector already held, in an order the test can't foresee. A
    // sorted copy is compared with the expected names, while the unsorted one is kept to check the
    // dictionary form below.
    std::vector<std::string> listed(names.begin() + 1, names.end());
    std::vector<std::string> sorted = listed;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"a", "b"}));

    // Collects the dictionary that the call returns, which the test uses without releasing it.
    engine::ScopedAutoreleasePool pool;
    engine::Dictionary* dict = fm->getFileNamesInPath(dir.path().c_str());
    ASSERT_NE(dict, nullptr);
    ASSERT_EQ(dict->count(), 2u);
    for (long i = 0; i < 2; ++i) {
        auto* s = dynamic_cast<engine::String*>(dict->objectForKey(i));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->getString(), listed[i]);  // same listing order as the list form
    }
}

// A folder or file that can't be read gives 1, or null for the dictionary form. What the caller
// passed in has to stay as it was, so old values aren't mistaken for a partial result.
TEST_F(FileManTest, MissingFolderFailsAndLeavesOutputsAlone) {
    std::string missing = dir / "missing";
    std::map<std::string, std::string> md5s{{"x", "y"}};
    std::vector<std::string> names{"z"};
    EXPECT_EQ(fm->getFilesMD5s(missing.c_str(), md5s), 1);
    EXPECT_EQ(fm->getFileNamesInPath(missing.c_str(), names), 1);
    EXPECT_EQ(fm->getFileNamesInPath(missing.c_str()), nullptr);
    EXPECT_EQ(md5s.size(), 1u);
    EXPECT_EQ(names, std::vector<std::string>{"z"});

    std::string md5 = "untouched";
    EXPECT_EQ(fm->getFileMD5(missing.c_str(), md5), 1);
    EXPECT_EQ(md5, "untouched");
}

// Covers copying and writing, including an empty source, a target that already exists, and
// failures at either end.
TEST_F(FileManTest, CopyAndAddFile) {
    writeFile(dir / "empty", "");
    EXPECT_EQ(fm->copyFile((dir / "empty").c_str(), (dir / "copy").c_str()), 0);
    EXPECT_TRUE(exists(dir / "copy"));
    EXPECT_EQ(readFile(dir / "copy"), "");

    std::string blob = LocalHttpServer::randomBytes(200000, 3);
    writeFile(dir / "blob", blob);
    writeFile(dir / "copy", "longer old content that must go away entirely.......");
    EXPECT_EQ(fm->copyFile((dir / "blob").c_str(), (dir / "copy").c_str()), 0);
    EXPECT_EQ(readFile(dir / "copy"), blob);
    // A missing source must be noticed before the destination is opened for good, so no empty
    // copy2 may be left behind.
    EXPECT_EQ(fm->copyFile((dir / "none").c_str(), (dir / "copy2").c_str()), 1);
    EXPECT_FALSE(exists(dir / "copy2"));
    EXPECT_EQ(fm->copyFile((dir / "blob").c_str(), (dir / "no/copy").c_str()), 1);
    // Opening /dev/full works but writing to it fails for lack of space. This shows that errors
    // during the write are reported too, and not just those from opening.
    if (exists("/dev/full")) {
        EXPECT_EQ(fm->copyFile((dir / "blob").c_str(), "/dev/full"), 1);
    }

    const int words[] = {1, 2, 3};
    EXPECT_EQ(fm->addFile(words, sizeof(int), 3, (dir / "words").c_str()), 0);
    EXPECT_EQ(readFile(dir / "words"), std::string(reinterpret_cast<const char*>(words), sizeof words));
    // The file held three ints, 12 bytes where an int has four, and gets two. Without cutting off
    // the old content ten bytes would remain after "ab".
    EXPECT_EQ(fm->addFile("ab", 1, 2, (dir / "words").c_str()), 0);
    EXPECT_EQ(readFile(dir / "words"), "ab");
    EXPECT_EQ(fm->addFile("ab", 1, 2, (dir / "no/file").c_str()), 1);
}

TEST_F(FileManTest, EngineFileAccess) {
    // The length is passed explicitly because the content has a zero in the middle; built from the
    // literal alone, the string would end after the a.
    writeFile(dir / "data.bin", std::string("a\0b", 3));
    // Starts at a value that can't be the answer, so the 3 below must have been written by the
    // call.
    unsigned long size = 99;
    unsigned char* data = fm->getFileData((dir / "data.bin").c_str(), "rb", &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), std::string("a\0b", 3));
    delete[] data;
    EXPECT_EQ(fm->getFileData((dir / "none").c_str(), "rb", &size), nullptr);

    engine::FileUtils* fu = engine::FileUtils::getInstance();
    // The resource root belongs to a shared object, so it is saved here and put back at the end
    // for the tests that follow.
    std::string oldRoot = fu->getResourceRoot();
    fu->setResourceRoot(dir.path());
    EXPECT_EQ(fm->fullPathFromRelativePath("data.bin"), dir / "data.bin");
    // The empty string means that nothing was found under the resource root.
    EXPECT_EQ(fm->fullPathFromRelativePath("nowhere.bin"), "");
    EXPECT_EQ(fm->fullPathFromRelativePath((dir / "data.bin").c_str()), "");  // given back unchanged
    fu->setResourceRoot(oldRoot);
}

// ---- downloads ----

struct Notice {
    // The flags tell a key that was missing from one with an empty text. That matters for a
    // refused request, where the error is present but empty. The code starts at -1, which is
    // neither success nor failure.
    bool hasPath = false;
    std::string path;
    int code = -1;
    bool hasError = false;
    std::string error;
};

// Records each download notification in the order it arrives, so tests check what was announced as
// well as what is on disk. Downloads end while frames are pumped, except when the file is already
// in place and the answer comes at once.
class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the first download, because the folder for unfinished files lies below the
        // writable path. It also keeps the tests away from the user's own files.
        engine::FileUtils::getInstance()->setWritablePath(home.path());
        server = std::make_unique<LocalHttpServer>();
        // The observer is registered under this and captures it, so TearDown has to remove it by
        // the same key before the fixture goes away.
        engine::NotificationCenter::getInstance()->addObserver(
            this,
            [this](engine::Ref* payload) {
                auto* dict = dynamic_cast<engine::Dictionary*>(payload);
                // The assertion leaves just this callback, so a payload of the wrong type marks
                // the test as failed and is not recorded.
                ASSERT_NE(dict, nullptr);
                Notice n;
                if (auto* p = dynamic_cast<engine::String*>(
                        dict->objectForKey(FILE_MAN_DOWNLOAD_FILE_NOTIFICATION_DETIAL_KEY_FILE_PATH))) {
                    n.hasPath = true;
                    n.path = p->getString();
                }
                if (auto* c = dynamic_cast<engine::Integer*>(
                        dict->objectForKey(FILE_MAN_DOWNLOAD_FILE_NOTIFICATION_DETIAL_KEY_ERROR_CODE)))
                    n.code = c->getValue();
                if (auto* e = dynamic_cast<engine::String*>(
                        dict->objectForKey(FILE_MAN_DOWNLOAD_FILE_NOTIFICATION_DETIAL_KEY_ERROR))) {
                    n.hasError = true;
                    n.error = e->getString();
                }
                notices.push_back(n);
                events.push_back("notification");
            },
            FILE_MAN_DOWNLOAD_FILE_NOTIFICATION);
    }
    // Observers go first, so nothing that ends late can write to a fixture that is being taken
    // down. The download client is then destroyed before the server it may still be talking to.
    void TearDown() override {
        engine::NotificationCenter::getInstance()->removeAllObservers(this);
        ZtHttpClient::destroyInstance();
        server.reset();
    }
    static void frame() { testsupport::stepFrame(); }
    // Returns whether the condition came true within the given seconds, so callers wrap it in
    // ASSERT_TRUE and don't read notices that never arrived.
    static bool pumpUntil(const std::function<bool()>& done, double seconds = 60) {
        return testsupport::pumpUntil(done, seconds);
    }

    // Names in a folder, sorted.
    static std::vector<std::string> namesIn(const std::string& folder) {
        std::vector<std::string> names;
        FileMan::sharedFileMan()->getFileNamesInPath(folder.c_str(), names);
        std::sort(names.begin(), names.end());
        return names;
    }

    FileMan* fm = FileMan::sharedFileMan();
    // Two separate folders: home takes the unfinished downloads, dir the destinations. This lets a
    // test check each of them for files that don't belong there.
    TempDir home, dir;
    std::unique_ptr<LocalHttpServer> server;
    std::vector<Notice> notices;
    // One shared list for both kinds of announcement. Two separate lists couldn't show whether the
    // notification or the handler came first.
    std::vector<std::string> events;
};

// Without overwrite an existing file counts as the finished download. The notification comes from
// inside the call, so a caller must have its observer in place beforehand.
TEST_F(DownloadTest, FileInPlaceWithoutOverwriteIsAnnouncedAtOnceWithoutTraffic) {
    writeFile(dir / "f", "old");
    fm->downloadFile((dir / "f").c_str(), server->url("/files/f").c_str(), false);
    ASSERT_EQ(notices.size(), 1u);  // before the call returned
    EXPECT_EQ(notices[0].code, 0);
    EXPECT_EQ(notices[0].path, dir / "f");
    EXPECT_FALSE(notices[0].hasError);
    // A few more frames give a request or a second notification, if there were one, the chance to
    // appear before the checks that there is none.
    for (int i = 0; i < 20; ++i) frame();
    EXPECT_TRUE(server->requests().empty());
    EXPECT_EQ(readFile(dir / "f"), "old");
    EXPECT_EQ(notices.size(), 1u);
}

// With overwrite the old file is gone as soon as the call returns, long before the new one is
// there. In between the path doesn't exist, and only the notification tells when it can be read
// again.
TEST_F(DownloadTest, OverwriteDeletesAtOnceThenWritesTheNewFile) {
    std::string body = LocalHttpServer::randomBytes(600000, 4);
    server->addFile("f", body);
    writeFile(dir / "f", "old");
    fm->downloadFile((dir / "f").c_str(), server->url("/slow/200/f").c_str(), true);
    EXPECT_FALSE(exists(dir / "f"));
    EXPECT_TRUE(notices.empty());
    ASSERT_TRUE(pumpUntil([&] { return !notices.empty(); }));
    EXPECT_EQ(notices[0].code, 0);
    EXPECT_EQ(notices[0].path, dir / "f");
    EXPECT_EQ(readFile(dir / "f"), body);
    EXPECT_FALSE(exists(dir / "f.download"));
}

// An error status from the server isn't a transfer error, so there is no text from the library.
// The error key is still present with an empty value, which is how this case differs from a
// refused connection.
TEST_F(DownloadTest, NotFoundGivesCode1WithEmptyTextAndWritesNothing) {
    fm->downloadFile((dir / "f").c_str(), server->url("/files/missing").c_str(), false);
    ASSERT_TRUE(pumpUntil([&] { return !notices.empty(); }));
    EXPECT_EQ(notices[0].code, 1);
    EXPECT_TRUE(notices[0].hasError);
    EXPECT_EQ(notices[0].error, "");
    EXPECT_EQ(notices[0].path, dir / "f");
    EXPECT_FALSE(exists(dir / "f"));
    EXPECT_FALSE(exists(dir / "f.download"));
}

TEST_F(DownloadTest, TransferFailureCarriesTheLibraryText) {
    // Nothing accepts connections at this port, so the transfer fails before there is a response,
    // and the error text isn't empty.
    std::string url = "http://127.0.0.1:" + std::to_string(LocalHttpServer::refusedPort()) + "/f";
    fm->downloadFile((dir / "f").c_str(), url.c_str(), false);
    ASSERT_TRUE(pumpUntil([&] { return !notices.empty(); }));
    EXPECT_EQ(notices[0].code, 1);
    EXPECT_NE(notices[0].error, "");
    EXPECT_FALSE(exists(dir / "f"));
}

TEST_F(DownloadTest, WriteFailureIsReportedAsFailure) {
    server->addFile("f", "content");
    // The folder of the destination doesn't exist, and the download doesn't create it. The fetch
    // itself can succeed, so this failure comes from storing the file and has a text of its own.
    std::string path = dir / "no_such_folder/f";
    fm->downloadFile(path.c_str(), server->url("/files/f").c_str(), false);
    ASSERT_TRUE(pumpUntil([&] { return !notices.empty(); }));
    EXPECT_EQ(notices[0].code, 1);
    EXPECT_EQ(notices[0].error, "Write File Failed!");
    EXPECT_EQ(notices[0].path, path);
}

// Checks a large download on three counts: the content by digest, the size on disk, and the way it
// was requested.
TEST_F(DownloadTest, FiftyMegabytesInRangesTwoAtATimeMatchTheServersDigest) {
    const size_t size = 50u * 1024 * 1024;
    std::string served = dir / "served.bin";
    {
        // Written in pieces of one megabyte, each with its own seed, so a range stored in the
        // wrong place changes the digest. The block closes the stream, and so flushes it, before
        // the server is given the file.
        std::ofstream out(served, std::ios::binary);
        for (unsigned i = 0; i < 50; ++i) out << LocalHttpServer::randomBytes(1024 * 1024, 100 + i);
    }
    server->addDiskFile("big.bin", served);
    std::string path = dir / "big.bin";
    fm->downloadFile(path.c_str(), server->url("/slow/5/big.bin").c_str(), false);
    ASSERT_TRUE(pumpUntil([&] { return !notices.empty(); }, 120));
    ASSERT_EQ(notices[0].code, 0) << notices[0].error;

    std::string ours, theirs;
    ASSERT_EQ(fm->getFileMD5(path.c_str(), ours), 0);
    ASSERT_EQ(fm->getFileMD5(served.c_str(), theirs), 0);
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(ours, md5sumOf(served));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(static_cast<size_t>(st.st_size), size);

    auto gets = server->requestsFor("/slow/5/big.bin", "GET");
    // 50 MB are 52428800 bytes; split over 100 requests that is 524288 bytes, half a megabyte, for
    // each range. A change to the range size changes this count.
    EXPECT_EQ(gets.size(), 100u);
    // Searching backwards from position 0 can only match at the start, so this checks that every
    // request asked for a range and none for the whole file.
    for (const auto& g : gets) EXPECT_EQ(g.range.rfind("bytes=", 0), 0u);
    EXPECT_EQ(server->requestsFor("/slow/5/big.bin", "HEAD").size(), 1u);
    // Exactly two: more would break the limit on parallel requests, and one would mean that the
    // ranges were fetched one after another.
    EXPECT_EQ(server->maxConcurrentSlow(), 2);
}

// Downloads are written under generated names in a folder of their own: a file named like a
// temporary file is content like any other, and names up to the file system's limit work.
TEST_F(DownloadTest, TemporaryFilesNeverMeetContentNames) {
    // A suffix such as ".download" would make this name 259 characters, more than the 255 bytes
    // Linux file systems usually allow. The name works only because the temporary file doesn't
    // carry it.
    const std::string longName = std::string(250, 'n');
    server->addFile("a.out", "new a");
    server->addFile(longName, "long");
    writeFile(dir / "a.out.download", "content, not a temporary file");
    writeFile(dir / "a.out.tmp", "content too");
    fm->downloadFile((dir / "a.out").c_str(), server->url("/files/a.out").c_str(), false);
    fm->downloadFile((dir / longName).c_str(), server->url("/files/" + longName).c_str(), false);
    // Both downloads run at the same time and may end in either order, so the checks wait for two
    // notices and don't rely on which came first.
    ASSERT_TRUE(pumpUntil([&] { return notices.size() == 2; }));
    for (const Notice& n : notices) EXPECT_EQ(n.code, 0) << n.path << ": " << n.error;
    EXPECT_EQ(readFile(dir / "a.out"), "new a");
    EXPECT_EQ(readFile(dir / longName), "long");
    EXPECT_EQ(readFile(dir / "a.out.download"), "content, not a temporary file");
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"a.out", "a.out.download", "a.out.tmp", longName}));
    EXPECT_EQ(FileMan::partialFolder(), home / ".downloads");
    // The temporary files were moved to their destinations, so their folder has to be empty once
    // both downloads are done.
    EXPECT_TRUE(namesIn(FileMan::partialFolder()).empty());
}

// A download killed while it was written leaves its temporary file; the next start removes
// every such file and nothing else.
TEST_F(DownloadTest, StaleTemporaryFilesAreRemoved) {
    server->addFile("f", "f");
    // A real download first, so that the folder for unfinished files exists before two leftovers
    // are put into it by hand.
    fm->downloadFile((dir / "f").c_str(), server->url("/files/f").c_str(), false);
    ASSERT_TRUE(pumpUntil([&] { return notices.size() == 1; }));
    writeFile(FileMan::partialFolder() + "/Ab3xQz", "half a file");
    writeFile(FileMan::partialFolder() + "/k9Lm2p", "another half");
    EXPECT_EQ(fm->removeStaleDownloads(), 0);
    EXPECT_TRUE(namesIn(FileMan::partialFolder()).empty());
    // The finished file lies outside that folder and has to survive the cleaning.
    EXPECT_EQ(readFile(dir / "f"), "f");
    EXPECT_EQ(fm->removeStaleDownloads(), 0);  // nothing left: nothing to do
}

// A script may download to another file system: the temporary file goes beside the
// destination there, so the final rename still works.
TEST_F(DownloadTest, DestinationOnAnotherFileSystem) {
    // A rename can't cross file systems. The test needs a second one, recognised by a different
    // st_dev, and is skipped where there is none or where it can't be written to.
    struct stat ours, shm;
    if (stat(home.path().c_str(), &ours) != 0 || stat("/dev/shm", &shm) != 0 || ours.st_dev == shm.st_dev ||
        access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no writable second file system at /dev/shm";
    char tmpl[] = "/dev/shm/tw_files_XXXXXX";
    // mkdtemp replaces the six X in place, so the name has to be in an array that can be changed.
    // The result is read back from the same array.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string other = tmpl;
    server->addFile("f", "elsewhere");
    fm->downloadFile((other + "/f").c_str(), server->url("/files/f").c_str(), false);
    ASSERT_TRUE(pumpUntil([&] { return notices.size() == 1; }));
    EXPECT_EQ(notices[0].code, 0) << notices[0].error;
    EXPECT_EQ(readFile(other + "/f"), "elsewhere");
    // The file is alone in its folder, so the temporary one placed beside it was renamed and not
    // copied and left there.
    EXPECT_EQ(namesIn(other), (std::vector<std::string>{"f"}));
    // This folder isn't covered by a TempDir, so it is removed by hand.
    std::system(("rm -rf '" + other + "'").c_str());
}

// An empty file is stored like any other.
TEST_F(DownloadTest, EmptyFileIsStored) {
    server->addFile("empty", "");
    writeFile(dir / "empty", "old bytes");
    fm->downloadFile((dir / "empty").c_str(), server->url("/files/empty").c_str(), true);
    ASSERT_TRUE(pumpUntil([&] { return notices.size() == 1; }));
    EXPECT_EQ(notices[0].code, 0) << notices[0].error;
    // readFile gives an empty string for a missing file as well, so the existence of the file has
    // to be checked by itself.
    ASSERT_TRUE(exists(dir / "empty"));
    EXPECT_EQ(readFile(dir / "empty"), "");
}

// A file larger than the limit fails without a byte of it fetched.
TEST_F(DownloadTest, FileOverTheLimitFails) {
    server->addFile("f", std::string(2000, 'f'));
    // The limit is one byte below the 2000 the file has. No GET may reach the server, so the size
    // has to be known before the content is asked for.
    fm->downloadFile((dir / "f").c_str(), server->url("/files/f").c_str(), false, 1999);
    ASSERT_TRUE(pumpUntil([&] { return notices.size() == 1; }));
    EXPECT_EQ(notices[0].code, 1);
    EXPECT_FALSE(exists(dir / "f"));
    EXPECT_TRUE(server->requestsFor("/files/f", "GET").empty());
}

// ---- the handler form, with a Lua engine for the handlers ----

class HandlerDownloadTest : public DownloadTest {
protected:
    // Adds a Lua engine to the download fixture. The script function notes its arguments in a Lua
    // table and then calls back into the fixture, so the handler's call lands in the same events
    // list as the notification.
    void SetUp() override {
        DownloadTest::SetUp();
        lua = engine::LuaEngine::create();
        ASSERT_NE(lua, nullptr);
        lua->retain();
        engine::ScriptEngineManager::setEngine(lua);
        // Ties the engine's HTTP client to the scheduler that the Director runs with its frames.
        // TearDown takes the scheduler away again after shutting the client down.
        engine::HttpClient::getInstance()->setScheduler(engine::Director::getInstance()->getScheduler());
        L = lua->getLuaState();
        ASSERT_EQ(lua->executeString("calls = {}\n"
                                     "function onDownload(code, path)\n"
                                     "  calls[#calls + 1] = {code = code, path = path}\n"
                                     "  record_event()\n"
                                     "end"),
                  0);
        // A C function for Lua can't capture variables, so the fixture's address travels as the
        // closure's first upvalue and is read back inside. lua_pushcclosure takes it off the stack
        // and lua_setglobal takes the closure, so top isn't shifted.
        lua_pushlightuserdata(L, this);
        lua_pushcclosure(
            L,
            [](lua_State* s) {
                static_cast<HandlerDownloadTest*>(lua_touserdata(s, lua_upvalueindex(1)))->events.push_back("handler");
                return 0;
            },
            1);
        lua_setglobal(L, "record_event");
        top = lua_gettop(L);
    }
    // The client is shut down while the Lua engine still exists, since a request that is under way
    // may hold a handler of that engine. The base fixture goes last, as its server is used until
    // then.
    void TearDown() override {
        EXPECT_EQ(lua_gettop(L), top);
        engine::HttpClient::getInstance()->shutdown();
        engine::HttpClient::getInstance()->setScheduler(nullptr);
        engine::ScriptEngineManager::setEngine(nullptr);
        lua->release();
        DownloadTest::TearDown();
    }
    // Makes a new handler for the script function on each call. The engine keeps its own
    // reference, so the function can be popped, and the download is what releases the handler
    // after using it.
    int handler() {
        lua_getglobal(L, "onDownload");
        int h = lua->makeHandler(-1);
        lua_pop(L, 1);
        return h;
    }
    int callCount() {
        lua_getglobal(L, "calls");
        // The script appends to the table without gaps, so its length is the number of calls made
        // so far.
        int n = static_cast<int>(lua_objlen(L, -1));
        lua_pop(L, 1);
        return n;
    }
    // The index counts from 1 as in Lua. The checks run as a script, where a failed assert makes
    // executeString return something other than 0. The type is checked too, so a code given as the
    // text '0' wouldn't pass.
    void expectCall(int index, int code, const std::string& path) {
        std::string check = "local c = calls[" + std::to_string(index) + "]\n" + "assert(c.code == " +
                            std::to_string(code) + ", 'code ' .. tostring(c.code))\n" +
                            "assert(type(c.code) == 'number')\n" + "assert(c.path == [[" + path + "]], c.path)";
        EXPECT_EQ(lua->executeString(check.c_str()), 0);
    }

    engine::LuaEngine* lua = nullptr;
    lua_State* L = nullptr;
    int top = 0;
};

TEST_F(HandlerDownloadTest, SuccessPostsTheNotificationThenCallsTheHandler) {
    std::string body = LocalHttpServer::randomBytes(70000, 5);
    server->addFile("pic.png", body);
    // Read before handler() adds one, so an equal count at the end means that the download gave it
    // back.
    int before = lua->handlerCount();
    fm->downloadFile(handler(), (dir / "pic.png").c_str(), server->url("/files/pic.png").c_str(), false);
    ASSERT_TRUE(pumpUntil([&] { return callCount() == 1; }));
    // The notification comes first, so an observer has been told by the time the script reacts to
    // the end of the download.
    EXPECT_EQ(events, (std::vector<std::string>{"notification", "handler"}));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].code, 0);
    EXPECT_EQ(notices[0].path, dir / "pic.png");
    expectCall(1, 0, dir / "pic.png");
    EXPECT_EQ(readFile(dir / "pic.png"), body);
    EXPECT_EQ(server->requestsFor("/files/pic.png", "GET").size(), 1u);
    EXPECT_EQ(lua->handlerCount(), before);  // released after its one call
}

// A failure is announced to both sides, with the path that was asked for, so a script can tell
// which of its downloads failed. The error text goes to the notification alone.
TEST_F(HandlerDownloadTest, FailureReportsCode1ToBothAndWritesNothing) {
    fm->downloadFile(handler(), (dir / "x").c_str(), server->url("/status/404").c_str(), false);
    ASSERT_TRUE(pumpUntil([&] { return callCount() == 1; }));
    EXPECT_EQ(events, (std::vector<std::string>{"notification", "handler"}));
    EXPECT_EQ(notices[0].code, 1);
    EXPECT_TRUE(notices[0].hasError);
    expectCall(1, 1, dir / "x");
    EXPECT_FALSE(exists(dir / "x"));
}

TEST_F(HandlerDownloadTest, FileInPlaceWithoutOverwrite) {
    writeFile(dir / "f", "old");
    // Handler 0 stands for no handler. Unlike the form without a handler argument, this one posts
    // no notification when the file is already in place, so the caller hears nothing.
    fm->downloadFile(0, (dir / "f").c_str(), server->url("/files/f").c_str(), false);
    fm->downloadFile(handler(), (dir / "f").c_str(), server->url("/files/f").c_str(), false);
    // Handler 0: nothing at all; a handler: called at once with (0, path), no notification.
    EXPECT_EQ(callCount(), 1);
    expectCall(1, 0, dir / "f");
    // Both calls were settled at once, and these frames show that neither started a request or
    // posted a notice later.
    for (int i = 0; i < 20; ++i) frame();
    EXPECT_TRUE(notices.empty());
    EXPECT_TRUE(server->requests().empty());
    EXPECT_EQ(readFile(dir / "f"), "old");
}

// When something is really downloaded the notification is posted with or without a handler, so a
// caller that passes 0 can still learn of the end by observing it.
TEST_F(HandlerDownloadTest, WithoutHandlerOnlyTheNotificationAnnouncesTheEnd) {
    server->addFile("f", "new");
    writeFile(dir / "f", "old");
    fm->downloadFile(0, (dir / "f").c_str(), server->url("/files/f").c_str(), true);
    EXPECT_FALSE(exists(dir / "f"));
    ASSERT_TRUE(pumpUntil([&] { return !notices.empty(); }));
    EXPECT_EQ(notices[0].code, 0);
    EXPECT_EQ(readFile(dir / "f"), "new");
    EXPECT_EQ(callCount(), 0);
}

} // namespace
