#include "engine/network/WebSchemes.h"

#include <strings.h>

#include "engine/platform/Log.h"

namespace engine {

namespace {

bool startsWithNoCase(const std::string& text, const char* prefix) {
    const size_t n = std::char_traits<char>::length(prefix);
    return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

} // namespace

bool isWebUrl(const std::string& url) {
    return startsWithNoCase(url, "http://") || startsWithNoCase(url, "https://");
}

void WebSchemeGuard::apply(CURL* handle, const std::string& url) {
    handle_ = handle;
    secure_ = false;
    refused_ = false;
    // libcurl guesses a scheme for an address without one; with http alone allowed it can
    // only guess http.
    const bool https = startsWithNoCase(url, "https://");
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
#else
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS,
                     static_cast<long>(https ? CURLPROTO_HTTPS : CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
#if LIBCURL_VERSION_NUM >= 0x075000
    // The redirect protocols above are fixed for the whole transfer; an http address that
    // redirects to https and then back to http is caught here, before the last request.
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, &WebSchemeGuard::beforeRequest);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, this);
#endif
}

int WebSchemeGuard::beforeRequest(void* self, char*, char*, int, int) {
    auto* g = static_cast<WebSchemeGuard*>(self);
    // The address of this hop: libcurl has made it whole (scheme included) by now.
    const char* url = nullptr;
    curl_easy_getinfo(g->handle_, CURLINFO_EFFECTIVE_URL, &url);
    const std::string hop = url ? url : "";
    const bool https = startsWithNoCase(hop, "https://");
    const bool http = startsWithNoCase(hop, "http://");
    if (https) {
        g->secure_ = true;
    } else if (!http || g->secure_) {
        g->refused_ = true;
        log("transfer to %.300s refused: %s", hop.c_str(),
            http ? "a redirect from https to http" : "only http and https are allowed");
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

} // namespace engine
