#pragma once
// Debian's nginx serving a folder as plain static files on 127.0.0.1, started by the test (no
// daemon, no master process, everything under a temporary prefix), over HTTP or HTTPS.
#include <sys/types.h>

#include <string>

#include "support/TempDir.h"

namespace testsupport {

class NginxServer {
public:
    // The nginx program, or "" when it is not installed.
    static std::string program();

    struct Tls {
        std::string certificate, key;  // PEM files
    };
    // Requests under `location` go to `upstream` (e.g. an in-process game server), so nginx
    // can stand in front of it for HTTPS. Set before start.
    void proxy(const std::string& location, const std::string& upstream) {
        proxyLocation_ = location;
        proxyUpstream_ = upstream;
    }
    // More directives for the server block (e.g. "gzip_static on;"). Set before start.
    void directives(const std::string& text) { directives_ = text; }
    // Serves `root` on a free loopback port; false (with the error log at hand) when nginx
    // does not come up after a few ports.
    bool start(const std::string& root, const Tls* tls = nullptr);
    void stop();
    ~NginxServer() { stop(); }

    int port() const { return port_; }
    // "http://127.0.0.1:PORT", or https and the given host (the name the certificate is for).
    std::string url(const std::string& host = "127.0.0.1") const;
    std::string accessLog() const { return TempDir::read(prefix_.file("access.log")); }
    std::string errorLog() const { return TempDir::read(prefix_.file("error.log")); }

private:
    bool startOnce(const std::string& root, const Tls* tls);
    TempDir prefix_;
    pid_t pid_ = -1;
    int port_ = 0;
    bool tls_ = false;
    std::string proxyLocation_, proxyUpstream_;
    std::string directives_;
};

// A test certificate authority and a server certificate it signed for "localhost", made with
// Debian's openssl in `dir`. False when openssl fails (its output is in dir/openssl.log).
struct TestCertificates {
    std::string caCertificate, caKey, certificate, key;
    // libcurl's pin of the server's public key: "sha256//" and the base64 SHA-256 of its DER.
    std::string pin;
    bool make(const std::string& dir);
};

} // namespace testsupport
