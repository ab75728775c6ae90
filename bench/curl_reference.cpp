// tw-bench-curl: libcurl doing the reference's side of a measurement inside one running
// process, so that a figure of ours taken inside a process has a reference with the same
// boundaries (no process start, no exit in the time).
//
//   tw-bench-curl memory URL [--md5 HEX]
//       one GET into a buffer of the answer's Content-Length; prints the time from the request
//       to the last byte. --md5: the body is checked after the time is taken, and the check's
//       own time is printed beside it (check_ms), so whole-process figures can leave it out.
//   tw-bench-curl files LIST [--parallel N] [--sync]
//       the transfers of LIST (lines "URL<TAB>PATH") with at most N at once (default 4) over
//       reused connections, each written to its PATH; --sync: every file synced at the end on
//       eight threads, then its folder, as the content update syncs what it fetched. Prints the
//       time from the first request to the end.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CurlToMemory.h"
#include "update/md5.h"

namespace {
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int usage() {
    std::fprintf(stderr,
                 "usage: tw-bench-curl memory URL [--md5 HEX]\n"
                 "       tw-bench-curl files LIST [--parallel N] [--sync]\n");
    return 2;
}

int memory(int argc, char** argv) {
    if (argc != 3 && !(argc == 5 && !std::strcmp(argv[3], "--md5"))) return usage();
    bench::CurlBody body;
    std::string error;
    const auto start = Clock::now();
    bool ok = bench::curlToMemory(argv[2], body, error);
    const double ms = msSince(start);
    double checkMs = 0;
    if (ok && argc == 5) {
        const auto check = Clock::now();
        ok = md5Hex(body.data.get(), body.size) == argv[4];
        checkMs = msSince(check);
        if (!ok) error = "the body's MD5 is not the one given";
    }
    if (!ok) std::fprintf(stderr, "tw-bench-curl: %s\n", error.c_str());
    std::printf("ok=%d bytes=%zu ms=%.3f check_ms=%.3f\n", ok ? 1 : 0, body.size, ms, checkMs);
    return ok ? 0 : 1;
}

struct Transfer {
    std::string url, path;
    FILE* out = nullptr;
};

size_t toFile(char* bytes, size_t, size_t n, void* user) {
    return std::fwrite(bytes, 1, n, static_cast<Transfer*>(user)->out);
}

bool syncPath(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    return close(fd) == 0 && ok;
}

int files(int argc, char** argv) {
    if (argc < 3) return usage();
    long parallel = 4;
    bool sync = false;
    for (int i = 3; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--parallel") && i + 1 < argc) {
            parallel = std::atol(argv[++i]);
            if (parallel < 1) return usage();
        } else if (!std::strcmp(argv[i], "--sync")) {
            sync = true;
        } else {
            return usage();
        }
    }
    std::vector<Transfer> transfers;
    std::ifstream list(argv[2]);
    for (std::string line; std::getline(list, line);) {
        size_t tab = line.find('\t');
        if (tab != std::string::npos) transfers.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    if (transfers.empty()) {
        std::fprintf(stderr, "tw-bench-curl: no transfers in %s\n", argv[2]);
        return 1;
    }

    const auto start = Clock::now();
    CURLM* multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, parallel);
    size_t next = 0, running = 0, done = 0;
    bool ok = true;
    auto add = [&] {
        Transfer& t = transfers[next++];
        t.out = std::fopen(t.path.c_str(), "wb");
        if (!t.out) {
            ok = false;
            return;
        }
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, t.url.c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, toFile);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
        curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_multi_add_handle(multi, easy);
        ++running;
    };
    while (ok && next < transfers.size() && running < static_cast<size_t>(parallel)) add();
    while (ok && done < transfers.size()) {
        int still = 0;
        if (curl_multi_perform(multi, &still) != CURLM_OK) ok = false;
        int queued = 0;
        while (CURLMsg* m = curl_multi_info_read(multi, &queued)) {
            if (m->msg != CURLMSG_DONE) continue;
            Transfer* t = nullptr;
            curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
            if (m->data.result != CURLE_OK) {
                std::fprintf(stderr, "tw-bench-curl: %s: %s\n", t->url.c_str(), curl_easy_strerror(m->data.result));
                ok = false;
            }
            if (std::fclose(t->out) != 0) ok = false;
            t->out = nullptr;
            curl_multi_remove_handle(multi, m->easy_handle);
            curl_easy_cleanup(m->easy_handle);
            --running;
            ++done;
            if (ok && next < transfers.size()) add();
        }
        if (ok && done < transfers.size()) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    if (ok && sync) {
        // All at the end, several in flight, as the update does (SyncQueue's eight threads).
        constexpr unsigned kSyncThreads = 8;
        std::atomic<size_t> at{0};
        std::atomic<bool> synced{true};
        std::vector<std::thread> threads;
        for (unsigned i = 0; i < kSyncThreads; ++i)
            threads.emplace_back([&] {
                for (size_t k; (k = at++) < transfers.size();)
                    if (!syncPath(transfers[k].path)) synced = false;
            });
        for (std::thread& t : threads) t.join();
        ok = synced;
        std::set<std::string> folders;
        for (const Transfer& t : transfers) folders.insert(t.path.substr(0, t.path.rfind('/') + 1));
        for (const std::string& f : folders) ok = syncPath(f.empty() ? "." : f) && ok;
    }
    const double ms = msSince(start);
    curl_multi_cleanup(multi);
    std::printf("ok=%d files=%zu ms=%.3f\n", ok ? 1 : 0, done, ms);
    return ok ? 0 : 1;
}
} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    int rc = !std::strcmp(argv[1], "memory") ? memory(argc, argv) : !std::strcmp(argv[1], "files") ? files(argc, argv) : usage();
    curl_global_cleanup();
    return rc;
}
