#pragma once
// The engine's log: one line per call on standard error, prefixed "tarnwick: ".
//
// Each line has a level. Diagnostic traces (the bridge's and the store kit's step-by-step
// lines) are Debug, what a person running the app reads is Info, failures are Error; a line
// written with log() that begins with one of the error prefixes ("[LUA ERROR]", "[ERROR]",
// "[Error]", "<ERROR>") is an Error too. Standard error gets the lines at or above the
// threshold (all of them unless the host says otherwise); a sink gets every line.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace engine {

enum class LogLevel { Debug = 0, Info = 1, Error = 2 };

// printf-style; a trailing newline in the format is dropped so every call is one line.
void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// What reaches standard error (the Android log stand-in follows it too).
void setLogLevel(LogLevel threshold);
LogLevel logLevel();
inline bool logShows(LogLevel level) { return level >= logLevel(); }
// "debug", "info" or "error"; false for anything else.
bool parseLogLevel(const std::string& name, LogLevel& out);
// The level of a line written with log(): Error when it begins with an error prefix.
LogLevel levelOfLine(const std::string& line);

// Receives each line (without prefix and newline) in place of standard error; an empty
// function restores standard error. Called on the logging thread.
using LogSink = std::function<void(const std::string& line)>;
void setLogSink(LogSink sink);

// Collects the lines logged while it lives (from any thread), instead of printing them.
class ScopedLogCapture {
public:
    ScopedLogCapture();
    ~ScopedLogCapture();
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

    std::vector<std::string> lines() const;
    bool contains(const std::string& fragment) const;
    void clear();

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

} // namespace engine
