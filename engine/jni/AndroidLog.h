#pragma once
// Android's log, reachable the same way on every build: on Android the real call, on the
// desktop one line on standard error, "<priority letter>/<tag>: <text>", for the priorities
// the engine log's threshold lets through (debug lines only at LogLevel::Debug).
#include <functional>
#include <string>

#ifdef __ANDROID__
#include <android/log.h>
#else
// Android's priority numbers, so callers use the same names everywhere.
enum android_LogPriority {
    ANDROID_LOG_UNKNOWN = 0,
    ANDROID_LOG_DEFAULT,
    ANDROID_LOG_VERBOSE,
    ANDROID_LOG_DEBUG,
    ANDROID_LOG_INFO,
    ANDROID_LOG_WARN,
    ANDROID_LOG_ERROR,
    ANDROID_LOG_FATAL,
    ANDROID_LOG_SILENT,
};
#endif

namespace engine {

// printf-style. A trailing newline is dropped and inner ones become spaces, so every call is
// one line on the desktop.
void androidLogPrint(int priority, const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
void androidLogWrite(int priority, const char* tag, const char* text);

// Tests: receives each line (priority, tag, text) in place of standard error; an empty function
// restores standard error. Desktop only; Android always writes to its log.
using AndroidLogObserver = std::function<void(int priority, const std::string& tag, const std::string& text)>;
void setAndroidLogObserver(AndroidLogObserver observer);

} // namespace engine
