// Every file and message form the library writes, checked byte for byte against fixtures made
// on x86-64, and read back from those fixtures: what one ABI writes must mean the same on every
// other (64- and 32-bit ARM included, where char is unsigned and long may be 32 bits).
//
// TARNWICK_FORMATS_WRITE=DIR writes the fixtures into DIR instead of checking them;
// TARNWICK_FORMATS_DIR=DIR checks against DIR instead of the committed ones. scripts/cross.sh
// writes a fresh set with the host build and checks it on ARM.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <lua.hpp>

#include "GameCodec.h"
#include "diag/InputTouch.h"
#include "engine/director/Director.h"
#include "engine/director/GLView.h"
#include "engine/director/Scheduler.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/UserDefault.h"
#include "support/TempDir.h"
#include "net/BinaryFields.h"
#include "net/EventHub.h"
#include "net/LuaCurl.h"
#include "update/FileMan.h"
#include "update/md5.h"

namespace {

// An unset or empty variable falls back to the committed set. TARNWICK_SOURCE_DIR must be a string
// literal, because it is joined to the rest of the path at compile time.
std::string fixtureDir() {
    const char* dir = getenv("TARNWICK_FORMATS_DIR");
    return dir && *dir ? dir : TARNWICK_SOURCE_DIR "/tests/formats/golden";
}

// Null means check mode. The pointer belongs to the environment and must not be freed.
const char* writeDir() {
    const char* dir = getenv("TARNWICK_FORMATS_WRITE");
    return dir && *dir ? dir : nullptr;
}

// Shows up to eight bytes before the offset and eight from it on, with the byte at the offset in
// brackets. For 20 that is bytes 12 to 27. If the offset equals the size, as when one text is a
// prefix of the other, no byte is bracketed.
std::string hexAround(const std::string& s, size_t at) {
    std::string out;
    char b[8];
    // The test against 8 comes before the subtraction because size_t would wrap round below zero.
    for (size_t i = at > 8 ? at - 8 : 0; i < s.size() && i < at + 8; ++i) {
        std::snprintf(b, sizeof b, i == at ? "[%02x] " : "%02x ", static_cast<unsigned char>(s[i]));
        out += b;
    }
    return out;
}

// The fixture's bytes (empty, with a failure, when missing).
std::string fixture(const std::string& name) {
    const std::string path = fixtureDir() + "/" + name;
    // Binary mode matters: text mode may translate line ends on some systems, and the comparison
    // is byte for byte.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        ADD_FAILURE() << "no fixture " << path;
        return std::string();
    }
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

// Compares what this ABI wrote with the fixture, or writes the fixture.
void matchesFixture(const std::string& name, const std::string& bytes) {
    // Write mode returns without comparing. The tests that read fixtures back don't come through
    // here and still use fixtureDir(), so a write run does not check its own new files.
    if (const char* dir = writeDir()) {
        const std::string path = std::string(dir) + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        // A fatal failure leaves this helper only; the calling test goes on after it.
        ASSERT_NE(f, nullptr) << path;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return;
    }
    const std::string want = fixture(name);
    if (want == bytes) return;
    // If one side is a prefix of the other, the loop stops at the shorter length: 10 matching
    // bytes against a fixture of 12 report offset 10.
    size_t at = 0;
    while (at < want.size() && at < bytes.size() && want[at] == bytes[at]) ++at;
    ADD_FAILURE() << name << ": " << bytes.size() << " bytes written, fixture has " << want.size()
                  << "; first difference at offset " << at << "\n  written: " << hexAround(bytes, at)
                  << "\n  fixture: " << hexAround(want, at);
}

// Copies the bits out so that floats can be compared exactly. With ==, 0.0f and -0.0f count as
// equal, though their bits differ.
uint32_t floatBits(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

std::string allBytes() {
    std::string s;
    for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
    return s;
}

// ---- touch records ------------------------------------------------------------------------

// The touches of the recorded run. Negative ids, a negative zero, a subnormal and the largest
// float must all come back bit for bit.
struct TouchStep {
    int32_t type;
    float dtBefore;  // recording ticks before the touches
    // The three lists run in parallel: entry i of ids, xs and ys describes one touch.
    std::vector<int> ids;
    std::vector<float> xs, ys;
};

// Both the writing and the reading test walk this list. A step with a positive dtBefore puts a
// delta record ahead of its touch record, so the four steps make seven records.
std::vector<TouchStep> touchRun() {
    std::vector<TouchStep> run;
    run.push_back({TOUCH_TYPE_BEGAN, 0.1f, {0, -7}, {1.5f, -0.0f}, {319.75f, 1e-40f}});
    run.push_back({TOUCH_TYPE_MOVED, 0.016f, {-7}, {3.4028235e38f}, {-1e-3f}});
    // Fills every slot a record has. Touch 3, for instance, gets the id INT_MIN + 3, x = -2.5 and
    // y = -3.75.
    TouchStep all{TOUCH_TYPE_ENDED, 0.25f, {}, {}, {}};
    for (int i = 0; i < kInputTouchMaxTouches; ++i) {
        all.ids.push_back(INT_MIN + i);
        all.xs.push_back(i * 0.5f - 4.0f);
        all.ys.push_back(-i * 1.25f);
    }
    run.push_back(all);
    run.push_back({TOUCH_TYPE_CANCELLED, 0.0f, {INT_MAX}, {960.0f}, {640.0f}});
    return run;
}

// The longest name a record holds, with bytes above 127.
const std::string kLongEventName = [] {
    std::string name = "\xc3\xa9v\xe9nement-";
    // The prefix takes 11 bytes, so 116 bytes of 0x80 bring the name to 127.
    return name + std::string(127 - name.size(), '\x80');
}();

class FormatsTouch : public ::testing::Test {
protected:
    void SetUp() override {
        it = InputTouch::getInst();
        engine::GLView* view = engine::GLView::sharedOpenGLView();
        view->setFrameSize(960, 640);
        view->setDesignResolutionSize(960, 640, engine::kResolutionExactFit);
        engine::Director::getInstance()->setOpenGLView(view);
    }
    // InputTouch and Director are shared instances, so the mode, path and view set for one test
    // must not stay for the next. This also runs when a fatal check ends the test body early.
    void TearDown() override {
        it->close();
        it->open(DES_MODE_CLOSE);
        it->setRecordPath(InputTouch::kRecordPath);
        engine::Director::getInstance()->reset();
    }
    InputTouch* it = nullptr;
    testsupport::TempDir dir;
};

TEST_F(FormatsTouch, WrittenFileIsTheFixture) {
    const std::string path = dir.file("touch_data.data");
    it->setRecordPath(path);
    ASSERT_TRUE(it->open(DES_MODE_RECORD));
    for (const TouchStep& s : touchRun()) {
        // A zero delta is not recorded; the reading test skips the delta record under the same
        // condition.
        if (s.dtBefore > 0) it->run_record(s.dtBefore);
        it->handleTouches(s.type, static_cast<int32_t>(s.ids.size()), s.ids.data(), s.xs.data(), s.ys.data());
    }
    it->run_record(0.5f);
    const std::string payload = allBytes();
    // The payload begins with a zero byte, so its length has to travel beside it; treating it as a
    // C string would give nothing.
    it->handleNetResponse("login", payload.data(), static_cast<int32_t>(payload.size()));
    it->handleNetResponse(kLongEventName.c_str(), "\x05\x00\x00\x00\x00", 5);
    // Recording is closed before the file is read, so the comparison sees the finished file.
    it->close();
    matchesFixture("touch_data.data", testsupport::TempDir::read(path));
}

// Walks the file in the order it was written: the touch steps with their deltas, the last delta,
// then two response records, with the raw payload behind each. A change to touchRun() or to the
// calls in the writing test has to be followed here.
TEST_F(FormatsTouch, FixtureReadsBackEveryField) {
    const std::string file = fixture("touch_data.data");
    const auto* p = reinterpret_cast<const unsigned char*>(file.data());
    size_t at = 0;
    auto next = [&](touch_t& rec) {
        // With less than a whole record left, nothing is decoded and the position stays where it
        // is.
        if (file.size() - at < kInputTouchRecordSize) return false;
        InputTouch::decodeRecord(p + at, rec);
        at += kInputTouchRecordSize;
        return true;
    };
    touch_t rec;
    // Indexed by step, so it must keep pace with touchRun(). Steps 0 to 2 have a delta and step 3
    // has none, so index 3 is never read.
    const float deltas[] = {0.1f, 0.016f, 0.25f};
    int step = 0;
    for (const TouchStep& s : touchRun()) {
        SCOPED_TRACE("touch step " + std::to_string(step));
        if (s.dtBefore > 0) {
            ASSERT_TRUE(next(rec));
            EXPECT_EQ(rec.type, TOUCH_TYPE_DELTA);
            // The record holds a double, but the value came in as a float. Widening 0.1f gives
            // about 0.100000001, not 0.1, so the expected value has to take the same way.
            EXPECT_EQ(rec.delta, static_cast<double>(deltas[step]));
        }
        ASSERT_TRUE(next(rec));
        EXPECT_EQ(rec.type, s.type);
        ASSERT_EQ(rec.count, static_cast<int32_t>(s.ids.size()));
        for (size_t i = 0; i < s.ids.size(); ++i) {
            EXPECT_EQ(rec.touches.ids[i], s.ids[i]) << i;
            EXPECT_EQ(floatBits(rec.touches.xs[i]), floatBits(s.xs[i])) << i;
            EXPECT_EQ(floatBits(rec.touches.ys[i]), floatBits(s.ys[i])) << i;
        }
        // Unused slots must read as zero; leftover memory in them would make the file differ from
        // run to run.
        for (size_t i = s.ids.size(); i < kInputTouchMaxTouches; ++i) EXPECT_EQ(rec.touches.ids[i], 0) << i;
        ++step;
    }
    ASSERT_TRUE(next(rec));
    EXPECT_EQ(rec.type, TOUCH_TYPE_DELTA);
    EXPECT_EQ(rec.delta, 0.5);
    ASSERT_TRUE(next(rec));
    EXPECT_EQ(rec.type, TOUCH_TYPE_NET_RESPONSE);
    EXPECT_STREQ(rec.response.eventName, "login");
    ASSERT_EQ(rec.response.length, 256);
    EXPECT_EQ(file.substr(at, 256), allBytes());
    // The payload lies behind the fixed-size record, not inside it, so the position is moved over
    // it by hand before the next record.
    at += 256;
    ASSERT_TRUE(next(rec));
    EXPECT_EQ(std::string(rec.response.eventName), kLongEventName);
    EXPECT_EQ(rec.response.length, 5);
    EXPECT_EQ(file.size(), at + 5);
}

// The replay, the file's real reader, files the recorded answers under their names.
TEST_F(FormatsTouch, FixtureReplaysIntoTheHub) {
    const std::string path = dir.write("touch_data.data", fixture("touch_data.data"));
    EventHub_declareEvent("login");
    EventHub_declareEvent(kLongEventName.c_str());
    it->setRecordPath(path);
    ASSERT_TRUE(it->open(DES_MODE_INPUT));
    // The replay is driven by hand until it takes itself off the scheduler. The cap of 1000 ticks
    // turns a replay that never ends into a failed check instead of a hang.
    for (int i = 0; i < 1000 && engine::Director::getInstance()->getScheduler()->isScheduled("InputTouch::run_input", it);
         ++i)
        it->run_input(0.01f);
    // The lock covers the pops, the copies and the clearing. No fatal check may stand between lock
    // and unlock, since it would return with the mutex still held.
    pthread_mutex_lock(&EventHub_gLock);
    EventHub::RESPONSE login, other;
    const bool haveLogin = EventHub::getSingleton()->popResponse("login", login);
    const bool haveOther = EventHub::getSingleton()->popResponse(kLongEventName, other);
    // Copied by length, because the payload contains zero bytes, and before the names are cleared,
    // so the checks below don't depend on the hub's memory.
    const std::string loginBytes = haveLogin ? std::string(login.response, static_cast<size_t>(login.length)) : "";
    const std::string otherBytes = haveOther ? std::string(other.response, static_cast<size_t>(other.length)) : "";
    EventHub::getSingleton()->clearResponse("login");
    EventHub::getSingleton()->clearResponse(kLongEventName);
    pthread_mutex_unlock(&EventHub_gLock);
    ASSERT_TRUE(haveLogin);
    EXPECT_EQ(loginBytes, allBytes());
    ASSERT_TRUE(haveOther);
    EXPECT_EQ(otherBytes, std::string("\x05\x00\x00\x00\x00", 5));
}

// ---- binary fields: requests and responses --------------------------------------------------

struct LuaState {
    // The state is created before the constructor body opens the libraries in it, and closed on
    // leaving scope, also after a fatal check. Copying this struct would close the same state
    // twice.
    lua_State* L = luaL_newstate();
    LuaState() { luaL_openlibs(L); }
    ~LuaState() { lua_close(L); }
};

// Values at every conversion edge: saturation, truncation, not-a-number, bytes above 127 in
// chars and strings, numbers as text.
const char* const kRequestDescription = R"(return {
  'int', 1001, 'string', 'abc', 'byte', 7, 'char', 'Y',
  'int', -1, 'int', 3.9, 'int', -3.9, 'int', '12', 'int', 1e12, 'int', -1e12, 'int', 0/0,
  'int', 2147483647, 'int', -2147483648,
  'byte', 300, 'byte', -5, 'byte', 'abc', 'byte', 255, 'byte', 4294967296, 'byte', '200',
  'char', '', 'char', '\233t\233', 'char', 5, 'char', '\128',
  'string', '', 'string', 42, 'string', '\255\128\0tail', 'string', string.rep('\200', 300),
  'float', 1, 'INT', 2, 'int', 2
})";

