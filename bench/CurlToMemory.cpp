/*
 * Downloads one URL into a single heap block with a blocking libcurl transfer. The first piece
 * handed to onData sizes the block from the announced length, and later pieces are appended. When
 * onData refuses a piece it leaves the reason in Sink, which curlToMemory turns into the error
 * text afterwards.
 */
#include "CurlToMemory.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>

namespace {
// The receive buffer ZtHttpClient takes (libcurl's default is 16 KiB; 256 KiB took a sixth less
// time here). No page advice: with MADV_HUGEPAGE this buffer's runs split between ~95 and
// ~480 ms here (direct compaction while faulting), without it they stay at 170-190 ms.
constexpr long kReceiveBuffer = 256 * 1024;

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
        // At least one byte is requested because malloc(0) may return null, which would look like
        // a failed allocation.
        body.data.reset(static_cast<char*>(std::malloc(length > 0 ? static_cast<size_t>(length) : 1)));
        body.capacity = static_cast<size_t>(length);
        if (!body.data) return 0;
    }
    // Since size never exceeds capacity, the subtraction cannot wrap: with capacity 10 and size 8,
    // a piece of 3 is refused.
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
    // The flags come before rc because returning 0 from onData also makes libcurl report a general
    // write error, which would hide the cause.
    if (sink.noLength) {
        error = "the answer has no Content-Length";
    } else if (sink.tooLong) {
        error = "the answer is longer than its Content-Length";
    } else if (rc != CURLE_OK) {
        error = curl_easy_strerror(rc);
    } else if (body.size != body.capacity) {
        error = "the answer is shorter than its Content-Length";
    } else {
        // An empty body can get here without onData having run, so data may be null.
        return true;
    }
    return false;
}
