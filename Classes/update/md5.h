#pragma once
// MD5 message digest (RFC 1321). One object computes one digest; once finalised it can only
// be read. Misuse is reported on stderr and otherwise ignored.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iosfwd>
#include <string>

class MD5 {
public:
    MD5();
    // Each of these digests the whole source and finalises. The FILE* form closes the file.
    explicit MD5(FILE* file);
    explicit MD5(std::istream& stream);
    explicit MD5(std::ifstream& stream);

    void update(const unsigned char* input, size_t length);
    void update(FILE* file);  // reads to the end in 1024-byte blocks, then closes the file
    void update(std::istream& stream);  // reads while the stream is good; does not close it
    void update(std::ifstream& stream);
    void finalize();

    bool isFinalized() const { return finalized_; }
    // Both results are allocated with new[] and belong to the caller (delete[]). Before
    // finalisation raw_digest gives nullptr and hex_digest an empty text.
    unsigned char* raw_digest() const;
    char* hex_digest() const;

    friend std::ostream& operator<<(std::ostream& out, const MD5& md5);

private:
    void transform(const unsigned char* blocks, size_t count);

    uint32_t state_[4];
    uint64_t bitCount_ = 0;
    unsigned char buffer_[64];
    unsigned char digest_[16];
    bool finalized_ = false;
};

// The 32 lower-case hex digits of the digest of `size` bytes.
std::string md5Hex(const void* data, size_t size);