TEST(FormatsRequest, EncodedRequestIsTheFixture) {
    LuaState s;
    // Success is 0 and leaves the table the chunk returns on top of the stack, where index -1
    // finds it; on failure the error message is there instead.
    ASSERT_EQ(luaL_dostring(s.L, kRequestDescription), 0) << lua_tostring(s.L, -1);
    BinaryFieldsBuffer* buf = get_binaryFields(s.L, -1);
    ASSERT_NE(buf, nullptr);
    matchesFixture("request.bin", std::string(buf->data, static_cast<size_t>(buf->length)));
}

// The game server (tools/devserver, run on whatever machine) reads what the phone encoded.
TEST(FormatsRequest, FixtureReadsBackAsTheServerReadsIt) {
    const std::string body = fixture("request.bin");
    devserver::FieldReader r(body);
    int32_t i = 0;
    uint8_t b = 0;
    char c = 0;
    std::string str;
    // The four helpers turn a short read into a value that is expected nowhere below, such as
    // -12345 or -1, so a missing field shows up as a mismatch.
    auto readInt = [&] { return r.readInt(i) ? i : -12345; };
    auto readByte = [&] { return r.readByte(b) ? int(b) : -1; };
    auto readChar = [&] { return r.readChar(c) ? int(static_cast<unsigned char>(c)) : -1; };
    auto readStr = [&] { return r.readString(str) ? str : std::string("<short>"); };
    EXPECT_EQ(readInt(), 1001);
    EXPECT_EQ(readStr(), "abc");
    EXPECT_EQ(readByte(), 7);
    EXPECT_EQ(readChar(), 'Y');
    // In the order of the description: 3.9 and -3.9 lose their fraction towards zero, the text
    // '12' becomes a number, 1e12 and -1e12 stop at the 32-bit limits, and 0/0 becomes 0.
    for (int32_t want : {-1, 3, -3, 12, INT32_MAX, INT32_MIN, 0, INT32_MAX, INT32_MIN}) EXPECT_EQ(readInt(), want);
    // 300 keeps its low byte, 44, while -5 and 'abc' give 0. 4294967296 gives 255, not the 0 its
    // own low byte would be, which fits stopping at 2147483647 first and taking the low byte after
    // that.
    for (int want : {300 & 0xFF, 0, 0, 255, 255, 200}) EXPECT_EQ(readByte(), want);
    // An empty text gives 0, a longer one its first byte, and the number 5 the digit '5' rather
    // than the value 5.
    for (int want : {0, 0xE9, int('5'), 0x80}) EXPECT_EQ(readChar(), want);
    EXPECT_EQ(readStr(), "");
    EXPECT_EQ(readStr(), "42");
    // The text ends at its first zero byte, so "tail" is not sent.
    EXPECT_EQ(readStr(), "\xff\x80");
    EXPECT_EQ(readStr(), std::string(300, '\xc8'));
    EXPECT_EQ(readInt(), 2);  // float and INT are not types: nothing written for them
    EXPECT_TRUE(r.ok());
    // Nothing may be left over: extra bytes written for the unknown types would show here or in
    // the integer before.
    EXPECT_TRUE(r.atEnd());
}

