#pragma once
// Shared by the fuzz targets. Each target is one function: the fuzz build (clang, libFuzzer)
// turns it into LLVMFuzzerTestOneInput; the regression test (tests/reliability) links every
// target into one program and runs them over the seed corpora and the kept crash inputs.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#ifdef TARNWICK_FUZZ_MAIN
#define TARNWICK_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
#else
#define TARNWICK_FUZZ_TARGET(name) int fuzz_##name(const uint8_t* data, size_t size)
#endif

// A broken property is a crash as far as the fuzzer is concerned.
#define FUZZ_CHECK(cond)                                                                    \
    do {                                                                                    \
        if (!(cond)) {                                                                      \
            fprintf(stderr, "%s:%d: property does not hold: %s\n", __FILE__, __LINE__, #cond); \
            abort();                                                                        \
        }                                                                                   \
    } while (0)

namespace fuzz {

// Takes values off the front of the input; past its end every read gives zeros.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : p_(data), left_(size) {}
    bool empty() const { return left_ == 0; }
    size_t left() const { return left_; }
    uint8_t byte() {
        if (!left_) return 0;
        --left_;
        return *p_++;
    }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
        return v;
    }
    double f64() {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = (v << 8) | byte();
        double d;
        memcpy(&d, &v, sizeof d);
        return d;
    }
    std::string bytes(size_t n) {
        if (n > left_) n = left_;
        std::string s(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        left_ -= n;
        return s;
    }
    std::string rest() { return bytes(left_); }

private:
    const uint8_t* p_;
    size_t left_;
};

} // namespace fuzz
