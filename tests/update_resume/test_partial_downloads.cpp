// The kept bytes of the private download folder: records read back exactly, and what a kill
// can leave is either a pair that belongs together or deleted at the next start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "update/PartialDownloads.h"
#include "update/StreamDigest.h"
#include "support/LocalHttpServer.h"
#include "support/TempDir.h"

using testsupport::TempDir;

namespace {

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

std::string nameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// A pair with `bytes` kept and the record's fields.
PartialRecord pair(const TempDir& dir, const std::string& path, const std::string& bytes, const std::string& validator,
                   int64_t length) {
    PartialRecord r;
    r.path = path;
    r.url = "http://h/" + nameOf(path);
    r.validator = validator;
    r.length = length;
    const int fd = PartialDownloads::create(dir.path(), r);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    r.size = static_cast<int64_t>(bytes.size());
    return r;
}

TEST(PartialDownloads, ARecordReadsBackAsWrittenWhateverItsTexts) {
    TempDir dir;
    PartialRecord r;
    r.path = "/c/100%\nodd\rname.out";
    r.url = "http://h/a%20b";
    const int fd = PartialDownloads::create(dir.path(), r);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // Without a validator nothing vouches for the bytes.
    PartialRecord empty;
    ASSERT_TRUE(PartialDownloads::readRecord(r.stem, empty));
    EXPECT_EQ(empty.path, r.path);
    EXPECT_EQ(empty.validator, "");
    EXPECT_EQ(empty.length, -1);
    EXPECT_FALSE(empty.resumable());

    r.validator = "\"6d-5f3a\"";
    r.length = 1234567890123;
    ASSERT_TRUE(PartialDownloads::writeRecord(r));
    PartialRecord back;
    ASSERT_TRUE(PartialDownloads::readRecord(r.stem, back));
    EXPECT_EQ(back.path, "/c/100%\nodd\rname.out");
    EXPECT_EQ(back.url, "http://h/a%20b");
    EXPECT_EQ(back.validator, "\"6d-5f3a\"");
    EXPECT_EQ(back.length, 1234567890123);
    // Only the record and its bytes: the rewrite left nothing beside them.
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{nameOf(r.recordPath()), nameOf(r.dataPath())}));

    // Two downloads never share a stem.
    PartialRecord other;
    other.path = "/c/x";
    const int fd2 = PartialDownloads::create(dir.path(), other);
    ASSERT_GE(fd2, 0);
    ::close(fd2);
    EXPECT_NE(other.stem, r.stem);
}

TEST(PartialDownloads, RecordsThatAreNotOursAreRefused) {
    TempDir dir;
    const char* bad[] = {
        "",
        "tarnwick-resume 2\npath /a\nurl u\nvalidator v\nlength 3\n",  // another format
        "path /a\nurl u\nvalidator v\nlength 3\n",                      // no first line
        "tarnwick-resume 1\npath /a\nvalidator v\nlength 3\n",          // no url
        "tarnwick-resume 1\npath /a\nurl u\nvalidator v\n",             // no length
        "tarnwick-resume 1\npath /a\nurl u\nvalidator v\nlength 3x\n",  // not a number
        "tarnwick-resume 1\npath /a\nurl u\nvalidator v\nlength -7\n",
        "tarnwick-resume 1\npath /a\nurl u\nvalidator v\nlength 3",     // cut in its last line
    };
    for (const char* text : bad) {
        dir.write("abcdef.resume", text);
        PartialRecord r;
        EXPECT_FALSE(PartialDownloads::readRecord(dir.path() + "/abcdef", r)) << text;
    }
    dir.write("abcdef.resume", std::string(100000, 'x'));
    PartialRecord r;
    EXPECT_FALSE(PartialDownloads::readRecord(dir.path() + "/abcdef", r));
}

