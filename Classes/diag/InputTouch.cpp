/*
 * Records touches and network responses with the time between them, and plays such a recording
 * back. The file is a run of fixed-size records; a response record is followed directly by its raw
 * payload. While recording, time_ counts up and is written as a delta record before the next
 * event; during replay it is loaded from that record and counts down before the next read. An open
 * file_ marks a running session, and its reads and writes belong on the game thread, to which
 * network responses are posted first. Replayed events enter through the GL view and the event hub.
 */
#include "diag/InputTouch.h"

#include <stdlib.h>
#include <string.h>

#include <memory>

#include "engine/director/Director.h"
#include "engine/director/GLView.h"
#include "engine/director/Scheduler.h"
#include "net/EventHub.h"
#include "net/ResponseObserver.h"

namespace {
const char* const kRecordKey = "InputTouch::run_record";
const char* const kInputKey = "InputTouch::run_input";

// The lowest byte goes first whatever the processor's own order, so a recording can be replayed on
// another device: 0x01020304 is stored as 04 03 02 01.
void put32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}
uint32_t get32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void putF(unsigned char* p, float f) {
    uint32_t v;
    // Copying the bits keeps the value exact and avoids reading a float through an integer
    // pointer, which C++ does not allow. 1.0f is 0x3F800000 and is stored as 00 00 80 3F.
    memcpy(&v, &f, 4);
    put32(p, v);
}
float getF(const unsigned char* p) {
    uint32_t v = get32(p);
    float f;
    memcpy(&f, &v, 4);
    return f;
}
void putD(unsigned char* p, double d) {
    uint64_t v;
    memcpy(&v, &d, 8);
    // The low half comes first, so all eight bytes run from lowest to highest, as getD expects.
    put32(p, static_cast<uint32_t>(v));
    put32(p + 4, static_cast<uint32_t>(v >> 32));
}
double getD(const unsigned char* p) {
    uint64_t v = uint64_t(get32(p)) | (uint64_t(get32(p + 4)) << 32);
    double d;
    memcpy(&d, &v, 8);
    return d;
}
} // namespace

namespace {
// The messaging code knows the recorder only as an observer of its answers.
class RecorderObserver final : public NetResponseObserver {
public:
    void responseFiled(const char* eventName, const char* payload, int32_t length) override {
        // Goes through the posting call rather than straight to the file, so the write happens on
        // the game thread.
        InputTouch::getInst()->postNetResponse(eventName, payload, length);
    }
    bool replaysResponses() const override { return InputTouch::getInst()->isInput(); }
};
} // namespace

InputTouch* InputTouch::getInst() {
    // The initialiser runs once, even with several threads calling. It also registers the
    // observer, so responses are seen only after something has asked for the recorder. The
    // observer is static because the messaging code keeps being able to call it.
    static InputTouch* inst = [] {
        static RecorderObserver observer;
        NetResponseObserver::set(&observer);
        return new InputTouch(); // never destroyed
    }();
    return inst;
}

engine::Scheduler* InputTouch::scheduler() {
    return engine::Director::getInstance()->getScheduler();
}

bool InputTouch::open(int32_t mode) {
    // The mode is stored before anything is opened. A mode that is neither record nor input opens
    // no file, schedules nothing and still returns true.
    mode_.store(mode);
    if (file_) return true;
    if (mode == DES_MODE_RECORD) {
        // This mode empties an earlier recording at the same path.
        file_ = fopen(path_.c_str(), "wb");
        if (!file_) return false;
        time_ = 0;
        scheduler()->schedule([this](float dt) { run_record(dt); }, this, 0.01f, false, kRecordKey);
        // Touches reach the recorder as the platform hands them to the GL view.
        engine::GLView::sharedOpenGLView()->setTouchObserver(
            [this](int phase, int num, const int ids[], const float xs[], const float ys[]) {
                // The view's phases 0 to 3 index this table, so phase 2 is written as ended. The
                // file thus holds the recorder's own type values.
                static const int32_t kTypes[] = {TOUCH_TYPE_BEGAN, TOUCH_TYPE_MOVED, TOUCH_TYPE_ENDED,
                                                 TOUCH_TYPE_CANCELLED};
                if (phase >= 0 && phase < 4) handleTouches(kTypes[phase], num, ids, xs, ys);
            });
    } else if (mode == DES_MODE_INPUT) {
        file_ = fopen(path_.c_str(), "rb");
        if (!file_) return false;
        time_ = 0;
        scheduler()->schedule([this](float dt) { run_input(dt); }, this, 0.01f, false, kInputKey);
    }
    return true;
}

