// tarnwick-devserver: the update server, dump collection endpoint (and game server) for
// development and tests. Listens on 127.0.0.1 only.
#include <httplib.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "DevServerRoutes.h"
#include "UpdateRepository.h"

namespace {

constexpr const char* kVersionPath = "/static/kestrel3/android/version_1.0.html";
constexpr const char* kManifestPath = "/static/kestrel3/android/repository_1.0.json";
constexpr const char* kContentPrefix = "/content/";

void usage() {
    std::fprintf(stderr,
                 "usage: tarnwick-devserver [options]\n"
                 "  --root DIR            content folder served as the update repository\n"
                 "  --port N              port on 127.0.0.1 (0 picks a free one; default 8080)\n"
                 "  --port-file FILE      write the port there once listening\n"
                 "  --version TEXT        version text (default 1)\n"
                 "  --main-version TEXT   app bundle version the content requires (default 1.0)\n"
                 "  --quick-login URL     quick-login address (default: this server's /game)\n"
                 "  --dump-dir DIR        where POST /collect stores uploaded dump files\n"
                 "  --seed N              random seed of the game server\n"
                 "faults for tests:\n"
                 "  --fail NAME           answer 500 for a content file, or 'version' or 'manifest'\n"
                 "  --corrupt-manifest    serve a manifest that is not JSON\n"
                 "  --omit-quick-login    leave \"quick_login\" out of the manifest\n"
                 "  --omit-main-version   leave \"main_version\" out of the manifest\n"
                 "  --wrong-md5 NAME      list a wrong digest for that file\n"
                 "  --extra-entry JSON    append a raw entry to \"res\"\n"
                 "  --count-file FILE     append one line per request (method path) to FILE\n");
}

struct Options {
    devserver::RepositoryOptions repo;
    int port = 8080;
    std::string portFile;
    std::string dumpDir;
    std::set<std::string> fail;
    bool corruptManifest = false;
    std::string countFile;
    unsigned seed = 1;
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--root" && next(v)) o.repo.root = v;
        else if (a == "--port" && next(v)) o.port = std::atoi(v.c_str());
        else if (a == "--port-file" && next(v)) o.portFile = v;
        else if (a == "--version" && next(v)) o.repo.version = v;
        else if (a == "--main-version" && next(v)) o.repo.mainVersion = v;
        else if (a == "--quick-login" && next(v)) o.repo.quickLogin = v;
        else if (a == "--dump-dir" && next(v)) o.dumpDir = v;
        else if (a == "--seed" && next(v)) o.seed = static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 10));
        else if (a == "--fail" && next(v)) o.fail.insert(v);
        else if (a == "--corrupt-manifest") o.corruptManifest = true;
        else if (a == "--omit-quick-login") o.repo.omitQuickLogin = true;
        else if (a == "--omit-main-version") o.repo.omitMainVersion = true;
        else if (a == "--wrong-md5" && next(v)) o.repo.wrongDigest.push_back(v);
        else if (a == "--extra-entry" && next(v)) o.repo.extraEntries.push_back(v);
        else if (a == "--count-file" && next(v)) o.countFile = v;
        else if (a == "--help" || a == "-h") {
            usage();
            std::exit(0);
        } else {
            std::fprintf(stderr, "tarnwick-devserver: unknown or incomplete option %s\n", a.c_str());
            usage();
            return false;
        }
    }
    if (o.repo.root.empty()) {
        std::fprintf(stderr, "tarnwick-devserver: --root is required\n");
        return false;
    }
    return true;
}

httplib::Server* gServer = nullptr;
void onSignal(int) {
    if (gServer) gServer->stop();
}

// Content names come from the request: only bare names and one sub-folder level are served.
bool safeSegment(const std::string& s) {
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos && s.find('\\') == std::string::npos;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) return 2;

    httplib::Server server;
    gServer = &server;
    std::mutex lock;
    devserver::UpdateRepository repo(o.repo);

    server.set_logger([&](const httplib::Request& req, const httplib::Response&) {
        if (o.countFile.empty()) return;
        std::lock_guard<std::mutex> g(lock);
        std::ofstream(o.countFile, std::ios::app) << req.method << " " << req.path << "\n";
    });

    server.Get(kVersionPath, [&](const httplib::Request&, httplib::Response& res) {
        if (o.fail.count("version")) {
            res.status = 500;
            return;
        }
        res.set_content(o.repo.version, "text/html");
    });

    server.Get(kManifestPath, [&](const httplib::Request&, httplib::Response& res) {
        if (o.fail.count("manifest")) {
            res.status = 500;
            return;
        }
        if (o.corruptManifest) {
            res.set_content("{\"main_version\": \"1.0\", \"res\": [", "application/json");
            return;
        }
        std::lock_guard<std::mutex> g(lock);
        std::string error;
        if (!repo.scan(error)) {
            res.status = 500;
            res.set_content(error, "text/plain");
            return;
        }
        res.set_content(repo.manifestText(), "application/json");
    });

    auto serveContent = [&](const httplib::Request& req, httplib::Response& res) {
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
        if (o.fail.count(name)) {
            res.status = 500;
            return;
        }
        const std::string path = o.repo.root + "/" + (flag.empty() ? "" : flag + "/") + name;
        std::ifstream in(path, std::ios::binary);
        struct stat st;
        if (!in || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            res.status = 404;
            return;
        }
        std::ostringstream body;
        body << in.rdbuf();
        // Range and HEAD are answered by the server library from the whole body.
        res.set_content(body.str(), "application/octet-stream");
    };
    server.Get(R"(/content/.+)", serveContent);

    devserver::addGameRoutes(server, o.seed);
    devserver::addCollectRoutes(server, o.dumpDir);

    int port = o.port;
    if (port == 0) {
        port = server.bind_to_any_port("127.0.0.1");
    } else if (!server.bind_to_port("127.0.0.1", port)) {
        port = -1;
    }
    if (port <= 0) {
        std::fprintf(stderr, "tarnwick-devserver: cannot listen on 127.0.0.1:%d\n", o.port);
        return 1;
    }
    if (repo.options().baseUrl.empty()) repo.options().baseUrl = "http://127.0.0.1:" + std::to_string(port) + kContentPrefix;
    if (o.repo.quickLogin == devserver::RepositoryOptions().quickLogin)
        repo.options().quickLogin = "http://127.0.0.1:" + std::to_string(port) + "/game";
    if (!o.portFile.empty()) {
        std::ofstream tmp(o.portFile + ".tmp");
        tmp << port << "\n";
        tmp.close();
        std::rename((o.portFile + ".tmp").c_str(), o.portFile.c_str());
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::printf("tarnwick-devserver: serving %s on http://127.0.0.1:%d\n", o.repo.root.c_str(), port);
    std::fflush(stdout);
    server.listen_after_bind();
    return 0;
}
