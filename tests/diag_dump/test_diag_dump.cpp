// The crash dump: file names, lines, rotation bytes, the upload fields and the 12-hour rule.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "diag/CrashDump.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/director/Director.h"
#include "engine/lua/LuaEngine.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/UserDefault.h"
#include "update/ZtHttpClient.h"
#include "support/LocalHttpServer.h"
#include "support/Pump.h"
#include "support/TempDir.h"

extern "C" {
#include <lua.h>
}

// Declared outside the extern "C" block, so it has C++ linkage. CrashDumpLuaTest calls it to make
// the dump functions known to a Lua state.
int tolua_CrashDumpLua_open(lua_State* L);

using testsupport::LocalHttpServer;

namespace {

// The markers around the part kept by a rotation. With an explicit length the constructor copies
// exactly that many bytes and does not stop at a zero, so changing the text means counting again:
// END is two letters shorter than BEGIN, hence 74 after 76.
const std::string kBegin("\n\n>>>>>>>>>>>>>>>>>>>>>>>> BEGIN OF OLD DUMP <<<<<<<<<<<<<<<<<<<<<<<<<<<<\n\n", 76);
const std::string kEnd("\n\n>>>>>>>>>>>>>>>>>>>>>>>> END OF OLD DUMP <<<<<<<<<<<<<<<<<<<<<<<<<<<<\n\n", 74);
// "[Www Mmm dd hh:mm:ss yyyy] " at the start of a line: the asctime form in brackets.
bool startsWithStamp(const std::string& line) {
    // 27 is the bracket pair, 24 characters of time and the space after them. The size is tested
    // first, so the indexes here and in the text below stay in range.
    if (line.size() < 27 || line[0] != '[' || line[25] != ']' || line[26] != ' ') return false;
    const std::string t = line.substr(1, 24);
    static const std::string days = "MonTueWedThuFriSatSun", months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    auto digit = [&](size_t i) { return t[i] >= '0' && t[i] <= '9'; };
    auto inList = [](const std::string& list, const std::string& word) {
        size_t at = list.find(word);
        // Names are three letters each, so a real one starts at a multiple of 3. A piece such as
        // "onT", found at 1 across Mon and Tue, is turned down.
        return at != std::string::npos && at % 3 == 0;
    };
    // The layout is fixed by position, as in "Sun May  5 03:04:05 2024". Days below ten have a
    // space at index 8 where others have a digit, so both are accepted there.
    return inList(days, t.substr(0, 3)) && inList(months, t.substr(4, 3)) && t[3] == ' ' && t[7] == ' ' && (t[8] == ' ' || digit(8)) && digit(9) &&
           t[10] == ' ' && digit(11) && digit(12) && t[13] == ':' && digit(14) && digit(15) && t[16] == ':' &&
           digit(17) && digit(18) && t[19] == ' ' && digit(20) && digit(21) && digit(22) && digit(23);
}

// Opened as binary so that line ends and zero bytes come back unchanged. A file that cannot be
// opened gives an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& content) {
    // The temporary stream closes at the end of the statement, so the content is written out
    // before the caller goes on. An existing file is replaced.
    std::ofstream(path, std::ios::binary) << content;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Points the engine's writable path at a new temporary folder for each test. The dump code keeps
// the current file's name in the settings, so tests follow it by reading that key and the file it
// names, and drive uploads by stepping frames.
class CrashDumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The slash belongs to dir, since file names are appended to it directly throughout the
        // tests.
        dir = tmp.path() + "/";
        engine::FileUtils::getInstance()->setWritablePath(dir);
        settings()->reload();
    }
    void TearDown() override {
        // The client goes first, so no request of its own is left when the server it talks to is
        // taken down.
        ZtHttpClient::destroyInstance();
        server.reset();
    }
    static engine::UserDefault* settings() { return engine::UserDefault::getInstance(); }
    static std::string storedName() { return settings()->getStringForKey(CRASH_DUMP_KEY_FILE_NAME, ""); }
    // Started on first use and then kept, so every url and request count in a test comes from the
    // same server, and tests that send nothing start none.
    LocalHttpServer& http() {
        if (!server) server = std::make_unique<LocalHttpServer>();
        return *server;
    }
    static void frame() { testsupport::stepFrame(); }
    static bool pumpUntil(const std::function<bool()>& done, double seconds = 20) {
        return testsupport::pumpUntil(done, seconds);
    }
    // Gives a pushed request ample time to reach the server and be answered.
    void settle() {
        // At least 300 ms of frames, for checks that nothing happened, where there is no event to
        // wait for.
        for (int i = 0; i < 100; ++i) {
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    }
    // A dump file the store already knows, with the given content.
    std::string plantDump(const std::string& name, const std::string& content) {
        writeFile(dir + name, content);
        settings()->setStringForKey(CRASH_DUMP_KEY_FILE_NAME, name);
        settings()->flush();
        return dir + name;
    }

    testsupport::TempDir tmp;
    std::string dir;
    std::unique_ptr<LocalHttpServer> server;
};

