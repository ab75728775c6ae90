#pragma once
// Diagnostic recorder: writes a run's touches, the time between them and the server answers
// to one file, and replays such a file into the engine's view and the event hub. Nothing
// opens it on its own; a debugging hook calls open().
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <atomic>
#include <string>

#include "engine/base/Ref.h"

namespace engine {
class Scheduler;
}

enum DES_MODE : int32_t {
    DES_MODE_CLOSE = 0,
    DES_MODE_RECORD = 1,
    DES_MODE_INPUT = 2,
};

enum TOUCH_TYPE : int32_t {
    TOUCH_TYPE_DELTA = 1,
    TOUCH_TYPE_BEGAN = 2,
    TOUCH_TYPE_CANCELLED = 3,
    TOUCH_TYPE_ENDED = 4,
    TOUCH_TYPE_MOVED = 5,
    TOUCH_TYPE_NET_RESPONSE = 6,
};

enum {
    kInputTouchMaxTouches = 20,
    kInputTouchNameSize = 128, // event names of at most 127 bytes
    kInputTouchRecordSize = 392,
    // No receiver gathers a larger answer; a recorded length above it is not believed.
    kInputTouchMaxPayload = 81920,
};

struct touch_data_t {
    int32_t ids[kInputTouchMaxTouches];
    float xs[kInputTouchMaxTouches];
    float ys[kInputTouchMaxTouches];
};

struct net_response_t {
    char eventName[kInputTouchNameSize];
    int32_t length;
};

// One record of the file (little-endian, 392 bytes); kind 6 is followed by its payload.
struct touch_t {
    int32_t type;
    int32_t count;
    double delta;
    touch_data_t touches;
    net_response_t response;
    int32_t padding;
};
static_assert(sizeof(touch_t) == kInputTouchRecordSize, "record layout");

class InputTouch : public engine::Ref {
public:
    static constexpr const char* kRecordPath = "/Users/ostrel/work/touch_data.data";

    static InputTouch* getInst();

    bool open(int32_t mode);
    void close();
    bool isRecord() const { return mode_.load() == DES_MODE_RECORD; }
    bool isInput() const { return mode_.load() == DES_MODE_INPUT; }

    // Game thread only.
    void handleTouches(int32_t type, int32_t count, const int ids[], const float xs[], const float ys[]);
    void handleNetResponse(const char* eventName, const char* payload, int32_t length);
    // Any thread: while recording, hands an answer to the game thread for handleNetResponse.
    void postNetResponse(const char* eventName, const char* payload, int32_t length);

    void record_delta();
    void run_record(float dt);
    void run_input(float dt);

    // The file used by open(); the fixed path unless a debugging hook or a test moves it.
    void setRecordPath(const std::string& path) { path_ = path; }
    const std::string& getRecordPath() const { return path_; }

    // Record codec, exposed so tools and tests can read and write record files.
    static void encodeRecord(const touch_t& rec, unsigned char out[kInputTouchRecordSize]);
    static void decodeRecord(const unsigned char in[kInputTouchRecordSize], touch_t& rec);

private:
    InputTouch() = default;
    ~InputTouch() override = default;
    void writeRecord(const touch_t& rec);
    engine::Scheduler* scheduler();

    FILE* file_ = nullptr;
    std::atomic<int32_t> mode_{DES_MODE_CLOSE};
    double time_ = 0;
    std::string path_ = kRecordPath;
};
