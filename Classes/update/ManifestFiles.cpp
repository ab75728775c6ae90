#include "update/ManifestFiles.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// Deeper values than this in a skipped member are refused, as the JSON library refuses them:
// the skip recurses, and a hostile text must not run the stack out.
constexpr int kMaxDepth = 1000;
// 2^53: every whole number below it is exact in a JSON number.
constexpr double kLargestSize = 9007199254740992.0;
// A "size" given as digits: at most 15 of them (below 2^53 too).
constexpr size_t kMaxSizeDigits = 15;

class Reader {
public:
    Reader(const char* text, size_t length, std::string& bytes) : p_(text), end_(text + length), bytes_(bytes) {}

    // As the JSON library skips blanks: every byte up to the space (a form feed too).
    void blank() {
        while (p_ < end_ && static_cast<unsigned char>(*p_) <= ' ') ++p_;
    }
    bool take(char c) {
        blank();
        if (p_ < end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }
    bool peek(char c) {
        blank();
        return p_ < end_ && *p_ == c;
    }
    bool peekDigit() {
        blank();
        return p_ < end_ && *p_ >= '0' && *p_ <= '9';
    }

    // A string at the reader, decoded; appended to the bytes when `keep`, else only checked.
    // As the JSON library does it: its end is the first quote not after a backslash, and
    // every escape is read within that end.
    bool string(bool keep) {
        if (!take('"')) return false;
        const char* close = p_;
        while (close < end_ && *close != '"') {
            if (*close == '\\' && ++close >= end_) return false;
            ++close;
        }
        if (close >= end_) return false;  // no closing quote
        stringEnd_ = close;
        while (p_ < close) {
            const char c = *p_++;
            if (c != '\\') {
                if (keep) bytes_ += c;
                continue;
            }
            const char e = *p_++;  // within: a backslash never ends the string
            char plain = 0;
            switch (e) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': {
                uint32_t cp = 0;
                if (!hex4(cp)) return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    // A high surrogate takes the low one that must follow.
                    uint32_t low = 0;
                    if (close - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return false;
                    p_ += 2;
                    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return false;
                }
                if (keep) utf8(cp);
                continue;
            }
            default: return false;
            }
            if (keep) bytes_ += plain;
        }
        p_ = close + 1;
        return true;
    }

    // A number at the reader, read as the JSON library reads one (strtod over the run of
    // number characters: "1." and "01" pass); false when there is none.
    bool number(double& value) {
        blank();
        const char* begin = p_;
        if (p_ >= end_ || !(*p_ == '-' || (*p_ >= '0' && *p_ <= '9'))) return false;
        const char* run = p_;
        while (run < end_ && std::strchr("0123456789+-.eE", *run) && *run) ++run;
        const auto r = std::from_chars(begin, run, value);
        if (r.ptr == begin) return false;
        // Out of range: a number, just not a size.
        if (r.ec == std::errc::result_out_of_range) value = -1;
        p_ = r.ptr;
        return true;
    }

    bool literal(const char* word) {
        blank();
        const size_t n = std::strlen(word);
        if (static_cast<size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
        p_ += n;
        return true;
    }

    // Any JSON value, checked and skipped.
    bool skip(int depth) {
        if (depth > kMaxDepth) return false;
        blank();
        if (p_ >= end_) return false;
        switch (*p_) {
        case '"': return string(false);
        case '{': {
            ++p_;
            if (take('}')) return true;
            do {
                if (!string(false) || !take(':') || !skip(depth + 1)) return false;
            } while (take(','));
            return take('}');
        }
        case '[': {
            ++p_;
            if (take(']')) return true;
            do {
                if (!skip(depth + 1)) return false;
            } while (take(','));
            return take(']');
        }
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        default: {
            double ignored;
            return number(ignored);
        }
        }
    }

private:
    // Four hex digits; as the JSON library reads them, any other digit makes the code 0 (a
    // NUL, which no name may hold).
    bool hex4(uint32_t& out) {
        if (stringEnd_ - p_ < 4) return false;
        out = 0;
        bool valid = true;
        for (int i = 0; i < 4; ++i) {
            const char c = *p_++;
            out <<= 4;
            if (c >= '0' && c <= '9') out |= uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f') out |= uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') out |= uint32_t(c - 'A' + 10);
            else valid = false;
        }
        if (!valid) out = 0;
        return true;
    }
    void utf8(uint32_t cp) {
        if (cp < 0x80) {
            bytes_ += static_cast<char>(cp);
        } else if (cp < 0x800) {
            bytes_ += static_cast<char>(0xC0 | (cp >> 6));
            bytes_ += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            bytes_ += static_cast<char>(0xE0 | (cp >> 12));
            bytes_ += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            bytes_ += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            bytes_ += static_cast<char>(0xF0 | (cp >> 18));
            bytes_ += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            bytes_ += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            bytes_ += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    const char* p_;
    const char* end_;
    const char* stringEnd_ = nullptr;  // the closing quote of the string being read
    std::string& bytes_;
};

int64_t sizeOfText(std::string_view text) {
    if (text.empty() || text.size() > kMaxSizeDigits || text.find_first_not_of("0123456789") != std::string_view::npos)
        return -1;
    int64_t v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

} // namespace

void ManifestFiles::clear() {
    std::string().swap(bytes_);
    std::vector<Entry>().swap(entries_);
    std::vector<uint32_t>().swap(byName_);
}

bool ManifestFiles::parse(const char* text, size_t length) {
    clear();
    // Offsets are 32-bit: a text of 4 GiB is no manifest (the download caps it far below).
    if (!text || length >= UINT32_MAX) return false;
    // Room for every decoded string at once: address space only until the bytes arrive, and
    // no copy as the block grows.
    bytes_.reserve(length);
    // Every entry is an object: the text's braces bound their number, and the entries are
    // then made without the copies of a growing vector.
    size_t braces = 0;
    for (const char* p = text; (p = static_cast<const char*>(std::memchr(p, '{', length - (p - text)))); ++p) ++braces;
    entries_.reserve(braces);
    Reader r(text, length, bytes_);
    bool ok = r.take('[');
    if (ok && !r.take(']')) {
        do {
            Entry e;
            bool seenName = false, seenMd5 = false, seenFlag = false, seenSize = false;
            if (!r.take('{')) {
                ok = false;
                break;
            }
            if (!r.take('}')) {
                do {
                    const size_t keyAt = bytes_.size();
                    if (!r.string(true) || !r.take(':')) {
                        ok = false;
                        break;
                    }
                    // A key is read as the JSON library reads it, up to a first NUL ("name\u0000x" is
                    // "name"), so that both readings of one manifest find the same members.
                    std::string_view key(bytes_.data() + keyAt, bytes_.size() - keyAt);
                    key = key.substr(0, key.find('\0'));
                    Span* s = key == "name" ? &e.name : key == "md5" ? &e.md5 : key == "flag" ? &e.flag : nullptr;
                    // Only a member's first appearance counts, whatever its type.
                    bool* seen = s ? (s == &e.name ? &seenName : s == &e.md5 ? &seenMd5 : &seenFlag)
                                   : key == "size" ? &seenSize : nullptr;
                    bytes_.resize(keyAt);
                    const bool first = seen && !*seen;
                    if (seen) *seen = true;
                    if (first && r.peek('"')) {
                        const size_t at = bytes_.size();
                        if (!r.string(true)) {
                            ok = false;
                            break;
                        }
                        if (s) {
                            s->at = static_cast<uint32_t>(at);
                            s->length = static_cast<uint32_t>(bytes_.size() - at);
                        } else {
                            e.size = sizeOfText(std::string_view(bytes_).substr(at));
                            bytes_.resize(at);
                        }
                    } else if (first && !s && (r.peek('-') || r.peekDigit())) {
                        double v = -1;
                        if (!r.number(v)) {
                            ok = false;
                            break;
                        }
                        if (v >= 0 && v <= kLargestSize && std::floor(v) == v) e.size = static_cast<int64_t>(v);
                    } else if (!r.skip(1)) {
                        ok = false;
                        break;
                    }
                } while (r.take(','));
                if (!ok || !r.take('}')) {
                    ok = false;
                    break;
                }
            }
            entries_.push_back(e);
        } while (r.take(','));
        ok = ok && r.take(']');
    }
    if (!ok) {
        clear();
        return false;
    }
    // By name, the last entry of each name standing for it (as a map filled in order would).
    byName_.resize(entries_.size());
    for (uint32_t i = 0; i < byName_.size(); ++i) byName_[i] = i;
    std::stable_sort(byName_.begin(), byName_.end(),
                     [this](uint32_t a, uint32_t b) { return view(entries_[a].name) < view(entries_[b].name); });
    std::vector<uint32_t> last;
    for (size_t i = 0; i < byName_.size(); ++i) {
        const bool lastOfName = i + 1 == byName_.size() || view(entries_[byName_[i]].name) != view(entries_[byName_[i + 1]].name);
        if (lastOfName) last.push_back(byName_[i]);
    }
    byName_.swap(last);
    return true;
}

ManifestFiles::File ManifestFiles::at(size_t i) const {
    const Entry& e = entries_[i];
    File f;
    f.name = view(e.name);
    f.md5 = view(e.md5);
    f.flag = view(e.flag);
    f.hasName = e.name.given();
    f.hasMd5 = e.md5.given();
    f.hasFlag = e.flag.given();
    f.size = e.size;
    return f;
}

bool ManifestFiles::find(std::string_view name, File& out) const {
    auto it = std::lower_bound(byName_.begin(), byName_.end(), name,
                               [this](uint32_t i, std::string_view n) { return view(entries_[i].name) < n; });
    if (it == byName_.end() || view(entries_[*it].name) != name) return false;
    out = at(*it);
    return true;
}
