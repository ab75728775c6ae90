// The request encoder on arbitrary Lua descriptions: type names right, wrong or missing, values
// of every Lua type (NaN, infinities, huge and numeric-text numbers, texts with zero bytes,
// texts past the 4096-byte limit), holes. It either writes exactly the bytes the documented
// rules give, never more than 4096, or raises the documented argument error (or, asked to
// encode only if it fits, returns null for a request too long); the stack stays balanced and
// the state's buffer keeps its length unless the encode succeeded.
#include <lua.hpp>

#include <cmath>

#include "FuzzSupport.h"
#include "net/BinaryFields.h"

namespace {

lua_State* state() {
    static lua_State* L = luaL_newstate();
    return L;
}

void pushValue(lua_State* L, fuzz::ByteReader& in, bool namePosition) {
    static const char* const kNames[] = {"int", "char", "byte", "string", "INT", "str", ""};
    const uint8_t k = in.byte();
    if (namePosition && (k & 0xC0) != 0xC0) {
        lua_pushstring(L, kNames[k % 7]);
        return;
    }
    switch (k % 14) {
    case 0: lua_pushnumber(L, in.f64()); break;                              // any double
    case 1: lua_pushnumber(L, static_cast<int8_t>(in.byte())); break;         // small integer
    case 2: lua_pushnumber(L, std::ldexp(1.0 + in.byte() / 256.0, 28 + in.byte() % 8)); break; // near 2^31, 2^32
    case 3: { const std::string s = in.bytes(in.byte() % 24); lua_pushlstring(L, s.data(), s.size()); break; }
    case 4: { // long text, sometimes past the limit, sometimes with a zero byte inside
        std::string s((in.u32() >> 16) % 4200, 'x');
        if (!s.empty() && (k & 0x10)) s[s.size() / 2] = 0;
        lua_pushlstring(L, s.data(), s.size());
        break;
    }
    case 5: lua_pushboolean(L, k & 1); break;
    case 6: lua_pushnil(L); break;
    case 7: lua_newtable(L); break;
    case 8: { static const char* const kText[] = {"12", "-7.9", " 0x10 ", "1e10", "nan", "inf", "4294967296", "abc"};
              lua_pushstring(L, kText[in.byte() % 8]); break; }
    case 9: lua_pushnumber(L, NAN); break;
    case 10: lua_pushnumber(L, (k & 1) ? HUGE_VAL : -HUGE_VAL); break;
    case 11: lua_pushnumber(L, -2147483648.0 - (in.byte() % 3)); break;
    case 12: lua_pushlightuserdata(L, nullptr); break;
    default: lua_pushstring(L, kNames[in.byte() % 4]); break;
    }
}

// The documented encoding of the description at `t`: the bytes, or the argument error's text.
bool expected(lua_State* L, int t, std::string& out, std::string& error) {
    const int n = static_cast<int>(lua_objlen(L, t));
    for (int i = 1; i <= n; i += 2) {
        lua_rawgeti(L, t, i);
        lua_rawgeti(L, t, i + 1);
        bool ok = true;
        if (!lua_isstring(L, -2)) {
            error = "string value expected", ok = false;
        } else {
            size_t nl;
            const char* name = lua_tolstring(L, -2, &nl);
            const std::string type(name, nl);
            if (type == "int") {
                if (!lua_isnumber(L, -1)) error = "number value expected", ok = false;
                else if (out.size() + 4 > kBinaryFieldsBufferSize) error = "message too long", ok = false;
                else {
                    const double d = lua_tonumber(L, -1);
                    int64_t v = d != d ? 0 : d >= 2147483647.0 ? INT32_MAX : d <= -2147483648.0 ? INT32_MIN : int64_t(d);
                    const uint32_t u = static_cast<uint32_t>(static_cast<int32_t>(v));
                    for (int s = 24; s >= 0; s -= 8) out += static_cast<char>(u >> s);
                }
            } else if (type == "char" || type == "byte" || type == "string") {
                if (!lua_isstring(L, -1)) error = "string value expected", ok = false;
                else if (type == "byte") {
                    // Numbers are read as numbers, not through their text.
                    if (out.size() + 1 > kBinaryFieldsBufferSize) error = "message too long", ok = false;
                    else {
                        const double d = lua_tonumber(L, -1);
                        const uint32_t u = !(d > 0) ? 0 : d >= 4294967295.0 ? UINT32_MAX : uint32_t(d);
                        out += static_cast<char>(u & 0xFF);
                    }
                } else {
                    size_t len;
                    const char* s = lua_tolstring(L, -1, &len);
                    if (type == "char") {
                        if (out.size() + 1 > kBinaryFieldsBufferSize) error = "message too long", ok = false;
                        else out += len ? s[0] : '\0';
                    } else {
                        const size_t text = strnlen(s, len);
                        if (text + 2 > kBinaryFieldsBufferSize - out.size()) error = "message too long", ok = false;
                        else {
                            out += static_cast<char>(text >> 8);
                            out += static_cast<char>(text);
                            out.append(s, text);
                        }
                    }
                }
            }
        }
        lua_pop(L, 2);
        if (!ok) return false;
    }
    return true;
}

struct Call {
    BinaryFieldsBuffer* buf;
    bool registryBuffer;
    bool ifFits;          // get_binaryFieldsIfFits: too long is no error
    bool refused;         // ... and it returned null
    int32_t lengthBefore; // the registry buffer's length before the call (-1: none yet)
    int32_t length;
    int topBefore, topAfter;
};

int32_t registryLength(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, BINARYFIELDS_REGISTRY_KEY);
    auto* b = static_cast<BinaryFieldsBuffer*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return b ? b->length : -1;
}