// A response as the game server writes it: negative and extreme integers, bytes above 127,
// nesting, empty tables.
std::string responseFrame() {
    using devserver::Item;
    const std::vector<Item> items = {
        Item(42),
        Item("ok"),
        Item::table({Item(7)}),
        Item(INT32_MIN),
        Item(-1),
        Item(std::string("\xff\x80 caf\xc3\xa9", 8)),
        Item::table({Item::table({Item::table({Item(INT32_MAX), Item("")})}), Item::table({})}),
        Item(std::string(300, '\xc8')),
    };
    // The items become one table record, and the frame puts a four-byte length in front of it,
    // which the decoding test checks.
    return devserver::frame(devserver::tableRecord(items));
}

TEST(FormatsResponse, ServerFrameIsTheFixture) { matchesFixture("response.bin", responseFrame()); }

// Lua values as text: numbers exactly, strings byte by byte.
void describe(lua_State* L, int index, std::string& out) {
    char b[32];
    switch (lua_type(L, index)) {
    case LUA_TNUMBER:
        // Seventeen significant digits tell any two doubles apart, while whole numbers such as 42
        // still print plainly.
        std::snprintf(b, sizeof b, "%.17g", lua_tonumber(L, index));
        out += b;
        break;
    case LUA_TSTRING: {
        size_t n;
        const char* s = lua_tolstring(L, index, &n);
        out += '"';
        for (size_t i = 0; i < n; ++i) {
            // Printable ASCII other than the backslash is copied as it is; the rest becomes a
            // backslash and the decimal value, so 0xFF reads \255. The cast keeps bytes above 127
            // from turning negative where char is signed.
            std::snprintf(b, sizeof b, "\\%u", static_cast<unsigned char>(s[i]));
            out += static_cast<unsigned char>(s[i]) >= 0x20 && static_cast<unsigned char>(s[i]) < 0x7f && s[i] != '\\'
                       ? std::string(1, s[i])
                       : std::string(b);
        }
        out += '"';
        break;
    }
    case LUA_TTABLE: {
        // The index is made absolute because the pushes below move the top: with three values on
        // the stack, -1 becomes 3 and goes on meaning this table.
        const int t = index < 0 ? lua_gettop(L) + index + 1 : index;
        out += '{';
        const int n = static_cast<int>(lua_objlen(L, t));
        for (int k = 1; k <= n; ++k) {
            if (k > 1) out += ',';
            lua_rawgeti(L, t, k);
            describe(L, -1, out);
            // Taking the element off again keeps the stack level, so the recursion needs one extra
            // slot for each level of nesting.
            lua_pop(L, 1);
        }
        out += '}';
        break;
    }
    default: out += lua_typename(L, lua_type(L, index));
    }
}