TEST_F(CrashDumpTest, FirstLineCreatesANamedFileAndLinesAppend) {
    time_t before = time(nullptr);
    dump2file("first error");
    dump2file("second error");
    time_t after = time(nullptr);

    std::string name = storedName();
    bool matchesATimeInTheWindow = false;
    // The name holds the second in which the file was created, which may be any from before to
    // after, so every one of them is tried.
    for (time_t t = before; t <= after; ++t) matchesATimeInTheWindow |= name == crashdump::makeDumpFileName(t);
    EXPECT_TRUE(matchesATimeInTheWindow) << name;
    EXPECT_EQ(name.rfind("dump_playerid_errorid_", 0), 0u) << name;

    std::string content = readFile(dir + name);
    // Both lines end in a carriage return and newline; the + 2 puts the pair in the first part.
    // The first line is then 1 + 24 + 2 + 13 = 40 bytes long.
    size_t split = content.find("\r\n") + 2;
    std::string one = content.substr(0, split), two = content.substr(split);
    ASSERT_TRUE(startsWithStamp(one)) << one;
    EXPECT_EQ(one.size(), 1 + 24 + 2 + std::string("first error\r\n").size());
    EXPECT_EQ(one.substr(27), "first error\r\n");
    ASSERT_TRUE(startsWithStamp(two)) << two;
    EXPECT_EQ(two.substr(27), "second error\r\n");
}

// Fixes the name for a known time: no leading zeros, local time, and errorid where no player id is
// stored.
TEST_F(CrashDumpTest, FileNameFieldsAreUnpaddedAndThePlayerIdStaysInTheFolder) {
    struct tm may5 = {};
    may5.tm_year = 2024 - 1900;
    // Months count from 0, so 4 is May, and years count from 1900.
    may5.tm_mon = 4;
    may5.tm_mday = 5;
    may5.tm_hour = 3;
    may5.tm_min = 4;
    may5.tm_sec = 5;
    // Lets mktime find out whether summer time applies, so the hour stays 3 in any time zone where
    // that hour exists.
    may5.tm_isdst = -1;
    time_t when = mktime(&may5);
    EXPECT_EQ(crashdump::makeDumpFileName(when), "dump_playerid_errorid_2024-5-5-3-4-5.txt");

    settings()->setStringForKey(CRASH_DUMP_KEY_PLAYER_ID, "12345");
    EXPECT_EQ(crashdump::makeDumpFileName(when), "dump_playerid_12345_2024-5-5-3-4-5.txt");
    // Slashes become underscores while dots stay, so "../../evil" turns into ".._.._evil", which
    // is a plain name with no way out of the folder.
    settings()->setStringForKey(CRASH_DUMP_KEY_PLAYER_ID, "../../evil");
    EXPECT_EQ(crashdump::makeDumpFileName(when), "dump_playerid_.._.._evil_2024-5-5-3-4-5.txt");
    dump2file("x");
    EXPECT_EQ(storedName().find('/'), std::string::npos);
    EXPECT_TRUE(exists(dir + storedName()));
}

