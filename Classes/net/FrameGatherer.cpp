/*
 * Reassembles length-prefixed frames as a small state machine: feed fills header_, derives
 * expected_ from it, then copies or just counts payload bytes until received_ catches up. A
 * finished frame goes to the sink and reset prepares for the next one, so the payload pointer is
 * good only during the sink call. finish reports a frame left incomplete when the input ends.
 */
#include "net/FrameGatherer.h"

#include <stdio.h>
#include <string.h>

FrameGatherer::FrameGatherer(uint32_t capacity) : capacity_(capacity), payload_(new char[capacity ? capacity : 1]()) {}

void FrameGatherer::reset() {
    // A skipped frame stored nothing and its received_ may exceed capacity_, so clearing that many
    // bytes would overrun the buffer.
    if (received_ > 0 && !skipping_) memset(payload_.get(), 0, received_);
    expected_ = 0;
    received_ = 0;
    headerHave_ = 0;
    skipping_ = false;
}

bool FrameGatherer::finish() {
    if (headerHave_ == 0) return true;
    printf("[Error] Response ended inside a frame (%u of %u bytes), dropped!\n", received_, expected_);
    reset();
    return false;
}

void FrameGatherer::feed(const char* data, size_t n, Sink sink, void* context) {
    const char* p = data;
    for (;;) {
        if (headerHave_ < 4) {
            while (headerHave_ < 4 && n > 0) {
                header_[headerHave_++] = static_cast<unsigned char>(*p++);
                --n;
            }
            if (headerHave_ < 4) return;
            // Bytes 00 00 01 02 give 258. A zero length completes at once and reaches the sink
            // with 0 bytes.
            expected_ = (uint32_t(header_[0]) << 24) | (uint32_t(header_[1]) << 16) | (uint32_t(header_[2]) << 8) |
                        uint32_t(header_[3]);
            received_ = 0;
            skipping_ = expected_ > capacity_;
            if (skipping_) printf("[Error] Response frame of %u bytes is larger than %u, dropped!\n", expected_, capacity_);
        }
        uint32_t want = expected_ - received_;
        uint32_t take = n < want ? static_cast<uint32_t>(n) : want;
        if (!skipping_ && take > 0) memcpy(payload_.get() + received_, p, take);
        p += take;
        n -= take;
        received_ += take;
        if (received_ < expected_) return; // all of this piece is taken
        if (!skipping_ && sink) sink(payload_.get(), received_, context);
        reset();
        if (n == 0) return;
    }
}
