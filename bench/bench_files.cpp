// FileMan::getFilesMD5s over a flat folder of 2,000 small files (0.5 to 16 KiB, as a content
// folder holds) against coreutils' md5sum over the same files in one process, in one run.
// The files stay in the page cache after the first pass, so both sides measure the per-file
// work and the hashing rather than the disk.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "update/DigestCache.h"
#include "update/FileMan.h"

extern char** environ;

namespace {

constexpr int kFiles = 2000;

struct SmallFiles {
    testsupport::TempDir tmp;
    std::string dir = tmp.path();
    std::vector<std::string> paths;
    size_t bytes = 0;
    SmallFiles() {
        uint64_t x = 0x2545f4914f6cdd1dull;
        std::vector<unsigned char> data(16 << 10);
        for (int i = 0; i < kFiles; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            size_t size = 512 + x % (data.size() - 512);
            for (size_t k = 0; k < size; ++k) data[k] = static_cast<unsigned char>((x >> (k % 56)) + k);
            char file[32];
            std::snprintf(file, sizeof file, "/res_%04d.bin", i);
            paths.push_back(dir + file);
            FILE* f = std::fopen(paths.back().c_str(), "wb");
            if (!f || std::fwrite(data.data(), 1, size, f) != size) std::abort();
            std::fclose(f);
            bytes += size;
        }
    }
};

SmallFiles& smallFiles() {
    static SmallFiles f;
    return f;
}

// md5sum's digests by file name, or an empty map when it failed.
std::map<std::string, std::string> runMd5sum(const SmallFiles& files, bool keep) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("md5sum"));
    for (const std::string& p : files.paths) argv.push_back(const_cast<char*>(p.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid;
    int rc = posix_spawnp(&pid, "md5sum", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buf[1 << 16];
    ssize_t n;
    while (rc == 0 && (n = read(out[0], buf, sizeof buf)) > 0)
        if (keep) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    std::map<std::string, std::string> digests;
    if (!keep) {
        digests["ok"] = "";
        return digests;
    }
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        if (line.size() > 34) digests[line.substr(line.rfind('/') + 1)] = line.substr(0, 32);
    }
    return digests;
}

void BM_GetFilesMD5s_2000Files(benchmark::State& state) {
    SmallFiles& files = smallFiles();
    std::map<std::string, std::string> digests;
    for (auto _ : state) {
        digests.clear();
        if (FileMan::sharedFileMan()->getFilesMD5s(files.dir.c_str(), digests) != 0) state.SkipWithError("cannot list");
        benchmark::DoNotOptimize(digests);
    }
    // The figure means nothing unless both sides computed the same digests.
    if (digests.size() != kFiles || digests != runMd5sum(files, true)) state.SkipWithError("digests differ from md5sum's");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * files.bytes));
    state.counters["per_file_us"] =
        benchmark::Counter(kFiles * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_md5sum_2000Files(benchmark::State& state) {
    SmallFiles& files = smallFiles();
    for (auto _ : state)
        if (runMd5sum(files, false).empty()) state.SkipWithError("md5sum failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * files.bytes));
    state.counters["per_file_us"] =
        benchmark::Counter(kFiles * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The update's reading of the folder (digestFolder, no cache) on 1, 2, 4 and 8 threads: where
// more threads stop helping, which sets digestThreads()'s cap. Wall time, on a shared machine.
void BM_DigestFolder_2000Files(benchmark::State& state) {
    SmallFiles& files = smallFiles();
    std::map<std::string, std::string> digests;
    for (auto _ : state) {
        digests.clear();
        DigestCache empty;
        if (!digestFolder(files.dir, empty, digests, static_cast<unsigned>(state.range(0))))
            state.SkipWithError("cannot list");
        benchmark::DoNotOptimize(digests);
    }
    std::map<std::string, std::string> reference;
    FileMan::sharedFileMan()->getFilesMD5s(files.dir.c_str(), reference);
    if (digests != reference) state.SkipWithError("digests differ from getFilesMD5s'");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * files.bytes));
    state.counters["per_file_us"] =
        benchmark::Counter(kFiles * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Reads every file once so neither side is timed against the disk.
void BM_WarmCache_2000Files(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(runMd5sum(smallFiles(), false));
}

} // namespace

BENCHMARK(BM_WarmCache_2000Files)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetFilesMD5s_2000Files)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_md5sum_2000Files)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_DigestFolder_2000Files)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
