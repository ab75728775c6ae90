#pragma once
// How every transfer of the app checks the servers it reaches over HTTPS. libcurl verifies
// the certificate chain against the system's authorities and the host name by default; an
// app may instead trust only its own CA file, and may pin the server's public key on top.
#include <curl/curl.h>

#include <string>

namespace engine {

struct TlsTrust {
    std::string caFile;           // PEM file of the authorities to trust; empty: the system's
    std::string pinnedPublicKey;  // libcurl's pin: "sha256//BASE64[;sha256//...]" or a key file
};

// Process-wide; any thread.
void setTlsTrust(const TlsTrust& trust);
TlsTrust tlsTrust();

// Sets verification on a transfer handle before it runs: peer and host checked, the CA file
// and pin when configured.
void applyTlsTrust(CURL* handle);

// Why a transfer failed, in words, when TLS is the reason (with libcurl's error text when
// there is one); empty for every other failure.
std::string tlsFailureReason(CURLcode code, const char* errorText = nullptr);

} // namespace engine
