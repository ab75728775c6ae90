#include "support/GameServerStub.h"

#include <chrono>

#include <httplib.h>

#include "support/NetTestSupport.h"

namespace nettest {

namespace {
void put32(std::string& s, uint32_t v) {
    s.push_back(static_cast<char>(v >> 24));
    s.push_back(static_cast<char>(v >> 16));
    s.push_back(static_cast<char>(v >> 8));
    s.push_back(static_cast<char>(v));
}
std::string frame(const std::string& payload) {
    std::string f;
    put32(f, static_cast<uint32_t>(payload.size()));
    return f + payload;
}
} // namespace

std::string GameServerStub::frameFor(const std::string& body, int lengthBias) {
    std::string h = hex(body.substr(0, 1000));
    std::string p(1, '\x05');
    put32(p, 3);
    p.push_back('\x01');
    put32(p, static_cast<uint32_t>(body.size() + lengthBias));
    p.push_back('\x03');
    p.push_back(static_cast<char>(h.size() >> 8));
    p.push_back(static_cast<char>(h.size() & 0xFF));
    p += h;
    p.push_back('\x01');
    uint32_t first = 0;
    if (body.size() >= 4)
        first = (uint32_t(uint8_t(body[0])) << 24) | (uint32_t(uint8_t(body[1])) << 16) |
                (uint32_t(uint8_t(body[2])) << 8) | uint32_t(uint8_t(body[3]));
    put32(p, first);
    return frame(p);
}

GameServerStub::GameServerStub() : server_(new httplib::Server()) {
    server_->Post("/game", [this](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard<std::mutex> lock(lastMutex_);
            last_ = req.body;
        }
        ++requests_;
        if (req.has_param("delay"))
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(req.get_param_value("delay"))));
        std::string mode = req.get_param_value("mode");
        std::string body;
        if (mode == "error") {
            body = frame(std::string(1, '\x07'));
        } else if (mode == "big") {
            std::string payload(50000, '\0');
            payload[0] = '\x05';
            body = frame(payload);
        } else if (mode == "two") {
            body = frameFor(req.body) + frameFor(req.body, 1);
        } else {
            body = frameFor(req.body);
        }
        size_t piece = req.has_param("piece") ? std::stoul(req.get_param_value("piece")) : 0;
        if (mode == "drop") {
            auto data = std::make_shared<std::string>(body.substr(0, body.size() / 2));
            res.set_content_provider(
                body.size(), "application/octet-stream",
                [data](size_t offset, size_t, httplib::DataSink& sink) {
                    if (offset < data->size()) {
                        sink.write(data->data() + offset, data->size() - offset);
                        return true;
                    }
                    return false; // ends the connection before the announced length
                });
        } else if (piece > 0) {
            auto data = std::make_shared<std::string>(body);
            res.set_chunked_content_provider("application/octet-stream", [data, piece](size_t offset, httplib::DataSink& sink) {
                if (offset >= data->size()) {
                    sink.done();
                    return true;
                }
                size_t n = std::min(piece, data->size() - offset);
                sink.write(data->data() + offset, n);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return true;
            });
        } else {
            res.set_content(body, "application/octet-stream");
        }
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

GameServerStub::~GameServerStub() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string GameServerStub::url(const std::string& pathAndQuery) const {
    return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
}

std::string GameServerStub::lastBody() const {
    std::lock_guard<std::mutex> lock(lastMutex_);
    return last_;
}

} // namespace nettest