void InputTouch::close() {
    // The observer goes first, so no touch is handed over once the file is closed. Both timers are
    // cancelled below whichever mode was running. The mode itself stays set, which is why the
    // handlers test file_ as well.
    engine::GLView::sharedOpenGLView()->setTouchObserver(nullptr);
    if (file_) {
        fclose(file_);
        file_ = nullptr;
    }
    engine::Scheduler* s = scheduler();
    s->unschedule(kInputKey, this);
    s->unschedule(kRecordKey, this);
}

// Fixed layout: type at 0, count at 4, delta at 8, then twenty four-byte values each for ids at
// 16, x at 96 and y at 176, the name at 256, its payload length at 384 and a last field at 388.
// decodeRecord must use the same offsets, and a change to either makes existing recordings
// unreadable.
void InputTouch::encodeRecord(const touch_t& rec, unsigned char out[kInputTouchRecordSize]) {
    memset(out, 0, kInputTouchRecordSize);
    put32(out + 0, static_cast<uint32_t>(rec.type));
    put32(out + 4, static_cast<uint32_t>(rec.count));
    putD(out + 8, rec.delta);
    for (int i = 0; i < kInputTouchMaxTouches; ++i) {
        put32(out + 16 + 4 * i, static_cast<uint32_t>(rec.touches.ids[i]));
        putF(out + 96 + 4 * i, rec.touches.xs[i]);
        putF(out + 176 + 4 * i, rec.touches.ys[i]);
    }
    // The whole name field is copied, including what follows the terminator, so callers zero the
    // record first to keep stray memory out of the file.
    memcpy(out + 256, rec.response.eventName, kInputTouchNameSize);
    put32(out + 384, static_cast<uint32_t>(rec.response.length));
    put32(out + 388, static_cast<uint32_t>(rec.padding));
}

void InputTouch::decodeRecord(const unsigned char in[kInputTouchRecordSize], touch_t& rec) {
    rec.type = static_cast<int32_t>(get32(in + 0));
    rec.count = static_cast<int32_t>(get32(in + 4));
    rec.delta = getD(in + 8);
    for (int i = 0; i < kInputTouchMaxTouches; ++i) {
        rec.touches.ids[i] = static_cast<int32_t>(get32(in + 16 + 4 * i));
        rec.touches.xs[i] = getF(in + 96 + 4 * i);
        rec.touches.ys[i] = getF(in + 176 + 4 * i);
    }
    memcpy(rec.response.eventName, in + 256, kInputTouchNameSize);
    // A damaged file may hold no terminator; this keeps later string reads inside the field.
    // Recorded names are shorter than the field, so none of them is cut.
    rec.response.eventName[kInputTouchNameSize - 1] = 0;
    rec.response.length = static_cast<int32_t>(get32(in + 384));
    rec.padding = static_cast<int32_t>(get32(in + 388));
}

void InputTouch::writeRecord(const touch_t& rec) {
    unsigned char bytes[kInputTouchRecordSize];
    encodeRecord(rec, bytes);
    fwrite(bytes, 1, sizeof bytes, file_);
}

void InputTouch::run_record(float dt) {
    if (file_) time_ += dt;
}

void InputTouch::record_delta() {
    // Events in the same frame get no delta between them: two touches half a second after the last
    // event are stored as delta 0.5, touch, touch, because the first one resets the clock.
    if (!file_ || time_ <= 0.00001) return;
    touch_t rec;
    memset(&rec, 0, sizeof rec);
    rec.type = TOUCH_TYPE_DELTA;
    rec.delta = time_;
    writeRecord(rec);
    fflush(file_);
    time_ = 0;
}

void InputTouch::handleTouches(int32_t type, int32_t count, const int ids[], const float xs[], const float ys[]) {
    if (!file_ || mode_.load() != DES_MODE_RECORD) return;
    if (count < 0 || (count > 0 && (!ids || !xs || !ys))) return;
    // A record holds 20 touches; further fingers are not recorded.
    if (count > kInputTouchMaxTouches) count = kInputTouchMaxTouches;
    // The waiting time has to be in the file ahead of the event, since replay reads in order and
    // waits before going on.
    record_delta();
    touch_t rec;
    memset(&rec, 0, sizeof rec);
    rec.type = type;
    rec.count = count;
    for (int i = 0; i < count; ++i) {
        rec.touches.ids[i] = ids[i];
        rec.touches.xs[i] = xs[i];
        rec.touches.ys[i] = ys[i];
    }
    writeRecord(rec);
    fflush(file_);
}

