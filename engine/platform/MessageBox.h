#pragma once
// The engine's message box. The desktop build shows none of its own: it writes one log line
// and records the box (the newest 1024), so tests can see what the player would have been
// shown and a desktop host can show it over its frames (the player's window does).
#include <string>
#include <vector>

namespace engine {

// Null texts count as empty. Never blocks.
void messageBox(const char* text, const char* title);
// An internal consistency failure: the "Assert error" box with "FILE function:FUNCTION
// line:LINE"; execution goes on. `detail`, when given, says in a script author's words what
// went wrong; it goes on the log line and the record, not into the box's text.
void reportAssert(const char* file, const char* function, int line, const std::string& detail = std::string());

struct MessageBoxRecord {
    std::string title;
    std::string text;
    std::string detail; // reportAssert's detail, else empty
    std::string where;  // the script line running when the box came ("game.out:61"), else empty
    unsigned long number = 0; // 1 for the first box of the process, and so on
};

std::vector<MessageBoxRecord> recordedMessageBoxes();
// The boxes numbered above `number` that are still recorded, oldest first.
std::vector<MessageBoxRecord> messageBoxesAfter(unsigned long number);
// The number of the newest box; 0 before the first.
unsigned long lastMessageBoxNumber();
void clearRecordedMessageBoxes();

} // namespace engine
