#pragma once
// A cpp-httplib server for tests on 127.0.0.1, on a port the OS picks. Routes go on server()
// before start(); start() returns once the server accepts, so a test never races its
// first connection, and stop() (or the destructor) ends it and joins its thread.
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

namespace testsupport {

class LoopbackServer {
public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    httplib::Server& server() { return *server_; }
    // Throws when no port can be bound or the server does not come up.
    void start();
    // Safe to call more than once.
    void stop();

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" followed by `path`.
    std::string url(const std::string& path = "") const;

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

} // namespace testsupport
