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
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ContentWatch.h"
#include "ToolOptions.h"
#include "DevServer.h"

namespace {

// The parser gets this text in parse(), where every option listed here is registered except --help
// and the bare --version. A new option needs a line in both places.
const char* const kUsage =
    "usage: tarnwick-devserver --root DIR [options]\n"
    "       tarnwick-devserver --static OUT [options]\n"
    "  --root DIR            content folder served as the update repository\n"
    "  --static OUT          serve a repository made by tarnwick-publish, as it is\n"
    "  --sign KEY            sign the manifests built from --root with that key file\n"
    "  --sequence N          the publishing sequence number they are signed as (default 1)\n"
    "  --port N              port on 127.0.0.1 (0 picks a free one; default 8080)\n"
    "  --port-file FILE      write the port there once listening\n"
    "  --content-version TEXT  the version text served (default 1; --version TEXT is its old spelling)\n"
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
    "  --version             this program's version\n"
    "Options take their value as --name VALUE or --name=VALUE.\n"
    "Exit code: 0 after SIGINT or SIGTERM, 1 when the port cannot be had, 2 for bad usage.\n";

using tools::wholeNumber;

// Returns -1 when the options are fine, else the exit code.
int parse(int argc, char** argv, devserver::Options& o) {
    tools::OptionParser p("tarnwick-devserver", kUsage);
    // One scratch number serves every numeric option: the check writes it and the store step that
    // follows at once reads it. It holds nothing meaningful between options, and the closures
    // refer to it, so they must not outlive this function.
    unsigned long long n = 0;
    // A whole number from lo to hi, or why not.
    auto number = [&n](unsigned long long lo, unsigned long long hi, const char* what) {
        // The limits and the wording are copied because they are parameters of a call that has
        // ended by the time the parser runs this check. Only n is shared.
        return [&n, lo, hi, what](const std::string& v) {
            // An empty string means the value is accepted; any other text is the complaint. For
            // --port, 70000 gives "takes a number from 0 to 65535, got '70000'".
            return wholeNumber(v, lo, hi, n) ? std::string() : std::string("takes ") + what + ", got '" + v + "'";
        };
    };
    // NAME=NUMBER into a map.
    auto keyed = [&n](std::map<std::string, int>& into) {
        return [&n, &into](const std::string& v) {
            // The last '=' splits, since a number has none but a file name may: "a=b.lua=404"
            // gives the name "a=b.lua" and 404.
            const size_t eq = v.rfind('=');
            // The test for npos must come first: npos + 1 wraps to 0, so a bare "404" would
            // otherwise pass as a number without a name. The INT_MAX limit is what lets the cast
            // below keep the value.
            if (eq == std::string::npos || eq == 0 || !wholeNumber(v.substr(eq + 1), 0, INT_MAX, n))
                return "needs NAME=NUMBER, got '" + v + "'";
            // A name given twice keeps its last number.
            into[v.substr(0, eq)] = static_cast<int>(n);
            return std::string();
        };
    };
    // For options that may be repeated to name several files; naming one twice changes nothing.
    // The closure refers to the caller's set, so that set must live until parsing is over.
    auto insert = [](std::set<std::string>& into) {
        return [&into](const std::string& v) {
            into.insert(v);
            return std::string();
        };
    };
    // Like insert, but order and repeats are kept, which matters for raw manifest entries that are
    // appended as given.
    auto append = [](std::vector<std::string>& into) {
        return [&into](const std::string& v) {
            into.push_back(v);
            return std::string();
        };
    };
    // Joins a check to a store step: the step runs only when the check has no complaint, so a
    // refused value never reaches the options. Both are held by copy, as the arguments are
    // temporaries.
    auto then = [](tools::OptionParser::Take check, std::function<void()> use) {
        return [check, use](const std::string& v) {
            std::string why = check(v);
            if (why.empty()) use();
            return why;
        };
    };
    p.flag("--corrupt-manifest", o.corruptManifest);
    p.flag("--ignore-ranges", o.ignoreRanges);
    // This switch clears its field, so it needs a function where the other switches just hand over
    // their bool.
    p.flag("--no-gzip", [&o] { o.gzip = false; });
    p.flag("--watch", o.watch);
    p.flag("--omit-quick-login", o.repo.omitQuickLogin);
    p.flag("--omit-main-version", o.repo.omitMainVersion);
    p.value("--root", o.repo.root);
    p.value("--static", o.staticRoot);
    p.value("--sign", o.signingKey);
    p.value("--sequence", then(number(1, INT64_MAX, "a number from 1 up"), [&] { o.sequence = n; }));
    p.value("--port", then(number(0, 65535, "a number from 0 to 65535"), [&] { o.port = static_cast<int>(n); }));
    p.value("--port-file", o.portFile);
    p.value("--content-version", o.repo.version);
    p.renamed("--version", "--content-version");
    p.value("--main-version", o.repo.mainVersion);
    p.value("--quick-login", o.repo.quickLogin);
    p.value("--dump-dir", o.dumpDir);
    // The upper limit matches the type of the seed, so the cast drops no bits.
    p.value("--seed", then(number(0, UINT_MAX, "a whole number"), [&] { o.seed = static_cast<unsigned>(n); }));
    p.value("--fail", insert(o.fail));
    p.value("--wrong-md5", append(o.repo.wrongDigest));
    p.value("--extra-entry", append(o.repo.extraEntries));
    p.value("--count-file", o.countFile);
    p.value("--cut-short", insert(o.cutShort));
    p.value("--trickle", then(number(0, INT_MAX, "milliseconds"), [&] { o.trickleMs = static_cast<int>(n); }));
    p.value("--huge-manifest", then(number(0, SIZE_MAX, "bytes"), [&] { o.repo.padding = static_cast<size_t>(n); }));
    p.value("--base-url", o.repo.baseUrl);
    p.value("--endless", insert(o.endless));
    p.value("--manifest-text", o.manifestText);
    // Not keyed(), which stops at INT_MAX: an announced length may be larger, so NAME=3000000000
    // is accepted here.
    p.value("--claim-length", [&o, &n](const std::string& v) {
        const size_t eq = v.rfind('=');
        if (eq == std::string::npos || eq == 0 || !wholeNumber(v.substr(eq + 1), 0, ULLONG_MAX, n))
            return "needs NAME=BYTES, got '" + v + "'";
        o.claimLength[v.substr(0, eq)] = n;
        return std::string();
    });
    p.value("--redirect", [&o](const std::string& v) {
        // Here the first '=' splits, because an address may hold more of them in its query:
        // "a.lua=app:open?k=1" gives "a.lua" and "app:open?k=1". A name with '=' in it therefore
        // cannot be redirected.
        const size_t eq = v.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == v.size()) return "needs NAME=URL, got '" + v + "'";
        o.redirect[v.substr(0, eq)] = v.substr(eq + 1);
        return std::string();
    });
    p.value("--status", keyed(o.status));
    p.value("--delay", keyed(o.delayMs));
    // Zero or more is an exit code and ends the program; a negative result means that parsing went
    // through and the checks across options can follow.
    if (int rc = p.parse(argc, argv); rc >= 0) return rc;

