/*
 * Owns a uniquely named directory for the life of one object: the constructor makes it, the
 * helpers build paths and files under it, and the destructor removes the tree. Copying is
 * disabled, since two owners would both delete the same folder.
 */
#pragma once
// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when the object goes.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace testsupport {

class TempDir {
public:
    TempDir() {
        const char* base = getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tw-test-XXXXXX";
        // mkdtemp replaces the six X in place, so it needs the string's own buffer, and tmpl then
        // holds the real path.
        if (!mkdtemp(&tmpl[0])) throw std::runtime_error("TempDir: cannot make " + tmpl);
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload reports a failure instead of throwing, which a destructor must
        // not do.
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // No trailing "/".
    const std::string& path() const { return path_; }
    std::string file(const std::string& rel) const { return path_ + "/" + rel; }
    std::string operator/(const std::string& rel) const { return file(rel); }

    // Creates parent folders as needed.
    std::string write(const std::string& rel, const std::string& bytes) const {
        const std::string full = file(rel);
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        std::ofstream(full, std::ios::binary) << bytes;
        return full;
    }

    static std::string read(const std::string& full) {
        // A file that cannot be opened reads as "", the same as an empty one.
        std::ifstream in(full, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string path_;
};

} // namespace testsupport
