// tw-bench-sign KEY WWW SEQUENCE: signs the release in WWW (its version text and manifest, as
// the benchmark fixtures lay them out) with the key file KEY, as tarnwick-publish --sign would.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "update/ManifestSignature.h"
#include "update/RepositoryLayout.h"

namespace {
std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: tw-bench-sign KEY WWW SEQUENCE\n");
        return 2;
    }
    signature::SigningKey key;
    std::string error;
    if (!key.load(argv[1], error)) {
        std::fprintf(stderr, "tw-bench-sign: %s\n", error.c_str());
        return 1;
    }
    const std::string www = argv[2];
    const std::string text = key.signRelease(std::strtoull(argv[3], nullptr, 10), read(www + repository::kVersionPath),
                                             read(www + repository::kManifestPath));
    std::ofstream(www + repository::kSignaturePath, std::ios::binary) << text;
    return 0;
}