TEST(FormatsResponse, FixtureDecodesToTheSameLuaValue) {
    const std::string frame = fixture("response.bin");
    ASSERT_GE(frame.size(), 4u);
    // The length is stored highest byte first. Going through uint8_t stops a byte above 127 from
    // being sign-extended over the others.
    const uint32_t n = (uint32_t(uint8_t(frame[0])) << 24) | (uint32_t(uint8_t(frame[1])) << 16) |
                       (uint32_t(uint8_t(frame[2])) << 8) | uint32_t(uint8_t(frame[3]));
    ASSERT_EQ(n, frame.size() - 4);
    LuaState s;
    // The decoder gets the body without its length prefix and leaves the table on top of the stack
    // for describe().
    ASSERT_EQ(decodeBinaryFieldsToTableN(frame.data() + 4, static_cast<int32_t>(n), s.L), kBinaryFieldsTable);
    std::string text;
    describe(s.L, -1, text);
    EXPECT_EQ(text, "{42,\"ok\",{7},-2147483648,-1,\"\\255\\128 caf\\195\\169\",{{{2147483647,\"\"}},{}},\"" +
                        [] {
                            std::string r;
                            for (int i = 0; i < 300; ++i) r += "\\200";
                            return r;
                        }() +
                        "\"}");
}

