#pragma once
// The engine's log: one line per call on standard error, prefixed "tarnwick: ".
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace engine {

// printf-style; a trailing newline in the format is dropped so every call is one line.
void log(const char* format, ...) __attribute__((format(printf, 1, 2)));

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
