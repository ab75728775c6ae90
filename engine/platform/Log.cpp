/*
 * Formats each message into one line and hands it to the installed sink or, without one, to
 * standard error. gSinkLock is held while the sink runs, so a sink must not call log or
 * setLogSink, which would deadlock. ScopedLogCapture installs itself as the sink, and its
 * destructor restores standard error, not an earlier sink.
 */
#include "engine/platform/Log.h"

#include <cstdarg>
#include <cstdio>
#include <unistd.h>

namespace engine {

namespace {
std::mutex gSinkLock;
LogSink gSink;

std::string formatLine(const char* format, va_list args) {
    va_list copy;
    // The arguments may be formatted twice, and a va_list cannot be reused after vsnprintf has
    // consumed it.
    va_copy(copy, args);
    char small[512];
    const int n = vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    std::string line;
    if (n < 0) return line;
    // n excludes the terminator, so 511 characters still fit the buffer and 512 take the second
    // pass.
    if (static_cast<size_t>(n) < sizeof small) {
        line.assign(small, static_cast<size_t>(n));
    } else {
        line.resize(static_cast<size_t>(n) + 1);
        vsnprintf(&line[0], line.size(), format, args);
        line.resize(static_cast<size_t>(n));
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}
} // namespace

void log(const char* format, ...) {
    if (!format) return;
    va_list args;
    va_start(args, format);
    std::string line = formatLine(format, args);
    va_end(args);

    {
        std::lock_guard<std::mutex> g(gSinkLock);
        if (gSink) {
            gSink(line);
            return;
        }
    }
    // One write per line, so lines from several threads never interleave.
    std::string out = "tarnwick: " + line + "\n";
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t w = ::write(STDERR_FILENO, out.data() + done, out.size() - done);
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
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

// setLogSink waits for gSinkLock, so a sink call in progress finishes before the members it uses
// are destroyed.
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