void InputTouch::handleNetResponse(const char* eventName, const char* payload, int32_t length) {
    if (!file_ || !eventName || !payload || length == 0 || mode_.load() != DES_MODE_RECORD) return;
    // A longer name could only be replayed under a different, cut name.
    if (length < 0 || strlen(eventName) >= kInputTouchNameSize) return;
    record_delta();
    touch_t rec;
    memset(&rec, 0, sizeof rec);
    rec.type = TOUCH_TYPE_NET_RESPONSE;
    strcpy(rec.response.eventName, eventName);
    rec.response.length = length;
    writeRecord(rec);
    // The payload must follow its record with nothing between, because the stored length is all
    // the reader has to find the next record.
    fwrite(payload, 1, static_cast<size_t>(length), file_);
    fflush(file_);
}

void InputTouch::postNetResponse(const char* eventName, const char* payload, int32_t length) {
    // An early filter on the caller's thread. handleNetResponse checks again, since recording may
    // have ended before the posted function runs.
    if (!isRecord() || !eventName || !payload || length <= 0) return;
    engine::Director* d = engine::Director::getInstanceIfExists();
    if (!d) return;
    std::string name(eventName);
    // The caller's buffer need not last until the function runs, so the bytes are copied. The
    // explicit length keeps zero bytes inside the payload, and sharing the copy spares another one
    // whenever the function object is copied.
    auto bytes = std::make_shared<std::string>(payload, static_cast<size_t>(length));
    d->getScheduler()->performFunctionInGameThread([name, bytes] {
        InputTouch::getInst()->handleNetResponse(name.c_str(), bytes->data(), static_cast<int32_t>(bytes->size()));
    });
}

void InputTouch::run_input(float dt) {
    if (!file_) return;
    // A delta of 0.025 with ticks of 0.01 goes to 0.015, 0.005 and -0.005, so the fourth tick
    // reads the next record. At most one record is read per tick.
    if (static_cast<float>(time_) >= 0.00001f) {
        time_ -= dt;
        return;
    }
    unsigned char bytes[kInputTouchRecordSize];
    // The end of the file and a record cut short both end the replay here.
    if (fread(bytes, 1, sizeof bytes, file_) != sizeof bytes) {
        close();
        return;
    }
    touch_t rec;
    decodeRecord(bytes, rec);
    switch (rec.type) {
    case TOUCH_TYPE_DELTA:
        time_ = rec.delta;
        break;
    case TOUCH_TYPE_BEGAN:
    case TOUCH_TYPE_CANCELLED:
    case TOUCH_TYPE_ENDED:
    case TOUCH_TYPE_MOVED: {
        // A count no recorder writes marks a corrupt record: skip it.
        if (rec.count < 0 || rec.count > kInputTouchMaxTouches) break;
        // Replayed touches use the view's own handlers. Replay sets no touch observer, so they are
        // not recorded again.
        engine::GLView* view = engine::Director::getInstance()->getOpenGLView();
        if (!view) view = engine::GLView::sharedOpenGLView();
        const int n = rec.count;
        const int* ids = rec.touches.ids;
        const float* xs = rec.touches.xs;
        const float* ys = rec.touches.ys;
        if (rec.type == TOUCH_TYPE_BEGAN)
            view->handleTouchesBegin(n, ids, xs, ys);
        else if (rec.type == TOUCH_TYPE_CANCELLED)
            view->handleTouchesCancel(n, ids, xs, ys);
        else if (rec.type == TOUCH_TYPE_ENDED)
            view->handleTouchesEnd(n, ids, xs, ys);
        else
            view->handleTouchesMove(n, ids, xs, ys);
        break;
    }
    case TOUCH_TYPE_NET_RESPONSE: {
        int32_t len = rec.response.length;
        // A negative length leaves no way to find the next record.
        if (len < 0) {
            close();
            break;
        }
        // An oversized payload is stepped over without being loaded, which leaves the file at the
        // start of the next record.
        if (len > kInputTouchMaxPayload) {
            if (fseek(file_, len, SEEK_CUR) != 0) close();
            break;
        }
        if (len == 0) break;
        char* payload = static_cast<char*>(malloc(static_cast<size_t>(len)));
        if (!payload) {
            close();
            break;
        }
        // A payload cut short means the recording ends here, so nothing is delivered. A complete
        // one has no terminator added; its length goes along with it.
        if (fread(payload, 1, static_cast<size_t>(len), file_) != static_cast<size_t>(len)) {
            close();
        } else {
            EventHub_addResponse(rec.response.eventName, payload, len);
        }
        free(payload);
        break;
    }
    // A record of an unknown type is passed over, and the next tick goes on with the one after it.
    default:
        break;
    }
}
