#include "DevServer.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>

#include "ContentWatch.h"
#include "DevServerRoutes.h"
#include "GzipForm.h"
#include "update/ManifestSignature.h"
#include "update/RepositoryLayout.h"
#include "update/md5.h"

namespace devserver {

namespace {
using repository::kManifestPath;
using repository::kVersionPath;
constexpr const char* kContentPrefix = repository::kContentFolder;
// How long a fresh connection may take to send its request when keep-alive is off.
constexpr time_t kFirstRequestSeconds = 5;

// Bodies go out in pieces of this size at most, each counted as it is sent.
constexpr size_t kPiece = 64 * 1024;
// Gzip forms kept for reuse; the oldest go first beyond this many.
constexpr size_t kGzipCacheEntries = 64;

std::string md5Hex(const std::string& bytes) {
    MD5 md5;
    md5.update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    md5.finalize();
    char* hex = md5.hex_digest();
    std::string out = hex;
    delete[] hex;
    return out;
}

std::string httpDate(time_t t) {
    char buf[64];
    struct tm tm;
    gmtime_r(&t, &tm);
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

// Content names come from the request: only bare names and one sub-folder level are served.
bool safeSegment(const std::string& s) {
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos && s.find('\\') == std::string::npos;
}
} // namespace

struct DevServer::State {
    mutable std::mutex lock;
    signature::SigningKey key;
    std::vector<std::string> requests;
    std::map<std::string, long long> bytes;  // body bytes sent, by name
    std::map<std::string, std::string> gzipForms;  // by the identity body's MD5
    std::vector<std::string> gzipOrder;
    std::condition_variable stopped;
    bool stopping = false;
};

DevServer::DevServer(Options options)
    : options_(std::move(options)), server_(new httplib::Server), state_(new State) {
    // The library's default adds SO_REUSEPORT, with which a second server binds the same port
    // and the two answer requests in turn; SO_REUSEADDR alone still allows a quick restart.
    server_->set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    repo_.reset(new UpdateRepository(options_.repo));
    if (!options_.signingKey.empty()) state_->key.load(options_.signingKey, signingError_);
    addRoutes();
}

DevServer::~DevServer() { stop(); }

std::vector<std::string> DevServer::requests() const {
    std::lock_guard<std::mutex> g(state_->lock);
    return state_->requests;
}

void DevServer::clearRequests() {
    std::lock_guard<std::mutex> g(state_->lock);
    state_->requests.clear();
}

long long DevServer::bytesServed(const std::string& name) const {
    std::lock_guard<std::mutex> g(state_->lock);
    auto it = state_->bytes.find(name);
    return it == state_->bytes.end() ? 0 : it->second;
}

void DevServer::clearBytesServed() {
    std::lock_guard<std::mutex> g(state_->lock);
    state_->bytes.clear();
}

void DevServer::count(const std::string& name, size_t bytes) {
    std::lock_guard<std::mutex> g(state_->lock);
    state_->bytes[name] += static_cast<long long>(bytes);
}

bool DevServer::sendCounted(httplib::DataSink& sink, const std::string& name, const char* bytes, size_t n) {
    // Counted before the write: a client that has its last byte may ask for the count at once.
    count(name, n);
    if (sink.write(bytes, n)) return true;
    std::lock_guard<std::mutex> g(state_->lock);
    state_->bytes[name] -= static_cast<long long>(n);
    return false;
}

std::string DevServer::gzipForm(const std::string& body, const std::string& digest) {
    {
        std::lock_guard<std::mutex> g(state_->lock);
        auto it = state_->gzipForms.find(digest);
        if (it != state_->gzipForms.end()) return it->second;
    }
    std::string form = gzipFormOf(body);
    std::lock_guard<std::mutex> g(state_->lock);
    if (state_->gzipOrder.size() >= kGzipCacheEntries) {
        state_->gzipForms.erase(state_->gzipOrder.front());
        state_->gzipOrder.erase(state_->gzipOrder.begin());
    }
    if (state_->gzipForms.emplace(digest, form).second) state_->gzipOrder.push_back(digest);
    return form;
}

void DevServer::addRoutes() {
    httplib::Server& server = *server_;
    if (options_.keepAliveSeconds > 0) {
        server.set_keep_alive_timeout(options_.keepAliveSeconds);
    } else {
        // No keep-alive: one request per connection, closed with "Connection: close". A zero
        // idle timeout instead would also cut a fresh connection whose request is a moment
        // late, which a loaded machine sees as "Empty reply from server".
        server.set_keep_alive_max_count(1);
        server.set_keep_alive_timeout(kFirstRequestSeconds);
    }
    server.set_logger([this](const httplib::Request& req, const httplib::Response&) {
        std::lock_guard<std::mutex> g(state_->lock);
        state_->requests.push_back(req.method + " " + req.path);
        if (!options_.countFile.empty()) std::ofstream(options_.countFile, std::ios::app) << req.method << " " << req.path << "\n";
    });

    server.Get(kVersionPath, [this](const httplib::Request& req, httplib::Response& res) {
        std::unique_lock<std::mutex> g(state_->lock);
        if (options_.fail.count("version")) {
            res.status = 500;
            return;
        }
        std::string version = options_.repo.version;
        const bool watch = options_.watch && options_.staticRoot.empty();
        const std::string root = options_.repo.root;
        if (!options_.staticRoot.empty() && !readStatic(kVersionPath, version)) {
            res.status = 404;
            return;
        }
        g.unlock();
        if (watch) version = watchedVersion(version, root);
        answer(req, res, "version", std::move(version), "text/html");
    });

    server.Get(kManifestPath, [this](const httplib::Request& req, httplib::Response& res) {
        std::unique_lock<std::mutex> g(state_->lock);
        if (options_.fail.count("manifest")) {
            res.status = 500;
            return;
        }
        std::string text;
        if (const int status = manifestBody(text)) {
            res.status = status;
            res.set_content(text, "text/plain");
            return;
        }
        g.unlock();
        answer(req, res, "manifest", std::move(text), "application/json");
    });

    // The manifest's signature: the published one, or made here for the manifest just built.
    server.Get(repository::kSignaturePath, [this](const httplib::Request& req, httplib::Response& res) {
        std::unique_lock<std::mutex> g(state_->lock);
        if (options_.fail.count("signature")) {
            res.status = 500;
            return;
        }
        std::string text;
        if (!options_.staticRoot.empty()) {
            if (!readStatic(repository::kSignaturePath, text)) {
                res.status = 404;
                return;
            }
        } else if (!state_->key.loaded()) {
            res.status = 404;
            return;
        } else {
            std::string manifest;
            if (const int status = manifestBody(manifest)) {
                res.status = status;
                return;
            }
            // The version text as the version route serves it.
            const std::string version = options_.watch ? watchedVersion(options_.repo.version, options_.repo.root)
                                                       : options_.repo.version;
            text = state_->key.signRelease(options_.sequence, version, manifest);
        }
        g.unlock();
        answer(req, res, "signature", std::move(text), "text/plain");
    });

    server.Get(R"(/content/.+)", [this](const httplib::Request& req, httplib::Response& res) {
        std::string rest = req.path.substr(std::strlen(kContentPrefix));
        std::string flag, name = rest;
        const size_t slash = rest.find('/');
        if (slash != std::string::npos) {
            flag = rest.substr(0, slash);
            name = rest.substr(slash + 1);
            if (!safeSegment(flag)) {
                res.status = 404;
                return;
            }
        }
        if (!safeSegment(name)) {
            res.status = 404;
            return;
        }
        std::string path;
        {
            std::lock_guard<std::mutex> g(state_->lock);
            if (options_.fail.count(name)) {
                res.status = 500;
                return;
            }
            const std::string root = options_.staticRoot.empty() ? options_.repo.root : options_.staticRoot + kContentPrefix;
            path = root + "/" + (flag.empty() ? "" : flag + "/") + name;
        }
        struct stat st;
        std::ifstream in(path, std::ios::binary);
        if (!in || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            res.status = 404;
            return;
        }
        std::ostringstream body;
        body << in.rdbuf();
        // Range and HEAD are answered by the server library from the whole body.
        answer(req, res, name, body.str(), "application/octet-stream", st.st_mtime);
    });

    addGameRoutes(server, options_.seed);
    addCollectRoutes(server, options_.dumpDir);
}

int DevServer::manifestBody(std::string& text) {
    if (!options_.staticRoot.empty()) {
        if (readStatic(kManifestPath, text)) return 0;
        text = "no manifest published in " + options_.staticRoot;
        return 404;
    }
    if (options_.corruptManifest) {
        text = "{\"main_version\": \"1.0\", \"res\": [";
        return 0;
    }
    if (!options_.manifestText.empty()) {
        text = options_.manifestText;
        return 0;
    }
    // Options may change between requests in tests: rebuild from them each time.
    RepositoryOptions repo = options_.repo;
    if (repo.baseUrl.empty()) repo.baseUrl = url() + kContentPrefix;
    if (repo.quickLogin.empty()) repo.quickLogin = url() + "/game";
    repo_.reset(new UpdateRepository(repo));
    if (!repo_->scan(text)) return 500;
    text = repo_->manifestText();
    return 0;
}

bool DevServer::readStatic(const char* path, std::string& body) const {
    std::ifstream in(options_.staticRoot + path, std::ios::binary);
    if (!in) return false;
    std::ostringstream out;
    out << in.rdbuf();
    body = out.str();
    return !in.bad();
}

bool DevServer::stopping() const {
    std::lock_guard<std::mutex> g(state_->lock);
    return state_->stopping;
}

bool DevServer::pause(int ms) {
    std::unique_lock<std::mutex> g(state_->lock);
    return !state_->stopped.wait_for(g, std::chrono::milliseconds(ms), [this] { return state_->stopping; });
}

void DevServer::answer(const httplib::Request& req, httplib::Response& res, const std::string& name,
                       std::string body, const char* type, time_t modified) {
    int status = 0, delay = 0, trickle = 0;
    std::string redirect;
    size_t piece = 0;
    bool cut = false, ignoreRanges = false, endless = false, claimed = false, gzip = false;
    unsigned long long claim = 0;
    {
        std::lock_guard<std::mutex> g(state_->lock);
        auto st = options_.status.find(name);
        if (st != options_.status.end()) status = st->second;
        auto r = options_.redirect.find(name);
        if (r != options_.redirect.end()) redirect = r->second;
        auto d = options_.delayMs.find(name);
        const bool content = name != "version" && name != "manifest" && name != "signature";
        if (d == options_.delayMs.end() && content) d = options_.delayMs.find("*");
        if (d != options_.delayMs.end()) delay = d->second;
        cut = options_.cutShort.count(name) > 0;
        endless = options_.endless.count(name) > 0;
        auto c = options_.claimLength.find(name);
        if (c != options_.claimLength.end()) {
            claimed = true;
            claim = c->second;
        }
        ignoreRanges = options_.ignoreRanges;
        gzip = options_.gzip;
        trickle = options_.trickleMs;
        piece = options_.trickleBytes ? options_.trickleBytes : 1;
    }
    if (delay > 0 && !pause(delay)) {
        res.status = 503;
        return;
    }
    if (!redirect.empty()) {
        // Anywhere, any scheme: what a hostile server would send a client to.
        res.set_redirect(redirect, 302);
        return;
    }
    if (status) {
        res.status = status;
        res.set_content("status " + std::to_string(status), "text/plain");
        return;
    }
    if (claimed) {
        // The announced length; a GET then gets what there is and the connection closes.
        auto data = std::make_shared<std::string>(std::move(body));
        res.set_content_provider(static_cast<size_t>(claim), type,
                                 [this, data, name](size_t offset, size_t length, httplib::DataSink& sink) {
                                     if (offset >= data->size()) return false;
                                     const size_t n = std::min(length, data->size() - offset);
                                     count(name, n);
                                     sink.write(data->data() + offset, n);
                                     return n == length;
                                 });
        return;
    }
    if (endless) {
        auto filler = std::make_shared<std::string>(16384, 'e');
        res.set_chunked_content_provider(type, [this, filler](size_t, httplib::DataSink& sink) {
            // Until the client hangs up (the write fails) or the server stops.
            return sink.write(filler->data(), filler->size()) && !stopping();
        });
        return;
    }
    // A text body goes gzip-coded to a client that takes it, ranges counted in coded bytes
    // (as a static server's gzip_static does); the other form has its own validator.
    const bool textual = gzip && acceptsGzip(req.get_header_value("Accept-Encoding"));
    std::string digest = md5Hex(body);
    if (textual) {
        std::string form = gzipForm(body, digest);
        if (!form.empty()) {
            body = std::move(form);
            digest = md5Hex(body);
            res.set_header("Content-Encoding", "gzip");
        }
    }
    if (gzip) res.set_header("Vary", "Accept-Encoding");
    const std::string etag = "\"" + digest + "\"";
    const std::string lastModified = modified ? httpDate(modified) : std::string();
    res.set_header("ETag", etag);
    if (!lastModified.empty()) res.set_header("Last-Modified", lastModified);
    auto& request = const_cast<httplib::Request&>(req);
    // A range is for the file it was asked of: when If-Range names another, all of it.
    if (!req.ranges.empty() && req.has_header("If-Range")) {
        const std::string ifRange = req.get_header_value("If-Range");
        if (ifRange != etag && (lastModified.empty() || ifRange != lastModified)) request.ranges.clear();
    }
    // The server library answers ranges by itself; one that ignores them drops them first.
    if (ignoreRanges) request.ranges.clear();
    auto data = std::make_shared<std::string>(std::move(body));
    if (cut) {
        auto sent = std::make_shared<bool>(false);
        res.set_content_provider(data->size(), type,
                                 [this, data, sent, name](size_t offset, size_t length, httplib::DataSink& sink) {
                                     // Half of what was asked, then the connection closes.
                                     if (*sent || length < 2) return false;
                                     *sent = true;
                                     count(name, length / 2);
                                     sink.write(data->data() + offset, length / 2);
                                     return false;
                                 });
        return;
    }
    if (trickle > 0) {
        res.set_content_provider(data->size(), type,
                                 [this, data, trickle, piece, name](size_t offset, size_t length, httplib::DataSink& sink) {
                                     const size_t n = std::min(piece, length);
                                     if (!sendCounted(sink, name, data->data() + offset, n)) return false;
                                     return n == length || pause(trickle);
                                 });
        return;
    }
    if (data->empty()) {
        res.set_content(std::string(), type);
        return;
    }
    // In pieces, each counted as it goes out (a client that hangs up stops the count).
    res.set_content_provider(data->size(), type, [this, data, name](size_t offset, size_t length, httplib::DataSink& sink) {
        return sendCounted(sink, name, data->data() + offset, std::min(kPiece, length));
    });
}

int DevServer::bind() {
    if (options_.port == 0) {
        port_ = server_->bind_to_any_port("127.0.0.1");
    } else {
        port_ = server_->bind_to_port("127.0.0.1", options_.port) ? options_.port : -1;
    }
    if (port_ <= 0) port_ = -1;
    return port_;
}

void DevServer::listen() { server_->listen_after_bind(); }

int DevServer::startInBackground() {
    if (bind() < 0) return -1;
    thread_ = std::thread([this] { listen(); });
    // The socket is bound already, so connections queue until the loop runs.
    for (int i = 0; i < 5000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port_;
}

void DevServer::stop() {
    {
        std::lock_guard<std::mutex> g(state_->lock);
        state_->stopping = true;
    }
    state_->stopped.notify_all();
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
}

} // namespace devserver
