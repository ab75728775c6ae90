#pragma once

namespace engine {

// libcurl's process-wide set-up, done once whoever asks first (the Lua host at start-up, or
// the HTTP client when used alone). Call it on the game thread before any transfer starts.
void ensureCurlGlobalInit();

// Runs `stop` when the process exits (returning from main or exit()), before libcurl's TLS
// library and the static objects made before this call are torn down: a worker told to stop
// there and waited for never touches what exit destroys. Call it when a worker starts.
void stopAtExit(void (*stop)());

} // namespace engine
