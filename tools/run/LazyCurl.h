#pragma once
// See LazyCurl.cpp. While deferred, curl_global_init only remembers its flags: the runner
// defers it while the Lua host opens its modules (the curl module initialises libcurl there),
// so libcurl loads at the first transfer. Any other call of curl_global_init loads and
// initialises libcurl at once: whoever registers an exit handler after it (the HTTP client's
// worker stop) must find the TLS library's own clean-up registered before.
namespace runner {
void deferCurlGlobalInit(bool defer);
}
