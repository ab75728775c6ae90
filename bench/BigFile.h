#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {
// Writes `size` bytes of a xorshift stream started from `seed` (incompressible, and the same
// on every run); false when the file cannot be written.
bool writePseudoRandomFile(const std::string& path, size_t size, uint64_t seed);
} // namespace bench
