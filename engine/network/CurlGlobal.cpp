#include "engine/network/CurlGlobal.h"

#include <curl/curl.h>
#include <cstdlib>
#include <mutex>

#include "engine/platform/Log.h"

namespace engine {

void ensureCurlGlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        const CURLcode rc = curl_global_init(CURL_GLOBAL_ALL);
        if (rc != CURLE_OK) log("curl_global_init failed: %s", curl_easy_strerror(rc));
    });
}

void stopAtExit(void (*stop)()) {
    // Exit runs its handlers in the reverse order of their registration: registered after
    // libcurl's set-up, this one runs before the TLS library's own clean-up.
    ensureCurlGlobalInit();
    if (std::atexit(stop) != 0) log("cannot register a stop at exit: workers may outlive static objects");
}

} // namespace engine
