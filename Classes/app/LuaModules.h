#pragma once
// Openers of the program's two binding modules. They are C symbols exported from the library,
// so a loader finds them by name (dlsym, Lua's package.loadlib); the luaopen_ forms return
// what the matching tolua_ opener returns.
struct lua_State;

extern "C" {
int tolua_Tarnwick_open(lua_State* L);
int luaopen_Tarnwick(lua_State* L);
int tolua_OstrelGamesKit_open(lua_State* L);
int luaopen_OstrelGamesKit(lua_State* L);
}