// The settings name a file that is gone. The upload must then send nothing and forget the name, so
// that the next line starts a new file.
TEST_F(CrashDumpTest, FileDeletedBehindTheAppsBack) {
    dump2file("one");
    std::string first = storedName();
    ASSERT_TRUE(exists(dir + first));
    std::remove((dir + first).c_str());

    upload_dump_file(http().url("/upload").c_str(), 0);
    settle();
    EXPECT_TRUE(http().requests().empty());
    EXPECT_EQ(storedName(), "");

    dump2file("two");
    // Names change only once a second, so the new file may have the same name as the first; the
    // test therefore asks only that there is one.
    ASSERT_NE(storedName(), "");
    std::string content = readFile(dir + storedName());
    EXPECT_EQ(content.substr(27), "two\r\n");
}

TEST_F(CrashDumpTest, StoredNameThatIsNotABareNameIsIgnored) {
    writeFile(dir + "victim", "keep me");
    // Builds a path that leaves the folder and comes back: for dir "/tmp/abc/" the search from
    // size - 2 skips the last slash, giving "../abc/victim". It leads to a file that exists, so
    // the refusal comes from the form of the name and not from a missing file.
    settings()->setStringForKey(CRASH_DUMP_KEY_FILE_NAME, "../" + dir.substr(dir.rfind('/', dir.size() - 2) + 1) + "victim");
    EXPECT_EQ(crashdump::currentDumpPath(), "");
    EXPECT_EQ(storedName(), "");
    EXPECT_EQ(readFile(dir + "victim"), "keep me");
}

// One byte over 524288 is enough to rotate. The new file opens with bytes 262144 to 524287 between
// the two markers, followed by the new line, and the old file is deleted.
TEST_F(CrashDumpTest, FileJustOverTheThresholdIsRotatedToItsNewerHalf) {
    std::string old(524289, '\0');
    // The running alphabet makes a shift visible: 262144 % 26 is 12, so the kept part must start
    // with 'm'.
    for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<char>('a' + i % 26);
    old[old.size() - 1] = '#';  // the final byte is not kept
    std::string oldPath = plantDump("dump_playerid_errorid_2000-1-1-0-0-0.txt", old);

    dump2file("after rotation");
    EXPECT_FALSE(exists(oldPath));
    std::string name = storedName();
    ASSERT_NE(name, "dump_playerid_errorid_2000-1-1-0-0-0.txt");
    std::string content = readFile(dir + name);
    std::string expectedHead = kBegin + old.substr(262144, 262144) + kEnd;
    ASSERT_GE(content.size(), expectedHead.size());
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of a quarter
    // megabyte.
    EXPECT_TRUE(content.compare(0, expectedHead.size(), expectedHead) == 0);
    EXPECT_EQ(content.find('#'), std::string::npos);
    std::string line = content.substr(expectedHead.size());
    EXPECT_TRUE(startsWithStamp(line)) << line;
    EXPECT_EQ(line.substr(27), "after rotation\r\n");
}

// The limit itself still fits: at 524288 bytes the file keeps its name and the line is simply
// added after the old content.
TEST_F(CrashDumpTest, FileOfExactlyTheThresholdIsNotRotated) {
    std::string old(524288, 'z');
    std::string path = plantDump("dump_playerid_errorid_2000-1-1-0-0-0.txt", old);
    dump2file("appended");
    EXPECT_EQ(storedName(), "dump_playerid_errorid_2000-1-1-0-0-0.txt");
    std::string content = readFile(path);
    EXPECT_EQ(content.compare(0, old.size(), old), 0);
    EXPECT_EQ(content.substr(old.size() + 27), "appended\r\n");
}

