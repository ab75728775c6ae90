/*
 * Sends log text to Android's log on a device, and elsewhere to an observer if one is set,
 * otherwise to standard error. The printf-style call only builds the text; the plain writer
 * flattens it to one line and picks the destination. One mutex guards the observer and the desktop
 * output.
 */
#include "engine/jni/AndroidLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

#include "engine/platform/Log.h"

namespace engine {

namespace {

std::mutex g_lock;
AndroidLogObserver g_observer;

char priorityLetter(int priority) {
    // Indexed by priority: 5 (warn) gives 'W'.
    static const char letters[] = "??VDIWEFS";
    return priority >= 0 && priority <= ANDROID_LOG_SILENT ? letters[priority] : '?';
}

} // namespace

void androidLogWrite(int priority, const char* tag, const char* text) {
    if (!tag) tag = "";
    if (!text) text = "";
#ifdef __ANDROID__
    __android_log_write(priority, tag, text);
#else
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    std::lock_guard<std::mutex> hold(g_lock);
    // The observer comes before the threshold check, so it also gets lines standard error would
    // drop. It runs with the lock held and must not log or replace itself.
    if (g_observer) {
        g_observer(priority, tag, line);
        return;
    }
    // What logcat would show, cut to the engine log's threshold: debug and verbose lines are
    // diagnostics, warnings are read like information.
    const LogLevel level = priority >= ANDROID_LOG_ERROR  ? LogLevel::Error
                           : priority >= ANDROID_LOG_INFO ? LogLevel::Info
                                                          : LogLevel::Debug;
    if (!logShows(level)) return;
    fprintf(stderr, "%c/%s: %s\n", priorityLetter(priority), tag, line.c_str());
#endif
}

void androidLogPrint(int priority, const char* tag, const char* format, ...) {
    if (!format) format = "";
    va_list ap;
    va_start(ap, format);
    // The first vsnprintf consumes ap, so a second pass needs its own copy, ended on every return
    // path.
    va_list again;
    va_copy(again, ap);
    char small[512];
    int n = vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    if (n < 0) {
        va_end(again);
        return;
    }
    // n excludes the terminator: 511 characters fit, 512 take the heap buffer.
    if (static_cast<size_t>(n) < sizeof small) {
        va_end(again);
        androidLogWrite(priority, tag, small);
        return;
    }
    std::vector<char> big(static_cast<size_t>(n) + 1);
    vsnprintf(big.data(), big.size(), format, again);
    va_end(again);
    androidLogWrite(priority, tag, big.data());
}

void setAndroidLogObserver(AndroidLogObserver observer) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_observer = std::move(observer);
}

} // namespace engine
