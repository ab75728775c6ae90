/*
 * Decides whether a body is worth sending gzipped and makes the gzip bytes in memory. gzipFormOf
 * is the gate: it asks isText, then calls gzipOf, and an empty string from either maker means
 * there is no form to send. acceptsGzip stands apart and judges only the client's header.
 */
#include "GzipForm.h"

#include <zlib.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace devserver {

bool isText(const std::string& bytes) {
    for (unsigned char c : bytes) {
        if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\b' || c == 0x1b) continue;
        return false;
    }
    return true;
}

std::string gzipOf(const std::string& bytes) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    // 15 window bits + 16: a gzip header and trailer around the deflate stream.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return std::string();
    // deflateBound covers the worst case, so the single deflate call with Z_FINISH can end the
    // stream without growing the buffer.
    std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return rc == Z_STREAM_END ? out : std::string();
}

std::string gzipFormOf(const std::string& bytes) {
    // Below this the coding saves less than a request's headers weigh.
    constexpr size_t kSmallest = 1024;
    if (bytes.size() < kSmallest || !isText(bytes)) return std::string();
    std::string gz = gzipOf(bytes);
    // For 1024 bytes of text a member of 921 bytes passes (9210 <= 9216) and one of 922 does not.
    return !gz.empty() && gz.size() * 10 <= bytes.size() * 9 ? gz : std::string();
}

bool acceptsGzip(const std::string& acceptEncoding) {
    size_t begin = 0;
    while (begin <= acceptEncoding.size()) {
        size_t end = acceptEncoding.find(',', begin);
        if (end == std::string::npos) end = acceptEncoding.size();
        std::string item = acceptEncoding.substr(begin, end - begin);
        begin = end + 1;
        std::string coding = item.substr(0, item.find(';'));
        coding.erase(0, coding.find_first_not_of(" \t"));
        // For a blank item both searches give npos; npos + 1 wraps to 0, so the erase clears the
        // string instead of throwing.
        coding.erase(coding.find_last_not_of(" \t") + 1);
        for (char& c : coding) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (coding != "gzip" && coding != "x-gzip" && coding != "*") continue;
        const size_t q = item.find("q=");
        if (q != std::string::npos && std::strtod(item.c_str() + q + 2, nullptr) <= 0) continue;
        return true;
    }
    return false;
}

} // namespace devserver
