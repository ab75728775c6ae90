#pragma once
// The engine's message box. The desktop build shows nothing: it writes one log line and
// records the box (the newest 1024), so tests can see what the player would have been shown.
#include <string>
#include <vector>

namespace engine {

// Null texts count as empty. Never blocks.
void messageBox(const char* text, const char* title);
// An internal consistency failure: the "Assert error" box with "FILE function:FUNCTION
// line:LINE"; execution goes on.
void reportAssert(const char* file, const char* function, int line);

struct MessageBoxRecord {
    std::string title;
    std::string text;
};

std::vector<MessageBoxRecord> recordedMessageBoxes();
void clearRecordedMessageBoxes();

} // namespace engine
