// The length-aware response decoder on arbitrary payloads: it never reads past the payload,
// pushes exactly one table or nothing, and agrees with the plain decoder on every record it
// accepts.
#include <lua.hpp>

#include "FuzzSupport.h"
#include "net/BinaryFields.h"

namespace {

int absIndex(lua_State* L, int i) { return i < 0 && i > LUA_REGISTRYINDEX ? lua_gettop(L) + i + 1 : i; }

lua_State* state() {
    static lua_State* L = luaL_newstate();
    return L;
}

// Checks what a decoded table may hold: numbers that are 32-bit integers, strings of at most
// 2047 bytes without zero bytes, nested tables; keys 1..n only.
void checkShape(lua_State* L, int index, int depth) {
    FUZZ_CHECK(depth <= 201);
    index = absIndex(L, index);
    FUZZ_CHECK(lua_checkstack(L, 4));
    lua_pushnil(L);
    while (lua_next(L, index)) {
        FUZZ_CHECK(lua_type(L, -2) == LUA_TNUMBER);
        const lua_Number k = lua_tonumber(L, -2);
        FUZZ_CHECK(k >= 1 && k == static_cast<lua_Number>(static_cast<int64_t>(k)));
        switch (lua_type(L, -1)) {
        case LUA_TNUMBER: {
            const lua_Number v = lua_tonumber(L, -1);
            FUZZ_CHECK(v >= INT32_MIN && v <= INT32_MAX && v == static_cast<lua_Number>(static_cast<int32_t>(v)));
            break;
        }
        case LUA_TSTRING: {
            size_t n;
            const char* s = lua_tolstring(L, -1, &n);
            FUZZ_CHECK(n <= kBinaryFieldsScratchSize - 1);
            FUZZ_CHECK(memchr(s, 0, n) == nullptr);
            break;
        }
        case LUA_TTABLE:
            checkShape(L, -1, depth + 1);
            break;
        default:
            FUZZ_CHECK(!"unexpected value type");
        }
        lua_pop(L, 1);
    }
}

bool sameValue(lua_State* L, int a, int b, int depth);

size_t keyCount(lua_State* L, int t) {
    size_t n = 0;
    lua_pushnil(L);
    while (lua_next(L, t)) {
        lua_pop(L, 1);
        ++n;
    }
    return n;
}

// One pass over a's keys plus equal key counts: linear in the size of the tree.
bool sameTable(lua_State* L, int a, int b, int depth) {
    a = absIndex(L, a);
    b = absIndex(L, b);
    if (!lua_checkstack(L, 6)) return false;
    if (keyCount(L, a) != keyCount(L, b)) return false;
    lua_pushnil(L);
    while (lua_next(L, a)) {
        lua_pushvalue(L, -2);
        lua_rawget(L, b);
        const bool same = sameValue(L, -1, -2, depth + 1);
        lua_pop(L, 2);
        if (!same) {
            lua_pop(L, 1);
            return false;
        }
    }
    return true;
}

bool sameValue(lua_State* L, int a, int b, int depth) {
    if (lua_type(L, a) != lua_type(L, b)) return false;
    if (lua_type(L, a) == LUA_TTABLE) return depth < 250 && sameTable(L, a, b, depth);
    return lua_rawequal(L, a, b);
}

} // namespace

TARNWICK_FUZZ_TARGET(response_decoder) {
    lua_State* L = state();
    lua_settop(L, 0);
    // Exactly the payload's bytes, so any read past them is caught.
    char* copy = static_cast<char*>(malloc(size ? size : 1));
    if (size) memcpy(copy, data, size);
    const int32_t length = static_cast<int32_t>(size > INT32_MAX ? INT32_MAX : size);

    const int32_t r = decodeBinaryFieldsToTableN(copy, length, L);
    if (r == kBinaryFieldsTable) {
        FUZZ_CHECK(lua_gettop(L) == 1 && lua_istable(L, 1));
        checkShape(L, 1, 0);
        // A record the length-aware form accepts is well formed: the plain form reads the same.
        FUZZ_CHECK(decodeBinaryFieldsToTable(copy, L) == kBinaryFieldsTable);
        FUZZ_CHECK(lua_gettop(L) == 2);
        FUZZ_CHECK(sameValue(L, 1, 2, 0));
    } else {
        FUZZ_CHECK(r == kBinaryFieldsServerError || r == kBinaryFieldsUnknownKind || r == kBinaryFieldsMalformed);
        FUZZ_CHECK(lua_gettop(L) == 0);
    }
    lua_settop(L, 0);

    // The body reader alone: consumes at most the bytes given.
    const int32_t used = readTableN(copy, length, L);
    if (used >= 0) {
        FUZZ_CHECK(used <= length && lua_gettop(L) == 1 && lua_istable(L, 1));
    } else {
        FUZZ_CHECK(used == -1 && lua_gettop(L) == 0);
    }
    lua_settop(L, 0);
    free(copy);
    return 0;
}
