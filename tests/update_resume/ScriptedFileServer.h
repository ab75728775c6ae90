#pragma once
// A file server on a plain socket, one connection per request, whose answers a test scripts:
// a file whole or from a range (If-Range honoured, as a sound server does), a range ignored,
// a body cut after a part with a close or a connection reset, or a bare status. It counts the
// body bytes it sends. GET /NAME serves the file NAME.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class ScriptedFileServer {
public:
    enum Kind {
        kServe,        // 200, or 206 for a range whose If-Range still names the file
        kIgnoreRange,  // 200 with the whole file, whatever was asked
        kCloseAt,      // as kServe, but the connection closes after `fraction` of the body
        kResetAt,      // as kServe, but the connection is reset after `fraction` of the body
        kStatus,       // `status` and no body
    };
    struct Answer {
        Kind kind = kServe;
        double fraction = 0;
        int status = 0;
    };
    static Answer closeAt(double f) { return {kCloseAt, f, 0}; }
    static Answer resetAt(double f) { return {kResetAt, f, 0}; }
    static Answer status(int code) { return {kStatus, 0, code}; }
    static Answer ignoreRange() { return {kIgnoreRange, 0, 0}; }

    struct Seen {
        std::string name, range, ifRange, acceptEncoding;
    };

    ScriptedFileServer();
    ~ScriptedFileServer();
    ScriptedFileServer(const ScriptedFileServer&) = delete;
    ScriptedFileServer& operator=(const ScriptedFileServer&) = delete;

    // The file's bytes and validator (empty: a quoted MD5 of the bytes).
    void setFile(const std::string& name, const std::string& bytes, const std::string& etag = "");
    // The next answers for NAME, in order; once they are used up, kServe.
    void script(const std::string& name, std::vector<Answer> answers);
    // "http://127.0.0.1:PORT/"
    std::string baseUrl() const;
    long long bytesSent(const std::string& name) const;
    std::vector<Seen> requests(const std::string& name) const;
    void clearCounts();

private:
    struct File {
        std::string bytes, etag;
        std::vector<Answer> script;
        long long sent = 0;
    };
    void acceptLoop();
    void handle(int fd);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    mutable std::mutex lock_;
    std::vector<std::thread> connections_;
    std::map<std::string, File> files_;
    std::vector<Seen> seen_;
};

} // namespace testsupport
