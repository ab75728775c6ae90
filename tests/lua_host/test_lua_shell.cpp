// The Lua host: module order, the globals it leaves, Utilities.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/LuaEngineShell.h"
#include "app/Utilities.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/lua/LuaEngine.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Log.h"
#include "support/TempDir.h"

namespace {

// Runs a real Lua host inside the test process and checks it from both sides. SetUp takes a fresh
// shell and registers its engine as the script engine, so a call such as Utilities::executeLua
// runs in the same state that the cases inspect through L. Scripts report back through globals,
// assertions or captured log lines. Every case has to leave the Lua stack empty, because TearDown
// checks it before the shell goes away.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        shell_ = LuaEngineShell::engineShell();
        ASSERT_NE(shell_->getEngine(), nullptr);
        engine::ScriptEngineManager::setEngine(shell_->getEngine());
        L = shell_->getEngine()->getLuaState();
        dir_ = tmp_.path();
    }
    void TearDown() override {
        EXPECT_EQ(lua_gettop(L), 0);
        // The engine is unregistered while the shell still exists, so the manager is not left
        // pointing at an engine whose shell has been deleted.
        engine::ScriptEngineManager::setEngine(nullptr);
        delete shell_;
        // Drained last, so that objects autoreleased during the case or while the shell went down
        // do not carry over into the next case.
        engine::PoolManager::current().drain();
    }
    // Compares the exact type and pops what it pushed, so the stack stays as it was. An unset
    // global reads as nil, so asking for LUA_TNIL tests that a name is absent.
    bool global(const char* name, int type) {
        lua_getglobal(L, name);
        bool ok = lua_type(L, -1) == type;
        lua_pop(L, 1);
        return ok;
    }
    std::string write(const char* name, const std::string& text) {
        // The stream in the next statement is a temporary: it is flushed and closed at the end of
        // that statement, before the caller opens the path. Writing a std::string keeps zero
        // bytes, which the binary chunks need.
        std::string path = (dir_ / name).string();
        std::ofstream(path) << text;
        return path;
    }

    LuaEngineShell* shell_ = nullptr;
    lua_State* L = nullptr;
    testsupport::TempDir tmp_;
    std::filesystem::path dir_;
};

TEST_F(ShellTest, OpensEveryModuleWithABalancedStack) {
    // Capturing has to begin before the second shell is made, since the messages of interest are
    // logged while its modules open.
    engine::ScopedLogCapture log;
    LuaEngineShell* other = LuaEngineShell::engineShell();
    EXPECT_NE(other->getEngine()->getLuaState(), L) << "each shell has its own state";
    EXPECT_FALSE(log.contains("not balanced"));
    EXPECT_FALSE(log.contains("failed"));
    EXPECT_EQ(lua_gettop(other->getEngine()->getLuaState()), 0);
    delete other;

    EXPECT_TRUE(global("Utilities", LUA_TTABLE));
    EXPECT_TRUE(global("OstrelGamesKitUtil", LUA_TTABLE));
    EXPECT_TRUE(global("Node", LUA_TTABLE));
    EXPECT_TRUE(global("socket", LUA_TTABLE));
    EXPECT_TRUE(global("EventHub_popResponse", LUA_TFUNCTION));
    EXPECT_TRUE(global("sendMessageAsynchronously", LUA_TFUNCTION));
    EXPECT_TRUE(global("curl", LUA_TTABLE));
    // A failed assert in the script makes executeString return something other than 0, so one
    // check covers all the lines.
    ASSERT_EQ(shell_->getEngine()->executeString(
                  "assert(require('socket.core') == socket and type(socket.gettime()) == 'number')\n"
                  "assert(OstrelGamesKitUtil.ClientTypeiOS == 1 and OstrelGamesKitUtil.ClientTypeAndroid == 2)\n"
                  "assert(OstrelGamesKitUtil.IAPTypeIOS == 0 and OstrelGamesKitUtil.IAPTypeAndroidGooglePlay == 1)\n"
                  "assert(OstrelGamesKitUtil.IAPTypeAndroidAmazon == 2)\n"),
              0);
}

