// The event hub's states, as producers and a polling script see them.
#include <string.h>

#include <thread>
#include <vector>

#include "support/NetTestSupport.h"
#include "net/EventHub.h"

using nettest::LuaTest;
using nettest::StdoutCatcher;
using nettest::unhex;

namespace {

// Drives the event hub from both ends: C++ declares names and files binary answers, and a script
// polls with EventHub_popResponse, which returns a table or nil plus a success flag. A name must
// be declared before an answer for it is kept, and a successful poll ends the declaration. The hub
// is one object for the whole process, guarded by EventHub_gLock. Cases hold that lock when they
// call its methods directly, but not around the EventHub_ functions.
class Hub : public LuaTest {
protected:
    void SetUp() override {
        LuaTest::SetUp();
        // Names are process-wide: start each case from undeclared ones.
        for (const char* n : {"a", "b", "srv", "odd"}) {
            pthread_mutex_lock(&EventHub_gLock);
            EventHub::getSingleton()->clearResponse(n);
            pthread_mutex_unlock(&EventHub_gLock);
        }
    }
    // The result is 0 even when the name is undeclared and the answer is dropped, so success here
    // does not mean that a poll will find it.
    static void file(const char* name, const std::string& payload) {
        EXPECT_EQ(EventHub_addResponse(name, payload.data(), static_cast<int32_t>(payload.size())), 0);
    }
};

// Each is a table record with a single int, 1 or 2, so a poll's t[1] tells which answer was
// delivered.
const std::string kOne = unhex("05 00000001 0100000001");
const std::string kTwo = unhex("05 00000001 0100000002");

TEST_F(Hub, StateTable) {
    // Output is caught for the whole case; the check at the end shows that neither dropped answers
    // nor empty polls print anything.
    StdoutCatcher out;
    // Undeclared: polls fail quietly, answers are dropped.
    ok("local t, ok = EventHub_popResponse('a') assert(t == nil and ok == false)");
    file("a", kOne);
    ok("assert(select('#', EventHub_popResponse('a')) == 2) assert(not select(2, EventHub_popResponse('a')))");

    // Declared, nothing pending.
    EXPECT_EQ(EventHub_declareEvent("a"), 0);
    ok("local t, ok = EventHub_popResponse('a') assert(t == nil and ok == false)");

    // Pending: a later answer replaces the earlier one; a second declaration keeps it.
    file("a", kOne);
    EventHub_declareEvent("a");
    file("a", kTwo);
    EventHub_declareEvent("a");
    ok("local t, ok = EventHub_popResponse('a') assert(ok == true and t[1] == 2)");

    // A successful poll undeclares: the next answer is dropped until declared again.
    ok("local t, ok = EventHub_popResponse('a') assert(t == nil and ok == false)");
    file("a", kOne);
    ok("assert(not select(2, EventHub_popResponse('a')))");
    EventHub_declareEvent("a");
    file("a", kOne);
    ok("local t, ok = EventHub_popResponse('a') assert(ok and t[1] == 1)");
    EXPECT_EQ(out.stop(), "");
}

TEST_F(Hub, NamesAreKeptApart) {
    EventHub_declareEvent("a");
    EventHub_declareEvent("b");
    // Filed in the opposite order to the declarations, so a mix-up based on order would show.
    file("b", kTwo);
    file("a", kOne);
    ok(R"(
        local ta = EventHub_popResponse('a')
        local tb = EventHub_popResponse('b')
        assert(ta[1] == 1 and tb[1] == 2)
    )");
}

TEST_F(Hub, BadArguments) {
    // Names of 64 and 65 bytes sit on either side of the longest name a poll accepts.
    std::string n64(64, 'n'), n65(65, 'n');
    EventHub_declareEvent(n64.c_str());
    file(n64.c_str(), kOne);
    {
        StdoutCatcher out;
        ok("local t, ok = EventHub_popResponse(string.rep('n', 64)) assert(ok and t[1] == 1)");
        EXPECT_EQ(out.stop(), "");
    }
    EventHub_declareEvent(n65.c_str());
    file(n65.c_str(), kOne);
    const char* bad[][2] = {
        {"EventHub_popResponse(string.rep('n', 65))", "[ERROR] Invaild eventName!\n"},
        {"EventHub_popResponse(5)", "[ERROR] Invaild argument for function EventHub_popEvent(string)!\n"},
        {"EventHub_popResponse()", "[ERROR] Invaild argument for function EventHub_popEvent(string)!\n"},
        {"EventHub_popResponse({})", "[ERROR] Invaild argument for function EventHub_popEvent(string)!\n"},
        // The name is the last argument.
        {"EventHub_popResponse('a', 7)", "[ERROR] Invaild argument for function EventHub_popEvent(string)!\n"},
    };
    for (const auto& b : bad) {
        StdoutCatcher out;
        // The call appears twice in this script, once to count its results and once to read them,
        // so its message is expected twice below.
        ok(std::string("local n = select('#', ") + b[0] + ") local t, ok = " + b[0] +
           " assert(n == 2 and t == nil and ok == false)");
        std::string text = out.stop();
        EXPECT_EQ(text, std::string(b[1]) + b[1]) << b[0];
    }
    // The 65-byte entry was never handed out.
    pthread_mutex_lock(&EventHub_gLock);
    EventHub::RESPONSE r;
    // The producer side took the 65-byte name and kept its answer; only the script's poll refuses
    // it.
    EXPECT_TRUE(EventHub::getSingleton()->popResponse(n65, r));
    // SetUp does not clear this name, so the case does it itself.
    EventHub::getSingleton()->clearResponse(n65);
    pthread_mutex_unlock(&EventHub_gLock);
}

TEST_F(Hub, AnswersWithoutATableStillCountAsAnswered) {
    EventHub_declareEvent("srv");
    file("srv", unhex("07"));
    {
        StdoutCatcher out;
        // A script has to look at the flag to learn that an answer came, since the table may be
        // nil even on success.
        ok("local t, ok = EventHub_popResponse('srv') assert(t == nil and ok == true)");
        EXPECT_EQ(out.stop(), "[ERROR] === !SERVER REPORT ERROR! ===\n");
    }
    ok("assert(select(2, EventHub_popResponse('srv')) == false)");
    // An unknown kind, a table that promises two items but holds one, and an empty payload.
    const std::string odd[] = {unhex("00"), unhex("05 00000002 0100000001"), std::string()};
    for (const auto& payload : odd) {
        StdoutCatcher quiet;
        EventHub_declareEvent("odd");
        file("odd", payload);
        // Counting the results already performs the poll and uses up the answer, so the next line
        // must find nothing, whatever the payload was.
        ok("local n = select('#', EventHub_popResponse('odd')) assert(n == 2)");
        ok("assert(select(2, EventHub_popResponse('odd')) == false)");
    }
}

TEST_F(Hub, RejectedProducerCalls) {
    EventHub_declareEvent("a");
    EXPECT_EQ(EventHub_addResponse("a", nullptr, 4), 0);
    EXPECT_EQ(EventHub_addResponse("a", kOne.data(), -1), 0);
    EXPECT_EQ(EventHub_addResponse(nullptr, kOne.data(), 4), 0);
    EXPECT_EQ(EventHub_declareEvent(nullptr), 0);
    // None of the refused calls filed an answer under "a". The name is still declared, though,
    // which is why clearResponse returns true for it below.
    ok("assert(select(2, EventHub_popResponse('a')) == false)");
    pthread_mutex_lock(&EventHub_gLock);
    EXPECT_FALSE(EventHub::getSingleton()->clearResponse("never"));
    EXPECT_TRUE(EventHub::getSingleton()->clearResponse("a"));
    pthread_mutex_unlock(&EventHub_gLock);
}

TEST_F(Hub, ProducersOnManyThreads) {
    constexpr int kThreads = 8, kEach = 200;
    // Declared before any thread starts, so every name is known when polling begins.
    for (int t = 0; t < kThreads; ++t) EventHub_declareEvent(("p" + std::to_string(t)).c_str());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop variable changes while the
        // thread runs.
        threads.emplace_back([t] {
            std::string name = "p" + std::to_string(t);
            for (int i = 1; i <= kEach; ++i) {
                std::string payload = unhex("05 00000001 01");
                // The int is built high byte first: for i = 200 the last four bytes are 00 00 00
                // C8.
                payload.push_back(0);
                payload.push_back(0);
                payload.push_back(static_cast<char>(i >> 8));
                payload.push_back(static_cast<char>(i & 0xFF));
                // Repeated before each answer, because a poll in between may have taken the
                // previous one and ended the declaration.
                EventHub_declareEvent(name.c_str());
                EventHub_addResponse(name.c_str(), payload.data(), static_cast<int32_t>(payload.size()));
            }
        });
    }
    // Poll while they file: every table seen is well formed and counts never go back.
    ok(R"(
        last = {}
        function pollAll()
            for t = 0, 7 do
                local r, ok = EventHub_popResponse('p' .. t)
                if ok then
                    assert(type(r) == 'table' and r[1] >= 1 and r[1] <= 201)
                    assert(r[1] > (last[t] or 0))
                    last[t] = r[1]
                end
            end
        end
    )");
    // Polling stays on the main thread, so the Lua state is used by one thread only while the
    // producers work.
    for (int i = 0; i < 200; ++i) ok("pollAll()");
    // All producers must have finished before the final answers are filed; a late one could
    // otherwise replace 201 with a smaller number.
    for (auto& th : threads) th.join();
    // An answer filed between a poll and the next declaration is dropped, so the last one a
    // thread filed may be gone; one filed after a fresh declaration never is.
    const std::string last = unhex("05 00000001 01 000000C9"); // 201
    for (int t = 0; t < kThreads; ++t) {
        std::string name = "p" + std::to_string(t);
        EventHub_declareEvent(name.c_str());
        // This replaces any answer still pending. As 201 is above anything the threads filed, the
        // script's check for growing numbers still holds.
        file(name.c_str(), last);
    }
    ok("pollAll()");
    ok("for t = 0, 7 do assert(last[t] == 201, 'thread ' .. t .. ' ended at ' .. tostring(last[t])) end");
}

TEST_F(Hub, ReportStack) {
    lua_pushnumber(L, 1);
    lua_pushnil(L);
    StdoutCatcher out;
    reportStack(L);
    // Entries are numbered from the bottom of the stack, so the number pushed first is [1]. The
    // size of 2 relies on the stack being empty at the start.
    EXPECT_EQ(out.stop(), "Report stack, size is 2, each element type:\n\t[1] : number\n\t[2] : nil\n");
    lua_pop(L, 2);
}

} // namespace
