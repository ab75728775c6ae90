/*
 * Converts between hex text and bytes and runs Lua chunks against a state that each test opens and
 * closes. Lua code reaches the C++ side through two registered globals, encode and unhex, and
 * failures come back from run() as text. The stdout catcher is independent of the Lua state.
 */
#include "support/NetTestSupport.h"

#include "net/BinaryFields.h"
#include "net/EventHub.h"
#include "net/NetAsynchronous.h"

namespace nettest {

std::string unhex(const std::string& h) {
    std::string out;
    int nibble = -1;
    for (char c : h) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        // The first digit of a pair waits in nibble until the second completes the byte: "4a"
        // gives 4 * 16 + 10 = 74, and a separator between them changes nothing.
        if (nibble < 0) {
            nibble = v;
        } else {
            out.push_back(static_cast<char>(nibble * 16 + v));
            nibble = -1;
        }
    }
    return out;
}

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that bytes from 0x80 up do not give a negative index.
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

namespace {
int luaEncode(lua_State* L) {
    BinaryFieldsBuffer* buf = get_binaryFields(L, 1);
    lua_pushlstring(L, buf->data, static_cast<size_t>(buf->length));
    return 1;
}
int luaUnhex(lua_State* L) {
    std::string b = unhex(luaL_checkstring(L, 1));
    lua_pushlstring(L, b.data(), b.size());
    return 1;
}
} // namespace

void LuaTest::SetUp() {
    L = luaL_newstate();
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
    luaopen_NetAsynchronous(L);
    luaopen_eventhub(L);
    // Drops whatever the module openers left on the stack, so the balance check in TearDown()
    // starts from a known height.
    lua_settop(L, 0);
    lua_register(L, "encode", luaEncode);
    lua_register(L, "unhex", luaUnhex);
    baseTop_ = lua_gettop(L);
}

void LuaTest::TearDown() {
    if (L) {
        EXPECT_EQ(lua_gettop(L), baseTop_) << "Lua stack left unbalanced";
        lua_close(L);
        L = nullptr;
    }
}

std::string LuaTest::run(const std::string& code) {
    int top = lua_gettop(L);
    std::string err;
    if (luaL_loadbuffer(L, code.data(), code.size(), "=test") != 0 || lua_pcall(L, 0, 0, 0) != 0) {
        err = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(error)";
        if (err.empty()) err = "(empty error)";
    }
    lua_settop(L, top);
    return err;
}

StdoutCatcher::StdoutCatcher() {
    // Text buffered before the capture goes to the real stdout instead of into the result.
    fflush(stdout);
    ::testing::internal::CaptureStdout();
}

std::string StdoutCatcher::stop() {
    fflush(stdout);
    active_ = false;
    return ::testing::internal::GetCapturedStdout();
}

StdoutCatcher::~StdoutCatcher() {
    if (active_) stop();
}

} // namespace nettest
