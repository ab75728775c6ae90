/*
 * Logs each box and appends it to a bounded list guarded by gLock; asserts take the same path.
 */
#include "engine/platform/MessageBox.h"

#include <cstdio>
#include <mutex>

#include "engine/platform/Log.h"

namespace engine {

namespace {
// A long session keeps only the newest boxes.
constexpr size_t kMaxRecords = 1024;
std::mutex gLock;
// Never destroyed, so boxes can still be recorded during shutdown. Callers must hold gLock while
// they use the reference.
std::vector<MessageBoxRecord>& records() {
    static auto* r = new std::vector<MessageBoxRecord>();
    return *r;
}
} // namespace

void messageBox(const char* text, const char* title) {
    MessageBoxRecord rec{title ? title : "", text ? text : ""};
    // Logged before gLock is taken, so a log sink may itself read the recorded boxes.
    log("message box [%s] %s", rec.title.c_str(), rec.text.c_str());
    std::lock_guard<std::mutex> g(gLock);
    auto& r = records();
    if (r.size() >= kMaxRecords) r.erase(r.begin());
    r.push_back(std::move(rec));
}

void reportAssert(const char* file, const char* function, int line) {
    char text[512];
    // Longer text is cut to 511 characters.
    std::snprintf(text, sizeof text, "%s function:%s line:%d", file, function, line);
    messageBox(text, "Assert error");
}

std::vector<MessageBoxRecord> recordedMessageBoxes() {
    std::lock_guard<std::mutex> g(gLock);
    return records();
}

void clearRecordedMessageBoxes() {
    std::lock_guard<std::mutex> g(gLock);
    records().clear();
}

} // namespace engine
