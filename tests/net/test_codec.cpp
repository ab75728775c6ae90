// Binary fields: encoding through get_binaryFields, decoding through the length-aware decoder
// (the event hub and the gatherers are the receivers; see test_eventhub and test_sender).
#include <string.h>

#include "support/NetTestSupport.h"
#include "net/BinaryFields.h"

using nettest::hex;
using nettest::LuaTest;
using nettest::StdoutCatcher;
using nettest::unhex;

namespace {

// Checks the binary field format in both directions, with bytes written as hex. Encoding goes from
// a Lua table in global t through get_binaryFields into a buffer kept for the Lua state. Decoding
// turns a payload into a table in global d, which later Lua assertions read. Both helpers leave
// the stack as they found it, and the cases catch standard output where the codec reports a
// problem there.
class Codec : public LuaTest {
protected:
    // Encodes the Lua expression `desc` and returns the bytes as hex.
    std::string encodeHex(const std::string& desc) {
        std::string err = run("t = " + desc);
        EXPECT_EQ(err, "");
        lua_getglobal(L, "t");
        BinaryFieldsBuffer* buf = get_binaryFields(L, -1);
        // The table can be popped before the bytes are read, since the buffer lives apart from it.
        // The next encode in this state reuses that buffer, so the bytes are turned into hex at
        // once.
        lua_pop(L, 1);
        return hex(std::string(buf->data, static_cast<size_t>(buf->length)));
    }
    // Decodes a payload with the length-aware decoder; leaves nothing on the stack.
    // Returns the result code and, for a table, stores it as global `d`.
    int decode(const std::string& payload) {
        // The checks are relative to this height, so decode also works when the caller already has
        // values on the stack.
        int top = lua_gettop(L);
        int rc = decodeBinaryFieldsToTableN(payload.data(), static_cast<int32_t>(payload.size()), L);
        if (rc == kBinaryFieldsTable) {
            EXPECT_EQ(lua_gettop(L), top + 1);
            EXPECT_TRUE(lua_istable(L, -1));
            // Setting the global also pops the table, which brings the stack back to its old
            // height.
            lua_setglobal(L, "d");
        } else {
            EXPECT_EQ(lua_gettop(L), top) << "nothing may be pushed for result " << rc;
        }
        return rc;
    }
};

// A Lua table expression and the bytes it must give, as upper-case hex without spaces.
struct EncodeCase {
    const char* desc;
    const char* hex;
};

TEST_F(Codec, FieldTypesEncodeAsSpecified) {
    // Ints drop their fraction towards zero and stop at the 32-bit limits: -3.9 gives -3
    // (FFFFFFFD) and 2^31 gives 7FFFFFFF. Bytes keep the low eight bits, so 300 becomes 300 - 256
    // = 44 (2C), while -5 gives 00 and 2^32 + 7 gives FF, as if limited to the unsigned 32-bit
    // range first. Strings end at their first zero byte. Type names must match in full and in
    // case; an unknown one is skipped together with its value.
    const EncodeCase cases[] = {
        // The worked example, byte for byte.
        {"{'int', 1001, 'string', 'abc', 'byte', 7, 'char', 'Y'}", "000003E9000361626307" "59"},
        {"{}", ""},
        {"{'int', -1}", "FFFFFFFF"},
        {"{'int', 3.9}", "00000003"},
        {"{'int', -3.9}", "FFFFFFFD"},
        {"{'int', '12'}", "0000000C"},
        {"{'int', 2^31}", "7FFFFFFF"},
        {"{'int', -2^40}", "80000000"},
        {"{'int', 0/0}", "00000000"},
        {"{'int', 1/0}", "7FFFFFFF"},
        {"{'byte', 300}", "2C"},
        {"{'byte', -5}", "00"},
        {"{'byte', 'abc'}", "00"},
        {"{'byte', '65'}", "41"},
        {"{'byte', 2^32 + 7}", "FF"},
        {"{'byte', 255.9}", "FF"},
        {"{'char', ''}", "00"},
        {"{'char', 'hello'}", "68"},
        {"{'char', 5}", "35"},
        {"{'string', ''}", "0000"},
        {"{'string', 42}", "00023432"},
        {"{'string', 'a\\0b'}", "000161"},
        {"{'float', 1, 'int', 2}", "00000002"},
        {"{'INT', 1}", ""},
        {"{'int\\0', 1}", ""},
        {"{5, 1, 'byte', 1}", "01"},
    };
    for (const auto& c : cases) {
        // Some cases name unsupported types, which prints a report; the catcher keeps that out of
        // the test output.
        StdoutCatcher quiet;
        EXPECT_EQ(encodeHex(c.desc), c.hex) << c.desc;
    }
}

TEST_F(Codec, UnsupportedTypeIsReportedAndSkipped) {
    StdoutCatcher out;
    // Each unsupported name takes its value with it, so 'int' is still read as a type name and
    // only the 2 is encoded.
    EXPECT_EQ(encodeHex("{'float', 1, 'int', 2, 'INT', 3}"), "00000002");
    EXPECT_EQ(out.stop(), "Unsupported type found : float !\nUnsupported type found : INT !\n");
}

TEST_F(Codec, BadDescriptionsRaiseArgumentErrors) {
    // Each entry pairs a bad description with part of its error, searched as plain text. The first
    // description is nil, yet ipairs does not stop there, because it walks the outer list, whose
    // entries are all tables. The last one fails only at its second pair, after a good first one.
    ok(R"(
        local cases = {
            {nil, 'table value expected'},
            {'x', 'table value expected'},
            {{'int'}, 'number value expected'},
            {{'int', 'abc'}, 'number value expected'},
            {{'int', {}}, 'number value expected'},
            {{'string'}, 'string value expected'},
            {{'char', {}}, 'string value expected'},
            {{'byte', true}, 'string value expected'},
            {{true, 1}, 'string value expected'},
            {{'int', 1, {}, 2}, 'string value expected'},
        }
        for i, c in ipairs(cases) do
            local ok, err = pcall(encode, c[1])
            assert(not ok, 'case ' .. i .. ' should fail')
            assert(err:find(c[2], 1, true), 'case ' .. i .. ': ' .. err)
        end
    )");
}

TEST_F(Codec, EncodingLongerThanTheBufferIsRefused) {
    // Exactly 4096 bytes fit, by one long string and by 1024 ints.
    ok(R"(
        assert(#encode({'string', string.rep('x', 4094)}) == 4096)
        local t = {}
        for i = 1, 1024 do t[#t + 1] = 'int'; t[#t + 1] = i end
        assert(#encode(t) == 4096)
    )");
    ok(R"(
        local function refused(desc)
            local ok, err = pcall(encode, desc)
            assert(not ok and err:find('too long', 1, true), tostring(err))
        end
        refused({'string', string.rep('x', 4095)})
        refused({'string', string.rep('x', 70000)})
        local t = {}
        for i = 1, 1024 do t[#t + 1] = 'int'; t[#t + 1] = i end
        t[#t + 1] = 'byte'; t[#t + 1] = 1
        refused(t)
    )");
    // The next encode starts from a zeroed buffer.
    lua_getfield(L, LUA_REGISTRYINDEX, BINARYFIELDS_REGISTRY_KEY);
    // The registry holds a bare pointer, not a Lua-owned block, so it stays usable after the pop.
    auto* buf = static_cast<BinaryFieldsBuffer*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(encodeHex("{'byte', 1}"), "01");
    // The encodes above filled the buffer with text and ints, so any byte left over from them
    // would show here.
    for (int i = 1; i < kBinaryFieldsBufferSize; ++i) ASSERT_EQ(buf->data[i], 0) << i;
}

// get_binaryFieldsIfFits, as a Lua function: the encoded bytes, or nil when too long.
int luaEncodeIfFits(lua_State* L) {
    BinaryFieldsBuffer* buf = get_binaryFieldsIfFits(L, 1);
    // No return value reads as nil in the script's comparison, so a description that is too long
    // can be told from an empty one, which gives an empty string.
    if (!buf) return 0;
    lua_pushlstring(L, buf->data, static_cast<size_t>(buf->length));
    return 1;
}

TEST_F(Codec, OnlyASuccessfulEncodeChangesTheBuffersLength) {
    lua_register(L, "encodeIfFits", luaEncodeIfFits);
    // This leaves the length at 4, the value that every refused call below must not disturb.
    EXPECT_EQ(encodeHex("{'int', 7}"), "00000007");
    lua_getfield(L, LUA_REGISTRYINDEX, BINARYFIELDS_REGISTRY_KEY);
    auto* buf = static_cast<BinaryFieldsBuffer*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    ASSERT_NE(buf, nullptr);
    // 1025 ints need 4100 bytes, just 4 more than the buffer holds.
    ok(R"(
        big = {}
        for i = 1, 1025 do big[#big + 1] = 'int'; big[#big + 1] = i end
    )");
    // Several of these begin with a valid field, so a partial encode has already happened when the
    // refusal comes. The length must still be the old one.
    struct Case {
        const char* call;
        const char* error; // "" when the call returns nothing and raises nothing
    } cases[] = {
        {"encode({'int', 1, 'int', 'x'})", "number value expected"},
        {"encode({'byte', 1, {}, 2})", "string value expected"},
        {"encode({'string', string.rep('x', 4095)})", "too long"},
        {"encode(big)", "too long"},
        {"encodeIfFits({'int', 1, 'char', {}})", "string value expected"},
        {"assert(encodeIfFits({'string', string.rep('x', 4095)}) == nil)", ""},
        {"assert(encodeIfFits(big) == nil)", ""},
        {"assert(encodeIfFits({'int', 1, 'string', string.rep('x', 70000), 'int', 2}) == nil)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // run gives back the error text, and an empty string when the script succeeded.
        std::string err = run(c.call);
        if (*c.error)
            EXPECT_NE(err.find(c.error), std::string::npos) << err;
        else
            EXPECT_EQ(err, "");
        EXPECT_EQ(buf->length, 4);
    }
    // What fits is encoded as usual.
    ok("assert(encodeIfFits({'string', string.rep('x', 4094)}) == ('\\15\\254' .. string.rep('x', 4094)))");
    // The prefix '\15\254' is 15 * 256 + 254 = 4094, and two length bytes plus 4094 characters
    // make 4096.
    EXPECT_EQ(buf->length, 4096);
}

TEST_F(Codec, EncodeBufferIsKeptPerStateUntilReleased) {
    run("t = {'int', 1}");
    lua_getglobal(L, "t");
    BinaryFieldsBuffer* a = get_binaryFields(L, -1);
    BinaryFieldsBuffer* b = get_binaryFields(L, -1);
    lua_pop(L, 1);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->length, 4);
    // The key is written out as a literal here, so the name under which the buffer is registered
    // is checked as well.
    lua_getfield(L, LUA_REGISTRYINDEX, "BINARYFIELDSREF");
    EXPECT_TRUE(lua_islightuserdata(L, -1));
    EXPECT_EQ(lua_touserdata(L, -1), a);
    lua_pop(L, 1);

    // The pointers a and b must not be used after this call; the registry entry is cleared along
    // with the buffer.
    releaseBinaryFieldsBuffer(L);
    lua_getfield(L, LUA_REGISTRYINDEX, "BINARYFIELDSREF");
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
    // A fresh buffer after release; a second state has its own.
    EXPECT_EQ(encodeHex("{'byte', 9}"), "09");
    lua_State* other = luaL_newstate();
    lua_newtable(other);
    BinaryFieldsBuffer* c = get_binaryFields(other, -1);
    lua_getfield(L, LUA_REGISTRYINDEX, "BINARYFIELDSREF");
    EXPECT_NE(lua_touserdata(L, -1), c);
    lua_pop(L, 1);
    lua_close(other); // frees its buffer (the sanitizer build checks)
}

TEST_F(Codec, WorkedResponseExampleDecodes) {
    // The first four bytes give the payload length, 0x19 = 25, which with the prefix makes 29. The
    // payload is kind 05, a count of 3, then the int 42, the string "ok" and a nested table
    // holding the int 7.
    std::string frame = unhex("00 00 00 19 | 05 | 00 00 00 03 | 01 00 00 00 2A | 03 00 02 6F 6B | 05 00 00 00 01 01 00 00 00 07");
    ASSERT_EQ(frame.size(), 29u);
    ASSERT_EQ(frame.substr(0, 4), unhex("00000019"));
    // The decoder expects the payload from its kind byte on, so the length prefix is cut off
    // first.
    EXPECT_EQ(decode(frame.substr(4)), kBinaryFieldsTable);
    ok("assert(#d == 3 and d[1] == 42 and d[2] == 'ok' and type(d[3]) == 'table' and #d[3] == 1 and d[3][1] == 7)");
    // The plain form agrees on a well-formed record.
    std::string payload = frame.substr(4);
    // This form gets no length and has to rely on the counts inside the data, so it is called only
    // with a complete record.
    EXPECT_EQ(decodeBinaryFieldsToTable(payload.data(), L), kBinaryFieldsTable);
    lua_pop(L, 1);
}

TEST_F(Codec, RecordKinds) {
    {
        StdoutCatcher out;
        EXPECT_EQ(decode(unhex("07")), kBinaryFieldsServerError);
        EXPECT_EQ(out.stop(), "[ERROR] === !SERVER REPORT ERROR! ===\n");
    }
    {
        StdoutCatcher out;
        EXPECT_EQ(decode(unhex("00")), kBinaryFieldsUnknownKind);
        // A valid table body follows the unknown kind, which shows that the kind alone decides.
        // Unlike the server error, this prints nothing.
        EXPECT_EQ(decode(unhex("06 00000001 0100000001")), kBinaryFieldsUnknownKind);
        EXPECT_EQ(out.stop(), "");
    }
}

TEST_F(Codec, TableBodies) {
    struct Case {
        const char* payload;
        const char* check; // Lua assertion on d
    };
    // Counts are signed, so FFFFFFFF and 80000000 are negative and give an empty table, even with
    // an item behind them. Values are signed too: FFFFFFFE reads as -2.
    const Case cases[] = {
        {"05 00000000", "next(d) == nil"},
        {"05 FFFFFFFF 0100000001", "next(d) == nil"},
        {"05 80000000", "next(d) == nil"},
        {"05 00000002 01FFFFFFFE 0180000000", "d[1] == -2 and d[2] == -2147483648"},
        // Unknown tag: index 1 stays empty, index 2 is read from the next byte.
        {"05 00000002 09 0100000005", "d[1] == nil and d[2] == 5"},
        // A zero byte ends the Lua string; the next item follows all L bytes.
        {"05 00000002 03 0003 610062 0100000001", "d[1] == 'a' and d[2] == 1"},
        {"05 00000001 03 0000", "d[1] == ''"},
        {"05 00000002 05 00000000 05 00000001 05 00000001 0100000003", "next(d[1]) == nil and d[2][1][1] == 3"},
        // Bytes after the record are not part of it.
        {"05 00000001 0100000004 DEADBEEF", "#d == 1 and d[1] == 4"},
    };
    for (const auto& c : cases) {
        StdoutCatcher quiet;
        ASSERT_EQ(decode(unhex(c.payload)), kBinaryFieldsTable) << c.payload;
        ok(std::string("assert(") + c.check + ")");
    }
}

TEST_F(Codec, UnknownTagIsReportedAsUnsignedByte) {
    StdoutCatcher out;
    // An unknown tag uses up one byte and one index, so these two bytes satisfy the count of 2 and
    // the record still decodes. FF must be reported as 255, not -1.
    ASSERT_EQ(decode(unhex("05 00000002 09 FF")), kBinaryFieldsTable);
    EXPECT_EQ(out.stop(), "[ERROR] Unknown type : 9\n[ERROR] Unknown type : 255\n");
}

TEST_F(Codec, LongStringsKeepTheirFirst2047Bytes) {
    // The lengths lie on both sides of the limit and end at 32767, the largest that a signed
    // 16-bit length can hold.
    for (int len : {2046, 2047, 2048, 3000, 32767}) {
        std::string payload = unhex("05 00000002 03");
        // Lengths are stored high byte first: 3000 becomes 0B B8.
        payload.push_back(static_cast<char>(len >> 8));
        payload.push_back(static_cast<char>(len & 0xFF));
        for (int i = 0; i < len; ++i) payload.push_back(static_cast<char>('a' + i % 26));
        // The int 99 (0x63) after the string shows that reading resumes after all len bytes, not
        // after the 2047 that were kept.
        payload += unhex("0100000063");
        ASSERT_EQ(decode(payload), kBinaryFieldsTable) << len;
        int expect = len < 2047 ? len : 2047;
        ok("assert(#d[1] == " + std::to_string(expect) + " and d[1]:sub(1, 3) == 'abc' and d[2] == 99)");
    }
}

TEST_F(Codec, CorruptPayloadsPushNothing) {
    // Every proper prefix of the worked example is truncated somewhere.
    std::string good = unhex("05 00000003 010000002A 0300026F6B 0500000001 0100000007");
    // The loop stops short of the full size, since the whole payload is valid; prefix 0 covers the
    // empty payload.
    for (size_t n = 0; n < good.size(); ++n) {
        StdoutCatcher quiet;
        EXPECT_EQ(decode(good.substr(0, n)), kBinaryFieldsMalformed) << "prefix " << n;
    }
    const char* corrupt[] = {
        "05 00000001 03 8000",              // negative string length
        "05 00000001 03 FFFF 61",           // negative string length
        "05 00000001 03 0005 6162",         // string longer than the payload
        "05 7FFFFFFF 0100000001",           // count far beyond the payload
        "05 00000002 0100000001 05 000000", // nested body cut inside its count
    };
    for (const char* c : corrupt) {
        StdoutCatcher quiet;
        EXPECT_EQ(decode(unhex(c)), kBinaryFieldsMalformed) << c;
    }
    StdoutCatcher out;
    decode(unhex("05 00000001 03 8000"));
    EXPECT_NE(out.stop().find("[ERROR]"), std::string::npos);
    // A null pointer is refused even though the length claims five bytes.
    EXPECT_EQ(decodeBinaryFieldsToTableN(nullptr, 5, L), kBinaryFieldsMalformed);
}

TEST_F(Codec, NestingDepthIsBounded) {
    // The first 05 is the record kind. Each round adds a count of 1 and the tag of a child table,
    // and the final zero count closes the innermost one. Depth 1 gives 05 00000001 05 00000000.
    auto nested = [](int depth) {
        std::string p = unhex("05");
        for (int i = 0; i < depth; ++i) p += unhex("00000001 05");
        p += unhex("00000000");
        return p;
    };
    EXPECT_EQ(decode(nested(150)), kBinaryFieldsTable);
    ok("local t, n = d, 0 while t[1] do t = t[1]; n = n + 1 end assert(n == 150)");
    StdoutCatcher quiet;
    // This record is well formed but far too deep. The cases place the limit somewhere between 150
    // and 5000 without fixing it.
    EXPECT_EQ(decode(nested(5000)), kBinaryFieldsMalformed);
}

TEST_F(Codec, ReadHelpers) {
    char dst[4];
    std::string s = unhex("0005 68656C6C6F");
    // The result counts the bytes used in the input, 2 + 5 = 7, not those copied. The target has
    // room for three characters and the terminator.
    EXPECT_EQ(readString(s.data(), dst, sizeof dst), 7);
    EXPECT_STREQ(dst, "hel");
    std::string neg = unhex("FFFE 00");
    EXPECT_EQ(readString(neg.data(), dst, sizeof dst), -1);
    EXPECT_STREQ(dst, "");
    int32_t v = 0;
    std::string i = unhex("FFFFFF85");
    EXPECT_EQ(readInt(i.data(), &v), 4);
    EXPECT_EQ(v, -123);
    std::string body = unhex("00000002 0100000001 0100000002 FF");
    // The count and two ints take 4 + 5 + 5 = 14 bytes, leaving the FF unread. With 13 bytes the
    // second int is cut, so the result is -1 and there is no table to pop.
    EXPECT_EQ(readTableN(body.data(), static_cast<int32_t>(body.size()), L), 14);
    lua_pop(L, 1);
    EXPECT_EQ(readTableN(body.data(), 13, L), -1);
}

TEST_F(Codec, PushHelpers) {
    char buf[16] = {};
    EXPECT_EQ(pushToBuffer_int(buf, -2), 4);
    EXPECT_EQ(hex(std::string(buf, 4)), "FFFFFFFE");
    // Only the low byte of 0x1234 is stored.
    EXPECT_EQ(pushToBuffer_byte(buf, 0x1234), 1);
    EXPECT_EQ(hex(std::string(buf, 1)), "34");
    EXPECT_EQ(pushToBuffer_string(buf, "hi"), 4);
    EXPECT_EQ(hex(std::string(buf, 4)), "00026869");
}

TEST_F(Codec, ReportLuaState) {
    lua_pushnumber(L, 1);
    lua_pushstring(L, "x");
    StdoutCatcher out;
    // Five entries are asked for with two values pushed; the report lists them from the top down.
    reportLuaState(L, 5);
    std::string text = out.stop();
    lua_pop(L, 2);
    // The state's address differs from run to run, so only the text around it is compared.
    EXPECT_EQ(text.rfind("Report lua state[0x", 0), 0u) << text;
    EXPECT_NE(text.find("]\n\t[-1] type is string\n\t[-2] type is number\n"), std::string::npos) << text;
}

} // namespace