TEST_F(CrashDumpTest, SuccessfulUploadSendsTheFieldsThenRemovesTheDump) {
    dump2file("boom");
    std::string name = storedName();
    std::string content = readFile(dir + name);
    upload_dump_file(http().url("/upload").c_str(), 0);
    // The answer is only acted on while frames are stepped. The stored name going empty is the
    // sign that the upload has been taken as successful.
    ASSERT_TRUE(pumpUntil([&] { return storedName().empty(); }));
    time_t now = time(nullptr);

    auto ups = http().uploads();
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_TRUE(ups[0].multipart);
    EXPECT_EQ(ups[0].sendfileContent, content);
    EXPECT_EQ(ups[0].filename, name);
    EXPECT_EQ(ups[0].submit, "send");
    EXPECT_FALSE(exists(dir + name));
    double stored = settings()->getDoubleForKey(CRASH_DUMP_KEY_LAST_UPLOAD, 0);
    // Two seconds of slack cover the time between the upload being noted and the clock being read
    // here.
    EXPECT_NEAR(stored, static_cast<double>(now), 2.0);

    // Within 12 hours of it nothing more is sent.
    dump2file("later");
    upload_dump_file(http().url("/upload").c_str(), 0);
    settle();
    EXPECT_EQ(http().uploads().size(), 1u);
    // The new dump is held back, not dropped: its name stays stored for a later upload.
    EXPECT_NE(storedName(), "");

    // The stored time survives a restart.
    settings()->reload();
    EXPECT_NEAR(settings()->getDoubleForKey(CRASH_DUMP_KEY_LAST_UPLOAD, 0), static_cast<double>(now), 2.0);
}

TEST_F(CrashDumpTest, FailedUploadKeepsEverythingAndTriesAgainAtOnce) {
    dump2file("boom");
    std::string name = storedName();
    upload_dump_file(http().url("/upload-fail").c_str(), 0);
    // Waits until the server has the request, then steps more frames so that the failing answer is
    // handled before checking that nothing changed.
    ASSERT_TRUE(pumpUntil([&] { return http().uploads().size() == 1; }));
    settle();
    EXPECT_EQ(storedName(), name);
    EXPECT_TRUE(exists(dir + name));
    // A time is stored only after success. It stays at 0 here, so the 12-hour rule does not hold
    // back the second attempt.
    EXPECT_EQ(settings()->getDoubleForKey(CRASH_DUMP_KEY_LAST_UPLOAD, 0), 0.0);

    upload_dump_file(http().url("/upload").c_str(), 0);
    ASSERT_TRUE(pumpUntil([&] { return storedName().empty(); }));
    EXPECT_EQ(http().uploads().size(), 2u);
}

struct IntervalCase {
    const char* name;
    bool literal;  // store `value` itself, else now - value
    double value;
    bool uploads;
};

class UploadInterval : public CrashDumpTest, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(UploadInterval, TwelveHourRule) {
    const IntervalCase& c = GetParam();
    // Relative cases are worked out when the test runs. 12 hours are 43200 seconds: 43190 leaves
    // ten seconds for the test itself before the limit is crossed, while 43201 is already past it
    // and can only get older.
    double stored = c.literal ? c.value : static_cast<double>(time(nullptr)) - c.value;
    settings()->setDoubleForKey(CRASH_DUMP_KEY_LAST_UPLOAD, stored);
    dump2file("x");
    // The one place where a speed other than 0 is passed, so uploads are also seen to finish with
    // one.
    upload_dump_file(http().url("/upload").c_str(), 4096);
    settle();
    EXPECT_EQ(http().uploads().size(), c.uploads ? 1u : 0u);
    // The dump is forgotten exactly when it was sent.
    EXPECT_EQ(storedName().empty(), c.uploads);
}

