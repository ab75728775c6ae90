#pragma once
// The development server as a class, so tests run it in-process on 127.0.0.1.
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "UpdateRepository.h"

namespace httplib {
class Server;
}

namespace devserver {

struct Options {
    RepositoryOptions repo;
    int port = 8080;             // 0 picks a free port
    std::string portFile;
    std::string dumpDir;
    std::set<std::string> fail;  // content names, or "version" / "manifest"
    bool corruptManifest = false;
    std::string countFile;
    unsigned seed = 1;
    int keepAliveSeconds = 5;  // tests use 0 so stopping never waits for idle clients
};

class DevServer {
public:
    explicit DevServer(Options options);
    ~DevServer();
    // Binds 127.0.0.1; returns the port, or -1.
    int bind();
    // Serves until stop(); bind() first.
    void listen();
    // bind() and serve on a thread of its own.
    int startInBackground();
    void stop();
    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    Options& options() { return options_; }
    // Requests seen, "METHOD path" each.
    std::vector<std::string> requests() const;
    void clearRequests();

private:
    void addRoutes();
    Options options_;
    std::unique_ptr<httplib::Server> server_;
    std::unique_ptr<UpdateRepository> repo_;
    std::thread thread_;
    int port_ = -1;
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace devserver
