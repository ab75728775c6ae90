#pragma once
// Where the transfers the app makes by itself may go: http and https only, redirects
// included, and never from https back to http. A server, however hostile, cannot send one
// to gopher:, file: or any other scheme libcurl speaks, nor strip TLS off it by a redirect.
#include <curl/curl.h>

#include <string>

namespace engine {

// True for an address that begins with "http://" or "https://" (any case).
bool isWebUrl(const std::string& url);

// One per transfer handle, living as long as the transfer.
class WebSchemeGuard {
public:
    // Before the transfer of `url` starts: allows http and https, lets redirects of an https
    // transfer go to https only, and checks each request of the transfer (every redirect hop)
    // before it is sent, so a chain that has reached https never goes back to http.
    void apply(CURL* handle, const std::string& url);

    // The hop it stopped (libcurl then ends the transfer with CURLE_ABORTED_BY_CALLBACK).
    bool refused() const { return refused_; }

private:
    static int beforeRequest(void* self, char* primaryIp, char* localIp, int primaryPort, int localPort);

    CURL* handle_ = nullptr;
    bool secure_ = false;  // a request of this transfer went over https
    bool refused_ = false;
};

} // namespace engine
