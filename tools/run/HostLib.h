#pragma once
// The runner's `host` table: frames, touches, and what the player would have seen and heard.
struct lua_State;

namespace runner {

// Installs the global table "host"; frames step `defaultDt` seconds unless told otherwise.
void openHostLib(lua_State* L, float defaultDt);

} // namespace runner
