// Every way a script loads code takes Lua source only: a real precompiled chunk (made by
// lua_dump in a state of its own) is refused by each loader with a Lua error, and source still
// loads as Lua's own loaders load it.
#include <lua.hpp>

#include <string>

#include "engine/platform/FileUtils.h"
#include "support/LuaTestSupport.h"
#include "support/TempDir.h"

namespace {

int appendChunk(lua_State*, const void* p, size_t n, void* out) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(p), n);
    return 0;
}

// The bytecode of `return 42`, as luac or string.dump elsewhere would give it.
std::string precompiled() {
    lua_State* plain = luaL_newstate();
    std::string bytes;
    if (luaL_loadstring(plain, "return 42") == 0) lua_dump(plain, appendChunk, &bytes);
    lua_close(plain);
    return bytes;
}

class LoaderTest : public LuaTest {
protected:
    void SetUp() override {
        LuaTest::SetUp();
        // Scripts load files of the app's folders only: the test's folder is the writable one.
        writable_ = engine::FileUtils::getInstance()->getWritablePath();
        engine::FileUtils::getInstance()->setWritablePath(dir_.path());
        chunk_ = precompiled();
        ASSERT_EQ(chunk_[0], LUA_SIGNATURE[0]);
        lua_pushlstring(L, chunk_.data(), chunk_.size());
        lua_setglobal(L, "chunk");
        lua_pushstring(L, dir_.path().c_str());
        lua_setglobal(L, "dir");
        dir_.write("chunk.luac", chunk_);
        dir_.write("hashbang.luac", "#!/usr/bin/lua\n" + chunk_);
        dir_.write("modules/binmod.lua", chunk_);
        dir_.write("modules/srcmod.lua", "return { name = ... }\n");
        dir_.write("hashbang.lua", "#!/usr/bin/lua\nlocal a = ...\nerror('line three')\n");
        dir_.write("values.lua", "return 1, 2, 3\n");
        lua("package.path = dir .. '/modules/?.lua;' .. package.path");
    }
    void TearDown() override {
        engine::FileUtils::getInstance()->setWritablePath(writable_);
        LuaTest::TearDown();
    }
    std::string chunk_;
    std::string writable_;
    testsupport::TempDir dir_;
};

TEST_F(LoaderTest, EveryLoaderRefusesAPrecompiledChunk) {
    lua("local refused = 'precompiled Lua chunk refused'\n"
        "local function pieces(...) local t, i = {...}, 0 return function() i = i + 1 return t[i] end end\n"
        "local cases = {\n"
        "  {'loadstring', function() return loadstring(chunk) end},\n"
        "  {'loadstring named', function() return loadstring(chunk, '=mine') end},\n"
        "  {'load', function() return load(pieces(chunk:sub(1, 1), chunk:sub(2))) end},\n"
        "  {'load, one piece', function() return load(pieces(chunk)) end},\n"

        "  {'loadfile', function() return loadfile(dir .. '/chunk.luac') end},\n"
        "  {'loadfile after #!', function() return loadfile(dir .. '/hashbang.luac') end},\n"
        "}\n"
        "for _, c in ipairs(cases) do\n"
        "  local f, err = c[2]()\n"
        "  assert(f == nil and tostring(err):find(refused, 1, true), c[1] .. ': ' .. tostring(err))\n"
        "end\n"
        "local f\n"
        "local ok, err = pcall(dofile, dir .. '/chunk.luac')\n"
        "assert(not ok and err:find(refused, 1, true), err)\n"
        "ok, err = pcall(require, 'binmod')\n"
        "assert(not ok and err:find(\"error loading module 'binmod'\", 1, true) and err:find(refused, 1, true), err)\n"
        "assert(package.loaded.binmod == nil)\n"
        // An empty piece ends the chunk, as in Lua, and the reader is not asked again: what
        // follows is never read, and no Lua runs while Lua holds the chunk's name unanchored.
        "local calls, parts = 0, {'', chunk}\n"
        "f = load(function() calls = calls + 1 collectgarbage('collect') return table.remove(parts, 1) end)\n"
        "assert(f and f() == nil and calls == 1, calls)\n"
        "ok, err = pcall(string.dump, print)\n"
        "assert(not ok and err:find('string.dump is not available', 1, true), err)\n"
        "ok, err = pcall(string.dump, function() end)\n"
        "assert(not ok, 'nothing loadable comes out')");
    // Native code's own door takes no chunk either.
    log_.clear();
    EXPECT_NE(engine_->executeString(chunk_.data(), chunk_.size(), "=native"), 0);
    EXPECT_TRUE(log_.contains("native: precompiled Lua chunk refused"));
}

TEST_F(LoaderTest, SourceLoadsAsLuaLoadsIt) {
    lua("assert(loadstring('return 1 + 1')() == 2)\n"
        "local f, err = loadstring('return +', '=named')\n"
        "assert(f == nil and err:find('^named:1:'), err)\n"
        "local parts = {'return ', '7'}\n"
        "assert(load(function() return table.remove(parts, 1) end)() == 7)\n"

        "assert(load(function() return nil end)() == nil, 'no pieces: an empty chunk')\n"
        "f, err = load(function() return {} end)\n"
        "assert(f == nil and err:find('reader function must return a string'), err)\n"
        "local a, b, c = dofile(dir .. '/values.lua')\n"
        "assert(a == 1 and b == 2 and c == 3)\n"
        // A "#!" first line is skipped and still counted.
        "f = assert(loadfile(dir .. '/hashbang.lua'))\n"
        "local ok, e = pcall(f)\n"
        "assert(not ok and e:find('hashbang.lua:3: line three', 1, true), e)\n"
        "f, err = loadfile(dir .. '/missing.lua')\n"
        "assert(f == nil and err:find('cannot open ' .. dir .. '/missing.lua', 1, true), err)\n"
        "assert(require('srcmod').name == 'srcmod' and package.loaded.srcmod)\n"
        "ok, err = pcall(require, 'nowhere')\n"
        "assert(not ok and err:find(\"module 'nowhere' not found\", 1, true)\n"
        "       and err:find(\"no file '\" .. dir .. \"/modules/nowhere.lua'\", 1, true), err)\n"
        "package.path = {}\n"
        "ok, err = pcall(require, 'elsewhere')\n"
        "assert(not ok and err:find('package.path', 1, true), err)");
}

} // namespace
