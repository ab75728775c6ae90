// Touch record files, damaged any way: replay either feeds the view and the hub or ends
// cleanly, never reads past a record or payload, and the record codec reads back what it wrote.
#include <sys/stat.h>
#include <unistd.h>

#include "FuzzSupport.h"
#include "diag/InputTouch.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/director/Director.h"
#include "engine/director/GLView.h"
#include "engine/director/Scheduler.h"
#include "engine/platform/Log.h"
#include "engine/touch/Touch.h"
#include "engine/touch/TouchDispatcher.h"
#include "net/EventHub.h"

namespace {

// Names the seed records use; answers for them are filed, others dropped by the hub.
const char* const kEvents[] = {"spin", "login", "a"};

struct Watcher : engine::TouchDelegate {
    void check(engine::TouchSet* s) { FUZZ_CHECK(s->count() <= kInputTouchMaxTouches); }
    void touchesBegan(engine::TouchSet* s, engine::Event*) override { check(s); }
    void touchesMoved(engine::TouchSet* s, engine::Event*) override { check(s); }
    void touchesEnded(engine::TouchSet* s, engine::Event*) override { check(s); }
    void touchesCancelled(engine::TouchSet* s, engine::Event*) override { check(s); }
};

const std::string& recordPath() {
    static std::string path = [] {
        char tmpl[] = "/tmp/tw-fuzz-touch-XXXXXX";
        const char* dir = mkdtemp(tmpl);
        FUZZ_CHECK(dir);
        engine::setLogSink([](const std::string&) {});
        engine::GLView* view = engine::GLView::sharedOpenGLView();
        view->setFrameSize(480, 320);
        view->setDesignResolutionSize(480, 320, engine::kResolutionExactFit);
        engine::Director::getInstance()->setOpenGLView(view);
        static Watcher watcher;
        engine::Director::getInstance()->getTouchDispatcher()->addStandardDelegate(&watcher, 0);
        return std::string(dir) + "/touch_data.data";
    }();
    return path;
}

bool sameBits(const void* a, const void* b, size_t n) { return memcmp(a, b, n) == 0; }

} // namespace

TARNWICK_FUZZ_TARGET(touch_record) {
    const std::string& path = recordPath();
    engine::ScopedAutoreleasePool pool;

    // The codec: decoding, encoding and decoding again gives the same record.
    for (size_t at = 0; at + kInputTouchRecordSize <= size; at += kInputTouchRecordSize) {
        touch_t a, b;
        InputTouch::decodeRecord(data + at, a);
        unsigned char bytes[kInputTouchRecordSize];
        InputTouch::encodeRecord(a, bytes);
        InputTouch::decodeRecord(bytes, b);
        FUZZ_CHECK(a.type == b.type && a.count == b.count && sameBits(&a.delta, &b.delta, sizeof a.delta));
        FUZZ_CHECK(sameBits(&a.touches, &b.touches, sizeof a.touches));
        FUZZ_CHECK(a.response.length == b.response.length);
        FUZZ_CHECK(strcmp(a.response.eventName, b.response.eventName) == 0);
    }

    FILE* f = fopen(path.c_str(), "wb");
    FUZZ_CHECK(f);
    if (size) fwrite(data, 1, size, f);
    fclose(f);

    pthread_mutex_lock(&EventHub_gLock);
    for (const char* e : kEvents) EventHub::getSingleton()->declareEvent(e);
    pthread_mutex_unlock(&EventHub_gLock);

    InputTouch* it = InputTouch::getInst();
    it->setRecordPath(path);
    FUZZ_CHECK(it->open(DES_MODE_INPUT));
    engine::Scheduler* s = engine::Director::getInstance()->getScheduler();
    // A time record waits one tick; each other record takes one. Large ticks pass any sane wait.
    const size_t maxTicks = 2 * (size / kInputTouchRecordSize) + 4;
    for (size_t tick = 0; tick < maxTicks && s->isScheduled("InputTouch::run_input", it); ++tick) it->run_input(1e6f);
    it->close();
    it->open(DES_MODE_CLOSE);

    pthread_mutex_lock(&EventHub_gLock);
    for (const char* e : kEvents) {
        EventHub::RESPONSE r;
        if (EventHub::getSingleton()->popResponse(e, r)) {
            FUZZ_CHECK(r.length > 0 && r.length <= kInputTouchMaxPayload);
            EventHub::getSingleton()->clearResponse(e);
        }
    }
    pthread_mutex_unlock(&EventHub_gLock);
    return 0;
}
