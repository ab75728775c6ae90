// What the standard libraries let a script reach beyond its state. Scripts arrive from the
// network, so none of them may run native code, run a command or touch a file outside the
// app's folders:
//   * package.loadlib raises, and require's C and all-in-one loaders find nothing: a native
//     library called as Lua functions corrupts memory at will. The modules the host opens
//     itself are in package.loaded and load as before;
//   * os.execute and io.popen raise;
//   * io.open, io.lines, io.input and io.output with a name, os.remove and os.rename take only
//     paths inside the app's folders (FileUtils::resolveInAppFolders; the loaders ask it too),
//     and os.tmpname and io.tmpfile make their files in the writable folder. A refused path
//     is reported as the function reports a failure to open: nil, "PATH: outside the app's
//     folders" and an error number, or for io.lines, io.input and io.output the error they
//     raise.
// The wrappers keep no C++ object alive across a Lua call, which may raise (memory errors too).
#include <lua.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/lua/LuaGlue.h"
#include "engine/platform/FileUtils.h"

namespace engine {
namespace lua {

namespace {

constexpr const char* kOutside = "outside the app's folders";
// Room for any path the file system takes.
constexpr size_t kPathRoom = PATH_MAX;

// Registry key: name -> the library's own function, which the wrappers call.
char kOriginalsKey;

void pushOriginal(lua_State* L, const char* name) {
    lua_pushlightuserdata(L, &kOriginalsKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_getfield(L, -1, name);
    lua_remove(L, -2);
}

int notAvailable(lua_State* L) {
    return luaL_error(L, "%s is not available: %s", lua_tostring(L, lua_upvalueindex(1)),
                      lua_tostring(L, lua_upvalueindex(2)));
}

// require's C and all-in-one loaders: nothing is found (upvalue 1: say so, or stay silent).
int noNativeModule(lua_State* L) {
    if (!lua_toboolean(L, lua_upvalueindex(1))) return 0;
    lua_pushfstring(L, "\n\tno native module '%s' (scripts cannot load native libraries)", luaL_checkstring(L, 1));
    return 1;
}

// Writing, by fopen's mode: "w", "a" or "+" anywhere, or anything not plain "r".
bool writes(const char* mode) { return mode[0] != 'r' || std::strpbrk(mode, "wa+") != nullptr; }

// nil, "PATH: outside the app's folders", EACCES: how the io and os functions report a file
// they cannot open.
int refused(lua_State* L, const char* path) {
    lua_pushnil(L);
    lua_pushfstring(L, "%s: %s", path, kOutside);
    lua_pushinteger(L, EACCES);
    return 3;
}

// After the library's function ran on the resolved path (at `resolvedAt`) and left `n`
// results from `first`: a failure's message names the path the script gave (at `givenAt`).
int withGivenName(lua_State* L, int first, int n, int resolvedAt, int givenAt) {
    if (n >= 2 && lua_isnil(L, first) && lua_type(L, first + 1) == LUA_TSTRING) {
        size_t have = 0, resolvedSize = 0;
        const char* msg = lua_tolstring(L, first + 1, &have);
        const char* resolved = lua_tolstring(L, resolvedAt, &resolvedSize);
        if (have >= resolvedSize && std::memcmp(msg, resolved, resolvedSize) == 0) {
            lua_pushvalue(L, givenAt);
            lua_pushstring(L, msg + resolvedSize);
            lua_concat(L, 2);
            lua_replace(L, first + 1);
        }
    }
    return n;
}

// Pushes the resolved path of argument `arg` (a text) and returns true; false when refused.
bool pushResolved(lua_State* L, int arg, bool write) {
    char path[kPathRoom];
    if (!resolveScriptPath(lua_tostring(L, arg), write, path, sizeof path)) return false;
    lua_pushstring(L, path);
    return true;
}

int ioOpen(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    const char* mode = luaL_optstring(L, 2, "r");
    lua_settop(L, 2);
    if (!pushResolved(L, 1, writes(mode))) return refused(L, path); // 3: the resolved path
    pushOriginal(L, "io.open");
    lua_pushvalue(L, 3);
    lua_pushstring(L, mode);
    lua_call(L, 2, LUA_MULTRET);
    return withGivenName(L, 4, lua_gettop(L) - 3, 3, 1);
}

// io.lines, io.input, io.output: a name opens a file (refused as the library refuses one it
// cannot open: an argument error); anything else is theirs as it is.
template <bool Write>
int ioWithName(lua_State* L) {
    const char* name = lua_tostring(L, lua_upvalueindex(1));
    const int t = lua_type(L, 1);
    if (t == LUA_TSTRING || t == LUA_TNUMBER) {
        if (!pushResolved(L, 1, Write)) {
            lua_pushfstring(L, "%s: %s", lua_tostring(L, 1), kOutside);
            return luaL_argerror(L, 1, lua_tostring(L, -1));
        }
        lua_replace(L, 1);
    }
    pushOriginal(L, name);
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

int osRemove(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    lua_settop(L, 1);
    if (!pushResolved(L, 1, true)) return refused(L, path);
    pushOriginal(L, "os.remove");
    lua_pushvalue(L, 2);
    lua_call(L, 1, LUA_MULTRET);
    return withGivenName(L, 3, lua_gettop(L) - 2, 2, 1);
}

int osRename(lua_State* L) {
    const char* from = luaL_checkstring(L, 1);
    const char* to = luaL_checkstring(L, 2);
    lua_settop(L, 2);
    if (!pushResolved(L, 1, true)) return refused(L, from);
    if (!pushResolved(L, 2, true)) return refused(L, to);
    pushOriginal(L, "os.rename");
    lua_pushvalue(L, 3);
    lua_pushvalue(L, 4);
    lua_call(L, 2, LUA_MULTRET);
    return withGivenName(L, 5, lua_gettop(L) - 4, 3, 1);
}

// A new file of the writable folder's "tmp" folder, made so that no one else has its name;
// its path into out. -1 (errno set) when none could be made.
int makeTempFile(char* out, size_t size) {
    FileUtils* files = FileUtils::getInstance();
    std::string folder = files->getWritablePath() + "tmp";
    if (!FileUtils::createDirectories(folder)) return -1;
    const std::string name = folder + "/lua_XXXXXX";
    if (name.size() + 1 > size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(out, name.c_str(), name.size() + 1);
    return ::mkstemp(out);
}

int osTmpname(lua_State* L) {
    char path[kPathRoom];
    const int fd = makeTempFile(path, sizeof path);
    if (fd < 0) return luaL_error(L, "unable to generate a unique filename");
    ::close(fd);
    lua_pushstring(L, path);
    return 1;
}

// io.tmpfile: an open file of the writable folder, removed at once, gone when closed. The
// handle is made first, so a memory error leaves no file open; it is the io library's own
// kind (its metatable, and the environment with which io.open's handles close).
int ioTmpfile(lua_State* L) {
    auto* handle = static_cast<FILE**>(lua_newuserdata(L, sizeof(FILE*)));
    *handle = nullptr;
    luaL_getmetatable(L, LUA_FILEHANDLE);
    lua_setmetatable(L, -2);
    pushOriginal(L, "io.open");
    lua_getfenv(L, -1);
    lua_setfenv(L, -3);
    lua_pop(L, 1);
    char path[kPathRoom];
    const int fd = makeTempFile(path, sizeof path);
    FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "w+b");
    if (fd >= 0) ::unlink(path);
    if (!f) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        lua_pushnil(L);
        lua_pushstring(L, std::strerror(error));
        lua_pushinteger(L, error);
        return 3;
    }
    *handle = f;
    return 1;
}

// Keeps table[name] as the original `key`, then puts fn (with the upvalues on the stack
// above the table) in its place.
void replace(lua_State* L, int table, const char* name, const char* key, lua_CFunction fn, int upvalues) {
    lua_pushlightuserdata(L, &kOriginalsKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_getfield(L, table, name);
    lua_setfield(L, -2, key);
    lua_pop(L, 1);
    lua_pushcclosure(L, fn, upvalues);
    lua_setfield(L, table, name);
}

void refuseAs(lua_State* L, int table, const char* name, const char* shown, const char* why) {
    lua_pushstring(L, shown);
    lua_pushstring(L, why);
    lua_pushcclosure(L, notAvailable, 2);
    lua_setfield(L, table, name);
}

} // namespace

bool resolveScriptPath(const char* path, bool write, char* out, size_t size) {
    if (!path || size == 0) return false;
    const std::string file = FileUtils::getInstance()->resolveInAppFolders(
        path, write ? FileUtils::Access::Write : FileUtils::Access::Read);
    if (file.empty() || file.size() + 1 > size) return false;
    std::memcpy(out, file.c_str(), file.size() + 1);
    return true;
}

void installSandbox(lua_State* L) {
    lua_pushlightuserdata(L, &kOriginalsKey);
    lua_newtable(L);
    lua_rawset(L, LUA_REGISTRYINDEX);

    lua_getglobal(L, "package");
    if (lua_istable(L, -1)) {
        const int package = lua_gettop(L);
        refuseAs(L, package, "loadlib", "package.loadlib", "scripts cannot load native libraries");
        lua_getfield(L, package, "loaders");
        if (lua_istable(L, -1)) {
            // [3]: package.cpath's libraries; [4]: a submodule's root library.
            for (int slot = 3; slot <= 4; ++slot) {
                lua_pushboolean(L, slot == 3);
                lua_pushcclosure(L, noNativeModule, 1);
                lua_rawseti(L, -2, slot);
            }
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);

    lua_getglobal(L, "io");
    if (lua_istable(L, -1)) {
        const int io = lua_gettop(L);
        refuseAs(L, io, "popen", "io.popen", "scripts cannot run commands");
        replace(L, io, "open", "io.open", ioOpen, 0);
        lua_pushliteral(L, "io.lines");
        replace(L, io, "lines", "io.lines", ioWithName<false>, 1);
        lua_pushliteral(L, "io.input");
        replace(L, io, "input", "io.input", ioWithName<false>, 1);
        lua_pushliteral(L, "io.output");
        replace(L, io, "output", "io.output", ioWithName<true>, 1);
        lua_pushcfunction(L, ioTmpfile);
        lua_setfield(L, io, "tmpfile");
    }
    lua_pop(L, 1);

    lua_getglobal(L, "os");
    if (lua_istable(L, -1)) {
        const int os = lua_gettop(L);
        refuseAs(L, os, "execute", "os.execute", "scripts cannot run commands");
        replace(L, os, "remove", "os.remove", osRemove, 0);
        replace(L, os, "rename", "os.rename", osRename, 0);
        lua_pushcfunction(L, osTmpname);
        lua_setfield(L, os, "tmpname");
    }
    lua_pop(L, 1);
}

} // namespace lua
} // namespace engine
