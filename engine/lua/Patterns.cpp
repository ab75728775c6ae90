// Lua 5.1 matches a pattern by recursion, one C call deeper for every capture and every
// quantified item it is inside of, with no limit: string.find(s, ("a?"):rep(100000)) overflows
// a thread's stack (a phone's GL thread has about 1 MiB) and kills the app. string.find,
// match, gmatch and gsub refuse a pattern that could go deeper than Lua 5.2 lets its matcher go,
// with 5.2's message; the others run as they are.
#include <lua.hpp>

#include <cctype>
#include <cstring>

#include "engine/lua/LuaGlue.h"

namespace engine {
namespace lua {

namespace {

// Lua 5.2's MAXCCALLS, its matcher's depth limit.
constexpr int kMaxMatchDepth = 200;

// Where the set opening at p[at] ('[') ends, one past its ']'. The first character of a set
// is in it, even a ']'.
size_t pastSet(const char* p, size_t len, size_t at) {
    size_t j = at + 1;
    if (j < len && p[j] == '^') ++j;
    do {
        if (j >= len) break;
        j += p[j] == '%' ? 2 : 1;
    } while (j < len && p[j] != ']');
    return j + 1;
}

// The deepest the matcher can recurse for pattern p: one level per capture opened or closed
// and per single-character class followed by a quantifier. Reads nothing past the pattern;
// a malformed one is counted as far as it goes and left to Lua to refuse.
int matchDepth(const char* p, size_t len) {
    int depth = 0;
    size_t i = len > 0 && p[0] == '^' ? 1 : 0;
    while (i < len) {
        const char c = p[i];
        if (c == '(' || c == ')') {
            ++depth;
            ++i;
            continue;
        }
        size_t end = i + 1;
        if (c == '%' && i + 1 < len) {
            const char d = p[i + 1];
            if (d == 'b') { // %bxy: no recursion
                i += 4;
                continue;
            }
            if (std::isdigit(static_cast<unsigned char>(d))) { // a back reference
                i += 2;
                continue;
            }
            end = i + 2;
            if (d == 'f') { // %f[set]: a frontier, no recursion
                i = end < len && p[end] == '[' ? pastSet(p, len, end) : end;
                continue;
            }
        } else if (c == '[') {
            end = pastSet(p, len, i);
        }
        if (end < len && std::strchr("?*+-", p[end]) && p[end] != '\0') {
            ++depth;
            ++end;
        }
        i = end;
    }
    return depth;
}

// Upvalue 1: the string library's own function. string.find with `plain` set matches no
// pattern.
template <bool Find>
int guarded(lua_State* L) {
    size_t len = 0;
    const bool plain = Find && lua_toboolean(L, 4);
    if (!plain && lua_type(L, 2) == LUA_TSTRING) {
        const char* p = lua_tolstring(L, 2, &len);
        if (matchDepth(p, len) > kMaxMatchDepth) return luaL_error(L, "pattern too complex");
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

} // namespace

void installPatternGuards(lua_State* L) {
    lua_getglobal(L, "string");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    static const struct {
        const char* name;
        lua_CFunction guard;
    } kGuarded[] = {{"find", guarded<true>}, {"match", guarded<false>}, {"gmatch", guarded<false>},
                    {"gsub", guarded<false>}};
    for (const auto& g : kGuarded) {
        lua_getfield(L, -1, g.name);
        if (!lua_isfunction(L, -1)) {
            lua_pop(L, 1);
            continue;
        }
        lua_pushcclosure(L, g.guard, 1);
        lua_setfield(L, -2, g.name);
    }
    lua_pop(L, 1);
}

} // namespace lua
} // namespace engine
