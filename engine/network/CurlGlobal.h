#pragma once

namespace engine {

// libcurl's process-wide set-up, done once whoever asks first (the Lua host at start-up, or
// the HTTP client when used alone). Call it on the game thread before any transfer starts.
void ensureCurlGlobalInit();

} // namespace engine
