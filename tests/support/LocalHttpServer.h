#pragma once
// A cpp-httplib server on 127.0.0.1 for the update and dump tests, with faults on request.
//
// Routes (NAME is a file added with addFile / addDiskFile):
//   GET|HEAD /files/NAME                  static file, Range supported
//   GET|HEAD /nolength/NAME               chunked: no Content-Length at all
//   GET|HEAD /claim/LENGTH/NAME           HEAD announces LENGTH; GET serves the file
//   GET      /endless                     chunked, bytes without end
//   GET|HEAD /slow/MS/NAME                answers after MS milliseconds
//   GET|HEAD /status/CODE                 answers CODE with the body "status CODE"
//   GET|HEAD /ignore-range/NAME           answers 200 with the whole body, Range or not
//   GET|HEAD /wrong-range/NAME            a Range is answered 206 one byte off what was asked
//   GET|HEAD /short/NAME                  announces the full length, closes after half of it
//   GET|HEAD /truncated-range/NAME        206 with the asked Content-Range but half the bytes
//   GET|HEAD /long-range/NAME             206 with the asked Content-Range and one byte more
//   GET|HEAD /grown/NAME                  HEAD tells the length; GET sends one byte more, no range
//   GET|HEAD /stall-body-once/MS/NAME     the first GET sends half the body, waits MS, closes
//   GET|HEAD /stall-once/OFFSET/MS/NAME   the first GET whose range starts at OFFSET waits MS
//   GET|HEAD /redirect/NAME               302 to /files/NAME
//   POST     /echo                        answers the body it got
// Requests are logged on arrival, before their body is read.
//   POST     /upload                      parses the multipart upload (see uploads())
//   POST     /upload-fail                 parses it, then answers 500
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/LoopbackServer.h"

namespace testsupport {

struct LoggedRequest {
    std::string method;
    std::string path;
    std::string range;  // the Range header, empty when none
    std::map<std::string, std::string> headers;
};

struct ReceivedUpload {
    std::string path;  // /upload or /upload-fail
    bool multipart = false;
    std::string sendfileContent;
    std::string sendfileFilename;  // the file name in the part's disposition
    std::string filename;          // the "filename" field
    std::string submit;            // the "submit" field
    std::vector<std::string> fieldNames;
};

class LocalHttpServer {
public:
    LocalHttpServer();
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    int port() const { return http_.port(); }
    std::string url(const std::string& path) const;

    void addFile(const std::string& name, std::string content);
    // Served from disk in pieces, for files too large to keep in memory twice.
    void addDiskFile(const std::string& name, const std::string& path);

    std::vector<LoggedRequest> requests() const;
    // Requests whose path is exactly `path`, optionally of one method.
    std::vector<LoggedRequest> requestsFor(const std::string& path, const std::string& method = "") const;
    std::vector<ReceivedUpload> uploads() const;
    // Most /slow/ answers that were being prepared at the same time.
    int maxConcurrentSlow() const;
    void clearLog();

    // Ends every delayed answer at once and stops the server.
    void stop();

    // A port on 127.0.0.1 that nothing listens on (connections are refused).
    static int refusedPort();
    // Random bytes of the given size, reproducible from the seed.
    static std::string randomBytes(size_t size, unsigned seed);

private:
    struct Source {
        std::string content;
        std::string diskPath;
        size_t size = 0;
    };
    std::shared_ptr<Source> find(const std::string& name) const;
    void log(LoggedRequest entry);
    // Waits up to ms; false when the server stops first.
    bool pause(int ms);

    LoopbackServer http_;
    mutable std::mutex lock_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::map<std::string, std::shared_ptr<Source>> files_;
    std::vector<LoggedRequest> log_;
    std::vector<ReceivedUpload> uploads_;
    std::map<std::string, bool> stalled_;
    int activeSlow_ = 0;
    int maxActiveSlow_ = 0;
};

} // namespace testsupport
