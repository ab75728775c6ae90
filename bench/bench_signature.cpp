// What signed releases add to an update of 1,000 files: reading the downloaded manifest again
// and checking its Ed25519 signature (libsodium) over the version text and the manifest. The
// signature's download runs beside the manifest's and is measured by scripts/bench.sh.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/platform/FileUtils.h"
#include "support/TempDir.h"
#include "update/ManifestSignature.h"

namespace {

struct Release {
    testsupport::TempDir dir;
    std::string version = "0123456789abcdef0123456789abcdef", manifest, signatureText, publicKey;
    std::string manifestPath = dir.file("repository.json");
    Release() {
        // The devserver's layout: "res" is a text holding the array of 1,000 entries.
        std::string res = "[";
        char entry[160];
        for (int i = 0; i < 1000; ++i) {
            std::snprintf(entry, sizeof entry,
                          "%s{\\\"name\\\":\\\"file%04d.out\\\",\\\"md5\\\":\\\"%032x\\\",\\\"flag\\\":\\\"0\\\"}",
                          i ? "," : "", i, i * 2654435761u);
            res += entry;
        }
        res += "]";
        manifest = "{\n\t\"main_version\":\t\"1.0\",\n\t\"quick_login\":\t\"http://127.0.0.1:8080/game\",\n"
                   "\t\"base_url\":\t\"http://127.0.0.1:8080/content/\",\n\t\"res\":\t\"" + res + "\"\n}";
        std::string pub, error;
        if (!signature::generateKeyFiles(dir.file("k"), pub, error)) std::abort();
        signature::SigningKey key;
        if (!key.load(dir.file("k"), error)) std::abort();
        signatureText = key.signRelease(7, version, manifest);
        if (!signature::parsePublicKey(pub, publicKey, error)) std::abort();
        dir.write("repository.json", manifest);
    }
};

Release& release() {
    static Release r;
    return r;
}

void BM_VerifyRelease1000Files(benchmark::State& state) {
    Release& r = release();
    for (auto _ : state) {
        uint64_t seq = 0;
        std::string reason;
        auto v = signature::verify(r.publicKey, r.version, r.manifest, r.signatureText, seq, reason);
        if (v != signature::Verdict::kValid) state.SkipWithError("signature did not verify");
        benchmark::DoNotOptimize(seq);
    }
    state.counters["manifest_bytes"] = static_cast<double>(r.manifest.size());
}
BENCHMARK(BM_VerifyRelease1000Files)->Unit(benchmark::kMicrosecond);

// What the update does: the manifest file read back, then the check.
void BM_ReadAndVerifyRelease1000Files(benchmark::State& state) {
    Release& r = release();
    for (auto _ : state) {
        std::string manifest, reason;
        if (!engine::FileUtils::getInstance()->getFileData(r.manifestPath, manifest)) state.SkipWithError("no file");
        uint64_t seq = 0;
        if (signature::verify(r.publicKey, r.version, manifest, r.signatureText, seq, reason) !=
            signature::Verdict::kValid)
            state.SkipWithError("signature did not verify");
    }
    state.counters["manifest_bytes"] = static_cast<double>(r.manifest.size());
}
BENCHMARK(BM_ReadAndVerifyRelease1000Files)->Unit(benchmark::kMicrosecond);

} // namespace