// ---- settings store ------------------------------------------------------------------------

struct Setting {
    // The kind decides which value counts: text for Text, number for Double, and integer for both
    // Int and Bool.
    const char* key;
    enum { Text, Int, Bool, Double } kind;
    std::string text;
    int integer;
    double number;
};

// The system's own keys, then values at the edges of each kind. Keys with bytes above 127
// must sort the same everywhere.
std::vector<Setting> settingsValues() {
    // Both settings tests use this list, one to write and one to compare. 4102444800 does not fit
    // a signed 32-bit integer, so a store that passed it through a 32-bit long would lose it.
    return {
        {"LOCAL_REPOSITORY_VERSION", Setting::Text, "1.0.7", 0, 0},
        {"QUICK_LOGIN_ADDRESS", Setting::Text, "http://127.0.0.1:8080/game", 0, 0},
        {"REPOSITORY_CONTENT_STRING", Setting::Text, "{\"base.out\":\t\"0f\"}\n\r\x01\\caf\xc3\xa9\xff", 0, 0},
        {"tag_error_dump", Setting::Text, "dump_playerid_errorid_2026-1-1-0-0-0.txt", 0, 0},
        {"tag_last_upload_time", Setting::Double, "", 0, 1767225600.0},
        {"after_2038", Setting::Double, "", 0, 4102444800.0},
        {"PLAYER_ID", Setting::Text, "p\x80\x7f", 0, 0},
        {"int_min", Setting::Int, "", INT_MIN, 0},
        {"int_max", Setting::Int, "", INT_MAX, 0},
        {"int_minus_one", Setting::Int, "", -1, 0},
        {"flag", Setting::Bool, "", 1, 0},
        {"tenth", Setting::Double, "", 0, 0.1},
        {"tiny", Setting::Double, "", 0, -2.5e-300},
        {"subnormal", Setting::Double, "", 0, 5e-324},
        {"huge", Setting::Double, "", 0, 1e300},
        {"minus_zero", Setting::Double, "", 0, -0.0},
        {"cl\xc3\xa9", Setting::Text, "accent", 0, 0},
        {"\x80high", Setting::Text, "sorts after z", 0, 0},
        {"zed", Setting::Text, "", 0, 0},
    };
}

