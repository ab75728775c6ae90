/*
 * Answers HTTP requests on a loopback port with scripted replies, and records what was asked and
 * how many body bytes went out. The constructor opens the listener and starts one accepting
 * thread, which gives each connection its own thread to read one request, answer it and close. The
 * test's calls and those threads meet in the file table and the request log, both guarded by one
 * mutex. A connection takes its answer and a copy of the file under that mutex, then sends without
 * it, so a slow client holds up no one else.
 */
#include "update_resume/ScriptedFileServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "update/md5.h"

namespace testsupport {

namespace {

// The quotes are part of the result because the ETag header sends this text as it is and If-Range
// is compared with it, quotes included.
std::string quotedMd5(const std::string& bytes) {
    MD5 md5;
    md5.update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    md5.finalize();
    char* hex = md5.hex_digest();
    std::string out = std::string("\"") + hex + "\"";
    delete[] hex;
    return out;
}

// A send may take only part of the data, so this loops until all of it is handed to the kernel.
// MSG_NOSIGNAL turns a client that hung up into a false return; otherwise SIGPIPE could end the
// whole test process.
bool sendAll(int fd, const char* data, size_t size) {
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The key starts with the line break before the header, so a name matches only at the start of a
// line, in any letter case. An absent header and an empty one both give an empty string.
std::string headerValue(const std::string& head, const char* name) {
    const std::string key = std::string("\r\n") + name + ":";
    size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        if (strncasecmp(head.c_str() + at, key.c_str(), key.size()) == 0) {
            const size_t begin = head.find_first_not_of(' ', at + key.size());
            const size_t end = head.find("\r\n", begin);
            return head.substr(begin, end - begin);
        }
        at += 2;
    }
    return std::string();
}

} // namespace

ScriptedFileServer::ScriptedFileServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname then reads back which one, for
    // baseUrl().
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("ScriptedFileServer: no port");
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

ScriptedFileServer::~ScriptedFileServer() {
    // The order matters: once the acceptor has joined, no connection can be added and nothing
    // polls the listener, so it can be closed. The threads are moved out and joined without the
    // lock, since a running handle() may need it to finish.
    stop_ = true;
    acceptor_.join();
    ::close(listener_);
    std::vector<std::thread> running;
    {
        std::lock_guard<std::mutex> g(lock_);
        running.swap(connections_);
    }
    for (std::thread& t : running) t.join();
}

void ScriptedFileServer::setFile(const std::string& name, const std::string& bytes, const std::string& etag) {
    std::lock_guard<std::mutex> g(lock_);
    File& f = files_[name];
    f.bytes = bytes;
    f.etag = etag.empty() ? quotedMd5(bytes) : etag;
}

void ScriptedFileServer::script(const std::string& name, std::vector<Answer> answers) {
    std::lock_guard<std::mutex> g(lock_);
    // Replaces any answers still waiting. A name scripted before setFile() already counts as
    // known, so it gets no 404.
    files_[name].script = std::move(answers);
}

std::string ScriptedFileServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

long long ScriptedFileServer::bytesSent(const std::string& name) const {
    std::lock_guard<std::mutex> g(lock_);
    auto it = files_.find(name);
    return it == files_.end() ? 0 : it->second.sent;
}

std::vector<ScriptedFileServer::Seen> ScriptedFileServer::requests(const std::string& name) const {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<Seen> out;
    for (const Seen& s : seen_)
        if (s.name == name) out.push_back(s);
    return out;
}

void ScriptedFileServer::clearCounts() {
    std::lock_guard<std::mutex> g(lock_);
    seen_.clear();
    // Files and unused scripted answers stay; only the log and the counters start again.
    for (auto& f : files_) f.second.sent = 0;
}

void ScriptedFileServer::acceptLoop() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        // The wait is limited to 20 ms so that the destructor's stop flag is noticed even when no
        // client connects.
        if (::poll(&p, 1, 20) <= 0) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> g(lock_);
        connections_.emplace_back([this, fd] { handle(fd); });
    }
}

