/*
 * Fills a file with a repeatable xorshift stream, one block at a time, stopping at the first short
 * write.
 */
#include "BigFile.h"

#include <cstdio>
#include <vector>

bool bench::writePseudoRandomFile(const std::string& path, size_t size, uint64_t seed) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::vector<uint64_t> block(1 << 17);  // 1 MiB a write
    uint64_t x = seed;
    bool ok = true;
    for (size_t written = 0; ok && written < size; written += block.size() * 8) {
        for (auto& w : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        ok = std::fwrite(block.data(), 8, block.size(), f) == block.size();
    }
    // Closes even after a failed write; buffered bytes may fail only now, so this result counts
    // too.
    return std::fclose(f) == 0 && ok;
}
