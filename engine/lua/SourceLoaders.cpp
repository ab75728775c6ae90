// Lua 5.1 runs a precompiled chunk without checking it, and a crafted one (scripts arrive from
// the network) passes the loader's own checks and confuses types at will. Every way a script
// can load code takes Lua source only: loadstring, load, loadfile, dofile and require's Lua
// loader are replaced by forms that refuse a chunk beginning with the precompiled signature,
// and string.dump, which makes such chunks, raises.
#include <lua.hpp>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/lua/LuaGlue.h"

namespace engine {
namespace lua {

namespace {

// Reads through another reader and stops at once when the chunk is precompiled: the first
// byte Lua sees decides how it loads the chunk. Once the stream has ended (an empty piece
// ends it, as in Lua) the other reader is not asked again: Lua 5.1 would ask it before the
// chunk's name is anchored, and a reader that runs Lua (load's) could have the name collected.
struct SourceOnly {
    lua_Reader inner;
    void* data;
    bool started;
    bool ended;
    bool precompiled;
};

const char* sourceOnlyReader(lua_State* L, void* ud, size_t* size) {
    auto* s = static_cast<SourceOnly*>(ud);
    *size = 0;
    if (s->ended) return nullptr;
    const char* piece = s->inner(L, s->data, size);
    if (!piece || *size == 0) {
        s->ended = true;
        *size = 0;
        return nullptr;
    }
    if (!s->started) {
        s->started = true;
        if (piece[0] == LUA_SIGNATURE[0]) {
            s->precompiled = s->ended = true;
            *size = 0;
            return nullptr;
        }
    }
    return piece;
}

// The chunk's name as Lua's messages show it.
void pushShownName(lua_State* L, const char* chunkName) {
    if (chunkName[0] == '@' || chunkName[0] == '=') {
        lua_pushstring(L, chunkName + 1);
        return;
    }
    const size_t line = std::strcspn(chunkName, "\r\n");
    // About as long as Lua's own short form of a string chunk.
    const size_t shown = line < 40 ? line : 40;
    lua_pushliteral(L, "[string \"");
    lua_pushlstring(L, chunkName, shown);
    lua_pushstring(L, shown < std::strlen(chunkName) ? "...\"]" : "\"]");
    lua_concat(L, 3);
}

int refuse(lua_State* L, const char* chunkName) {
    ScriptMemory engineOwn(L, false); // what calls this may hold the chunk's text
    pushShownName(L, chunkName);
    lua_pushliteral(L, ": precompiled Lua chunk refused (only Lua source is loaded)");
    lua_concat(L, 2);
    return LUA_ERRSYNTAX;
}

int load(lua_State* L, lua_Reader reader, void* data, const char* chunkName) {
    SourceOnly s{reader, data, false, false, false};
    const int rc = lua_load(L, sourceOnlyReader, &s, chunkName);
    if (!s.precompiled) return rc;
    lua_pop(L, 1); // the empty chunk Lua made of nothing (or its error)
    return refuse(L, chunkName);
}

struct Buffer {
    const char* text;
    size_t size;
};

const char* bufferReader(lua_State*, void* ud, size_t* size) {
    auto* b = static_cast<Buffer*>(ud);
    if (b->size == 0) return nullptr;
    *size = b->size;
    b->size = 0;
    return b->text;
}

// load's reader: the function at 1 gives the pieces; each is kept at 3 while Lua reads it.
const char* functionReader(lua_State* L, void*, size_t* size) {
    luaL_checkstack(L, 2, "too many nested functions");
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1)) {
        *size = 0;
        return nullptr;
    }
    if (!lua_isstring(L, -1)) luaL_error(L, "reader function must return a string");
    lua_replace(L, 3);
    return lua_tolstring(L, 3, size);
}

// nil and the message after a failed load, as the base library answers.
int loadResult(lua_State* L, int rc) {
    if (rc == 0) return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

// A file (standard input without a name) as luaL_loadfile reads it, with a first line that
// begins with '#' skipped but counted. Only a file inside the app's folders is read.
int loadFileSource(lua_State* L, const char* filename) {
    // The file's text is held here while Lua is called: a memory error may end only the
    // parser (which runs protected), never a push that would unwind past the text.
    ScriptMemory engineOwn(L, false);
    char resolved[PATH_MAX];
    if (filename && !resolveScriptPath(filename, false, resolved, sizeof resolved)) {
        lua_pushfstring(L, "cannot open %s: outside the app's folders", filename);
        return LUA_ERRFILE;
    }
    std::string chunkName = filename ? std::string("@") + filename : std::string("=stdin");
    FILE* f = filename ? std::fopen(resolved, "rb") : stdin;
    if (!f) {
        lua_pushfstring(L, "cannot open %s: %s", filename, std::strerror(errno));
        return LUA_ERRFILE;
    }
    std::string text;
    char block[8192];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) text.append(block, n);
    const bool failed = std::ferror(f) != 0;
    const int error = errno;
    if (filename) std::fclose(f);
    if (failed) {
        lua_pushfstring(L, "cannot read %s: %s", chunkName.c_str() + 1, std::strerror(error));
        return LUA_ERRFILE;
    }
    size_t from = 0;
    if (!text.empty() && text[0] == '#') {
        from = text.find('\n');
        if (from == std::string::npos) from = text.size();
        // Lua itself takes a chunk after that line as precompiled when it is one.
        if (from + 1 < text.size() && text[from + 1] == LUA_SIGNATURE[0]) return refuse(L, chunkName.c_str());
    }
    // From the line's end on: the newline keeps the line numbers.
    Buffer b{text.data() + from, text.size() - from};
    ScriptMemory parser(L, true);
    return load(L, bufferReader, &b, chunkName.c_str());
}

int luaLoadstring(lua_State* L) {
    size_t size;
    const char* text = luaL_checklstring(L, 1, &size);
    const char* chunkName = luaL_optstring(L, 2, text);
    Buffer b{text, size};
    return loadResult(L, load(L, bufferReader, &b, chunkName));
}

int luaLoad(lua_State* L) {
    const char* chunkName = luaL_optstring(L, 2, "=(load)");
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_settop(L, 3); // the function, the name, and the slot that keeps the piece being read
    return loadResult(L, load(L, functionReader, nullptr, chunkName));
}

int luaLoadfile(lua_State* L) {
    const char* filename = luaL_optstring(L, 1, nullptr);
    return loadResult(L, loadFileSource(L, filename));
}

int luaDofile(lua_State* L) {
    const char* filename = luaL_optstring(L, 1, nullptr);
    const int n = lua_gettop(L);
    if (loadFileSource(L, filename) != 0) return lua_error(L);
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - n;
}

int stringDump(lua_State* L) {
    return luaL_error(L, "string.dump is not available: precompiled chunks are not loaded here");
}

// require's loader for Lua files: package.path searched as Lua's own loader searches it
// (upvalue 1: the package table).
int luaFileLoader(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    lua_getfield(L, lua_upvalueindex(1), "path");
    const char* path = lua_tostring(L, -1);
    if (!path) return luaL_error(L, "'package.path' must be a string");
    const char* asFile = luaL_gsub(L, name, ".", "/");
    const int notFound = lua_gettop(L) + 1;
    lua_pushliteral(L, "");
    while (*path) {
        if (*path == ';') {
            ++path;
            continue;
        }
        const char* end = std::strchr(path, ';');
        if (!end) end = path + std::strlen(path);
        lua_pushlstring(L, path, static_cast<size_t>(end - path));
        const char* filename = luaL_gsub(L, lua_tostring(L, -1), "?", asFile);
        lua_remove(L, -2);
        path = end;
        char resolved[PATH_MAX];
        if (!resolveScriptPath(filename, false, resolved, sizeof resolved)) {
            lua_pushfstring(L, "\n\tno file '%s' (outside the app's folders)", filename);
            lua_remove(L, -2);
            lua_concat(L, 2);
            continue;
        }
        if (FILE* f = std::fopen(resolved, "r")) {
            std::fclose(f);
            if (loadFileSource(L, filename) != 0)
                return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", lua_tostring(L, 1), filename,
                                  lua_tostring(L, -1));
            return 1;
        }
        lua_pushfstring(L, "\n\tno file '%s'", filename);
        lua_remove(L, -2);
        lua_concat(L, 2);
    }
    lua_settop(L, notFound);
    return 1; // the places looked at, for require's message
}

} // namespace

int loadSource(lua_State* L, const char* text, size_t size, const char* chunkName) {
    Buffer b{text, size};
    return load(L, bufferReader, &b, chunkName);
}

void installSourceLoaders(lua_State* L) {
    const luaL_Reg base[] = {{"loadstring", luaLoadstring},
                             {"load", luaLoad},
                             {"loadfile", luaLoadfile},
                             {"dofile", luaDofile},
                             {nullptr, nullptr}};
    for (const luaL_Reg* f = base; f->name; ++f) {
        lua_pushcfunction(L, f->func);
        lua_setglobal(L, f->name);
    }
    lua_getglobal(L, "string");
    if (lua_istable(L, -1)) {
        lua_pushcfunction(L, stringDump);
        lua_setfield(L, -2, "dump");
    }
    lua_pop(L, 1);
    // package.loaders[2] is the Lua file loader; the others load preloaded functions and C
    // libraries, not chunks.
    lua_getglobal(L, "package");
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "loaders");
        if (lua_istable(L, -1)) {
            lua_pushvalue(L, -2);
            lua_pushcclosure(L, luaFileLoader, 1);
            lua_rawseti(L, -2, 2);
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

} // namespace lua
} // namespace engine