class FormatsSettings : public ::testing::Test {
protected:
    void SetUp() override {
        // The path has to change before the reload, or the store would load from the old place.
        engine::FileUtils::getInstance()->setWritablePath(dir.path() + "/");
        engine::UserDefault::getInstance()->reload();
    }
    void TearDown() override {
        engine::FileUtils::getInstance()->setWritablePath(saved);
        engine::UserDefault::getInstance()->reload();
    }
    // Taken while the fixture object is built, before SetUp changes the path.
    std::string saved = engine::FileUtils::getInstance()->getWritablePath();
    testsupport::TempDir dir;
};

TEST_F(FormatsSettings, FlushedFileIsTheFixture) {
    engine::UserDefault* u = engine::UserDefault::getInstance();
    for (const Setting& s : settingsValues()) {
        switch (s.kind) {
        case Setting::Text: u->setStringForKey(s.key, s.text); break;
        case Setting::Int: u->setIntegerForKey(s.key, s.integer); break;
        case Setting::Bool: u->setBoolForKey(s.key, s.integer != 0); break;
        case Setting::Double: u->setDoubleForKey(s.key, s.number); break;
        }
    }
    ASSERT_TRUE(u->flush());
    matchesFixture("settings.txt", testsupport::TempDir::read(u->getFilePath()));
}

TEST_F(FormatsSettings, FixtureReadsBackEveryValue) {
    dir.write(engine::UserDefault::kFileName, fixture("settings.txt"));
    engine::UserDefault* u = engine::UserDefault::getInstance();
    // SetUp has already loaded the store from a directory without this file, so it must load again
    // once the fixture is in place.
    u->reload();
    for (const Setting& s : settingsValues()) {
        SCOPED_TRACE(s.key);
        ASSERT_TRUE(u->hasKey(s.key));
        switch (s.kind) {
        case Setting::Text: EXPECT_EQ(u->getStringForKey(s.key, "?"), s.text); break;
        // The fallback differs from the stored integers, so a value that cannot be read does not
        // pass for a good one; the other kinds do the same.
        case Setting::Int: EXPECT_EQ(u->getIntegerForKey(s.key, 12345), s.integer); break;
        case Setting::Bool: EXPECT_EQ(u->getBoolForKey(s.key, false), s.integer != 0); break;
        case Setting::Double: {
            const double d = u->getDoubleForKey(s.key, 12345.0);
            uint64_t got, want;
            // Compared as bits, since == would accept 0.0 where -0.0 was stored.
            std::memcpy(&got, &d, 8);
            std::memcpy(&want, &s.number, 8);
            EXPECT_EQ(got, want) << d << " read for " << s.number;
            break;
        }
        }
    }
}

