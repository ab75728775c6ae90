/*
 * Answers POST /game with frames that describe the request they reply to, so a client test can
 * check what arrived on the server. The handler stores the body, counts the request, builds the
 * answer for the asked mode and then chooses how to send it: cut off, in pieces or whole. The
 * stored body is shared between the server's threads and the test, so it is read and written under
 * lastMutex_.
 */
#include "support/GameServerStub.h"

#include <chrono>

#include "GameCodec.h"
#include "support/NetTestSupport.h"

namespace nettest {

using devserver::frame;
using devserver::Item;

std::string GameServerStub::frameFor(const std::string& body, int lengthBias) {
    int32_t first = 0;
    // Reads the first four bytes as a big-endian int: 00 00 01 2C gives 300. The casts through
    // uint8_t stop bytes from 0x80 up from being sign-extended into the higher bits. A body under
    // four bytes reports 0.
    if (body.size() >= 4)
        first = static_cast<int32_t>((uint32_t(uint8_t(body[0])) << 24) | (uint32_t(uint8_t(body[1])) << 16) |
                                     (uint32_t(uint8_t(body[2])) << 8) | uint32_t(uint8_t(body[3])));
    return frame(devserver::tableRecord(
        {Item(static_cast<int32_t>(body.size()) + lengthBias), Item(hex(body.substr(0, 1000))), Item(first)}));
}

GameServerStub::GameServerStub() {
    http_.server().Post("/game", [this](const httplib::Request& req, httplib::Response& res) {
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
            body = frame(devserver::serverErrorRecord());
        } else if (mode == "big") {
            std::string payload(50000, '\0');
            payload[0] = '\x05';
            body = frame(payload);
        } else if (mode == "two") {
            body = frameFor(req.body) + frameFor(req.body, 1);
        } else {
            body = frameFor(req.body);
        }
        // The drop mode is tested first, so piece has no effect together with it.
        size_t piece = req.has_param("piece") ? std::stoul(req.get_param_value("piece")) : 0;
        if (mode == "drop") {
            // The length announced below is that of the full body, but only the first half is
            // kept: of 101 bytes, 50 are sent. The shared pointer keeps them alive, because the
            // provider runs after this handler has returned.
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
                // The last piece may be shorter: 10 bytes with piece=4 go out as 4, 4 and 2. The
                // next call finds the offset at the end and finishes the body.
                size_t n = std::min(piece, data->size() - offset);
                sink.write(data->data() + offset, n);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return true;
            });
        } else {
            res.set_content(body, "application/octet-stream");
        }
    });
    // Started last, so the route is in place before the first request can come in.
    http_.start();
}

std::string GameServerStub::url(const std::string& pathAndQuery) const { return http_.url(pathAndQuery); }

std::string GameServerStub::lastBody() const {
    std::lock_guard<std::mutex> lock(lastMutex_);
    return last_;
}

} // namespace nettest
