#pragma once
// A local game server for the messaging tests, on 127.0.0.1 and a free port. POST /game
// answers every binary-fields request with one frame holding the table record
//   { request length, request bytes as hex (first 1000 bytes), first int of the request }
// Query parameters change how it answers:
//   piece=N   send the body in pieces of N bytes, flushed one by one
//   delay=MS  wait before answering
//   mode=error    answer a server-error record (kind 7)
//   mode=drop     send half of the frame, then drop the connection
//   mode=big      announce and send a frame of 50000 payload bytes
//   mode=two      send two frames in one body (answer, then the same answer with length + 1)
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/LoopbackServer.h"

namespace nettest {

class GameServerStub {
public:
    GameServerStub();
    int port() const { return http_.port(); }
    std::string url(const std::string& pathAndQuery = "/game") const;
    int requests() const { return requests_.load(); }
    // Bytes of the request received last.
    std::string lastBody() const;

    static std::string frameFor(const std::string& body, int lengthBias = 0);

private:
    std::atomic<int> requests_{0};
    mutable std::mutex lastMutex_;
    std::string last_;
    // Last, so it stops before the members its handler uses go.
    testsupport::LoopbackServer http_;
};

} // namespace nettest
