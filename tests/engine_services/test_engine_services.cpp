// Notification centre, engine log, message box and sound engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/Ref.h"
#include "engine/platform/Log.h"
#include "engine/platform/MessageBox.h"
#include "engine/platform/NotificationCenter.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/SoundEngine.h"
#include "support/TempDir.h"

using namespace engine;

namespace {

// The destructor sets the caller's flag, so a test can see the exact moment the last reference
// goes. The flag must outlive the probe.
struct Probe : Ref {
    explicit Probe(bool* dead) : dead_(dead) {}
    ~Probe() override { *dead_ = true; }
    bool* dead_;
};

class NotificationTest : public ::testing::Test {
protected:
    // The centre is a singleton, and the callbacks capture the fixture or locals of a test, so an
    // observer left behind would later call into dead memory. The count check also catches one
    // registered under a target outside the array.
    void TearDown() override {
        for (int& t : targets) NotificationCenter::getInstance()->removeAllObservers(&t);
        EXPECT_EQ(NotificationCenter::getInstance()->observerCount(), 0u);
    }
    NotificationCenter* nc = NotificationCenter::getInstance();
    // Only the addresses matter, as four distinct observer identities; the values are not read.
    int targets[4] = {};
    std::vector<int> calls;
    // The closure keeps `this`, so it may run only while the fixture lives.
    auto record(int i) {
        return [this, i](Ref*) { calls.push_back(i); };
    }
};

TEST_F(NotificationTest, CallsObserversOfTheNameInRegistrationOrderWithThePayload) {
    bool dead = false;
    auto* payload = new Probe(&dead);
    std::vector<Ref*> seen;
    // Registering 2 before 0 and 3 makes registration order differ from address order, so {2, 0,
    // 3} cannot come from a list sorted by target.
    nc->addObserver(&targets[2], [&](Ref* p) {
        calls.push_back(2);
        seen.push_back(p);
    }, "A");
    nc->addObserver(&targets[0], record(0), "A");
    nc->addObserver(&targets[1], record(1), "B");
    nc->addObserver(&targets[3], record(3), "A");
    nc->addObserver(&targets[0], record(99), "A");  // same target and name: ignored

    nc->postNotification("A", payload);
    EXPECT_EQ(calls, (std::vector<int>{2, 0, 3}));
    EXPECT_EQ(seen, std::vector<Ref*>{payload});
    // A count of 1 means that the centre kept no reference after the post. The release further
    // down then drops the creator's reference and destroys the probe.
    EXPECT_EQ(payload->getReferenceCount(), 1u);

    calls.clear();
    nc->postNotification("B");
    nc->postNotification("nobody listens");
    EXPECT_EQ(calls, (std::vector<int>{1}));
    payload->release();
    EXPECT_TRUE(dead);
}

TEST_F(NotificationTest, ObserversRemovedDuringAPostAreNotCalledAndAddedOnesWaitForTheNextPost) {
    // This observer changes the list while the post is walking it. It goes on using its captures
    // after removing itself, so its closure has to stay alive until it returns.
    nc->addObserver(&targets[0], [&](Ref*) {
        calls.push_back(0);
        nc->removeObserver(&targets[0], "A");   // itself
        nc->removeAllObservers(&targets[1]);    // a later one
        nc->addObserver(&targets[3], record(3), "A");
    }, "A");
    nc->addObserver(&targets[1], record(1), "A");
    nc->addObserver(&targets[2], record(2), "A");

    nc->postNotification("A");
    // Target 1 is removed before its turn and is skipped, target 2 is still reached although
    // entries before it went away, and target 3 has to wait.
    EXPECT_EQ(calls, (std::vector<int>{0, 2}));
    calls.clear();
    nc->postNotification("A");
    // Target 0 is gone by now, so the second post reaches 2 first and then 3, which was added
    // later.
    EXPECT_EQ(calls, (std::vector<int>{2, 3}));
    EXPECT_FALSE(nc->hasObserver(&targets[1], "A"));
}

TEST_F(NotificationTest, PayloadOutlivesAnObserverThatDropsTheLastReference) {
    bool dead = false;
    auto* payload = new Probe(&dead);
    // This releases the creator's reference, the only one the test holds. Unless the post holds
    // one of its own, the next observer would get a dangling pointer. The probe may die only once
    // the post is over, hence `dead` is false in the second observer and true after the call.
    nc->addObserver(&targets[0], [&](Ref* p) { p->release(); }, "A");
    nc->addObserver(&targets[1], [&](Ref* p) {
        EXPECT_FALSE(dead);
        EXPECT_EQ(p, payload);
    }, "A");
    nc->postNotification("A", payload);
    EXPECT_TRUE(dead);
}

TEST_F(NotificationTest, RemoveAllObserversTakesEveryNameOfTheTargetOnly) {
    nc->addObserver(&targets[0], record(0), "A");
    nc->addObserver(&targets[0], record(0), "B");
    nc->addObserver(&targets[1], record(1), "B");
    // The result is the number of registrations removed: target 0 had "A" and "B", so 2. Target 1
    // also listens to "B" and has to stay.
    EXPECT_EQ(nc->removeAllObservers(&targets[0]), 2);
    nc->postNotification("A");
    nc->postNotification("B");
    EXPECT_EQ(calls, (std::vector<int>{1}));
    nc->removeObserver(&targets[2], "B");  // never registered: harmless
}

TEST(EngineLog, WritesOneFormattedLineWithoutTheTrailingNewline) {
    ScopedLogCapture capture;
    engine::log("dynamic flag = %d\n", 3);
    // At 3000 characters the text would overflow a small fixed formatting buffer. The "|end"
    // behind it shows that the tail was not cut off.
    const std::string longText(3000, 'x');
    engine::log("%s|%s", longText.c_str(), "end");
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "dynamic flag = 3");
    EXPECT_EQ(lines[1], longText + "|end");
}

