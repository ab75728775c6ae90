/*
 * Turns message boxes and failed consistency checks into one log line and an entry in a bounded
 * in-memory list. Both ways in fill a record and hand it to show(), which logs it, then numbers
 * and stores it under gLock. Readers get copies, so they can walk them without the lock.
 */
#include "engine/platform/MessageBox.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "engine/platform/Log.h"
#include "engine/platform/ResourceWarning.h"

namespace engine {

namespace {
// A long session keeps only the newest boxes.
constexpr size_t kMaxRecords = 1024;
std::mutex gLock;
std::atomic<unsigned long> gLastNumber{0};
std::vector<MessageBoxRecord>& records() {
    // Never freed, so a box shown while static objects are being destroyed still finds the list.
    static auto* r = new std::vector<MessageBoxRecord>();
    return *r;
}

void show(MessageBoxRecord rec) {
    rec.where = currentScriptLocation();
    std::string line = "message box [" + rec.title + "] " + rec.text;
    if (!rec.detail.empty()) line += ": " + rec.detail;
    else if (!rec.where.empty()) line += " (while " + rec.where + " ran)";
    log("%s", line.c_str());
    // Taken only after log(), so a log sink may itself read the recorded boxes without
    // deadlocking. Numbering and storing under one lock keeps the list in number order.
    std::lock_guard<std::mutex> g(gLock);
    rec.number = ++gLastNumber;
    auto& r = records();
    if (r.size() >= kMaxRecords) r.erase(r.begin());
    r.push_back(std::move(rec));
}
} // namespace

void messageBox(const char* text, const char* title) {
    show(MessageBoxRecord{title ? title : "", text ? text : "", "", "", 0});
}

void reportAssert(const char* file, const char* function, int line, const std::string& detail) {
    char text[512];
    std::snprintf(text, sizeof text, "%s function:%s line:%d", file, function, line);
    show(MessageBoxRecord{"Assert error", text, detail, "", 0});
}

std::vector<MessageBoxRecord> recordedMessageBoxes() {
    std::lock_guard<std::mutex> g(gLock);
    return records();
}

std::vector<MessageBoxRecord> messageBoxesAfter(unsigned long number) {
    std::vector<MessageBoxRecord> out;
    if (gLastNumber.load() <= number) return out; // the frame loop's check: no lock taken
    std::lock_guard<std::mutex> g(gLock);
    for (const MessageBoxRecord& r : records())
        if (r.number > number) out.push_back(r);
    return out;
}

unsigned long lastMessageBoxNumber() { return gLastNumber.load(); }

// The numbering goes on: after box 5 and a clear, the next box is 6, so a number a caller
// remembers still works.
void clearRecordedMessageBoxes() {
    std::lock_guard<std::mutex> g(gLock);
    records().clear();
}

} // namespace engine
