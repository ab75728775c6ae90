/*
 * Keeps the process-wide TLS settings behind a mutex, applies them to transfer handles and puts
 * TLS failures into words. Readers work on a copy from tlsTrust, so a change affects handles
 * prepared afterwards and not transfers already set up.
 */
#include "engine/network/TlsTrust.h"

#include <mutex>

namespace engine {

namespace {
std::mutex gLock;
TlsTrust gTrust;
} // namespace

void setTlsTrust(const TlsTrust& trust) {
    std::lock_guard<std::mutex> hold(gLock);
    gTrust = trust;
}

TlsTrust tlsTrust() {
    std::lock_guard<std::mutex> hold(gLock);
    return gTrust;
}

void applyTlsTrust(CURL* handle) {
    if (!handle) return;
    const TlsTrust t = tlsTrust();  // libcurl copies the texts
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // An empty text leaves the handle's option as it was, so a reused handle must be reset first,
    // as perform does, or an earlier CA file or pin would stay in force.
    if (!t.caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, t.caFile.c_str());
    if (!t.pinnedPublicKey.empty()) curl_easy_setopt(handle, CURLOPT_PINNEDPUBLICKEY, t.pinnedPublicKey.c_str());
}

std::string tlsFailureReason(CURLcode code, const char* errorText) {
    const TlsTrust t = tlsTrust();
    std::string why;
    switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
        why = "the server's certificate is not trusted or not for this host name";
        if (t.caFile.empty()) why += " (no ca_file set: the system's authorities are trusted)";
        else why += " (trusted: " + t.caFile + ")";
        break;
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH: why = "the server's public key is not the pinned one (pinned_public_key)"; break;
    case CURLE_SSL_CACERT_BADFILE: why = "the CA file cannot be used: " + (t.caFile.empty() ? std::string("(system)") : t.caFile); break;
    case CURLE_SSL_CONNECT_ERROR: why = "the TLS handshake failed"; break;
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED: why = "a TLS error"; break;
    // The empty result tells perform that there is no TLS reason to log.
    default: return std::string();
    }
    // A failed handshake, code 35, gives "TLS failed: the TLS handshake failed [curl code 35]",
    // followed by libcurl's text if there is one.
    why = "TLS failed: " + why + " [curl code " + std::to_string(static_cast<int>(code)) + "]";
    if (errorText && *errorText) why += ": " + std::string(errorText);
    return why;
}

} // namespace engine
