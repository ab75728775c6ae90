/*
 * Runs libcurl's global set-up at most once per process. A failure is logged and not retried,
 * since the flag is spent either way.
 */
#include "engine/network/CurlGlobal.h"

#include <curl/curl.h>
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

} // namespace engine
