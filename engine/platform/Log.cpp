/*
 * Formats printf-style messages into single lines and delivers each either to an installed sink or
 * to standard error. The public log calls pass through vwrite, which formats first because a line
 * without a fixed level is classed by its finished text. A set sink gets the line whatever its
 * level; otherwise logShows decides whether it is printed. ScopedLogCapture installs itself as the
 * sink for its lifetime and collects lines under its own lock.
 */
#include "engine/platform/Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace engine {

namespace {
std::mutex gSinkLock;
LogSink gSink;
// Everything, unless the host asks for less (the desktop player's default is Info).
std::atomic<int> gThreshold{static_cast<int>(LogLevel::Debug)};

std::string formatLine(const char* format, va_list args) {
    va_list copy;
    // Measuring consumes a va_list, so it works on a copy and leaves args intact for a second
    // pass.
    va_copy(copy, args);
    char small[512];
    const int n = vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    std::string line;
    if (n < 0) return line;
    if (static_cast<size_t>(n) < sizeof small) {
        line.assign(small, static_cast<size_t>(n));
    } else {
        // The extra byte is for the terminator vsnprintf writes: a 600-character message needs 601
        // bytes, then is cut back to 600. A message of exactly 512 also comes here, as small holds
        // 511 and the terminator.
        line.resize(static_cast<size_t>(n) + 1);
        vsnprintf(&line[0], line.size(), format, args);
        line.resize(static_cast<size_t>(n));
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

void write(LogLevel level, const std::string& line) {
    {
        // Held while the sink runs, so a sink must not log or call setLogSink itself: the mutex is
        // not recursive.
        std::lock_guard<std::mutex> g(gSinkLock);
        if (gSink) {
            gSink(line);
            return;
        }
    }
    if (!logShows(level)) return;
    // One write per line, so lines from several threads never interleave.
    std::string out = "tarnwick: " + line + "\n";
    size_t done = 0;
    while (done < out.size()) {
        // A write may take only part of the line, so the loop resumes at done; on an error the
        // rest is dropped.
        const ssize_t w = ::write(STDERR_FILENO, out.data() + done, out.size() - done);
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
}

// `fixed` null: the line's own level (levelOfLine).
void vwrite(const LogLevel* fixed, const char* format, va_list args) {
    if (!format) return;
    const std::string line = formatLine(format, args);
    write(fixed ? *fixed : levelOfLine(line), line);
}

} // namespace

void log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vwrite(nullptr, format, args);
    va_end(args);
}

void logDebug(const char* format, ...) {
    static const LogLevel debug = LogLevel::Debug;
    va_list args;
    va_start(args, format);
    vwrite(&debug, format, args);
    va_end(args);
}

void logError(const char* format, ...) {
    static const LogLevel error = LogLevel::Error;
    va_list args;
    va_start(args, format);
    vwrite(&error, format, args);
    va_end(args);
}

LogLevel levelOfLine(const std::string& line) {
    static const char* const kErrorPrefixes[] = {"[LUA ERROR]", "[ERROR]", "[Error]", "<ERROR>"};
    // Matches only at the very start and by exact case: "[Error] x" is Error, "[error] x" is Info.
    for (const char* p : kErrorPrefixes)
        if (line.compare(0, std::strlen(p), p) == 0) return LogLevel::Error;
    return LogLevel::Info;
}

void setLogLevel(LogLevel threshold) { gThreshold = static_cast<int>(threshold); }
LogLevel logLevel() { return static_cast<LogLevel>(gThreshold.load(std::memory_order_relaxed)); }

bool parseLogLevel(const std::string& name, LogLevel& out) {
    if (name == "debug") out = LogLevel::Debug;
    else if (name == "info") out = LogLevel::Info;
    else if (name == "error") out = LogLevel::Error;
    else return false;
    return true;
}

void setLogSink(LogSink sink) {
    std::lock_guard<std::mutex> g(gSinkLock);
    gSink = std::move(sink);
}

ScopedLogCapture::ScopedLogCapture() {
    setLogSink([this](const std::string& line) {
        std::lock_guard<std::mutex> g(lock_);
        lines_.push_back(line);
    });
}

// Waits on gSinkLock for a delivery in progress, so no line reaches lines_ once it is destroyed.
ScopedLogCapture::~ScopedLogCapture() { setLogSink(nullptr); }

std::vector<std::string> ScopedLogCapture::lines() const {
    std::lock_guard<std::mutex> g(lock_);
    return lines_;
}

bool ScopedLogCapture::contains(const std::string& fragment) const {
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& l : lines_)
        if (l.find(fragment) != std::string::npos) return true;
    return false;
}

void ScopedLogCapture::clear() {
    std::lock_guard<std::mutex> g(lock_);
    lines_.clear();
}

} // namespace engine
