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
#include "update/ManifestSignature.h"
#include "update/RepositoryLayout.h"

namespace devserver {

namespace {
using repository::kManifestPath;
using repository::kVersionPath;
constexpr const char* kContentPrefix = repository::kContentFolder;
// How long a fresh connection may take to send its request when keep-alive is off.
constexpr time_t kFirstRequestSeconds = 5;

// Content names come from the request: only bare names and one sub-folder level are served.
bool safeSegment(const std::string& s) {
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos && s.find('\\') == std::string::npos;
}
} // namespace

struct DevServer::State {
    mutable std::mutex lock;
    signature::SigningKey key;
    std::vector<std::string> requests;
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
        answer(req, res, name, body.str(), "application/octet-stream");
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
                       std::string body, const char* type) {
    int status = 0, delay = 0, trickle = 0;
    size_t piece = 0;
    bool cut = false, ignoreRanges = false, endless = false, claimed = false;
    unsigned long long claim = 0;
    {
        std::lock_guard<std::mutex> g(state_->lock);
        auto st = options_.status.find(name);
        if (st != options_.status.end()) status = st->second;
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
        trickle = options_.trickleMs;
        piece = options_.trickleBytes ? options_.trickleBytes : 1;
    }
    if (delay > 0 && !pause(delay)) {
        res.status = 503;
        return;
    }
    if (status) {
        res.status = status;
        res.set_content("status " + std::to_string(status), "text/plain");
        return;
    }
    if (claimed && req.method == "HEAD") {
        // Only the announced length: a HEAD answer never asks the provider for bytes.
        res.set_content_provider(static_cast<size_t>(claim), type,
                                 [](size_t, size_t, httplib::DataSink&) { return false; });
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
    // The server library answers ranges by itself; one that ignores them drops them first.
    if (ignoreRanges) const_cast<httplib::Request&>(req).ranges.clear();
    auto data = std::make_shared<std::string>(std::move(body));
    if (cut) {
        auto sent = std::make_shared<bool>(false);
        res.set_content_provider(data->size(), type, [data, sent](size_t offset, size_t length, httplib::DataSink& sink) {
            // Half of what was asked, then the connection closes.
            if (*sent || length < 2) return false;
            *sent = true;
            sink.write(data->data() + offset, length / 2);
            return false;
        });
        return;
    }
    if (trickle > 0) {
        res.set_content_provider(data->size(), type,
                                 [this, data, trickle, piece](size_t offset, size_t length, httplib::DataSink& sink) {
                                     const size_t n = std::min(piece, length);
                                     if (!sink.write(data->data() + offset, n)) return false;
                                     return n == length || pause(trickle);
                                 });
        return;
    }
    res.set_content(*data, type);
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
