#pragma once
// A port on 127.0.0.1 that listens and never answers. A test points a transfer that must be
// refused at it (gopher://, dict://, an http hop that must not be taken) and then asks
// whether anything connected, or sent a byte: a connection waits in the backlog until asked.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace testsupport {

class Tripwire {
public:
    Tripwire() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
            ADD_FAILURE() << "Tripwire: cannot listen on 127.0.0.1";
            return;
        }
        port_ = ntohs(a.sin_port);
    }
    ~Tripwire() {
        if (fd_ >= 0) ::close(fd_);
    }
    Tripwire(const Tripwire&) = delete;
    Tripwire& operator=(const Tripwire&) = delete;

    int port() const { return port_; }
    // e.g. url("gopher") is "gopher://127.0.0.1:PORT/x".
    std::string url(const std::string& scheme, const std::string& path = "/x") const {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    // True once anything has connected.
    bool touched() {
        drain();
        return touched_;
    }
    // The bytes sent to it so far by clients that have hung up.
    std::string heard() {
        drain();
        return heard_;
    }

private:
    void drain() {
        for (int c; (c = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
            touched_ = true;
            char buf[4096];
            for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;) heard_.append(buf, static_cast<size_t>(n));
            ::close(c);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    bool touched_ = false;
    std::string heard_;
};

} // namespace testsupport
