// FileMan as scripts see it: the generated glue of its fragment on the engine's binding.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/base/AutoreleasePool.h"
#include "engine/lua/LuaEngine.h"
#include "engine/script/ScriptEngine.h"
#include "support/TempDir.h"

extern "C" {
#include <lua.h>
}

int tolua_FileManLua_open(lua_State* L);

namespace {

// Gives each test its own Lua state with the FileMan glue opened in it. The stack height is
// recorded once setup is done, and every later check compares with it, so glue that leaves a value
// behind is noticed.
class FileManLuaTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = tmp.path();
        lua = engine::LuaEngine::create();
        ASSERT_NE(lua, nullptr);
        lua->retain();
        engine::ScriptEngineManager::setEngine(lua);
        L = lua->getLuaState();
        // The glue has to be opened before a script can name FileMan, and before top is read, so
        // that whatever it leaves on the stack isn't counted against the tests.
        tolua_FileManLua_open(L);
        top = lua_gettop(L);
        // Lua's long brackets take the path as it stands, without any escaping.
        std::string set = "dir = [[" + dir + "]]";
        ASSERT_EQ(lua->executeString(set.c_str()), 0);
    }
    // The stack is checked first, because the Lua state goes away with the engine.
    void TearDown() override {
        EXPECT_EQ(lua_gettop(L), top);
        engine::ScriptEngineManager::setEngine(nullptr);
        lua->release();
    }
    void run(const char* code) {
        EXPECT_EQ(lua->executeString(code), 0) << code;
        EXPECT_EQ(lua_gettop(L), top);
    }

    // Members are destroyed in reverse order, so the pool, declared first, outlives the others and
    // collects what is autoreleased during the test.
    engine::ScopedAutoreleasePool pool;
    testsupport::TempDir tmp;
    std::string dir;
    engine::LuaEngine* lua = nullptr;
    lua_State* L = nullptr;
    int top = 0;
};

// The listing has one name although /sub was created, since folders aren't listed. The download
// finds its file in place and calls the handler before it returns, so the result can be asserted
// at once and the address is never contacted.
TEST_F(FileManLuaTest, OperationsFromLua) {
    std::ofstream(dir + "/a") << "x";
    run(R"(
        local fm = FileMan:sharedFileMan()
        assert(fm ~= nil and fm == FileMan:sharedFileMan())
        assert(fm:isFileExist(dir .. '/a') == true)
        assert(fm:isFileExist(dir .. '/none') == false)
        assert(fm:checkDirectory(dir .. '/sub') == 0)
        assert(fm:checkDirectory(dir .. '/no/sub') == 1)
        assert(fm:deleteFile(dir .. '/none') == 0)
        local names = fm:getFileNamesInPath(dir)
        assert(names:count() == 1, names:count())
        assert(tolua.cast(names:objectForKey(0), 'String'):getCString() == 'a')
        assert(fm:getFileNamesInPath(dir .. '/none') == nil)
        local got = {}
        fm:downloadFile(function(code, path) got[#got + 1] = {code, path} end,
                        dir .. '/a', 'http://127.0.0.1:1/never', false)
        assert(#got == 1 and got[1][1] == 0 and got[1][2] == dir .. '/a')
        assert(fm:deleteFile(dir .. '/a') == 0 and not fm:isFileExist(dir .. '/a'))
    )");
}

// The search for the error text is a plain one, its fourth argument being true, so characters that
// are special in Lua patterns don't matter. Calling with a dot in place of a colon leaves out
// self, which has an error text of its own.
TEST_F(FileManLuaTest, ArgumentMismatchesRaiseTheOperationsError) {
    run(R"(
        local fm = FileMan:sharedFileMan()
        local function fails(name, f, text)
            local ok, err = pcall(f)
            assert(not ok, name .. ' did not fail')
            text = (text or "error in function '") .. name .. "'"
            assert(string.find(err, text, 1, true), err)
        end
        fails('sharedFileMan', function() return FileMan.sharedFileMan() end)
        fails('isFileExist', function() return fm:isFileExist({}) end)
        fails('checkDirectory', function() return fm:checkDirectory('a', 'b') end)
        fails('deleteFile', function() return fm.deleteFile(nil, 'a') end, "invalid 'self' in function '")
        fails('downloadFile', function() fm:downloadFile(1, 'a', 'b', false) end)
        fails('downloadFile', function() fm:downloadFile(function() end, 'a', 'b') end)
        fails('getFileNamesInPath', function() return fm:getFileNamesInPath() end)
    )");
}

} // namespace