// Both cases near zero lie far more than 12 hours back, so they upload. The lambda gives each case
// its own name in the test output.
INSTANTIATE_TEST_SUITE_P(Cases, UploadInterval,
                         ::testing::Values(IntervalCase{"UploadedJustNow", false, 100, false},
                                           IntervalCase{"UploadedTenSecondsShortOf12h", false, 43190, false},
                                           IntervalCase{"UploadedJustOver12hAgo", false, 43201, true},
                                           IntervalCase{"NeverUploaded", true, 0.0, true},
                                           IntervalCase{"StoredNearZero", true, 0.00001, true}),
                         [](const ::testing::TestParamInfo<IntervalCase>& i) { return std::string(i.param.name); });

// Having no dump and having no address both end without a request. The second must also leave the
// dump in place for a later call.
TEST_F(CrashDumpTest, NothingToSendOrNowhereToSendIt) {
    upload_dump_file(http().url("/upload").c_str(), 0);  // no dump yet
    dump2file("x");
    upload_dump_file(nullptr, 0);
    settle();
    EXPECT_TRUE(http().requests().empty());
    EXPECT_NE(storedName(), "");
}

// ---- as scripts see them ----

class CrashDumpLuaTest : public CrashDumpTest {
protected:
    // The base class sets the writable path first, so the engine and the dump functions already
    // work in the temporary folder.
    void SetUp() override {
        CrashDumpTest::SetUp();
        lua = engine::LuaEngine::create();
        ASSERT_NE(lua, nullptr);
        // create() returns an autoreleased object; this reference keeps it until TearDown gives it
        // back.
        lua->retain();
        L = lua->getLuaState();
        tolua_CrashDumpLua_open(L);
        // Taken after the functions are registered, so it is the height that run() and TearDown
        // expect to find again.
        top = lua_gettop(L);
    }
    void TearDown() override {
        EXPECT_EQ(lua_gettop(L), top);
        lua->release();
        CrashDumpTest::TearDown();
    }
    void run(const std::string& code) {
        EXPECT_EQ(lua->executeString(code.c_str()), 0) << code;
        EXPECT_EQ(lua_gettop(L), top);
    }
    engine::ScopedAutoreleasePool pool;  // drains the engine's autoreleased state at the end
    engine::LuaEngine* lua = nullptr;
    lua_State* L = nullptr;
    int top = 0;
};

TEST_F(CrashDumpLuaTest, DumpAndUploadFromLua) {
    run("dump2file('reported from lua')");
    std::string name = storedName();
    ASSERT_NE(name, "");
    EXPECT_EQ(readFile(dir + name).substr(27), "reported from lua\r\n");

    // The speed is optional and 0 when absent.
    run("upload_dump_file('" + http().url("/upload") + "')");
    ASSERT_TRUE(pumpUntil([&] { return storedName().empty(); }));
    ASSERT_EQ(http().uploads().size(), 1u);
    EXPECT_EQ(http().uploads()[0].filename, name);
}

// Wrong counts and wrong types must raise a Lua error naming the function. The true passed to
// string.find turns patterns off, so the name is matched as plain text.
TEST_F(CrashDumpLuaTest, ArgumentMismatches) {
    run(R"(
        local function fails(name, f)
            local ok, err = pcall(f)
            assert(not ok, name .. ' did not fail')
            assert(string.find(err, "error in function '" .. name .. "'", 1, true), err)
        end
        fails('dump2file', function() dump2file() end)
        fails('dump2file', function() dump2file('a', 'b') end)
        fails('upload_dump_file', function() upload_dump_file() end)
        fails('upload_dump_file', function() upload_dump_file('u', 'fast') end)
        fails('upload_dump_file', function() upload_dump_file('u', 1, 2) end)
    )");
    // Even the call with a usable first argument and one too many must fail before anything is
    // written.
    EXPECT_EQ(storedName(), "");
}

} // namespace