void ScriptedFileServer::handle(int fd) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 && !stop_) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
    }
    const size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) {
        ::close(fd);
        return;
    }
    Seen seen;
    // For "GET /a.bin HTTP/1.1" the spaces are at 3 and 10, so this takes 5 characters from
    // position 5: "a.bin".
    seen.name = head.substr(sp1 + 2, sp2 - sp1 - 2);  // after "/"
    seen.range = headerValue(head, "Range");
    seen.ifRange = headerValue(head, "If-Range");
    seen.acceptEncoding = headerValue(head, "Accept-Encoding");

    Answer answer;
    std::string bytes, etag;
    bool known = false;
    {
        std::lock_guard<std::mutex> g(lock_);
        // Logged before the lookup, so requests() also shows names that end in a 404.
        seen_.push_back(seen);
        auto it = files_.find(seen.name);
        if (it != files_.end()) {
            known = true;
            bytes = it->second.bytes;
            etag = it->second.etag;
            if (!it->second.script.empty()) {
                answer = it->second.script.front();
                // Each request uses up one answer, even if its range is then refused with a 416.
                it->second.script.erase(it->second.script.begin());
            }
        }
    }
    if (!known) answer = status(404);

    std::string reply;
    size_t first = 0;
    if (answer.kind == kStatus) {
        reply = "HTTP/1.1 " + std::to_string(answer.status) + " Scripted\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        sendAll(fd, reply.data(), reply.size());
        ::close(fd);
        return;
    }
    bool ranged = false;
    if (answer.kind != kIgnoreRange && seen.range.compare(0, 6, "bytes=") == 0 &&
        (seen.ifRange.empty() || seen.ifRange == etag)) {
        // Only the start of the range is read; the reply runs to the end of the file. With 10
        // bytes and "bytes=4-", first is 4, length is 6 and Content-Range says "bytes 4-9/10".
        first = std::strtoull(seen.range.c_str() + 6, nullptr, 10);
        if (first >= bytes.size()) {
            reply = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(bytes.size()) +
                    "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            sendAll(fd, reply.data(), reply.size());
            ::close(fd);
            return;
        }
        ranged = true;
    }
    const size_t length = bytes.size() - first;
    reply = std::string(ranged ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n") +
            "Content-Length: " + std::to_string(length) + "\r\nETag: " + etag + "\r\nConnection: close\r\n";
    if (ranged)
        reply += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(bytes.size() - 1) + "/" +
                 std::to_string(bytes.size()) + "\r\n";
    reply += "\r\n";
    size_t body = length;
    const bool cut = answer.kind == kCloseAt || answer.kind == kResetAt;
    // The fraction applies to the part being served, not the whole file: 1000 bytes resumed at 400
    // with 0.5 send 300. Content-Length still promises 600, which is how the client can tell the
    // body was cut.
    if (cut) body = static_cast<size_t>(static_cast<double>(length) * answer.fraction);
    bool ok = sendAll(fd, reply.data(), reply.size());
    for (size_t done = 0; ok && done < body && !stop_;) {
        // Sending in pieces keeps bytesSent() current during a transfer and lets the stop flag end
        // it early. A piece that fails is not counted, even if part of it went out.
        const size_t n = std::min<size_t>(64 * 1024, body - done);
        ok = sendAll(fd, bytes.data() + first + done, n);
        if (ok) {
            done += n;
            std::lock_guard<std::mutex> g(lock_);
            files_[seen.name].sent += static_cast<long long>(n);
        }
    }
    if (cut) {
        // Time for the client to read what was sent: a reset would drop what it has not.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        if (answer.kind == kResetAt) {
            // Lingering with a zero timeout makes the close below send a reset instead of an
            // orderly end.
            linger l{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
    }
    ::close(fd);
}

} // namespace testsupport
