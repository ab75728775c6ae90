// Binary fields codec: encode and decode throughput, and decoding a ~10 KB game answer into
// Lua tables against lua-cjson decoding the same data as JSON.
#include <benchmark/benchmark.h>

#include <string>

#include <lua.hpp>

#include "net/BinaryFields.h"

namespace {

// Helpers write the binary form byte by byte, so the decoder's input does not depend on the
// encoder measured here. One generator emits the same rows as binary and as JSON, and the answer
// benchmarks share that result. Each benchmark opens its own Lua state, prepares its input before
// the loop and leaves the stack at the same height after each successful iteration, so it cannot
// grow with the iteration count. Integers go high byte first: 130 becomes 00 00 00 82.
void put32(std::string& s, uint32_t v) {
    s.push_back(static_cast<char>(v >> 24));
    s.push_back(static_cast<char>(v >> 16));
    s.push_back(static_cast<char>(v >> 8));
    s.push_back(static_cast<char>(v));
}

// Layout is kind byte 3, a 16-bit length with the high byte first, then the raw bytes without a
// terminator. A 13-byte name takes 16 bytes. The length field limits text to 65535 bytes.
void putString(std::string& s, const std::string& text) {
    s.push_back(3);
    s.push_back(static_cast<char>(text.size() >> 8));
    s.push_back(static_cast<char>(text.size() & 0xFF));
    s += text;
}

// A lobby answer: rows of {id, player name, coins, level, {five recent wins}, machine name}.
struct Answer {
    std::string binary; // payload: kind byte, then the table body
    std::string json;
};

// Every table is kind byte 5, a 32-bit element count, then the elements, so the counts written
// here must match what follows: rows outside, 6 per row, 5 for the wins. Changing a field means
// changing the binary, the JSON and the count together. Values depend only on the row number, so
// each run gets the same data.
Answer makeAnswer(int rows) {
    Answer a;
    a.binary.push_back(5);
    put32(a.binary, static_cast<uint32_t>(rows));
    a.json = "[";
    for (int r = 0; r < rows; ++r) {
        // The remainder is taken before the addition, so names always have six digits: row 1 gives
        // player_107919 and row 12 gives player_105028.
        std::string name = "player_" + std::to_string(100000 + r * 7919 % 90000);
        std::string machine = (r % 3 == 0) ? "Golden Dragon" : (r % 3 == 1 ? "Lucky Sevens" : "Wild West Riches");
        int32_t id = 1000000 + r;
        int32_t coins = 2500000 + r * 131071 % 999983;
        int32_t level = 1 + r % 120;
        a.binary.push_back(5);
        put32(a.binary, 6);
        a.binary.push_back(1);
        put32(a.binary, static_cast<uint32_t>(id));
        putString(a.binary, name);
        a.binary.push_back(1);
        put32(a.binary, static_cast<uint32_t>(coins));
        a.binary.push_back(1);
        put32(a.binary, static_cast<uint32_t>(level));
        a.binary.push_back(5);
        put32(a.binary, 5);
        std::string wins = "[";
        for (int w = 0; w < 5; ++w) {
            // Row 0 starts with 1 * 3 * 977 = 2931. With 130 rows the largest product is 130 * 7 *
            // 977 = 889070, well inside an int, and the remainder brings it to 389070.
            int32_t win = (r + 1) * (w + 3) * 977 % 500000;
            a.binary.push_back(1);
            put32(a.binary, static_cast<uint32_t>(win));
            wins += (w ? "," : "") + std::to_string(win);
        }
        wins += "]";
        putString(a.binary, machine);
        // Texts are put between quotes without escaping, which holds because the names contain no
        // quotes or backslashes.
        a.json += (r ? "," : "") + std::string("[") + std::to_string(id) + ",\"" + name + "\"," + std::to_string(coins) +
                  "," + std::to_string(level) + "," + wins + ",\"" + machine + "\"]";
    }
    a.json += "]";
    return a;
}

// Built on the first call and kept, so binary and JSON benchmarks work on the same rows. The
// binary form comes to 10751 bytes: 5 for the outer header and 81 to 85 per row, depending on the
// machine name.
const Answer& tenKilobytes() {
    // 130 rows give a little over 10 KB of binary payload.
    static const Answer a = makeAnswer(130);
    return a;
}

lua_State* newState() {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    return L;
}

void BM_EncodeRequest(benchmark::State& state) {
    lua_State* L = newState();
    // The request is a flat list of type names, each followed by its value. The table stays on top
    // of the stack for the whole loop, where index -1 finds it.
    luaL_dostring(L, "return {'int', 1001, 'string', 'spin', 'int', 250, 'byte', 3, 'char', 'Y', "
                     "'string', 'a1b2c3d4e5f6a7b8c9d0', 'int', -7, 'int', 123456789, 'byte', 255, "
                     "'string', 'Golden Dragon', 'int', 42, 'int', 0}");
    int32_t bytes = 0;
    for (auto _ : state) {
        BinaryFieldsBuffer* buf = get_binaryFields(L, -1);
        bytes = buf->length;
        benchmark::DoNotOptimize(buf->data[0]);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    lua_close(L);
}
BENCHMARK(BM_EncodeRequest);

void BM_DecodeAnswerBinaryFields(benchmark::State& state) {
    lua_State* L = newState();
    const std::string& p = tenKilobytes().binary;
    for (auto _ : state) {
        if (decodeBinaryFieldsToTableN(p.data(), static_cast<int32_t>(p.size()), L) != kBinaryFieldsTable) {
            state.SkipWithError("decode failed");
            break;
        }
        // Removes the decoded table so the stack stays level. The tables become garbage, so
        // collecting them is part of the measured cost.
        lua_pop(L, 1);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.size()));
    state.counters["payload_bytes"] = static_cast<double>(p.size());
    lua_close(L);
}
BENCHMARK(BM_DecodeAnswerBinaryFields);

void BM_DecodeAnswerLuaCjson(benchmark::State& state) {
    lua_State* L = newState();
    if (luaL_dostring(L, "cjson = require('cjson')") != 0) {
        state.SkipWithError("lua-cjson not installed (Debian package lua-cjson)");
        lua_close(L);
        return;
    }
    const std::string& j = tenKilobytes().json;
    // Both forms must give the same Lua value, or the comparison means nothing.
    const std::string& b = tenKilobytes().binary;
    // The decoder leaves its table on the stack and lua_setglobal pops it, so the script below can
    // compare it with the parsed JSON element by element.
    decodeBinaryFieldsToTableN(b.data(), static_cast<int32_t>(b.size()), L);
    lua_setglobal(L, "FROMBINARY");
    lua_pushlstring(L, j.data(), j.size());
    lua_setglobal(L, "TEXT");
    if (luaL_dostring(L, R"(
            local function same(a, b)
                if type(a) ~= 'table' or type(b) ~= 'table' then return a == b end
                if #a ~= #b then return false end
                for i = 1, #a do if not same(a[i], b[i]) then return false end end
                return true
            end
            assert(same(FROMBINARY, cjson.decode(TEXT)), 'binary and JSON answers differ')
        )") != 0) {
        // The message belongs to the Lua state, so it must be handed over before lua_close.
        state.SkipWithError(lua_tostring(L, -1));
        lua_close(L);
        return;
    }
    lua_getglobal(L, "cjson");
    lua_getfield(L, -1, "decode");
    // The function is looked up once and kept at this index. Each iteration pushes a copy of it,
    // because lua_pcall consumes the function and its argument.
    int decode = lua_gettop(L);
    for (auto _ : state) {
        lua_pushvalue(L, decode);
        // Copying the JSON text into Lua is inside the timed loop, so this figure covers both the
        // copy and the parse.
        lua_pushlstring(L, j.data(), j.size());
        if (lua_pcall(L, 1, 1, 0) != 0) {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
        lua_pop(L, 1);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(j.size()));
    state.counters["json_bytes"] = static_cast<double>(j.size());
    lua_close(L);
}
BENCHMARK(BM_DecodeAnswerLuaCjson);

// The JSON path as a script would really take it: the answer text first becomes a Lua
// string, then is decoded.
void BM_DecodeAnswerLuaCjsonFromText(benchmark::State& state) {
    lua_State* L = newState();
    if (luaL_dostring(L, "cjson = require('cjson')") != 0) {
        state.SkipWithError("lua-cjson not installed (Debian package lua-cjson)");
        lua_close(L);
        return;
    }
    const std::string& j = tenKilobytes().json;
    lua_pushlstring(L, j.data(), j.size());
    lua_setglobal(L, "TEXT");
    // Compiled once and kept on the stack. TEXT is also set before the loop, so an iteration
    // covers the lookups of cjson, decode and TEXT plus the decoding.
    luaL_loadstring(L, "return cjson.decode(TEXT)");
    int chunk = lua_gettop(L);
    for (auto _ : state) {
        lua_pushvalue(L, chunk);
        lua_call(L, 0, 1);
        lua_pop(L, 1);
    }
    lua_close(L);
}
BENCHMARK(BM_DecodeAnswerLuaCjsonFromText);

// A flat answer of 2000 integers: throughput where strings play no part.
void BM_DecodeThroughputFlatInts(benchmark::State& state) {
    lua_State* L = newState();
    // One character of value 5, the table kind, not five characters. With the count and 2000
    // integers of 5 bytes each, the payload is 10005 bytes.
    std::string p(1, 5);
    put32(p, 2000);
    for (int i = 0; i < 2000; ++i) {
        p.push_back(1);
        // The unsigned product wraps modulo 2^32, which is well defined and spreads the values
        // over the full 32-bit range instead of leaving them all small.
        put32(p, static_cast<uint32_t>(i * 2654435761u));
    }
    for (auto _ : state) {
        decodeBinaryFieldsToTableN(p.data(), static_cast<int32_t>(p.size()), L);
        lua_pop(L, 1);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.size()));
    lua_close(L);
}
BENCHMARK(BM_DecodeThroughputFlatInts);

} // namespace
