#include "CurlToMemory.h"

#include <curl/curl.h>
#include <sys/mman.h>

#include <cstdint>

#include <cstdlib>
#include <cstring>

namespace {
// The receive buffer and page advice ZtHttpClient takes for its bodies, so that the two sides
// differ in how they transfer, not in how they hold the bytes: 256 KiB reads, and a big
// buffer in 2 MiB pages (a few hundred faults for 256 MiB rather than tens of thousands).
constexpr long kReceiveBuffer = 256 * 1024;
constexpr size_t kHugePage = 2u << 20;

void adviseHugePages(char* data, size_t size) {
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHugePage - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

struct Sink {
    CURL* curl;
    bench::CurlBody* body;
    bool tooLong = false;
    bool noLength = false;
};

size_t onData(char* bytes, size_t, size_t n, void* user) {
    auto* sink = static_cast<Sink*>(user);
    bench::CurlBody& body = *sink->body;
    if (!body.data) {
        curl_off_t length = -1;
        if (curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) {
            sink->noLength = true;
            return 0;
        }
        body.data.reset(static_cast<char*>(std::malloc(length > 0 ? static_cast<size_t>(length) : 1)));
        body.capacity = static_cast<size_t>(length);
        if (!body.data) return 0;
        adviseHugePages(body.data.get(), body.capacity);
    }
    if (n > body.capacity - body.size) {
        sink->tooLong = true;
        return 0;
    }
    std::memcpy(body.data.get() + body.size, bytes, n);
    body.size += n;
    return n;
}
} // namespace

void bench::CurlBody::Free::operator()(char* p) const { std::free(p); }

bool bench::curlToMemory(const std::string& url, CurlBody& body, std::string& error) {
    body = CurlBody();
    CURL* curl = curl_easy_init();
    if (!curl) {
        error = "curl_easy_init failed";
        return false;
    }
    Sink sink{curl, &body};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (sink.noLength) {
        error = "the answer has no Content-Length";
    } else if (sink.tooLong) {
        error = "the answer is longer than its Content-Length";
    } else if (rc != CURLE_OK) {
        error = curl_easy_strerror(rc);
    } else if (body.size != body.capacity) {
        error = "the answer is shorter than its Content-Length";
    } else {
        return true;
    }
    return false;
}
