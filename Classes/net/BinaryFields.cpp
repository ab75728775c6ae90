#include "net/BinaryFields.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <lua.hpp>

#include "engine/base/Saturate.h"

namespace {

// Deeper nesting than any real answer; stops a hostile payload from exhausting the C stack.
constexpr int kMaxNesting = 200;
// Stands for "no bound" in the plain decoders.
constexpr size_t kUnbounded = SIZE_MAX / 2;

// Registry key of the userdata whose __gc frees the encode buffer when the state closes.
char gBufferGuardKey;

inline uint32_t be32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline int16_t be16s(const unsigned char* p) {
    return static_cast<int16_t>(static_cast<uint16_t>((p[0] << 8) | p[1]));
}

int freeBufferOnClose(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, BINARYFIELDS_REGISTRY_KEY);
    if (lua_islightuserdata(L, -1)) free(lua_touserdata(L, -1));
    lua_pop(L, 1);
    lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, BINARYFIELDS_REGISTRY_KEY);
    return 0;
}

// The registry slot holds a light userdata, which Lua never frees; a guard userdata frees it
// when the state is closed without the HTTP binding having released it first.
void ensureBufferGuard(lua_State* L) {
    lua_pushlightuserdata(L, &gBufferGuardKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    bool present = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (present) return;
    lua_pushlightuserdata(L, &gBufferGuardKey);
    lua_newuserdata(L, 1);
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, freeBufferOnClose);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

[[noreturn]] void tooLong(lua_State* L) {
    luaL_argerror(L, 1, "message too long to encode (more than 4096 bytes)");
    abort(); // not reached: luaL_argerror does not return
}

// Writes the description at the top of the stack from the start of buf's data and returns
// the bytes written. A field that would pass the end of the buffer raises the too-long error,
// or, with raiseTooLong false, ends the encoding with -1 (stack balanced either way).
int32_t encodeFields(lua_State* L, BinaryFieldsBuffer* buf, bool raiseTooLong) {
    if (!lua_istable(L, -1)) luaL_argerror(L, 1, "table value expected");
    const int t = lua_gettop(L);
    const int n = static_cast<int>(lua_objlen(L, t));
    char* out = buf->data;
    int32_t pos = 0;
    for (int i = 1; i <= n; i += 2) {
        lua_rawgeti(L, t, i);
        if (!lua_isstring(L, -1)) luaL_argerror(L, 1, "string value expected");
        size_t nameLen;
        const char* name = lua_tolstring(L, -1, &nameLen);
        lua_rawgeti(L, t, i + 1);
        // Names compared exactly, in the order int, char, byte, string.
        if (nameLen == 3 && memcmp(name, "int", 3) == 0) {
            if (!lua_isnumber(L, -1)) luaL_argerror(L, 1, "number value expected");
            if (pos + 4 > kBinaryFieldsBufferSize) goto overflow;
            pos += pushToBuffer_int(out + pos, engine::saturate<int32_t>(lua_tonumber(L, -1)));
        } else if (nameLen == 4 && memcmp(name, "char", 4) == 0) {
            if (!lua_isstring(L, -1)) luaL_argerror(L, 1, "string value expected");
            if (pos + 1 > kBinaryFieldsBufferSize) goto overflow;
            size_t len;
            const char* s = lua_tolstring(L, -1, &len);
            out[pos++] = len ? s[0] : 0;
        } else if (nameLen == 4 && memcmp(name, "byte", 4) == 0) {
            if (!lua_isstring(L, -1)) luaL_argerror(L, 1, "string value expected");
            if (pos + 1 > kBinaryFieldsBufferSize) goto overflow;
            pos += pushToBuffer_byte(out + pos, engine::saturate<uint32_t>(lua_tonumber(L, -1)));
        } else if (nameLen == 6 && memcmp(name, "string", 6) == 0) {
            if (!lua_isstring(L, -1)) luaL_argerror(L, 1, "string value expected");
            size_t len;
            const char* s = lua_tolstring(L, -1, &len);
            size_t text = strnlen(s, len);
            if (text + 2 > static_cast<size_t>(kBinaryFieldsBufferSize - pos)) goto overflow;
            out[pos] = static_cast<char>((text >> 8) & 0xFF);
            out[pos + 1] = static_cast<char>(text & 0xFF);
            memcpy(out + pos + 2, s, text);
            pos += static_cast<int32_t>(text + 2);
        } else {
            printf("Unsupported type found : %s !\n", name);
        }
        lua_pop(L, 2);
    }
    return pos;
overflow:
    if (raiseTooLong) tooLong(L);
    lua_pop(L, 2);
    return -1;
}

// Encodes the description at `index` into the state's encode buffer, made on first use. The
// buffer's length is set only by an encode that succeeds.
BinaryFieldsBuffer* encodeIntoStateBuffer(lua_State* L, int index, bool raiseTooLong) {
    if (!lua_istable(L, index)) luaL_argerror(L, index, "table value expected");
    lua_pushvalue(L, index);
    lua_getfield(L, LUA_REGISTRYINDEX, BINARYFIELDS_REGISTRY_KEY);
    BinaryFieldsBuffer* buf = static_cast<BinaryFieldsBuffer*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    if (buf == nullptr) {
        buf = static_cast<BinaryFieldsBuffer*>(calloc(1, sizeof(BinaryFieldsBuffer)));
        if (buf == nullptr) luaL_error(L, "not enough memory for the encode buffer");
        // Filed at once, so an error raised while encoding doesn't lose it.
        lua_pushlightuserdata(L, buf);
        lua_setfield(L, LUA_REGISTRYINDEX, BINARYFIELDS_REGISTRY_KEY);
        ensureBufferGuard(L);
    } else {
        memset(buf->data, 0, sizeof buf->data);
    }
    const int32_t length = encodeFields(L, buf, raiseTooLong);
    lua_pop(L, 1);
    if (length < 0) return nullptr;
    buf->length = length;
    return buf;
}

struct Reader {
    const unsigned char* p;
    size_t left;
};

// Reads a table body and pushes it; on failure pops what it pushed and returns false.
bool readBody(lua_State* L, Reader& r, int depth) {
    if (r.left < 4) return false;
    int32_t count = static_cast<int32_t>(be32(r.p));
    r.p += 4;
    r.left -= 4;
    if (!lua_checkstack(L, 3)) return false;
    // Every item takes at least its tag byte, so the count can't honestly exceed what is left.
    size_t prealloc = count > 0 ? static_cast<size_t>(count) : 0;
    if (prealloc > r.left) prealloc = r.left;
    if (prealloc > (1u << 20)) prealloc = 1u << 20;
    lua_createtable(L, static_cast<int>(prealloc), 0);
    for (int64_t k = 1; k <= count; ++k) {
        if (r.left == 0) goto fail;
        unsigned tag = *r.p++;
        --r.left;
        switch (tag) {
        case kBinaryFieldsTagInt:
            if (r.left < 4) goto fail;
            lua_pushnumber(L, static_cast<int32_t>(be32(r.p)));
            r.p += 4;
            r.left -= 4;
            lua_rawseti(L, -2, static_cast<int>(k));
            break;
        case kBinaryFieldsTagString: {
            if (r.left < 2) goto fail;
            int len = be16s(r.p);
            if (len < 0 || static_cast<size_t>(len) > r.left - 2) goto fail;
            const unsigned char* s = r.p + 2;
            // Same text as copying into the zeroed 2048-byte scratch area: at most 2047
            // bytes, cut at the first zero byte; the reader still skips all len bytes.
            size_t take = len < kBinaryFieldsScratchSize ? size_t(len) : size_t(kBinaryFieldsScratchSize - 1);
            if (const void* z = memchr(s, 0, take)) take = static_cast<const unsigned char*>(z) - s;
            lua_pushlstring(L, reinterpret_cast<const char*>(s), take);
            r.p += 2 + len;
            r.left -= 2 + len;
            lua_rawseti(L, -2, static_cast<int>(k));
            break;
        }
        case kBinaryFieldsTagTable:
            if (depth >= kMaxNesting || !readBody(L, r, depth + 1)) goto fail;
            lua_rawseti(L, -2, static_cast<int>(k));
            break;
        default:
            printf("[ERROR] Unknown type : %d\n", static_cast<int>(tag));
            break;
        }
    }
    return true;
fail:
    lua_pop(L, 1);
    return false;
}

int32_t readTableBounded(const char* src, size_t length, lua_State* L) {
    Reader r{reinterpret_cast<const unsigned char*>(src), length};
    if (!readBody(L, r, 0)) return -1;
    return static_cast<int32_t>(length - r.left);
}

int32_t decodeBounded(const char* src, size_t length, lua_State* L) {
    if (length == 0 || src == nullptr) {
        printf("[ERROR] Truncated or corrupt response data (%zu bytes)!\n", length);
        return kBinaryFieldsMalformed;
    }
    unsigned char kind = static_cast<unsigned char>(src[0]);
    if (kind == kBinaryFieldsKindServerError) {
        puts("[ERROR] === !SERVER REPORT ERROR! ===");
        return kBinaryFieldsServerError;
    }
    if (kind != kBinaryFieldsKindTable) return kBinaryFieldsUnknownKind;
    if (readTableBounded(src + 1, length - 1, L) < 0) {
        printf("[ERROR] Truncated or corrupt response data (%zu bytes)!\n", length);
        return kBinaryFieldsMalformed;
    }
    return kBinaryFieldsTable;
}

} // namespace

