#pragma once
// The file entries of a manifest's "res" text (a JSON array of objects), read straight from the
// text into one block of bytes: no parse tree, no allocation per entry. A manifest of 100,000
// files costs about the size of its names and digests, plus 36 bytes an entry.
//
// Strings are decoded with their length, so an escaped NUL ("a\u0000../x") stays in the name
// for the caller to refuse, rather than cutting it short.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class ManifestFiles {
public:
    struct File {
        std::string_view name, md5, flag;
        bool hasName = false, hasMd5 = false, hasFlag = false;
        int64_t size = -1;  // the entry's "size": whole bytes, as a number or digits; -1 without
    };

    // Reads the array; false (and nothing kept) when the text is not a JSON array, or an
    // element is not an object. What follows the array is ignored. Members other than
    // "name", "md5", "flag" and "size" are checked as JSON and skipped; of a member given
    // twice the first counts.
    bool parse(const char* text, size_t length);
    void clear();

    // Entries in listing order, repeats included.
    size_t count() const { return entries_.size(); }
    File at(size_t i) const;
    // The last entry listed under `name`; false when there is none. Once parsed.
    bool find(std::string_view name, File& out) const;
    bool has(std::string_view name) const {
        File f;
        return find(name, f);
    }

private:
    // A string of the block; length kNone: the member was not given (or not as a string).
    static constexpr uint32_t kNone = UINT32_MAX;
    struct Span {
        uint32_t at = 0, length = kNone;
        bool given() const { return length != kNone; }
    };
    struct Entry {
        Span name, md5, flag;
        int64_t size = -1;
    };
    std::string_view view(const Span& s) const {
        return s.given() ? std::string_view(bytes_.data() + s.at, s.length) : std::string_view();
    }
    std::string bytes_;            // every decoded string, one after the other
    std::vector<Entry> entries_;
    std::vector<uint32_t> byName_; // entries by name, the last of each name only
};
