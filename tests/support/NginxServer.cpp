/*
 * Runs a real nginx on a loopback port for a test, and makes the certificates for serving TLS.
 * Each start attempt writes a fresh configuration into the server's own prefix directory, forks,
 * executes nginx on it and polls the port until it accepts or the child exits. The child's pid is
 * the shared state: it is positive only while there is a process to stop and reap. Certificates
 * are made separately with the openssl command line, and a test hands their paths to start().
 */
#include "support/NginxServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace testsupport {

namespace {

// A port the OS picked, free again: nginx takes it a moment later (start retries on a clash).
int pickPort() {
    // The address keeps port 0, which makes bind choose a free port, and getsockname then tells
    // which one. The result stays 0 when either call fails.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

} // namespace

std::string NginxServer::program() {
    for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"})
        if (access(p, X_OK) == 0) return p;
    return "";
}

std::string NginxServer::url(const std::string& host) const {
    return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_);
}

bool NginxServer::start(const std::string& root, const Tls* tls) {
    // Each attempt picks a new port and rewrites the configuration, so a port taken in the
    // meantime costs one attempt.
    for (int attempt = 0; attempt < 3; ++attempt)
        if (startOnce(root, tls)) return true;
    return false;
}

bool NginxServer::startOnce(const std::string& root, const Tls* tls) {
    stop();
    port_ = pickPort();
    tls_ = tls != nullptr;
    const std::string p = prefix_.path();
    std::ofstream conf(p + "/nginx.conf");
    // With "daemon off" and no master process, nginx stays the very process that was forked, so
    // pid_ is the one to signal and wait for.
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << p << "/nginx.pid;\n"
         << "error_log " << p << "/error.log info;\nevents { worker_connections 64; }\nhttp {\n"
         << "  access_log " << p << "/access.log;\n";
    // Keeps nginx's temporary directories under the prefix too, instead of at its built-in
    // locations, which a test user may be unable to write.
    for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        conf << "  " << t << "_temp_path " << p << "/" << t << ";\n";
    conf << "  types { text/html html; application/json json; }\n  default_type application/octet-stream;\n"
         << "  server {\n    listen 127.0.0.1:" << port_ << (tls ? " ssl" : "") << ";\n    root " << root << ";\n";
    if (tls)
        conf << "    ssl_certificate " << tls->certificate << ";\n    ssl_certificate_key " << tls->key << ";\n";
    if (!proxyLocation_.empty())
        conf << "    location " << proxyLocation_ << " { proxy_pass " << proxyUpstream_ << "; }\n";
    if (!directives_.empty()) conf << "    " << directives_ << "\n";
    conf << "  }\n}\n";
    // Flushes the file before the fork, since the child reads it by name.
    conf.close();
    pid_ = fork();
    if (pid_ == 0) {
        FILE* f = freopen((p + "/nginx.out").c_str(), "w", stdout);
        if (f) dup2(fileno(stdout), 2);
        execl(program().c_str(), "nginx", "-p", p.c_str(), "-c", (p + "/nginx.conf").c_str(), "-e",
              (p + "/error.log").c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and stdio buffers the child
        // inherited from the test process.
        _exit(127);
    }
    // Up to 500 rounds with 10 ms of sleep, about five seconds. A child that has already exited,
    // for example over a bad configuration, ends the wait early.
    for (int i = 0; i < 500; ++i) {
        if (accepts(port_)) return true;
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // waitpid has just reaped the child, so its pid may be reused and stop() must not
            // signal it.
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop();
    return false;
}

void NginxServer::stop() {
    // kill treats 0 and negative pids as process groups or broadcasts, so only a real child's pid
    // may get past here.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

bool TestCertificates::make(const std::string& dir) {
    caCertificate = dir + "/ca.pem";
    caKey = dir + "/ca.key";
    certificate = dir + "/localhost.pem";
    key = dir + "/localhost.key";
    const std::string log = dir + "/openssl.log";
    std::ofstream(dir + "/ext.cnf") << "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
                                       "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n";
    // Elliptic-curve keys: made in milliseconds, where RSA keys take a while.
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    // The order matters: the CA signs the server's request, and the pin is the base64 SHA-256 of
    // the finished certificate's public key.
    const std::string cmds[] = {
        "openssl req -x509" + ec + "-keyout " + caKey + " -out " + caCertificate +
            " -days 2 -subj '/CN=Tarnwick test CA' -addext basicConstraints=critical,CA:TRUE"
            " -addext keyUsage=critical,keyCertSign,cRLSign",
        "openssl req" + ec + "-keyout " + key + " -out " + dir + "/localhost.csr -subj /CN=localhost",
        "openssl x509 -req -in " + dir + "/localhost.csr -CA " + caCertificate + " -CAkey " + caKey +
            " -CAcreateserial -out " + certificate + " -days 2 -extfile " + dir + "/ext.cnf",
        "openssl x509 -in " + certificate + " -pubkey -noout | openssl pkey -pubin -outform der"
            " | openssl dgst -sha256 -binary | openssl base64 -A > " + dir + "/pin",
    };
    // The parentheses make the log redirection cover every command of a pipeline, not just the
    // last.
    for (const std::string& c : cmds)
        if (std::system(("(" + c + ") >>" + log + " 2>&1").c_str()) != 0) return false;
    pin = "sha256//" + TempDir::read(dir + "/pin");
    // A full pin has 8 prefix characters plus 44 of base64 for 32 hash bytes, 52 in all; an empty
    // pin file leaves 8 and fails.
    return pin.size() > 20;
}

} // namespace testsupport
