/*
 * Keeps settings as text in a sorted map and converts to and from numbers and booleans at the
 * edges. The public calls that touch the map take lock_ and run ensureLoaded() first, directly or
 * through lookup() and setValue(), so the file is read on first use. Changes only mark the store
 * dirty; flush() writes the whole map out, escaped, and ensureLoaded() undoes that format line by
 * line, keeping what it can read of a damaged file.
 */
#include "engine/platform/UserDefault.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>

#include "engine/platform/FileUtils.h"
#include "engine/platform/Log.h"

namespace engine {

// File layout, one entry per line, keys and values escaped so any bytes survive:
//   tarnwick settings 1
//   <key>\t<value>
//   end <number of entries>
// The trailer tells a complete file from one damaged outside our control.
namespace {

const char kHeader[] = "tarnwick settings 1";

// Escapes the bytes that would break the line format and the other control characters, so tab and
// newline stay free as separators. Byte 0x1f becomes the four characters \x1f; bytes from 0x80 up
// pass unchanged, which leaves UTF-8 text readable in the file.
void escapeInto(std::string& out, const char* p, size_t n) {
    static const char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
}

void escapeInto(std::string& out, const std::string& s) { escapeInto(out, s.data(), s.size()); }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reverses escapeInto() for the bytes from begin up to end. It gives false on an unknown or
// cut-off escape, and out then holds only the part decoded so far.
bool unescape(const std::string& s, size_t begin, size_t end, std::string& out) {
    out.clear();
    for (size_t i = begin; i < end; ++i) {
        const char c = s[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= end) return false;
        switch (s[i]) {
        case '\\': out += '\\'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 'x': {
            // i stands on the 'x', so two hex digits need at least three bytes up to the end of
            // the field. Without this check the digits could be taken from beyond the tab or
            // newline.
            if (end - i < 3) return false;
            const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
            if (hi < 0 || lo < 0) return false;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
            break;
        }
        default: return false;
        }
    }
    return true;
}

// The whole text must be the number: "12" passes, while "12a", " 12", "+12" and the empty text
// fail, as does a value too large for long long.
bool parseLong(const std::string& s, long long& v) {
    const char* b = s.data();
    const char* e = b + s.size();
    auto r = std::from_chars(b, e, v);
    return r.ec == std::errc() && r.ptr == e && !s.empty();
}

bool parseDouble(const std::string& s, double& v) {
    const char* b = s.data();
    const char* e = b + s.size();
    auto r = std::from_chars(b, e, v);
    return r.ec == std::errc() && r.ptr == e && !s.empty();
}

// The shortest form of a double takes at most 24 characters, so the buffer cannot run out. A whole
// value has no decimal point: 42.0 is stored as "42", which getIntegerForKey() also reads.
std::string formatDouble(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);  // shortest text that reads back exactly
    return std::string(buf, r.ptr);
}

} // namespace

UserDefault* UserDefault::getInstance() {
    static UserDefault* instance = new UserDefault();
    return instance;
}

std::string UserDefault::getFilePath() { return FileUtils::getInstance()->getWritablePath() + kFileName; }

// The caller must hold lock_. It is not recursive, so this method must not take it nor call a
// public method that does.
void UserDefault::ensureLoaded() {
    if (loaded_) return;
    // Set before the read, so an absent or unreadable file counts as loaded and is not tried again
    // on every access.
    loaded_ = true;
    dirty_ = false;
    values_.clear();
    const std::string path = getFilePath();
    std::string data;
    if (!FileUtils::getInstance()->getFileData(path, data)) return;  // first run

    // Lines are read in place: a value of megabytes (the update's manifest) is copied once,
    // unescaped, into the store.
    size_t pos = 0, lineBegin = 0, lineEnd = 0;
    // Sets lineBegin and lineEnd to the next line, newline excluded. A last line without a newline
    // still counts as a line.
    auto nextLine = [&] {
        if (pos >= data.size()) return false;
        size_t nl = data.find('\n', pos);
        if (nl == std::string::npos) nl = data.size();
        lineBegin = pos;
        lineEnd = nl;
        pos = nl + 1;
        return true;
    };
    auto lineIs = [&](const char* text) { return data.compare(lineBegin, lineEnd - lineBegin, text) == 0; };
    if (!nextLine() || !lineIs(kHeader)) {
        log("settings file %s is not in a known format; its values are ignored", path.c_str());
        return;
    }
    size_t bad = 0;
    bool complete = false;
    std::string key, value;
    while (nextLine()) {
        const size_t tab = data.find('\t', lineBegin);
        // The search for the tab runs on through the rest of the data, so a tab found past lineEnd
        // belongs to a later entry and does not count.
        const bool hasTab = tab != std::string::npos && tab < lineEnd;
        // Entry lines always hold a tab, so a key starting with "end " is no trailer.
        if (!hasTab && data.compare(lineBegin, 4, "end ") == 0 && lineEnd - lineBegin >= 4) {
            long long n = 0;
            // The count is compared with the map, not with the lines read. "end 3" needs three
            // distinct keys and no bad line; a key that appears twice leaves the map one short and
            // the file is reported as damaged.
            complete = parseLong(data.substr(lineBegin + 4, lineEnd - lineBegin - 4), n) &&
                       n == static_cast<long long>(values_.size()) && bad == 0;
            break;
        }
        if (!hasTab || !unescape(data, lineBegin, tab, key) || !unescape(data, tab + 1, lineEnd, value)) {
            // One bad line costs only its own entry; the rest are still read.
            ++bad;
            continue;
        }
        values_[key] = std::move(value);
        value = std::string();
    }
    if (!complete) log("settings file %s is damaged; kept the %zu readable values", path.c_str(), values_.size());
}

