// tarnwick-devserver: the update server, game server and dump collection endpoint for
// development and tests. Listens on 127.0.0.1 only.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "ContentWatch.h"
#include "DevServer.h"

namespace {

void usage(FILE* to = stderr) {
    std::fprintf(to,
                 "usage: tarnwick-devserver --root DIR [options]\n"
                 "       tarnwick-devserver --static OUT [options]\n"
                 "  --root DIR            content folder served as the update repository\n"
                 "  --static OUT          serve a repository made by tarnwick-publish, as it is\n"
                 "  --sign KEY            sign the manifests built from --root with that key file\n"
                 "  --sequence N          the publishing sequence number they are signed as (default 1)\n"
                 "  --port N              port on 127.0.0.1 (0 picks a free one; default 8080)\n"
                 "  --port-file FILE      write the port there once listening\n"
                 "  --version TEXT        version text (default 1)\n"
                 "  --watch               the version text follows the content: TEXT-DIGEST, new whenever a file changes\n"
                 "  --main-version TEXT   app bundle version the content requires (default 1.0.0)\n"
                 "  --quick-login URL     quick-login address (default: this server's /game)\n"
                 "  --dump-dir DIR        where POST /collect stores uploaded dump files\n"
                 "  --seed N              random seed of the game server (default 1)\n"
                 "  --no-gzip             send text bodies as they are, even to clients that accept gzip\n"
                 "faults for tests:\n"
                 "  --fail NAME           answer 500 for a content file, or 'version' or 'manifest'\n"
                 "  --corrupt-manifest    serve a manifest that is not JSON\n"
                 "  --manifest-text TEXT  serve TEXT as the manifest, as it is\n"
                 "  --omit-quick-login    leave \"quick_login\" out of the manifest\n"
                 "  --omit-main-version   leave \"main_version\" out of the manifest\n"
                 "  --wrong-md5 NAME      list a wrong digest for that file\n"
                 "  --extra-entry JSON    append a raw entry to \"res\"\n"
                 "  --status NAME=CODE    answer that HTTP status for NAME (a content file, version, manifest)\n"
                 "  --redirect NAME=URL   answer 302 to URL (any scheme) for NAME (a content file, version, manifest)\n"
                 "  --delay NAME=MS       wait MS milliseconds before answering NAME ('*': every content file)\n"
                 "  --cut-short NAME      announce the whole length of NAME, close after half the body\n"
                 "  --ignore-ranges       answer 200 with the whole body even when a range is asked\n"
                 "  --trickle MS          send bodies in pieces of 16 KiB with MS milliseconds between them\n"
                 "  --huge-manifest BYTES pad the manifest with that many bytes of filler\n"
                 "  --base-url URL        the manifest's base_url (default: this server's /content/)\n"
                 "  --claim-length NAME=BYTES  announce BYTES as NAME's length (a GET then closes early)\n"
                 "  --endless NAME        send a body for NAME that never ends\n"
                 "  --count-file FILE     append one line per request (METHOD path) to FILE\n"
                 "  --help, -h            this text\n"
                 "Exit code: 0 after SIGINT or SIGTERM, 1 when the port cannot be had, 2 for bad usage.\n");
}

// A whole decimal number in [lo, hi]; false for anything else ("12x", "", "-1" below 0).
bool wholeNumber(const std::string& text, unsigned long long lo, unsigned long long hi, unsigned long long& out) {
    if (text.empty() || text.size() > 20) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    errno = 0;
    out = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0 && out >= lo && out <= hi;
}

bool refuse(const std::string& why) {
    std::fprintf(stderr, "tarnwick-devserver: %s\n", why.c_str());
    std::fprintf(stderr, "try 'tarnwick-devserver --help'\n");
    return false;
}

bool parse(int argc, char** argv, devserver::Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        std::string v;
        auto next = [&]() {
            if (i + 1 >= argc) return false;
            v = argv[++i];
            return true;
        };
        if (a == "--help" || a == "-h") {
            usage(stdout);
            std::exit(0);
        }
        unsigned long long n = 0;
        // NAME=NUMBER; false when the value has no '=' or no number after it.
        auto keyed = [&](std::map<std::string, int>& into) {
            const size_t eq = v.rfind('=');
            if (eq == std::string::npos || eq == 0 || !wholeNumber(v.substr(eq + 1), 0, INT_MAX, n)) return false;
            into[v.substr(0, eq)] = static_cast<int>(n);
            return true;
        };
        if (a == "--corrupt-manifest") o.corruptManifest = true;
        else if (a == "--ignore-ranges") o.ignoreRanges = true;
        else if (a == "--no-gzip") o.gzip = false;
        else if (a == "--watch") o.watch = true;
        else if (a == "--omit-quick-login") o.repo.omitQuickLogin = true;
        else if (a == "--omit-main-version") o.repo.omitMainVersion = true;
        else if (!next()) {
            return refuse("unknown option or missing value: " + a);
        } else if (a == "--root") o.repo.root = v;
        else if (a == "--static") o.staticRoot = v;
        else if (a == "--sign") o.signingKey = v;
        else if (a == "--sequence") {
            if (!wholeNumber(v, 1, INT64_MAX, n)) return refuse("--sequence takes a number from 1 up, got '" + v + "'");
            o.sequence = static_cast<uint64_t>(n);
        }
        else if (a == "--port") {
            if (!wholeNumber(v, 0, 65535, n)) return refuse("--port takes a number from 0 to 65535, got '" + v + "'");
            o.port = static_cast<int>(n);
        }
        else if (a == "--port-file") o.portFile = v;
        else if (a == "--version") o.repo.version = v;
        else if (a == "--main-version") o.repo.mainVersion = v;
        else if (a == "--quick-login") o.repo.quickLogin = v;
        else if (a == "--dump-dir") o.dumpDir = v;
        else if (a == "--seed") {
            if (!wholeNumber(v, 0, UINT_MAX, n)) return refuse("--seed takes a whole number, got '" + v + "'");
            o.seed = static_cast<unsigned>(n);
        }
        else if (a == "--fail") o.fail.insert(v);
        else if (a == "--wrong-md5") o.repo.wrongDigest.push_back(v);
        else if (a == "--extra-entry") o.repo.extraEntries.push_back(v);
        else if (a == "--count-file") o.countFile = v;
        else if (a == "--cut-short") o.cutShort.insert(v);
        else if (a == "--trickle") {
            if (!wholeNumber(v, 0, INT_MAX, n)) return refuse("--trickle takes milliseconds, got '" + v + "'");
            o.trickleMs = static_cast<int>(n);
        } else if (a == "--huge-manifest") {
            if (!wholeNumber(v, 0, SIZE_MAX, n)) return refuse("--huge-manifest takes bytes, got '" + v + "'");
            o.repo.padding = static_cast<size_t>(n);
        }
        else if (a == "--base-url") o.repo.baseUrl = v;
        else if (a == "--endless") o.endless.insert(v);
        else if (a == "--manifest-text") o.manifestText = v;
        else if (a == "--claim-length") {
            const size_t eq = v.rfind('=');
            if (eq == std::string::npos || eq == 0 || !wholeNumber(v.substr(eq + 1), 0, ULLONG_MAX, n))
                return refuse("--claim-length needs NAME=BYTES, got " + v);
            o.claimLength[v.substr(0, eq)] = n;
        }
        else if (a == "--redirect") {
            const size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0 || eq + 1 == v.size()) return refuse("--redirect needs NAME=URL, got " + v);
            o.redirect[v.substr(0, eq)] = v.substr(eq + 1);
        }
        else if (a == "--status" || a == "--delay") {
            if (!keyed(a == "--status" ? o.status : o.delayMs)) return refuse(a + " needs NAME=NUMBER, got " + v);
        }
        else {
            return refuse("unknown option " + a);
        }
    }
    if (o.repo.root.empty() == o.staticRoot.empty()) return refuse("one of --root and --static is required");
    if (o.watch && !o.staticRoot.empty()) return refuse("--watch follows a --root folder; --static serves one as it is");
    const std::string& folder = o.staticRoot.empty() ? o.repo.root : o.staticRoot;
    const char* which = o.staticRoot.empty() ? "--root " : "--static ";
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) return refuse(which + folder + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return refuse(which + folder + " is not a folder");
    return true;
}

