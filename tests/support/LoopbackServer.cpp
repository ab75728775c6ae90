#include "support/LoopbackServer.h"

#include <chrono>
#include <stdexcept>

#include <sys/socket.h>

namespace testsupport {

namespace {
// As deep as Linux allows by default (somaxconn 4096 since 5.4): every connection of the
// largest burst a test makes waits its turn.
constexpr int kBacklog = 4096;
} // namespace

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) {}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::start() {
    socket_t listening = INVALID_SOCKET;
    server_->set_socket_options([&listening](socket_t sock) {
        httplib::default_socket_options(sock);
        listening = sock;
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("LoopbackServer: cannot bind 127.0.0.1");
    // cpp-httplib listens with a backlog of 5, fixed when the library was built. A burst of
    // connections (a thousand sends at once) on a loaded machine, whose accept thread gets
    // little time, overflowed it: the kernel dropped handshakes, and connections it had given
    // up on were reset once their request came ("Failure when receiving data from the peer").
    // Listening again only deepens the queue, as a real server's is; the kernel caps it at
    // net.core.somaxconn.
    if (listening != INVALID_SOCKET) ::listen(listening, kBacklog);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only reaches a server that is already accepting; 5 s covers a loaded machine.
    for (int i = 0; i < 5000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!server_->is_running()) {
        stop();
        throw std::runtime_error("LoopbackServer: the server did not start");
    }
}

void LoopbackServer::stop() {
    // The thread is not joinable before start() or after an earlier join, so an extra call, such
    // as the destructor's, ends here.
    if (!thread_.joinable()) return;
    server_->stop();
    thread_.join();
}

std::string LoopbackServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

} // namespace testsupport