void UserDefault::reload() {
    std::lock_guard<std::mutex> g(lock_);
    loaded_ = false;
    ensureLoaded();
}

// Copies the value out under the lock, so the caller's text stays valid when another thread
// changes or deletes the entry.
bool UserDefault::lookup(const std::string& key, std::string& out) {
    std::lock_guard<std::mutex> g(lock_);
    ensureLoaded();
    auto it = values_.find(key);
    if (it == values_.end()) return false;
    out = it->second;
    return true;
}

void UserDefault::setValue(const std::string& key, std::string value) {
    std::lock_guard<std::mutex> g(lock_);
    ensureLoaded();
    auto it = values_.find(key);
    // Storing the same value again leaves the store clean, so the next flush() need not rewrite
    // the file for it.
    if (it != values_.end() && it->second == value) return;
    values_[key] = std::move(value);
    dirty_ = true;
}

std::string UserDefault::getStringForKey(const std::string& key, const std::string& defaultValue) {
    std::string v;
    return lookup(key, v) ? v : defaultValue;
}

int UserDefault::getIntegerForKey(const std::string& key, int defaultValue) {
    std::string v;
    if (!lookup(key, v)) return defaultValue;
    long long n;
    // A whole number outside int gives the default rather than a wrapped value: "3000000000" does
    // not fit.
    if (parseLong(v, n)) return n >= INT_MIN && n <= INT_MAX ? static_cast<int>(n) : defaultValue;
    double d;
    // Decimal text is cut towards zero: "3.7" gives 3, "-2.9" gives -2 and "1e3" gives 1000. The
    // range is checked first because converting a double that does not fit an int is undefined.
    if (parseDouble(v, d) && std::isfinite(d) && d >= INT_MIN && d <= INT_MAX) return static_cast<int>(d);
    return defaultValue;
}

bool UserDefault::getBoolForKey(const std::string& key, bool defaultValue) {
    std::string v;
    if (!lookup(key, v)) return defaultValue;
    // Accepting "1" and "0" lets a flag stored with setIntegerForKey() be read here. The match is
    // exact, so "TRUE" gives the default.
    if (v == "true" || v == "1") return true;
    if (v == "false" || v == "0") return false;
    return defaultValue;
}

double UserDefault::getDoubleForKey(const std::string& key, double defaultValue) {
    std::string v;
    double d;
    if (!lookup(key, v) || !parseDouble(v, d)) return defaultValue;
    return d;
}

void UserDefault::setStringForKey(const std::string& key, const std::string& value) { setValue(key, value); }
void UserDefault::setStringForKey(const std::string& key, std::string&& value) { setValue(key, std::move(value)); }
void UserDefault::setIntegerForKey(const std::string& key, int value) { setValue(key, std::to_string(value)); }
void UserDefault::setBoolForKey(const std::string& key, bool value) { setValue(key, value ? "true" : "false"); }
void UserDefault::setDoubleForKey(const std::string& key, double value) { setValue(key, formatDouble(value)); }

bool UserDefault::hasKey(const std::string& key) {
    std::string v;
    return lookup(key, v);
}

size_t UserDefault::lengthOfValueForKey(const std::string& key) {
    std::lock_guard<std::mutex> g(lock_);
    ensureLoaded();
    auto it = values_.find(key);
    return it == values_.end() ? 0 : it->second.size();
}

bool UserDefault::isValueForKey(const std::string& key, std::string_view text) {
    std::lock_guard<std::mutex> g(lock_);
    ensureLoaded();
    auto it = values_.find(key);
    return it != values_.end() && it->second == text;
}

void UserDefault::deleteValueForKey(const std::string& key) {
    std::lock_guard<std::mutex> g(lock_);
    ensureLoaded();
    if (values_.erase(key)) dirty_ = true;
}

bool UserDefault::flush() {
    std::lock_guard<std::mutex> g(lock_);
    ensureLoaded();
    if (!dirty_) return true;
    // Written a piece at a time: a value of megabytes (the update's manifest) is not held a
    // second time, escaped, for the write. 256 KiB: few writes, little memory.
    constexpr size_t kChunk = 256 * 1024;
    // The iterator stays valid across the pieces because lock_ is held for the whole write, so
    // setters and deletes wait until it ends.
    auto it = values_.begin();
    size_t at = 0;  // how much of the current value is out
    bool headerDone = false, keyDone = false, trailerDone = false;
    // Each call fills one piece and resumes from the state kept outside the lambda. It needs `out`
    // to come in empty, since leftover text would count towards kChunk.
    const bool written = FileUtils::getInstance()->writeFile(getFilePath(), [&](std::string& out) {
        if (!headerDone) {
            headerDone = true;
            out = kHeader;
            out += '\n';
        }
        while (it != values_.end() && out.size() < kChunk) {
            if (!keyDone) {
                escapeInto(out, it->first);
                out += '\t';
                keyDone = true;
                at = 0;
            }
            const std::string& v = it->second;
            // kChunk limits the raw bytes taken per step; escaping can make them up to four times
            // longer. A 600 KiB value of plain text goes out as 256, 256 and 88 KiB over three
            // calls.
            const size_t n = std::min(kChunk, v.size() - at);
            escapeInto(out, v.data() + at, n);
            at += n;
            // Only a finished value gets its newline. An empty value has nothing left to write and
            // falls straight through to it.
            if (at < v.size()) continue;
            out += '\n';
            ++it;
            keyDone = false;
        }
        if (it == values_.end() && !trailerDone) {
            trailerDone = true;
            out += "end " + std::to_string(values_.size()) + "\n";
        }
        // After the trailer is out, the next call adds nothing and returns false, which ends the
        // write.
        return !out.empty();
    });
    if (!written) return false;
    dirty_ = false;
    return true;
}

} // namespace engine
