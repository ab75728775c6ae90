// A 256 MiB segmented download over loopback: ZtHttpClient alone (body in memory),
// FileMan::downloadFile (body written to disk in one piece, synced), and their references
// from the same server, in one run: libcurl in this process into a buffer of the content
// length (the same work as ZtHttpClient's: a body in memory, in process), and `curl -o` as a
// child process (a file, with and without its fsync: FileMan's references). The server is tw-fileserver (built with the tests) in its own
// process, so its memory and threads are not the client's. Peak memory is the growth of this
// process's high-water mark during one download (reset through /proc/self/clear_refs).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BigFile.h"
#include "CurlToMemory.h"
#include "engine/base/Containers.h"
#include "engine/director/Director.h"
#include "engine/platform/NotificationCenter.h"
#include "support/TempDir.h"
#include "update/FileMan.h"
#include "update/ZtHttpClient.h"
#include "update/md5.h"

// Benchmarks share one lazily built fixture: a file in a temporary directory, its digest, and a
// child server whose port arrives over a pipe. They check the fixture's error text first, then
// fetch the same URL once per iteration. The two in-process clients report through callbacks, so
// the director is stepped until a flag is raised, and the peak is reset and a base read before the
// request starts. curl is a child process, so its memory figure comes from the kernel's accounting
// for that child.
extern char** environ;

namespace {

constexpr size_t kFileSize = 256u << 20;

// The field is given with its colon, as in "VmHWM:", and matched at the start of a line. atol then
// skips the padding and stops at the unit, so "VmHWM:   270336 kB" gives 270336. A missing field
// gives -1.
long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n);
    return -1;
}

// Writing 5 makes Linux set VmHWM back to the current resident size. The stream is flushed by its
// destructor, so the reset has happened by the time this returns.
void resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// Members initialise in declaration order, so tmp has to stay ahead of dir, which is built from
// its path. A non-empty error means there is no usable server, and benchmarks must then skip
// instead of using url.
struct Fixture {
    testsupport::TempDir tmp;
    std::string dir = tmp.path(), file, url, error;
    pid_t server = -1;
    int serverStdin = -1;

    std::string digest;  // of the served file: every body is checked against it

    // The file must exist before it can be hashed or its path handed to the server. Failing to
    // write or hash it aborts the run, while a server problem only fills error.
    Fixture() {
        file = dir + "/big.bin";
        if (!bench::writePseudoRandomFile(file, kFileSize, 0x243f6a8885a308d3ull)) std::abort();
        if (FileMan::sharedFileMan()->getFileMD5(file.c_str(), digest) != 0) std::abort();
        startServer();
    }

    ~Fixture() {
        // Closing must come before waitpid: in the other order the wait would block on a server
        // still waiting for its input to end.
        if (serverStdin >= 0) close(serverStdin);  // the server exits when its input closes
        if (server > 0) waitpid(server, nullptr, 0);
    }