devserver::DevServer* gServer = nullptr;
void onSignal(int) {
    if (gServer) gServer->stop();
}

} // namespace

int main(int argc, char** argv) {
    devserver::Options o;
    o.repo.quickLogin.clear();  // this server's /game unless given
    if (!parse(argc, argv, o)) return 2;
    devserver::DevServer server(o);
    if (!server.signingError().empty()) {
        std::fprintf(stderr, "tarnwick-devserver: %s\n", server.signingError().c_str());
        return 2;
    }
    gServer = &server;
    errno = 0;
    if (server.bind() < 0) {
        const int why = errno;
        std::fprintf(stderr, "tarnwick-devserver: cannot listen on 127.0.0.1:%d%s%s\n", o.port, why ? ": " : "",
                     why ? std::strerror(why) : "");
        return 1;
    }
    if (!o.portFile.empty()) {
        const std::string tmp = o.portFile + ".tmp";
        std::ofstream(tmp) << server.port() << "\n";
        std::rename(tmp.c_str(), o.portFile.c_str());
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::printf("tarnwick-devserver: serving %s on %s\n", (o.staticRoot.empty() ? o.repo.root : o.staticRoot).c_str(),
                server.url().c_str());
    // Edits are told as they are seen: the next start of the app (F5 in the window) gets them.
    devserver::ContentWatcher watcher(o.repo.version, o.repo.root, [](const std::string& version) {
        std::printf("tarnwick-devserver: content changed, version %s\n", version.c_str());
        std::fflush(stdout);
    });
    if (o.watch) {
        std::printf("tarnwick-devserver: watching %s, version %s\n", o.repo.root.c_str(),
                    devserver::watchedVersion(o.repo.version, o.repo.root).c_str());
        watcher.start();
    }
    std::fflush(stdout);
    server.listen();
    gServer = nullptr;
    return 0;
}
