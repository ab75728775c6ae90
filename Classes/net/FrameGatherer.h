#pragma once
// Gathers response frames (4-byte big-endian payload length, then the payload) from the
// pieces a transfer delivers. Pieces may split anywhere, even inside the length bytes, and one
// piece may end one frame and start the next. A frame larger than the payload area is skipped
// whole, so the frame after it is still read correctly.
#include <stddef.h>
#include <stdint.h>

#include <memory>

class FrameGatherer {
public:
    // Called once per complete frame with its payload (without the length bytes).
    using Sink = void (*)(const char* payload, uint32_t length, void* context);

    explicit FrameGatherer(uint32_t capacity);

    // Takes all n bytes, calling sink for each frame completed by them.
    void feed(const char* data, size_t n, Sink sink, void* context);
    // Ends the transfer: a frame still in progress is dropped (reported). Returns true when
    // no partial frame was pending.
    bool finish();
    void reset();

    bool inFrame() const { return headerHave_ > 0; }
    uint32_t expected() const { return expected_; }
    uint32_t received() const { return received_; }
    uint32_t capacity() const { return capacity_; }

private:
    uint32_t capacity_;
    uint32_t expected_ = 0;
    uint32_t received_ = 0;
    unsigned char header_[4] = {0, 0, 0, 0};
    uint32_t headerHave_ = 0; // 0: waiting for a frame; 4: length known
    bool skipping_ = false;   // frame too large: counting its bytes away
    std::unique_ptr<char[]> payload_;
};