TEST(MessageBoxTest, LogsOneLineWithTitleAndTextAndRecordsTheBox) {
    clearRecordedMessageBoxes();
    ScopedLogCapture capture;
    messageBox("Reel.cpp function:settle line:42", "Assert error");
    // Null text and title still count as a box: the title is recorded as an empty string, and one
    // log line is written.
    messageBox(nullptr, nullptr);
    const auto boxes = recordedMessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].title, "Assert error");
    EXPECT_EQ(boxes[0].text, "Reel.cpp function:settle line:42");
    EXPECT_EQ(boxes[1].title, "");
    ASSERT_EQ(capture.lines().size(), 2u);
    // The log line is only searched for its parts, so its layout may change without breaking the
    // test.
    EXPECT_NE(capture.lines()[0].find("Assert error"), std::string::npos);
    EXPECT_NE(capture.lines()[0].find("function:settle line:42"), std::string::npos);
    clearRecordedMessageBoxes();
    EXPECT_TRUE(recordedMessageBoxes().empty());
}

TEST(SoundEngineTest, RecordsEveryCallAndTracksWhatWouldBePlaying) {
    SoundEngine* se = SoundEngine::getInstance();
    // The singleton carries state over from other tests. end() comes before the clearing because
    // it is recorded too and would otherwise be the first entry.
    se->end();
    se->clearRecordedCalls();

    se->playBackgroundMusic("lobby.mp3", true);
    EXPECT_TRUE(se->isBackgroundMusicPlaying());
    // The looping effect stays in the active list until it is stopped. The one-shot below gets an
    // id as well but is not listed as active.
    const unsigned spin = se->playEffect("spin.wav", true);
    const unsigned stop = se->playEffect("stop.wav");
    EXPECT_NE(spin, 0u);
    EXPECT_NE(spin, SoundEngine::kInvalidEffectId);
    EXPECT_GT(stop, spin);
    EXPECT_EQ(se->activeEffects(), std::vector<unsigned>{spin});

    se->pauseBackgroundMusic();
    se->pauseAllEffects();
    EXPECT_FALSE(se->isBackgroundMusicPlaying());
    se->resumeBackgroundMusic();
    se->resumeAllEffects();
    EXPECT_TRUE(se->isBackgroundMusicPlaying());
    se->stopEffect(spin);
    EXPECT_TRUE(se->activeEffects().empty());
    // Volumes above the range are clamped, so 1.5 reads back as 1.0.
    se->setEffectsVolume(1.5f);
    EXPECT_FLOAT_EQ(se->getEffectsVolume(), 1.0f);
    se->stopAllEffects();
    se->end();
    EXPECT_FALSE(se->isBackgroundMusicPlaying());
    se->resumeBackgroundMusic();  // nothing loaded after end
    EXPECT_FALSE(se->isBackgroundMusicPlaying());

    struct Expect {
        const char* op;
        const char* file;
        unsigned id;
    };
    // The rows follow the calls above in order. Queries such as activeEffects() leave no entry,
    // stopEffect carries an id but no file, and the resume after end() is recorded although
    // nothing plays.
    const Expect expected[] = {
        {"playBackgroundMusic", "lobby.mp3", 0}, {"playEffect", "spin.wav", spin}, {"playEffect", "stop.wav", stop},
        {"pauseBackgroundMusic", "", 0},         {"pauseAllEffects", "", 0},       {"resumeBackgroundMusic", "", 0},
        {"resumeAllEffects", "", 0},             {"stopEffect", "", spin},         {"setEffectsVolume", "", 0},
        {"stopAllEffects", "", 0},               {"end", "", 0},                   {"resumeBackgroundMusic", "", 0},
    };
    const auto calls = se->recordedCalls();
    // The sizes must match before the loop, which uses one index for both lists.
    ASSERT_EQ(calls.size(), std::size(expected));
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].operation, expected[i].op);
        EXPECT_EQ(calls[i].file, expected[i].file);
        EXPECT_EQ(calls[i].id, expected[i].id);
    }
    EXPECT_FLOAT_EQ(calls[1].value, 1.0f);  // looping
    se->clearRecordedCalls();
    EXPECT_TRUE(se->recordedCalls().empty());
}