extern "C" {

int32_t pushToBuffer_int(char* dst, int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    dst[0] = static_cast<char>(v >> 24);
    dst[1] = static_cast<char>(v >> 16);
    dst[2] = static_cast<char>(v >> 8);
    dst[3] = static_cast<char>(v);
    return 4;
}

int32_t pushToBuffer_byte(char* dst, uint32_t value) {
    dst[0] = static_cast<char>(value & 0xFF);
    return 1;
}

int32_t pushToBuffer_string(char* dst, const char* text) {
    size_t n = strlen(text);
    dst[0] = static_cast<char>((n >> 8) & 0xFF);
    dst[1] = static_cast<char>(n & 0xFF);
    memcpy(dst + 2, text, n);
    return static_cast<int32_t>(n + 2);
}

int32_t encodeTableToBinaryFields(lua_State* L, BinaryFieldsBuffer* buf) {
    return encodeFields(L, buf, true);
}

BinaryFieldsBuffer* get_binaryFields(lua_State* L, int index) {
    return encodeIntoStateBuffer(L, index, true);
}

BinaryFieldsBuffer* get_binaryFieldsIfFits(lua_State* L, int index) {
    return encodeIntoStateBuffer(L, index, false);
}

void releaseBinaryFieldsBuffer(lua_State* L) {
    freeBufferOnClose(L);
}

int32_t readByte(const char* src, unsigned char* out) {
    *out = static_cast<unsigned char>(src[0]);
    return 1;
}

int32_t readInt(const char* src, int32_t* out) {
    *out = static_cast<int32_t>(be32(reinterpret_cast<const unsigned char*>(src)));
    return 4;
}

int32_t readString(const char* src, char* dst, int32_t capacity) {
    int len = be16s(reinterpret_cast<const unsigned char*>(src));
    if (len < 0) {
        if (capacity > 0) dst[0] = 0;
        return -1;
    }
    if (capacity > 0) {
        int32_t take = len < capacity ? len : capacity - 1;
        memcpy(dst, src + 2, static_cast<size_t>(take));
        dst[take] = 0;
    }
    return len + 2;
}

int32_t readTable(const char* src, lua_State* L) {
    return readTableBounded(src, kUnbounded, L);
}

int32_t readTableN(const char* src, int32_t length, lua_State* L) {
    if (length < 0 || src == nullptr) return -1;
    return readTableBounded(src, static_cast<size_t>(length), L);
}

int32_t decodeBinaryFieldsToTable(const char* src, lua_State* L) {
    return decodeBounded(src, kUnbounded, L);
}

int32_t decodeBinaryFieldsToTableN(const char* src, int32_t length, lua_State* L) {
    return decodeBounded(src, length < 0 ? 0 : static_cast<size_t>(length), L);
}

void reportLuaState(lua_State* L, int32_t n) {
    printf("Report lua state[0x%" PRIxPTR "]\n", reinterpret_cast<uintptr_t>(L));
    int top = lua_gettop(L);
    if (n > top) n = top;
    for (int i = 1; i <= n; ++i) printf("\t[%d] type is %s\n", -i, luaL_typename(L, -i));
}

} // extern "C"
