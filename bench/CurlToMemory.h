#pragma once
#include <cstddef>
#include <memory>
#include <string>

namespace bench {
// A body held in memory the way the reference holds it: one allocation of the answer's
// Content-Length, filled as the bytes arrive (untouched pages cost nothing until written).
struct CurlBody {
    struct Free {
        void operator()(char* p) const;
    };
    std::unique_ptr<char, Free> data;
    size_t size = 0;
    size_t capacity = 0;
};

// One plain GET of `url` with libcurl's easy interface into `body`, on this thread: what a
// program does that wants a whole file in memory and nothing more. False with `error` set when
// the transfer fails, the answer is not 2xx, or it has no Content-Length or exceeds it.
bool curlToMemory(const std::string& url, CurlBody& body, std::string& error);
} // namespace bench
