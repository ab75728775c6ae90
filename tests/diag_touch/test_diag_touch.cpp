// Touch recording and replay, and the memory sampler.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "diag/InputTouch.h"
#include "diag/MemoryUsage.h"
#include "engine/director/Director.h"
#include "engine/director/GLView.h"
#include "engine/director/Scheduler.h"
#include "engine/touch/Touch.h"
#include "engine/touch/TouchDispatcher.h"
#include "net/EventHub.h"
#include "support/TempDir.h"

namespace {

// A file that can't be opened reads as an empty string, so callers check the size before they
// index into the result. Binary mode and the counted append keep zero bytes in the records.
std::string readFile(const std::string& path) {
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

// Must return void because ASSERT_NE expands to a plain return. A failure leaves this helper but
// not the calling test, which runs on. Opening with "wb" truncates, so a test can write the same
// path again for its next case.
void writeFile(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// Each byte goes through uint8_t first; a negative char would otherwise sign-extend and set all
// the higher bits. The bytes 00 00 C0 3F give 0x3FC00000. The caller must make sure that at + 3
// lies within the string.
uint32_t le32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | (uint32_t(uint8_t(s[at + 1])) << 8) | (uint32_t(uint8_t(s[at + 2])) << 16) |
           (uint32_t(uint8_t(s[at + 3])) << 24);
}

// A record built field by field at the documented offsets.
std::string record(int32_t kind, int32_t count = 0, double delta = 0, std::vector<int> ids = {},
                   std::vector<float> xs = {}, std::vector<float> ys = {}, const char* name = "",
                   int32_t length = 0) {
    // Layout: kind at 0, count at 4, delta at 8, then 20 slots each for ids (16), xs (96) and ys
    // (176), the name in 128 bytes at 256 and the length at 384. The zero fill matters because the
    // tests compare whole records, including unused slots and the last four bytes.
    std::string r(392, '\0');
    auto put = [&](size_t at, const void* p, size_t n) { memcpy(&r[at], p, n); };
    put(0, &kind, 4);
    put(4, &count, 4);
    put(8, &delta, 8);
    for (size_t i = 0; i < ids.size(); ++i) put(16 + 4 * i, &ids[i], 4);
    for (size_t i = 0; i < xs.size(); ++i) put(96 + 4 * i, &xs[i], 4);
    for (size_t i = 0; i < ys.size(); ++i) put(176 + 4 * i, &ys[i], 4);
    // Copies no terminator; the zero fill supplies it as long as the name is shorter than 128
    // bytes.
    put(256, name, strlen(name));
    put(384, &length, 4);
    return r;
}

// Turns each callback into one line such as "began 4@100,50 5@200,60", so a test can compare the
// order of calls, the ids and the positions in one step. Coordinates are cut to whole numbers, so
// the test data uses whole coordinates for replayed touches.
struct Seen : engine::TouchDelegate {
    std::vector<std::string> log;
    void note(const char* phase, engine::TouchSet* set) {
        std::string line = phase;
        for (engine::Touch* t : *set) {
            engine::Point p = t->getLocationInView();
            line += " " + std::to_string(t->getID()) + "@" + std::to_string(int(p.x)) + "," + std::to_string(int(p.y));
        }
        log.push_back(line);
    }
    void touchesBegan(engine::TouchSet* s, engine::Event*) override { note("began", s); }
    void touchesMoved(engine::TouchSet* s, engine::Event*) override { note("moved", s); }
    void touchesEnded(engine::TouchSet* s, engine::Event*) override { note("ended", s); }
    void touchesCancelled(engine::TouchSet* s, engine::Event*) override { note("cancelled", s); }
};

class Recorder : public ::testing::Test {
protected:
    void SetUp() override {
        dir = tmp.path();
        path = dir + "/touch_data.data";
        it = InputTouch::getInst();
        it->setRecordPath(path);
        engine::GLView* view = engine::GLView::sharedOpenGLView();
        // Frame and design size are equal, so the view scales by 1 and replayed coordinates reach
        // the log unchanged.
        view->setFrameSize(480, 320);
        view->setDesignResolutionSize(480, 320, engine::kResolutionExactFit);
        engine::Director::getInstance()->setOpenGLView(view);
        engine::Director::getInstance()->getTouchDispatcher()->addStandardDelegate(&seen, 0);
    }
    void TearDown() override {
        // InputTouch is a singleton, so the file, mode and path set by one test would leak into
        // the next. The file is closed before the fixture's temporary directory goes away, and the
        // delegate is removed while seen still exists.
        it->close();
        it->open(DES_MODE_CLOSE);
        it->setRecordPath(InputTouch::kRecordPath);
        engine::Director::getInstance()->getTouchDispatcher()->removeDelegate(&seen);
        engine::Director::getInstance()->reset();
    }
    // Replays until the file is done (bounded), one tick of 0.01 s at a time.
    int replayAll(int maxTicks = 1000) {
        int ticks = 0;
        // The tick limit keeps a replay that never closes its file from hanging the test; callers
        // then check fileOpen() to tell the two endings apart.
        while (ticks < maxTicks && fileOpen()) {
            it->run_input(0.01f);
            ++ticks;
        }
        return ticks;
    }
    bool fileOpen() {
        // The replay job is unscheduled when the file closes.
        return engine::Director::getInstance()->getScheduler()->isScheduled("InputTouch::run_input", it);
    }
    // Pops and clears under one hold of the hub's lock. The payload is copied by length, so zero
    // bytes survive, and before clearResponse runs. The entry is cleared even when nothing was
    // popped, so a test that still expects an answer declares the event again afterwards.
    static bool popPending(const char* name, std::string* payload) {
        pthread_mutex_lock(&EventHub_gLock);
        EventHub::RESPONSE r;
        bool ok = EventHub::getSingleton()->popResponse(name, r);
        if (ok && payload) payload->assign(r.response, static_cast<size_t>(r.length));
        EventHub::getSingleton()->clearResponse(name);
        pthread_mutex_unlock(&EventHub_gLock);
        return ok;
    }

    testsupport::TempDir tmp;
    std::string dir, path;
    InputTouch* it = nullptr;
    Seen seen;
};

TEST_F(Recorder, RecordFileByteForByte) {
    ASSERT_TRUE(it->open(DES_MODE_RECORD));
    EXPECT_TRUE(it->isRecord());
    EXPECT_FALSE(it->isInput());
    // 0.125 is exact in binary, so the two ticks add up to exactly 0.25 and the delta can be
    // compared with EXPECT_EQ. The sum is written as a single time record ahead of the next touch.
    it->run_record(0.125f);
    it->run_record(0.125f);
    int ids[] = {3, 9};
    float xs[] = {1.5f, 2.5f};
    float ys[] = {10.0f, -20.0f};
    it->handleTouches(TOUCH_TYPE_BEGAN, 2, ids, xs, ys);
    it->handleTouches(TOUCH_TYPE_MOVED, 1, ids, xs, ys); // same frame: no time record between
    const char payload[] = {5, 0, 0, 0, 0};
    it->handleNetResponse("ev", payload, 5);
    it->handleNetResponse("ev", payload, 0);     // nothing
    it->handleNetResponse(nullptr, payload, 5);  // nothing
    it->handleNetResponse("ev", nullptr, 5);     // nothing
    it->close();

    std::string f = readFile(path);
    // Time, began, moved and answer records start at 0, 392, 784 and 1176, and the five payload
    // bytes follow at 1568. The exact size also proves that the three empty or null answers wrote
    // nothing.
    ASSERT_EQ(f.size(), 4 * 392u + 5);
    EXPECT_EQ(f.substr(0, 392), record(TOUCH_TYPE_DELTA, 0, 0.25));
    EXPECT_EQ(le32(f, 0), 1u);
    double delta;
    memcpy(&delta, &f[8], 8);
    EXPECT_EQ(delta, 0.25);
    EXPECT_EQ(f.substr(392, 392), record(TOUCH_TYPE_BEGAN, 2, 0, {3, 9}, {1.5f, 2.5f}, {10.0f, -20.0f}));
    EXPECT_EQ(le32(f, 392 + 4), 2u);
    EXPECT_EQ(le32(f, 392 + 16 + 4), 9u);
    EXPECT_EQ(le32(f, 392 + 96), 0x3FC00000u); // 1.5f
    // The arrays still hold two fingers, but the count of 1 limits what is stored; the second
    // slots must stay zero.
    EXPECT_EQ(f.substr(784, 392), record(TOUCH_TYPE_MOVED, 1, 0, {3}, {1.5f}, {10.0f}));
    EXPECT_EQ(f.substr(1176, 392), record(TOUCH_TYPE_NET_RESPONSE, 0, 0, {}, {}, {}, "ev", 5));
    EXPECT_EQ(le32(f, 1176 + 384), 5u);
    EXPECT_EQ(f.substr(1568), std::string(payload, 5));
}

// A second open() while recording reports success but ignores the new path. The touch lands in the
// first file, and without a tick before it there is no time record, hence 392 bytes.
TEST_F(Recorder, OpeningTwiceKeepsTheFirstFile) {
    ASSERT_TRUE(it->open(DES_MODE_RECORD));
    it->setRecordPath(dir + "/other.data");
    EXPECT_TRUE(it->open(DES_MODE_RECORD));
    int id = 1;
    float x = 1, y = 2;
    it->handleTouches(TOUCH_TYPE_BEGAN, 1, &id, &x, &y);
    it->close();
    EXPECT_EQ(readFile(path).size(), 392u);
    EXPECT_EQ(access((dir + "/other.data").c_str(), F_OK), -1);
}

TEST_F(Recorder, UnopenableFileAndOtherModes) {
    it->setRecordPath(dir + "/missing/dir/touch.data");
    EXPECT_FALSE(it->open(DES_MODE_RECORD));
    EXPECT_TRUE(it->isRecord()); // the mode is kept, with no file
    int id = 1;
    float x = 1, y = 2;
    it->handleTouches(TOUCH_TYPE_BEGAN, 1, &id, &x, &y); // harmless
    EXPECT_FALSE(it->open(DES_MODE_INPUT));
    EXPECT_TRUE(it->isInput());
    // An unknown mode counts as success and switches both recording and replay off.
    EXPECT_TRUE(it->open(7));
    EXPECT_FALSE(it->isInput());
    EXPECT_FALSE(it->isRecord());
}

TEST_F(Recorder, ReplayFeedsTheViewAndTheHub) {
    // The explicit length is needed because the zero bytes would end a plain C string early.
    const std::string payload = std::string("\x05\x00\x00\x00\x01\x01\x00\x00\x00\x2A", 10);
    // Kind 99 is unknown and must cost exactly one record, so that the touch behind it is still
    // read from the right offset.
    std::string file = record(TOUCH_TYPE_BEGAN, 2, 0, {4, 5}, {100, 200}, {50, 60}) +
                       record(TOUCH_TYPE_MOVED, 1, 0, {4}, {110}, {55}) +
                       record(TOUCH_TYPE_ENDED, 1, 0, {4}, {110}, {55}) +
                       record(TOUCH_TYPE_CANCELLED, 1, 0, {5}, {200}, {60}) +
                       record(TOUCH_TYPE_DELTA, 0, 0.05) +
                       record(TOUCH_TYPE_NET_RESPONSE, 0, 0, {}, {}, {}, "tr", 10) + payload +
                       record(99) + record(TOUCH_TYPE_BEGAN, 1, 0, {6}, {1}, {2});
    writeFile(path, file);
    EventHub_declareEvent("tr");
    ASSERT_TRUE(it->open(DES_MODE_INPUT));
    EXPECT_TRUE(fileOpen());

    // One record per tick.
    for (int i = 0; i < 4; ++i) it->run_input(0.01f);
    EXPECT_EQ(seen.log, (std::vector<std::string>{"began 4@100,50 5@200,60", "moved 4@110,55", "ended 4@110,55",
                                                  "cancelled 5@200,60"}));
    it->run_input(0.01f); // the time record: the answer waits 0.05 s
    // The four ticks add up to 0.04 s, short of the recorded 0.05 s, so the answer must not be in
    // the hub yet.
    for (int i = 0; i < 4; ++i) it->run_input(0.01f);
    EXPECT_FALSE(popPending("tr", nullptr));
    EventHub_declareEvent("tr");
    // The rest of the wait, the answer, the unknown record, the last touch and the end of the file
    // need five ticks if each takes its own, which leaves one to spare.
    int ticks = replayAll();
    EXPECT_LE(ticks, 6);
    std::string got;
    EXPECT_TRUE(popPending("tr", &got));
    EXPECT_EQ(got, payload);
    EXPECT_EQ(seen.log.back(), "began 6@1,2");
    EXPECT_FALSE(fileOpen());
    // The replay has ended but the mode stays until open() is called again.
    EXPECT_TRUE(it->isInput());
    it->open(DES_MODE_CLOSE);
    EXPECT_FALSE(it->isInput());
}

TEST_F(Recorder, RecordedRunReplaysAtTheRecordedPace) {
    ASSERT_TRUE(it->open(DES_MODE_RECORD));
    engine::Director* d = engine::Director::getInstance();
    int id = 8;
    float x = 10, y = 20;
    it->handleTouches(TOUCH_TYPE_BEGAN, 1, &id, &x, &y);
    for (int i = 0; i < 10; ++i) d->stepFrame(0.01f); // 0.1 s pass through the scheduled tick
    it->handleTouches(TOUCH_TYPE_ENDED, 1, &id, &x, &y);
    it->close();
    std::string f = readFile(path);
    // The first touch comes before any frame and so has no time record; the second is preceded by
    // one, which makes three records.
    ASSERT_EQ(f.size(), 3 * 392u);
    EXPECT_EQ(le32(f, 392), uint32_t(TOUCH_TYPE_DELTA));
    double delta;
    memcpy(&delta, &f[392 + 8], 8);
    // The tolerance allows for one frame of 0.01 s more or less, plus float rounding.
    EXPECT_NEAR(delta, 0.1, 0.011);

    ASSERT_TRUE(it->open(DES_MODE_INPUT));
    int frames = 0;
    while (fileOpen() && frames < 200) {
        d->stepFrame(0.01f);
        ++frames;
    }
    // Just the replayed touches appear here: handing touches to the recorder writes them to the
    // file but does not dispatch them to the view.
    EXPECT_EQ(seen.log, (std::vector<std::string>{"began 8@10,20", "ended 8@10,20"}));
    EXPECT_GE(frames, 10);
    EXPECT_LE(frames, 20);
}

struct BadFile {
    const char* what;
    std::string bytes;
    std::vector<std::string> touches; // delivered to the view
    bool filed;                       // answer for "bad" in the hub
};

// Separates damage that ends the replay from damage that costs one record. A short read or a
// negative length ends it, so the touch behind the negative length is not delivered. A bad count,
// an oversized length or an unterminated name is skipped, payload included, and the touch behind
// it must arrive.
TEST_F(Recorder, DamagedFilesEndOrSkipCleanly) {
    const std::string answer = std::string("\x05\x00\x00\x00\x00", 5);
    const std::string touch = record(TOUCH_TYPE_BEGAN, 1, 0, {2}, {3}, {4});
    const std::vector<BadFile> cases = {
        {"record cut short", touch.substr(0, 200), {}, false},
        {"payload cut short", record(TOUCH_TYPE_NET_RESPONSE, 0, 0, {}, {}, {}, "bad", 5) + answer.substr(0, 3), {}, false},
        {"negative length", record(TOUCH_TYPE_NET_RESPONSE, 0, 0, {}, {}, {}, "bad", -5) + answer + touch, {}, false},
        {"huge length, file ends", record(TOUCH_TYPE_NET_RESPONSE, 0, 0, {}, {}, {}, "bad", 0x7FFFFFFF), {}, false},
        {"length over the limit is skipped",
         record(TOUCH_TYPE_NET_RESPONSE, 0, 0, {}, {}, {}, "bad", 100000) + std::string(100000, '\x05') + touch,
         {"began 2@3,4"}, false},
        {"count above 20 is skipped", record(TOUCH_TYPE_BEGAN, 21, 0, {1}, {1}, {1}) + touch, {"began 2@3,4"}, false},
        {"negative count is skipped", record(TOUCH_TYPE_MOVED, -1) + touch, {"began 2@3,4"}, false},
        {"name without terminator",
         [&] {
             std::string r = record(TOUCH_TYPE_NET_RESPONSE, 0, 0, {}, {}, {}, "", 5);
             // Fills all 128 name bytes and leaves no terminator within the field. The five answer
             // bytes still have to be passed over, or the touch would be read from the wrong
             // offset.
             memset(&r[256], 'b', 128);
             return r + answer + touch;
         }(),
         {"began 2@3,4"}, false},
        {"zero length", record(TOUCH_TYPE_NET_RESPONSE, 0, 0, {}, {}, {}, "bad", 0) + touch, {"began 2@3,4"}, false},
        {"good answer", record(TOUCH_TYPE_NET_RESPONSE, 0, 0, {}, {}, {}, "bad", 5) + answer, {}, true},
    };
    for (const auto& c : cases) {
        seen.log.clear();
        // Drops what an earlier case may have left in the hub, then the event is declared afresh
        // for this one.
        popPending("bad", nullptr);
        EventHub_declareEvent("bad");
        writeFile(path, c.bytes);
        ASSERT_TRUE(it->open(DES_MODE_INPUT)) << c.what;
        // None of these files holds a time record, so nothing waits and 50 ticks are plenty.
        replayAll(50);
        EXPECT_FALSE(fileOpen()) << c.what;
        EXPECT_EQ(seen.log, c.touches) << c.what;
        std::string got;
        EXPECT_EQ(popPending("bad", &got), c.filed) << c.what;
        if (c.filed) {
            EXPECT_EQ(got, answer);
        }
        // The view forgets fingers left down by a cut replay.
        int id = 2;
        float x = 0, y = 0;
        engine::GLView::sharedOpenGLView()->handleTouchesCancel(1, &id, &x, &y);
    }
}

// The y slots end at 176 + 4 * 20 = 256, where the name begins, so a 21st finger would overwrite
// it. Recording keeps the first 20 and stores the reduced count.
TEST_F(Recorder, MoreThanTwentyFingersAreCutToTwenty) {
    ASSERT_TRUE(it->open(DES_MODE_RECORD));
    std::vector<int> ids(25);
    std::vector<float> xs(25, 1.0f), ys(25, 2.0f);
    for (int i = 0; i < 25; ++i) ids[i] = i;
    it->handleTouches(TOUCH_TYPE_BEGAN, 25, ids.data(), xs.data(), ys.data());
    it->close();
    std::string f = readFile(path);
    ASSERT_EQ(f.size(), 392u);
    EXPECT_EQ(le32(f, 4), 20u);
    EXPECT_EQ(le32(f, 16 + 4 * 19), 19u);
    EXPECT_EQ(le32(f, 256), 0u); // the id array did not spill into the name
}

// ---- memory sampler ---------------------------------------------------------------------

TEST(MemorySampler, HandsMiBToTheDirectorOnlyWhenEnabled) {
    engine::Director* d = engine::Director::getInstance();
    MemoryUsage* m = MemoryUsage::getInst();
    EXPECT_EQ(m->getEnabled(), 0);
    m->setProbe([](int64_t& a, int64_t& b) {
        // One byte short of 6 MiB must come out as 5: the sampler rounds down.
        a = 5LL * 1048576 + 1048575;
        // 2048 MiB is 2^31 bytes, one more than a signed 32-bit integer can hold, so the byte
        // counts have to stay 64-bit until they are divided.
        b = 2048LL * 1048576;
    });
    // A marker that differs from both the probe's values and the preset 0, so an untouched
    // director can be told from one that was handed a sample.
    d->setMemoryUsage(-1, -1);
    m->run(1.0f);
    EXPECT_EQ(d->getMemoryUsed(), -1); // disabled: untouched

    m->setEnabled(2);
    m->run(1.0f);
    EXPECT_EQ(d->getMemoryUsed(), -1); // only 1 enables

    m->setEnabled(1);
    m->run(1.0f);
    EXPECT_EQ(d->getMemoryUsed(), 5);
    EXPECT_EQ(d->getMemoryTotal(), 2048);

    // The device kit reports nothing here: the presets, 0, stand.
    m->setProbe(nullptr);
    m->run(1.0f);
    EXPECT_EQ(d->getMemoryUsed(), 0);
    EXPECT_EQ(d->getMemoryTotal(), 0);

    m->start();
    EXPECT_TRUE(d->getScheduler()->isScheduled("MemoryUsage::run", m));
    m->setProbe([](int64_t& a, int64_t& b) {
        a = 3LL * 1048576;
        b = 4LL * 1048576;
    });
    // Steps 1.2 s of frames so that the sampler runs from the scheduler instead of by a direct
    // call.
    for (int i = 0; i < 12; ++i) d->stepFrame(0.1f);
    EXPECT_EQ(d->getMemoryUsed(), 3);
    EXPECT_EQ(d->getMemoryTotal(), 4);
    // The sampler and the director are shared, so the job, the flag and the probe are all put back
    // for later tests.
    m->stop();
    m->setEnabled(0);
    m->setProbe(nullptr);
    EXPECT_FALSE(d->getScheduler()->isScheduled("MemoryUsage::run", m));
}

} // namespace
