// Binary fields encode against lua-cjson's encode of the same values, in one run: a game
// request of 12 fields, and a long one of 240 fields (about 1.2 KB encoded). The binary side
// is what the senders do with a script's request description (get_binaryFields); the JSON
// side encodes the plain array of the same values, as a script sending JSON would.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include <lua.hpp>

#include "net/BinaryFields.h"

namespace {

const char* const kShortRequest =
    "return {'int', 1001, 'string', 'spin', 'int', 250, 'byte', 3, 'char', 'Y', "
    "'string', 'a1b2c3d4e5f6a7b8c9d0', 'int', -7, 'int', 123456789, 'byte', 255, "
    "'string', 'Golden Dragon', 'int', 42, 'int', 0}";

// 60 rounds of {int, string, byte, int}: a bet history as a request.
const char* const kLongRequest =
    "local t = {} "
    "for i = 1, 60 do "
    "  t[#t+1] = 'int'; t[#t+1] = 100000 + i * 37 "
    "  t[#t+1] = 'string'; t[#t+1] = 'machine_' .. (i % 7) "
    "  t[#t+1] = 'byte'; t[#t+1] = i % 5 "
    "  t[#t+1] = 'int'; t[#t+1] = -i * 1013 "
    "end "
    "return t";

// The values alone, in order: what JSON would carry for the same request.
const char* const kValuesOf =
    "local d = ... local v = {} "
    "for i = 2, #d, 2 do v[#v+1] = d[i] end "
    "return v";

struct Request {
    lua_State* L;
    int description = 0, values = 0;
    explicit Request(const char* chunk) : L(luaL_newstate()) {
        luaL_openlibs(L);
        luaL_dostring(L, chunk);
        description = lua_gettop(L);
        luaL_loadstring(L, kValuesOf);
        lua_pushvalue(L, description);
        lua_call(L, 1, 1);
        values = lua_gettop(L);
    }
    ~Request() { lua_close(L); }
};

// The bytes the wire format gives for a description, written out in Lua on its own (ints
// big-endian, bytes and chars one byte, strings a 16-bit big-endian length then the bytes):
// the encoder's output is checked against it before anything is timed.
const char* const kExpectedBytes =
    "local d = ... local out = {} "
    "local function be(n, k) local s = '' for i = 1, k do s = string.char(n % 256) .. s; n = math.floor(n / 256) end "
    "  return s end "
    "for i = 1, #d, 2 do local t, v = d[i], d[i + 1] "
    "  if t == 'int' then out[#out+1] = be(v % 4294967296, 4) "
    "  elseif t == 'byte' then out[#out+1] = string.char(v % 256) "
    "  elseif t == 'char' then out[#out+1] = v:sub(1, 1) "
    "  elseif t == 'string' then out[#out+1] = be(#v, 2) .. v end "
    "end "
    "return table.concat(out)";

// The JSON text decodes back to the same values, or the comparison means nothing.
const char* const kJsonRoundTrip =
    "local text, v = ... local back = require('cjson').decode(text) "
    "if #back ~= #v then return false end "
    "for i = 1, #v do if back[i] ~= v[i] then return false end end "
    "return true";

bool encodesAsExpected(Request& r) {
    BinaryFieldsBuffer* buf = get_binaryFields(r.L, r.description);
    luaL_loadstring(r.L, kExpectedBytes);
    lua_pushvalue(r.L, r.description);
    if (lua_pcall(r.L, 1, 1, 0) != 0) return false;
    size_t n = 0;
    const char* want = lua_tolstring(r.L, -1, &n);
    const bool same = buf && want && static_cast<size_t>(buf->length) == n && std::memcmp(buf->data, want, n) == 0;
    lua_pop(r.L, 1);
    return same;
}

void encodeBinary(benchmark::State& state, const char* chunk) {
    Request r(chunk);
    if (!encodesAsExpected(r)) {
        state.SkipWithError("the encoded bytes are not the wire format's");
        return;
    }
    int32_t bytes = 0;
    for (auto _ : state) {
        BinaryFieldsBuffer* buf = get_binaryFields(r.L, r.description);
        bytes = buf->length;
        benchmark::DoNotOptimize(buf->data[0]);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["encoded_bytes"] = bytes;
}

void encodeJson(benchmark::State& state, const char* chunk) {
    Request r(chunk);
    if (luaL_dostring(r.L, "return require('cjson').encode") != 0) {
        state.SkipWithError("lua-cjson not installed (Debian package lua-cjson)");
        return;
    }
    int encode = lua_gettop(r.L);
    lua_pushvalue(r.L, encode);
    lua_pushvalue(r.L, r.values);
    lua_call(r.L, 1, 1);
    luaL_loadstring(r.L, kJsonRoundTrip);
    lua_insert(r.L, -2);
    lua_pushvalue(r.L, r.values);
    if (lua_pcall(r.L, 2, 1, 0) != 0 || !lua_toboolean(r.L, -1)) {
        state.SkipWithError("cjson's text does not decode back to the values");
        return;
    }
    lua_pop(r.L, 1);
    size_t bytes = 0;
    for (auto _ : state) {
        lua_pushvalue(r.L, encode);
        lua_pushvalue(r.L, r.values);
        if (lua_pcall(r.L, 1, 1, 0) != 0) {
            state.SkipWithError(lua_tostring(r.L, -1));
            break;
        }
        bytes = lua_objlen(r.L, -1);
        lua_pop(r.L, 1);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["json_bytes"] = static_cast<double>(bytes);
}

void BM_EncodeShortRequestBinaryFields(benchmark::State& state) { encodeBinary(state, kShortRequest); }
void BM_EncodeShortRequestLuaCjson(benchmark::State& state) { encodeJson(state, kShortRequest); }
void BM_EncodeLongRequestBinaryFields(benchmark::State& state) { encodeBinary(state, kLongRequest); }
void BM_EncodeLongRequestLuaCjson(benchmark::State& state) { encodeJson(state, kLongRequest); }

} // namespace

BENCHMARK(BM_EncodeShortRequestBinaryFields);
BENCHMARK(BM_EncodeShortRequestLuaCjson);
BENCHMARK(BM_EncodeLongRequestBinaryFields);
BENCHMARK(BM_EncodeLongRequestLuaCjson);
