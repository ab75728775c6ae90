// The binding modules' openers as a loader sees them: C symbols of libtarnwick.so, looked up
// by name in the library itself (this test links none of the program).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lua.hpp>

namespace {

TEST(ExportedOpeners, AreFoundByTheirCNamesAndOpenTheirModule) {
    void* lib = dlopen(TARNWICK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    struct Case {
        const char* symbol;
        const char* global; // a table the module registers
    } cases[] = {
        {"tolua_Tarnwick_open", "ReelRoller"},
        {"luaopen_Tarnwick", "Utilities"},
        {"tolua_OstrelGamesKit_open", "OstrelGamesKitUtil"},
        {"luaopen_OstrelGamesKit", "OstrelGamesKitUtil"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        auto open = reinterpret_cast<lua_CFunction>(dlsym(lib, c.symbol));
        ASSERT_NE(open, nullptr) << dlerror();
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        EXPECT_EQ(open(L), 1);
        lua_getglobal(L, c.global);
        EXPECT_TRUE(lua_istable(L, -1));
        lua_close(L);
    }
    // Only the C names: nothing is left under the C++ ones.
    EXPECT_EQ(dlsym(lib, "_Z19tolua_Tarnwick_openP9lua_State"), nullptr);
    EXPECT_EQ(dlsym(lib, "_Z22luaopen_OstrelGamesKitP9lua_State"), nullptr);
}

} // namespace