    void startServer() {
        char self[4096] = {0};
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        std::string exe = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
        // The server is looked for beside this executable: "/b/bench_http" becomes
        // "/b/tw-fileserver". If the link could not be read, rfind gives npos, npos + 1 wraps to
        // 0, and the bare name is left, relative to the working directory.
        exe = exe.substr(0, exe.rfind('/') + 1) + "tw-fileserver";
        if (access(exe.c_str(), X_OK) != 0) {
            error = "tw-fileserver not built (configure with tests on)";
            return;
        }
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) {
            error = "pipe";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // The child must not keep the write end of its own input pipe, or it would never see end
        // of file when the parent closes serverStdin.
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(file.c_str()), nullptr};
        if (posix_spawn(&server, exe.c_str(), &actions, nullptr, argv, environ) != 0) {
            error = "cannot start tw-fileserver";
            server = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops its copies of the child's ends. With out[1] closed here, the read below
        // returns 0 if the server exits without printing, instead of blocking.
        close(in[0]);
        close(out[1]);
        serverStdin = in[1];
        char line[32] = {0};
        // Blocks until the server prints its port. One byte of the zeroed buffer is left unread as
        // the terminator for atoi, and no output or a non-number ends up as port 0.
        ssize_t got = read(out[0], line, sizeof line - 1);
        close(out[0]);
        int port = got > 0 ? std::atoi(line) : 0;
        if (port <= 0) {
            error = "tw-fileserver gave no port";
            return;
        }
        url = "http://127.0.0.1:" + std::to_string(port) + "/files/big.bin";
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// The flag is taken by reference because a callback changes it while this loop runs; a copy would
// never turn true. It is a plain bool, so it has to be set on this thread, from within stepFrame.
// The short sleep keeps the loop from occupying a whole core.
void pumpUntil(const bool& done) {
    while (!done) {
        engine::Director::getInstance()->stepFrame(1.0f / 60);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

// Receives one response and keeps its body for checking. Deriving from Ref lets it be a callback
// target; the benchmark owns the reference that new gives and releases it after the check.
class Catcher : public engine::Ref {
public:
    void onResponse(engine::Ref*, ZtHttpResponse* response) {
        succeed = response->isSucceed();
        body.swap(*response->getResponseData());  // no copy: the benchmark must not double it
        done = true;
    }
    bool done = false;
    bool succeed = false;
    ZtHttpBody body;
};

std::string digestOf(const ZtHttpBody& body) { return md5Hex(body.data(), body.size()); }

// Takes KiB: a growth of 270336 is reported as 264 MiB and, against the 256 MiB file, as a ratio
// of 1.03125. A ratio near 1 means about one copy of the file was held in memory.
void reportPeak(benchmark::State& state, double worstGrowthKiB) {
    state.counters["peak_growth_MiB"] = worstGrowthKiB / 1024.0;
    state.counters["peak_per_file_size"] = worstGrowthKiB * 1024.0 / static_cast<double>(kFileSize);
}

void BM_ZtHttpClient_Segmented_256MiB(benchmark::State& state) {
    Fixture& fx = fixture();
    if (!fx.error.empty()) {
        state.SkipWithError(fx.error.c_str());
        return;
    }
    ZtHttpClient* client = ZtHttpClient::getInstance();
    double worst = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto* catcher = new Catcher();
        resetPeak();
        // The base is the resident size now, so only growth counts: from 20480 KiB to a peak of
        // 290816 KiB is 270336 KiB.
        long base = statusKiB("VmRSS:");
        state.ResumeTiming();

        auto* request = new ZtHttpRequest();
        request->setUrl(fx.url.c_str());
        request->setDownloadType(DOWNLOAD_SEGMENTED);
        request->setResponseCallback(catcher, zthttpresponse_selector(Catcher::onResponse));
        client->pushRequest(request);
        request->release();
        pumpUntil(catcher->done);

        state.PauseTiming();
        // The peak is read before the check, so hashing cannot add to it, and with the clock
        // paused, so hashing 256 MiB is not timed.
        worst = std::max(worst, static_cast<double>(statusKiB("VmHWM:") - base));
        // The bytes themselves, not only their number: a range in the wrong place has the size.
        if (!catcher->succeed || catcher->body.size() != kFileSize || digestOf(catcher->body) != fx.digest)
            state.SkipWithError("download failed or its bytes differ from the file");
        // Gives up the body before the next iteration reads its base; a body still held would
        // raise that base and hide growth.
        catcher->release();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
    reportPeak(state, worst);
}

void BM_FileMan_DownloadFile_256MiB(benchmark::State& state) {
    Fixture& fx = fixture();
    if (!fx.error.empty()) {
        state.SkipWithError(fx.error.c_str());
        return;
    }
    const std::string out = fx.dir + "/fileman.bin";
    bool done = false;
    int code = -1;
    int observer = 0;
    // The address of the local observer serves only as the key for removal. The handler captures
    // locals by reference, so it must be removed before this function returns.
    engine::NotificationCenter::getInstance()->addObserver(
        &observer,
        [&](engine::Ref* payload) {
            auto* dict = static_cast<engine::Dictionary*>(payload);
            code = std::atoi(dict->valueForKey(FILE_MAN_DOWNLOAD_FILE_NOTIFICATION_DETIAL_KEY_ERROR_CODE).c_str());
            done = true;
        },
        FILE_MAN_DOWNLOAD_FILE_NOTIFICATION);
    double worst = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The previous output goes first, so a leftover file cannot pass the digest check for a
        // download that wrote nothing.
        std::remove(out.c_str());
        done = false;
        resetPeak();
        long base = statusKiB("VmRSS:");
        state.ResumeTiming();

        FileMan::sharedFileMan()->downloadFile(out.c_str(), fx.url.c_str(), true);
        pumpUntil(done);

        state.PauseTiming();
        worst = std::max(worst, static_cast<double>(statusKiB("VmHWM:") - base));
        std::string written;
        if (code != 0 || FileMan::sharedFileMan()->getFileMD5(out.c_str(), written) != 0 || written != fx.digest)
            state.SkipWithError("download failed or its bytes differ from the file");
        state.ResumeTiming();
    }
    engine::NotificationCenter::getInstance()->removeAllObservers(&observer);
    std::remove(out.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
    reportPeak(state, worst);
}

// libcurl's easy interface into one buffer of the content length, in this process, one
// connection: ZtHttpClient's like-for-like reference. Checked like it, outside the time.
void BM_libcurl_InMemory_256MiB(benchmark::State& state) {
    Fixture& fx = fixture();
    if (!fx.error.empty()) {
        state.SkipWithError(fx.error.c_str());
        return;
    }
    double worst = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench::CurlBody body;
        resetPeak();
        long base = statusKiB("VmRSS:");
        state.ResumeTiming();

        std::string error;
        bool ok = bench::curlToMemory(fx.url, body, error);

        state.PauseTiming();
        worst = std::max(worst, static_cast<double>(statusKiB("VmHWM:") - base));
        if (!ok || body.size != kFileSize || md5Hex(body.data.get(), body.size) != fx.digest)
            state.SkipWithError(ok ? "the body's bytes differ from the file" : error.c_str());
        body = bench::CurlBody();  // freed outside the time, as ZtHttpClient's body is
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
    reportPeak(state, worst);
}

// `curl -o`, and with sync = true also an fsync of its output, which FileMan does before the
// rename and curl does not: the fair comparison for the FileMan figure.
void curlDownload(benchmark::State& state, bool sync) {
    Fixture& fx = fixture();
    if (!fx.error.empty()) {
        state.SkipWithError(fx.error.c_str());
        return;
    }
    const std::string out = fx.dir + "/curl.bin";
    long worstKiB = 0;
    for (auto _ : state) {
        pid_t pid;
        char* argv[] = {const_cast<char*>("curl"), const_cast<char*>("-s"), const_cast<char*>("-o"),
                        const_cast<char*>(out.c_str()), const_cast<char*>(fx.url.c_str()), nullptr};
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("cannot run curl");
            break;
        }
        int status = 0;
        struct rusage usage;
        // wait4 reaps the child and returns its own resource usage. On Linux ru_maxrss is in KiB,
        // and it is curl's whole peak, not growth over a base as in the other benchmarks.
        wait4(pid, &status, 0, &usage);
        worstKiB = std::max(worstKiB, usage.ru_maxrss);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("curl failed");
        if (sync) {
            // fsync flushes the file's dirty pages whichever descriptor wrote them, so reopening
            // it read-only is enough. This stays inside the timed loop because the flush is part
            // of what is compared.
            int fd = open(out.c_str(), O_RDONLY);
            if (fd < 0 || fsync(fd) != 0) state.SkipWithError("fsync failed");
            if (fd >= 0) close(fd);
        }
    }
    std::remove(out.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
    state.counters["curl_peak_rss_MiB"] = static_cast<double>(worstKiB) / 1024.0;
}

void BM_curl_o_256MiB(benchmark::State& state) { curlDownload(state, false); }
void BM_curl_o_fsync_256MiB(benchmark::State& state) { curlDownload(state, true); }

} // namespace

BENCHMARK(BM_curl_o_fsync_256MiB)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_curl_o_256MiB)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_libcurl_InMemory_256MiB)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZtHttpClient_Segmented_256MiB)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FileMan_DownloadFile_256MiB)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
