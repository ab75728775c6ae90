#pragma once
// The development server as a class, so tests run it in-process on 127.0.0.1.
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "UpdateRepository.h"

namespace httplib {
class Server;
struct Request;
struct Response;
class DataSink;
}

namespace devserver {

struct Options {
    RepositoryOptions repo;
    int port = 8080;             // 0 picks a free port
    std::string portFile;
    std::string dumpDir;
    std::set<std::string> fail;  // content names, or "version" / "manifest" / "signature"
    bool corruptManifest = false;
    std::string manifestText;    // served as the manifest, as it is, when not empty
    // More faults, each keyed like `fail` ("*" in delayMs: every content file).
    std::map<std::string, int> status;   // answer this HTTP status instead
    std::map<std::string, std::string> redirect;  // answer 302 to this address instead
    std::map<std::string, int> delayMs;  // wait this long before answering
    std::set<std::string> cutShort;      // announce the whole length, close after half the body
    bool ignoreRanges = false;           // answer 200 with the whole body even to a Range request
    int trickleMs = 0;                   // send bodies in pieces of trickleBytes, pausing between
    size_t trickleBytes = 16384;
    std::map<std::string, unsigned long long> claimLength;  // the answer announces this length instead
    std::set<std::string> endless;       // the body never ends (chunked, until the client leaves)
    std::string countFile;
    // Text bodies (scripts, the manifest, the version) go gzip-coded to clients that accept it.
    bool gzip = true;
    unsigned seed = 1;
    // A folder made by tarnwick-publish, served as it is in place of a repository built from
    // repo.root (the faults above still apply).
    std::string staticRoot;
    // A key file of tarnwick-publish --keygen: the manifests built here are signed with it,
    // as release `sequence`.
    std::string signingKey;
    uint64_t sequence = 1;
    bool watch = false;          // the version text follows the content folder (ContentWatch.h)
    int keepAliveSeconds = 5;  // 0: one request per connection, so stopping never waits for idle clients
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
    // Why the signing key could not be loaded; empty when it was, or none was asked for.
    const std::string& signingError() const { return signingError_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    Options& options() { return options_; }
    // Requests seen, "METHOD path" each.
    std::vector<std::string> requests() const;
    void clearRequests();
    // Body bytes sent for NAME (a content file's bare name, "version", "manifest"), as they
    // went out: coded ones coded, ranges only their part.
    long long bytesServed(const std::string& name) const;
    void clearBytesServed();

private:
    void addRoutes();
    // Answers `body` for `name` with the faults the options give it.
    // `modified`: the file's time, for Last-Modified (0: none).
    void answer(const httplib::Request& req, httplib::Response& res, const std::string& name, std::string body,
                const char* type, time_t modified = 0);
    void count(const std::string& name, size_t bytes);
    // Writes n bytes of `name` to the sink, counted; false when the client has gone.
    bool sendCounted(httplib::DataSink& sink, const std::string& name, const char* bytes, size_t n);
    // The gzip form of a text body, made once per content.
    std::string gzipForm(const std::string& body, const std::string& digest);
    // Waits up to ms; false when the server stops first.
    bool pause(int ms);
    // The manifest's bytes (state lock held): 0, or the HTTP status to answer with the reason.
    int manifestBody(std::string& text);
    bool readStatic(const char* path, std::string& body) const;
    bool stopping() const;
    Options options_;
    std::unique_ptr<httplib::Server> server_;
    std::unique_ptr<UpdateRepository> repo_;
    std::thread thread_;
    int port_ = -1;
    std::string signingError_;
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace devserver