// ---- digests and curl numbers ----------------------------------------------------------------

// Digests of bytes above 127, at block edges, from an odd address, and of a file.
std::string digestsText() {
    std::string pattern;
    // The first term repeats after 256 bytes, as 7 * 256 is a multiple of 256; the second adds one
    // for each such stretch. Byte 0 is 0 and byte 256 is 1, so swapped blocks would change the
    // digest.
    for (int i = 0; i < 70000; ++i) pattern.push_back(static_cast<char>((i * 7 + (i >> 8)) & 0xFF));
    std::string out;
    auto line = [&](const std::string& name, MD5& md5) {
        char* hex = md5.hex_digest();
        out += name + " " + hex + "\n";
        // The digest text is an array the caller owns, so it is released here once it has been
        // copied into the line.
        delete[] hex;
    };
    // MD5 pads with at least one byte and an eight-byte length: 55 bytes still fit one 64-byte
    // block, while 56 need a second. The longest case, 65539 from offset 3, stays inside the 70000
    // bytes of the pattern.
    for (size_t n : {0, 1, 55, 56, 63, 64, 65, 127, 128, 1000, 65539}) {
        for (size_t offset : {0, 1, 3}) {
            MD5 md5;
            md5.update(reinterpret_cast<const unsigned char*>(pattern.data()) + offset, n);
            md5.finalize();
            line("bytes" + std::to_string(n) + "+" + std::to_string(offset), md5);
        }
    }
    MD5 pieces;
    // Pieces of 37 bytes don't line up with the 64-byte blocks, so input is carried over between
    // calls. The last piece has 33 bytes, hence the minimum.
    for (size_t at = 0; at < pattern.size(); at += 37)
        pieces.update(reinterpret_cast<const unsigned char*>(pattern.data()) + at, std::min<size_t>(37, pattern.size() - at));
    pieces.finalize();
    line("pieces", pieces);
    testsupport::TempDir dir;
    const std::string path = dir.write("pattern.bin", pattern);
    std::string fromFile;
    // Hashes the same 70000 bytes as the pieces above, this time read from disk.
    FileMan::sharedFileMan()->getFileMD5(path.c_str(), fromFile);
    out += "file " + fromFile + "\n";
    return out;
}

TEST(FormatsDigests, AreTheFixture) { matchesFixture("md5.txt", digestsText()); }

TEST(FormatsCurl, AreTheFixture) {
    LuaState s;
    ASSERT_EQ(luaopen_luacurl(s.L, 0), 1);
    std::vector<std::string> lines;
    // A nil key starts the walk. Each lua_next call replaces the key with the next key and its
    // value.
    lua_pushnil(s.L);
    while (lua_next(s.L, -2)) {
        // The key's type is checked before it is read as text: lua_tostring would change a numeric
        // key in place and confuse the next lua_next.
        if (lua_type(s.L, -2) == LUA_TSTRING && lua_type(s.L, -1) == LUA_TNUMBER) {
            char b[64];
            std::snprintf(b, sizeof b, " %.17g\n", lua_tonumber(s.L, -1));
            lines.push_back(lua_tostring(s.L, -2) + std::string(b));
        }
        // Drops the value and keeps the key, which lua_next needs to go on.
        lua_pop(s.L, 1);
    }
    // Lua gives no fixed order for table keys, so the lines are sorted to make the text
    // repeatable.
    std::sort(lines.begin(), lines.end());
    // Catches a nearly empty table in write mode too, where there is no fixture to compare with.
    EXPECT_GT(lines.size(), 250u);
    std::string text;
    for (const std::string& l : lines) text += l;
    matchesFixture("curl_constants.txt", text);
}

} // namespace
