// The frame gatherer fed one byte stream in arbitrary pieces: it delivers exactly the frames a
// straight reading of the whole stream finds (oversized ones skipped), whatever the split,
// and a transfer that ends inside a frame leaves the next one clean.
#include <vector>

#include "FuzzSupport.h"
#include "net/FrameGatherer.h"

namespace {

using Frames = std::vector<std::string>;

void collect(const char* payload, uint32_t length, void* context) {
    static_cast<Frames*>(context)->emplace_back(payload, length);
}

// The frames of the whole stream read in one go; `pending` tells whether it ends inside one.
Frames reference(const std::string& s, uint32_t capacity, bool& pending) {
    Frames out;
    size_t pos = 0;
    for (;;) {
        const size_t left = s.size() - pos;
        if (left < 4) {
            pending = left > 0;
            return out;
        }
        const auto* p = reinterpret_cast<const unsigned char*>(s.data() + pos);
        const uint32_t n = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        pos += 4;
        if (s.size() - pos < n) {
            pending = true;
            return out;
        }
        if (n <= capacity) out.push_back(s.substr(pos, n));
        pos += n;
    }
}

Frames gather(FrameGatherer& g, const std::string& s, uint32_t seed, bool& clean) {
    Frames got;
    uint32_t x = seed | 1;
    static const size_t kSpans[] = {1, 2, 3, 5, 8, 64, 4096};
    size_t pos = 0;
    while (pos < s.size()) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        size_t piece = 1 + x % kSpans[(x >> 24) % (sizeof kSpans / sizeof kSpans[0])];
        if (piece > s.size() - pos) piece = s.size() - pos;
        // Each piece in a buffer of its own size, so a read past it is caught.
        std::vector<char> buf(s.begin() + pos, s.begin() + pos + piece);
        g.feed(buf.data(), buf.size(), collect, &got);
        pos += piece;
    }
    clean = g.finish();
    return got;
}

} // namespace

TARNWICK_FUZZ_TARGET(frame_gatherer) {
    fuzz::ByteReader in(data, size);
    const uint8_t c = in.byte();
    // Small areas make skipping common; 40960 is the sender's.
    const uint32_t capacity = (c & 0x80) ? 40960u : (c & 0x3F);
    const uint32_t seed = (uint32_t(in.byte()) << 8) | in.byte();
    const std::string stream = in.rest();

    bool pending = false;
    const Frames expected = reference(stream, capacity, pending);

    FrameGatherer g(capacity);
    bool clean = false;
    FUZZ_CHECK(gather(g, stream, seed, clean) == expected);
    FUZZ_CHECK(clean == !pending);
    FUZZ_CHECK(!g.inFrame());
    // The next transfer on the same gatherer starts from nothing.
    FUZZ_CHECK(gather(g, stream, seed * 7 + 3, clean) == expected);
    FUZZ_CHECK(clean == !pending);
    // All at once.
    Frames whole;
    g.feed(stream.data(), stream.size(), collect, &whole);
    FUZZ_CHECK(whole == expected);
    FUZZ_CHECK(g.finish() == !pending);
    return 0;
}