// What a kill can leave at any moment, and what the next start keeps of it.
TEST(PartialDownloads, TheSweepKeepsUsablePairsAndDeletesEverythingElse) {
    TempDir dir;
    const PartialRecord good = pair(dir, "/c/good.bin", "12345", "\"v1\"", 10);
    const PartialRecord whole = pair(dir, "/c/whole.bin", "0123456789", "\"v2\"", 10);  // killed before the rename
    const PartialRecord noValidator = pair(dir, "/c/a.bin", "12345", "", 10);  // killed before the answer's header
    const PartialRecord noLength = pair(dir, "/c/b.bin", "12345", "\"v\"", -1);
    const PartialRecord tooLong = pair(dir, "/c/c.bin", "12345678901", "\"v\"", 10);
    const PartialRecord nothingYet = pair(dir, "/c/d.bin", "", "\"v\"", 10);
    const PartialRecord busy = pair(dir, "/c/busy.bin", "12", "", -1);  // under way in this process
    PartialRecord noBytes = pair(dir, "/c/e.bin", "123", "\"v\"", 10);
    std::filesystem::remove(noBytes.dataPath());
    dir.write("zzzzzz.part", "bytes whose record went");
    dir.write("yyyyyy.next", "a record being rewritten");
    dir.write("xxxxxx", "a whole-body temporary file");
    dir.write("stray.txt", "anything else");
    std::filesystem::create_directory(dir.path() + "/emptydir");

    bool failed = true;
    const auto kept = PartialDownloads::sweep(dir.path(), {busy.stem}, failed);
    EXPECT_FALSE(failed);
    std::set<std::string> keptPaths;
    for (const PartialRecord& r : kept) keptPaths.insert(r.path);
    EXPECT_EQ(keptPaths, (std::set<std::string>{"/c/good.bin", "/c/whole.bin"}));
    EXPECT_EQ(namesIn(dir.path()),
              (std::set<std::string>{nameOf(good.recordPath()), nameOf(good.dataPath()), nameOf(whole.recordPath()),
                                     nameOf(whole.dataPath()), nameOf(busy.recordPath()), nameOf(busy.dataPath())}));
    for (const PartialRecord& r : kept) EXPECT_EQ(r.size, r.path == "/c/good.bin" ? 5 : 10);
}

TEST(PartialDownloads, DiscardTakesTheBytesThenTheRecord) {
    TempDir dir;
    const PartialRecord r = pair(dir, "/c/x.bin", "123", "\"v\"", 10);
    PartialDownloads::discard(r);
    EXPECT_TRUE(namesIn(dir.path()).empty());
    // A folder that is not there: nothing listed, nothing failed.
    bool failed = true;
    EXPECT_TRUE(PartialDownloads::sweep(dir.path() + "/none", {}, failed).empty());
    EXPECT_FALSE(failed);
}

// The digest of a download's bytes is the file's MD5 however they come: kept bytes read from
// the file first, then pieces of any size, on the caller's thread or the digest's own.
TEST(StreamDigest, IsTheFilesMd5WhateverThePiecesAndTheThread) {
    TempDir dir;
    const std::string bytes = testsupport::LocalHttpServer::randomBytes(9 << 20, 21);
    const std::string path = dir.write("f", bytes);
    auto md5Of = [](const std::string& b) {
        MD5 m;
        m.update(reinterpret_cast<const unsigned char*>(b.data()), b.size());
        m.finalize();
        char* hex = m.hex_digest();
        std::string out = hex;
        delete[] hex;
        return out;
    };
    // Sizes either side of where a thread takes over (4 MiB), kept bytes short and long.
    for (size_t size : {size_t(0), size_t(1000), size_t(4 << 20) - 1, size_t(9 << 20)})
        for (size_t kept : {size_t(0), size_t(100), size_t(5 << 20)}) {
            if (kept > size) continue;
            SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(kept) + " kept");
            const int fd = open(path.c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            StreamDigest d;
            ASSERT_TRUE(d.startWithFile(fd, static_cast<int64_t>(kept)));
            close(fd);  // the digest does not need the caller's descriptor
            for (size_t at = kept, piece = 1; at < size; at += piece, piece = piece * 3 + 7)
                d.update(bytes.data() + at, std::min(piece, size - at));
            EXPECT_EQ(d.finish(), md5Of(bytes.substr(0, size)));
            EXPECT_EQ(d.finish(), md5Of(bytes.substr(0, size)));  // asked again: the same
        }
    // Kept bytes the file does not have: no digest, on either side of the threshold.
    for (int64_t kept : {int64_t(100), int64_t(10 << 20)}) {
        const int fd = open(dir.write("short", "only a few bytes").c_str(), O_RDONLY);
        StreamDigest d;
        const bool started = d.startWithFile(fd, kept);
        close(fd);
        EXPECT_TRUE(!started || d.finish().empty());
    }
}

} // namespace