int encodeOnce(lua_State* L) {
    auto* c = static_cast<Call*>(lua_touserdata(L, 2));
    lua_settop(L, 1);
    c->topBefore = lua_gettop(L);
    if (c->registryBuffer) {
        BinaryFieldsBuffer* b = c->ifFits ? get_binaryFieldsIfFits(L, 1) : get_binaryFields(L, 1);
        c->refused = b == nullptr;
        if (b) {
            c->buf = b;
            c->length = b->length;
        }
    } else {
        c->length = encodeTableToBinaryFields(L, c->buf);
    }
    c->topAfter = lua_gettop(L);
    return 0;
}

} // namespace

TARNWICK_FUZZ_TARGET(request_encoder) {
    lua_State* L = state();
    lua_settop(L, 0);
    fuzz::ByteReader in(data, size);
    const uint8_t mode = in.byte();
    const int slots = in.byte() % 96;
    lua_createtable(L, slots, 0);
    for (int i = 1; i <= slots; ++i) {
        pushValue(L, in, i % 2 == 1);
        lua_rawseti(L, 1, i);
    }

    std::string want, wantError;
    const bool ok = expected(L, 1, want, wantError);
    FUZZ_CHECK(lua_gettop(L) == 1);

    Call c{};
    c.registryBuffer = mode & 1;
    c.ifFits = (mode & 2) && c.registryBuffer;
    c.lengthBefore = registryLength(L);
    // A buffer of exactly its own size; the length slot after the data holds a marker that an
    // overrun of the data would change.
    auto* own = static_cast<BinaryFieldsBuffer*>(malloc(sizeof(BinaryFieldsBuffer)));
    memset(own, 0x5A, sizeof *own);
    own->length = 0x5A5A5A5A;
    c.buf = own;
    lua_pushcfunction(L, encodeOnce);
    lua_pushvalue(L, 1);
    lua_pushlightuserdata(L, &c);
    const int rc = lua_pcall(L, 2, 0, 0);
    if (rc == 0 && c.refused) {
        // Too long is reported by the null alone; the last encode's length stays.
        FUZZ_CHECK(c.ifFits && !ok && wantError == "message too long");
        FUZZ_CHECK(c.topAfter == c.topBefore);
        FUZZ_CHECK(registryLength(L) == c.lengthBefore);
    } else if (rc == 0) {
        FUZZ_CHECK(ok);
        FUZZ_CHECK(!(c.ifFits && wantError == "message too long"));
        FUZZ_CHECK(c.topAfter == c.topBefore);
        FUZZ_CHECK(c.length >= 0 && c.length <= kBinaryFieldsBufferSize);
        FUZZ_CHECK(std::string(c.buf->data, static_cast<size_t>(c.length)) == want);
        if (!c.registryBuffer) FUZZ_CHECK(own->length == 0x5A5A5A5A);
    } else {
        FUZZ_CHECK(!ok);
        const char* msg = lua_tostring(L, -1);
        FUZZ_CHECK(msg && strstr(msg, wantError.c_str()));
        FUZZ_CHECK(!(c.ifFits && wantError == "message too long"));
        if (c.registryBuffer && c.lengthBefore >= 0) FUZZ_CHECK(registryLength(L) == c.lengthBefore);
        lua_pop(L, 1);
    }
    FUZZ_CHECK(lua_gettop(L) == 1);
    free(own);
    lua_settop(L, 0);
    return 0;
}