    if (!p.arguments().empty()) return p.mistake("unexpected argument " + p.arguments()[0]);
    // The two sides are equal when both folders are given or neither is, so this one test refuses
    // both cases.
    if (o.repo.root.empty() == o.staticRoot.empty()) return p.mistake("one of --root and --static is required");
    if (o.watch && !o.staticRoot.empty()) return p.mistake("--watch follows a --root folder; --static serves one as it is");
    const std::string& folder = o.staticRoot.empty() ? o.repo.root : o.staticRoot;
    const char* which = o.staticRoot.empty() ? "--root " : "--static ";
    struct stat st;
    // stat follows symbolic links, so a link to a folder is accepted. Checking now turns a
    // mistyped path into a usage error before any port is taken.
    if (::stat(folder.c_str(), &st) != 0) return p.mistake(which + folder + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return p.mistake(which + folder + " is not a folder");
    return -1;
}

// A signal handler receives no context, so it finds the server through this pointer. It points at
// a local of main and must be null again before that local is destroyed.
devserver::DevServer* gServer = nullptr;
void onSignal(int) {
    if (gServer) gServer->stop();
}

} // namespace

int main(int argc, char** argv) {
    devserver::Options o;
    o.repo.quickLogin.clear();  // this server's /game unless given
    if (int rc = parse(argc, argv, o); rc >= 0) return rc;
    // The order from here on matters: the signing error is looked at before the port is bound, and
    // the port is bound before its number is written or the handlers are installed.
    devserver::DevServer server(o);
    if (!server.signingError().empty()) {
        std::fprintf(stderr, "tarnwick-devserver: %s\n", server.signingError().c_str());
        return 2;
    }
    gServer = &server;
    // Cleared so that a failed bind that sets no errno is not reported with the reason of some
    // earlier call.
    errno = 0;
    if (server.bind() < 0) {
        // Copied at once, since the printing below may change errno. When it is 0 the message ends
        // after the port.
        const int why = errno;
        std::fprintf(stderr, "tarnwick-devserver: cannot listen on 127.0.0.1:%d%s%s\n", o.port, why ? ": " : "",
                     why ? std::strerror(why) : "");
        return 1;
    }
    if (!o.portFile.empty()) {
        // Written aside and renamed, so a script waiting for the file never reads half a number.
        // The stream is a temporary that closes at the end of its statement, which puts the bytes
        // in the file before the rename.
        const std::string tmp = o.portFile + ".tmp";
        // The server's own port, not o.port, which is 0 when a free one was asked for.
        std::ofstream(tmp) << server.port() << "\n";
        std::rename(tmp.c_str(), o.portFile.c_str());
    }
    // Until here a signal has its default effect and simply ends the process; gServer is already
    // set when the handler can first run.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::printf("tarnwick-devserver: serving %s on %s\n", (o.staticRoot.empty() ? o.repo.root : o.staticRoot).c_str(),
                server.url().c_str());
    // Edits are told as they are seen: the next start of the app (F5 in the window) gets them.
    devserver::ContentWatcher watcher(o.repo.version, o.repo.root, [](const std::string& version) {
        std::printf("tarnwick-devserver: content changed, version %s\n", version.c_str());
        // Output to a pipe or file is buffered in blocks, so without the flush a reader would see
        // the change much later.
        std::fflush(stdout);
    });
    // The watcher object exists in either case but is started only on request. Its callback just
    // prints; it does not hand the version to the server.
    if (o.watch) {
        std::printf("tarnwick-devserver: watching %s, version %s\n", o.repo.root.c_str(),
                    devserver::watchedVersion(o.repo.version, o.repo.root).c_str());
        watcher.start();
    }
    // listen() holds this thread until the server stops, so the lines above must be out first.
    std::fflush(stdout);
    server.listen();
    // A signal that arrives from now on finds null and does nothing, while the watcher and then
    // the server are destroyed.
    gServer = nullptr;
    return 0;
}