// What the platform's player is handed: each call, with the file found as resources are.
TEST(SoundEngineTest, HandsEveryCallToThePlatformsOutputWithTheFileFound) {
    struct Output : SoundOutput {
        std::vector<std::pair<std::string, std::string>> calls;  // operation, path
        std::vector<unsigned> ids;
        bool music = true;
        void perform(const SoundCall& call, const std::string& path) override {
            calls.emplace_back(call.operation, path);
            ids.push_back(call.id);
        }
        bool isMusicPlaying() override { return music; }
    } out;
    testsupport::TempDir dir;
    const std::string spin = dir.write("content/spin.wav", "RIFF");
    FileUtils::getInstance()->setDynamicResourcePath(dir.file("content"));
    SoundEngine* se = SoundEngine::getInstance();
    // end() runs before the output is attached, so it does not show up in `out.calls`.
    se->end();
    se->setOutput(&out);

    se->playBackgroundMusic("spin.wav", true);
    const unsigned id = se->playEffect("spin.wav");
    se->playEffect("");               // a reel without a stop sound: nothing to play
    se->preloadEffect("missing.wav");  // not found: handed on as named, the player says so
    se->pauseEffect(id);
    se->setEffectsVolume(0.25f);
    EXPECT_TRUE(se->isBackgroundMusicPlaying());
    // With an output attached the engine asks it whether music plays, so the answer changes
    // without a stop call.
    out.music = false;  // the track ended by itself
    EXPECT_FALSE(se->isBackgroundMusicPlaying());
    // `out` is a local, so the singleton must let go of it before the test returns. Detaching here
    // also keeps the stopAllEffects below out of `out.calls`.
    se->setOutput(nullptr);
    se->stopAllEffects();
    FileUtils::getInstance()->setDynamicResourcePath("");

    // Five entries are left: the effect with an empty name was not handed on, and stopAllEffects
    // came after the detaching.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"playBackgroundMusic", spin}, {"playEffect", spin}, {"preloadEffect", "missing.wav"},
        {"pauseEffect", ""},           {"setEffectsVolume", ""}};
    EXPECT_EQ(out.calls, expected);
    ASSERT_EQ(out.ids.size(), expected.size());
    EXPECT_EQ(out.ids[1], id);
    EXPECT_EQ(out.ids[3], id);
    // Recording goes on as before, output or not.
    const auto calls = se->recordedCalls();
    ASSERT_GE(calls.size(), 7u);
    // Counted from the back, because end() and possibly older calls stand in front: stopAllEffects
    // is last, then the volume, the pause, the preload and, fifth, the effect with the empty name.
    EXPECT_EQ(calls[calls.size() - 5].operation, "playEffect");
    EXPECT_EQ(calls[calls.size() - 5].file, "");
    EXPECT_EQ(calls.back().operation, "stopAllEffects");
    se->end();
    se->clearRecordedCalls();
}

TEST(SoundEngineTest, KeepsOnlyTheNewestCallsOfALongSession) {
    SoundEngine* se = SoundEngine::getInstance();
    se->clearRecordedCalls();
    unsigned last = 0;
    // Ten thousand calls must overflow the record. The two bounds leave room for dropping old
    // entries in blocks instead of one at a time, while the last id shows that the newest call is
    // kept.
    for (int i = 0; i < 10000; ++i) last = se->playEffect("tick.wav");
    const auto calls = se->recordedCalls();
    EXPECT_LE(calls.size(), 4096u);
    EXPECT_GE(calls.size(), 3000u);
    EXPECT_EQ(calls.back().id, last);
    se->clearRecordedCalls();
}

} // namespace