TEST_F(ShellTest, ExecuteLuaRunsAFileAndQuietlySkipsAMissingOne) {
    engine::ScopedLogCapture log;
    Utilities::getSingleton()->executeLua((dir_ / "missing.lua").string().c_str());
    EXPECT_TRUE(log.lines().empty());

    // The file adds one to a counter, so the value shows how often it ran: 1 after the first call
    // and 2 after the second.
    std::string path = write("set.lua", "fromFile = (fromFile or 0) + 1\n");
    Utilities::getSingleton()->executeLua(path.c_str());
    lua_getglobal(L, "fromFile");
    EXPECT_EQ(lua_tonumber(L, -1), 1);
    lua_pop(L, 1);

    // Relative paths go through the file utilities' search.
    engine::FileUtils* files = engine::FileUtils::getInstance();
    // FileUtils is shared by the whole process, so the old root is put back for later cases.
    std::string oldRoot = files->getResourceRoot();
    files->setResourceRoot(dir_.string());
    shell_->getEngine()->executeString("Utilities:getSingleton():executeLua('set.lua')");
    files->setResourceRoot(oldRoot);
    lua_getglobal(L, "fromFile");
    EXPECT_EQ(lua_tonumber(L, -1), 2);
    lua_pop(L, 1);

    // Errors are the script engine's: logged with the file's name, nothing thrown.
    std::string bad = write("bad.lua", "local x = 1\nerror('in the file')\n");
    Utilities::getSingleton()->executeLua(bad.c_str());
    EXPECT_TRUE(log.contains("bad.lua:2: in the file"));
}

// Lua may hand over a chunk in several pieces, so each is appended; returning 0 tells lua_dump to
// go on.
int appendChunk(lua_State*, const void* p, size_t n, void* out) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(p), n);
    return 0;
}

TEST_F(ShellTest, ExecuteLuaRefusesPrecompiledChunks) {
    // A real chunk compiled by this Lua, and a forged one whose bytes Lua would trust.
    ASSERT_EQ(luaL_loadstring(L, "fromBinary = true"), 0);
    std::string compiled;
    lua_dump(L, appendChunk, &compiled);
    lua_pop(L, 1);
    ASSERT_EQ(compiled[0], '\x1b');
    // The length 12 is passed because the literal contains zero bytes, where a plain C string
    // would end.
    const std::string forged = std::string("\x1bLua\x51\x00\x01\x04\x08\x04\x08\x00", 12) + std::string(64, '\xff');
    // The last entry is a single byte, so the refusal cannot depend on a complete header.
    for (const std::string& chunk : {compiled, forged, std::string("\x1b")}) {
        engine::ScopedLogCapture log;
        std::string path = write("precompiled.out", chunk);
        Utilities::getSingleton()->executeLua(path.c_str());
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_NE(log.lines()[0].find(path + " is a precompiled Lua chunk"), std::string::npos) << log.lines()[0];
        EXPECT_TRUE(global("fromBinary", LUA_TNIL));
    }
    // The same statement as source runs.
    Utilities::getSingleton()->executeLua(write("source.out", "fromBinary = true").c_str());
    EXPECT_TRUE(global("fromBinary", LUA_TBOOLEAN));
}

TEST_F(ShellTest, UtilitiesAnswers) {
    Utilities* u = Utilities::getSingleton();
    EXPECT_EQ(u, Utilities::getSingleton());
    EXPECT_EQ(u->getBundleVersion(), "");
    EXPECT_EQ(u->getPlatfrom(), 2);
    std::string path = "untouched";
    EXPECT_FALSE(u->getAppPath(path));
    EXPECT_EQ(path, "untouched");
    EXPECT_FALSE(u->addSkipBackupAttributeToItemAtURL("/x"));

    engine::FileUtils* files = engine::FileUtils::getInstance();
    std::string oldPackage = files->getPackagePath();
    files->setPackagePath("/data/app/tarnwick.apk");
    EXPECT_EQ(u->fullPathFromRelativeFilePathInBundle("img/a b.png"), "/data/app/tarnwick.apk/assets/img/a b.png");
    files->setPackagePath(oldPackage);

    u->setBundleVersion("1.2.3");
    u->setBundleName("com.example.slots");
    EXPECT_EQ(u->getBundleVersion(), "1.2.3");
    EXPECT_EQ(u->getBundleName(), "com.example.slots");
    // The singleton outlives this case, so the values go back to empty, as the first checks here
    // expect.
    u->setBundleVersion("");
    u->setBundleName("");

    int before = shell_->getEngine()->handlerCount();
    ASSERT_EQ(shell_->getEngine()->executeString(
                  "local u = Utilities:getSingleton()\n"
                  "assert(u:getPlatfrom() == 2)\n"
                  "called = false\n"
                  "u:messageBox(function() called = true end, 'title', 'text', 'ok', 'cancel')\n"
                  "assert(not called)\n"
                  "u:setPushNotificationEnabled(true)\n"
                  "assert(rawequal(u, Utilities:getSingleton()))\n"),
              0);
    EXPECT_EQ(shell_->getEngine()->handlerCount(), before) << "messageBox gives its handler back";
}

} // namespace
