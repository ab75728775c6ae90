// FileMan::getFileMD5 against coreutils' md5sum on the same 256 MiB file, in one run, plus the
// digest alone over a buffer in memory. The file stays in the page cache after the first pass,
// so both sides measure hashing rather than the disk.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BigFile.h"
#include "support/TempDir.h"
#include "update/FileMan.h"
#include "update/md5.h"

namespace {

// One lazily written file serves the file benchmarks, whose results are tied together by md5sum:
// its output is both the competitor's result and the reference for FileMan's digest. The warm-up
// is registered first, so it also absorbs the cost of creating the file.
constexpr size_t kFileSize = 256u << 20;

// dir must stay declared before path, which is built from it.
struct BenchFile {
    testsupport::TempDir dir;
    std::string path = dir.file("big.bin");
    BenchFile() {
        if (!bench::writePseudoRandomFile(path, kFileSize, 0x9e3779b97f4a7c15ull)) std::abort();
    }
};

BenchFile& benchFile() {
    static BenchFile f;
    return f;
}

// md5sum prints 32 hex digits before the file name, so the first 32 characters are the digest even
// if a long path is cut off by the buffer. A failed start or empty output gives an empty string,
// which callers detect by length or mismatch.
std::string md5sum(const std::string& path) {
    FILE* p = popen(("md5sum '" + path + "'").c_str(), "r");
    char line[128] = {0};
    if (p) {
        if (!std::fgets(line, sizeof line, p)) line[0] = 0;
        pclose(p);
    }
    return std::string(line).substr(0, 32);
}

void BM_GetFileMD5_256MiB(benchmark::State& state) {
    const std::string& path = benchFile().path;
    std::string digest;
    for (auto _ : state) {
        // Cleared so that a digest from an earlier iteration cannot stand in for a failed one.
        digest.clear();
        if (FileMan::sharedFileMan()->getFileMD5(path.c_str(), digest) != 0) state.SkipWithError("cannot read");
        benchmark::DoNotOptimize(digest);
    }
    // Runs after the loop, when the clock has stopped, so the reference hash is not timed.
    if (digest != md5sum(path)) state.SkipWithError("digest differs from md5sum's");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_md5sum_256MiB(benchmark::State& state) {
    const std::string& path = benchFile().path;
    for (auto _ : state) {
        std::string digest = md5sum(path);
        if (digest.size() != 32) state.SkipWithError("md5sum failed");
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_MD5Update_InMemory(benchmark::State& state) {
    std::vector<unsigned char> buffer(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<unsigned char>(i * 131);
    for (auto _ : state) {
        // Each iteration needs a fresh object, since finalize ends the digest. raw_digest hands
        // over an array that the caller must delete.
        MD5 md5;
        md5.update(buffer.data(), buffer.size());
        md5.finalize();
        unsigned char* raw = md5.raw_digest();
        benchmark::DoNotOptimize(raw);
        delete[] raw;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
}

// Warm the page cache before either side is timed.
void BM_WarmCache(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(md5sum(benchFile().path));
}

} // namespace

BENCHMARK(BM_WarmCache)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetFileMD5_256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
// md5sum works in a child process, so only wall time covers it; that time includes starting the
// shell and the program.
BENCHMARK(BM_md5sum_256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
// MD5 pads 64 bytes to two 64-byte blocks, so the small size shows the fixed cost, which vanishes
// at 1 MiB.
BENCHMARK(BM_MD5Update_InMemory)->Arg(64)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
