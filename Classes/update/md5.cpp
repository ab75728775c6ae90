/*
 * Computes an MD5 digest piece by piece: update hands whole 64-byte blocks to transform, which
 * folds them into state_, and keeps a shorter tail in buffer_ for the next call. The file and
 * stream overloads read chunks and pass them to the byte overload. finalize sends the padding and
 * the message length down that same path, then copies state_ into digest_. Both getters read
 * digest_, so the order is update as often as needed, finalize once, then read.
 */
#include "update/md5.h"

#include <cstring>
#include <iostream>

namespace {

constexpr size_t kReadBlock = 1024;

// s must stay within 1 to 31, since shifting a 32-bit value by 32 is undefined; the steps below
// use 4 to 23.
inline uint32_t rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// Words are little-endian in the message and in the digest, whatever the host.
inline uint32_t loadLE(const unsigned char* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Copying instead of casting the pointer allows blocks at unaligned addresses, which update
    // can pass when it hashes the caller's bytes in place.
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
#else
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
#endif
}

inline void storeLE(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// The auxiliary functions in forms with fewer operations but the same truth tables (G is
// written out in its step).
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ (y ^ z); }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// b is the value computed by the step before, so everything that does not need it is added
// first; for G the two halves of the function are disjoint and can be added separately.
#define MD5_STEP(f, a, b, c, d, k, s, t) \
    a += X[k] + (t);                     \
    a += f(b, c, d);                     \
    a = rotl(a, s) + b
#define MD5_STEP_G(a, b, c, d, k, s, t)  \
    a += X[k] + (t) + (c & ~d);          \
    a += b & d;                          \
    a = rotl(a, s) + b

} // namespace

MD5::MD5() {
    state_[0] = 0x67452301u;
    state_[1] = 0xefcdab89u;
    state_[2] = 0x98badcfeu;
    state_[3] = 0x10325476u;
    std::memset(buffer_, 0, sizeof buffer_);
    std::memset(digest_, 0, sizeof digest_);
}

MD5::MD5(FILE* file) : MD5() {
    update(file);
    finalize();
}

MD5::MD5(std::istream& stream) : MD5() {
    update(stream);
    finalize();
}

MD5::MD5(std::ifstream& stream) : MD5() {
    update(stream);
    finalize();
}

// Reads exactly count times 64 bytes and neither buffers nor counts them; update keeps bitCount_
// and the partial block.
void MD5::transform(const unsigned char* blocks, size_t count) {
    uint32_t X[16];
    for (; count > 0; --count, blocks += 64) {
        for (int i = 0; i < 16; ++i) X[i] = loadLE(blocks + 4 * i);
        // Work on copies, because the values from before the block are needed again for the
        // additions at the end.
        uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];

        // Each step overwrites its first-named word, so the names rotate one place per step and
        // come back into line after four. This round takes the message words in order.
        MD5_STEP(F, a, b, c, d, 0, 7, 0xd76aa478u);
        MD5_STEP(F, d, a, b, c, 1, 12, 0xe8c7b756u);
        MD5_STEP(F, c, d, a, b, 2, 17, 0x242070dbu);
        MD5_STEP(F, b, c, d, a, 3, 22, 0xc1bdceeeu);
        MD5_STEP(F, a, b, c, d, 4, 7, 0xf57c0fafu);
        MD5_STEP(F, d, a, b, c, 5, 12, 0x4787c62au);
        MD5_STEP(F, c, d, a, b, 6, 17, 0xa8304613u);
        MD5_STEP(F, b, c, d, a, 7, 22, 0xfd469501u);
        MD5_STEP(F, a, b, c, d, 8, 7, 0x698098d8u);
        MD5_STEP(F, d, a, b, c, 9, 12, 0x8b44f7afu);
        MD5_STEP(F, c, d, a, b, 10, 17, 0xffff5bb1u);
        MD5_STEP(F, b, c, d, a, 11, 22, 0x895cd7beu);
        MD5_STEP(F, a, b, c, d, 12, 7, 0x6b901122u);
        MD5_STEP(F, d, a, b, c, 13, 12, 0xfd987193u);
        MD5_STEP(F, c, d, a, b, 14, 17, 0xa679438eu);
        MD5_STEP(F, b, c, d, a, 15, 22, 0x49b40821u);

        // The word index starts at 1 and advances by 5 modulo 16: 1, 6, 11, 0 and so on, so each
        // word is used once.
        MD5_STEP_G(a, b, c, d, 1, 5, 0xf61e2562u);
        MD5_STEP_G(d, a, b, c, 6, 9, 0xc040b340u);
        MD5_STEP_G(c, d, a, b, 11, 14, 0x265e5a51u);
        MD5_STEP_G(b, c, d, a, 0, 20, 0xe9b6c7aau);
        MD5_STEP_G(a, b, c, d, 5, 5, 0xd62f105du);
        MD5_STEP_G(d, a, b, c, 10, 9, 0x02441453u);
        MD5_STEP_G(c, d, a, b, 15, 14, 0xd8a1e681u);
        MD5_STEP_G(b, c, d, a, 4, 20, 0xe7d3fbc8u);
        MD5_STEP_G(a, b, c, d, 9, 5, 0x21e1cde6u);
        MD5_STEP_G(d, a, b, c, 14, 9, 0xc33707d6u);
        MD5_STEP_G(c, d, a, b, 3, 14, 0xf4d50d87u);
        MD5_STEP_G(b, c, d, a, 8, 20, 0x455a14edu);
        MD5_STEP_G(a, b, c, d, 13, 5, 0xa9e3e905u);
        MD5_STEP_G(d, a, b, c, 2, 9, 0xfcefa3f8u);
        MD5_STEP_G(c, d, a, b, 7, 14, 0x676f02d9u);
        MD5_STEP_G(b, c, d, a, 12, 20, 0x8d2a4c8au);

        // Here the index starts at 5 and advances by 3 modulo 16: 5, 8, 11, 14, 1.
        MD5_STEP(H, a, b, c, d, 5, 4, 0xfffa3942u);
        MD5_STEP(H, d, a, b, c, 8, 11, 0x8771f681u);
        MD5_STEP(H, c, d, a, b, 11, 16, 0x6d9d6122u);
        MD5_STEP(H, b, c, d, a, 14, 23, 0xfde5380cu);
        MD5_STEP(H, a, b, c, d, 1, 4, 0xa4beea44u);
        MD5_STEP(H, d, a, b, c, 4, 11, 0x4bdecfa9u);
        MD5_STEP(H, c, d, a, b, 7, 16, 0xf6bb4b60u);
        MD5_STEP(H, b, c, d, a, 10, 23, 0xbebfbc70u);
        MD5_STEP(H, a, b, c, d, 13, 4, 0x289b7ec6u);
        MD5_STEP(H, d, a, b, c, 0, 11, 0xeaa127fau);
        MD5_STEP(H, c, d, a, b, 3, 16, 0xd4ef3085u);
        MD5_STEP(H, b, c, d, a, 6, 23, 0x04881d05u);
        MD5_STEP(H, a, b, c, d, 9, 4, 0xd9d4d039u);
        MD5_STEP(H, d, a, b, c, 12, 11, 0xe6db99e5u);
        MD5_STEP(H, c, d, a, b, 15, 16, 0x1fa27cf8u);
        MD5_STEP(H, b, c, d, a, 2, 23, 0xc4ac5665u);

        // Here it starts at 0 and advances by 7 modulo 16: 0, 7, 14, 5.
        MD5_STEP(I, a, b, c, d, 0, 6, 0xf4292244u);
        MD5_STEP(I, d, a, b, c, 7, 10, 0x432aff97u);
        MD5_STEP(I, c, d, a, b, 14, 15, 0xab9423a7u);
        MD5_STEP(I, b, c, d, a, 5, 21, 0xfc93a039u);
        MD5_STEP(I, a, b, c, d, 12, 6, 0x655b59c3u);
        MD5_STEP(I, d, a, b, c, 3, 10, 0x8f0ccc92u);
        MD5_STEP(I, c, d, a, b, 10, 15, 0xffeff47du);
        MD5_STEP(I, b, c, d, a, 1, 21, 0x85845dd1u);
        MD5_STEP(I, a, b, c, d, 8, 6, 0x6fa87e4fu);
        MD5_STEP(I, d, a, b, c, 15, 10, 0xfe2ce6e0u);
        MD5_STEP(I, c, d, a, b, 6, 15, 0xa3014314u);
        MD5_STEP(I, b, c, d, a, 13, 21, 0x4e0811a1u);
        MD5_STEP(I, a, b, c, d, 4, 6, 0xf7537e82u);
        MD5_STEP(I, d, a, b, c, 11, 10, 0xbd3af235u);
        MD5_STEP(I, c, d, a, b, 2, 15, 0x2ad7d2bbu);
        MD5_STEP(I, b, c, d, a, 9, 21, 0xeb86d391u);

        state_[0] += a;
        state_[1] += b;
        state_[2] += c;
        state_[3] += d;
    }
}

#undef MD5_STEP
#undef MD5_STEP_G

void MD5::update(const unsigned char* input, size_t length) {
    if (finalized_) {
        std::cerr << "MD5::update:  Can't update a finalized digest!" << std::endl;
        return;
    }
    // An empty read from a stream ends here, before any pointer is used.
    if (length == 0) return;
    // Bytes waiting in buffer_, derived from the count and so read before the count grows: after
    // 100 bytes bitCount_ is 800, and 100 & 63 leaves 36.
    size_t used = static_cast<size_t>((bitCount_ >> 3) & 63);
    bitCount_ += static_cast<uint64_t>(length) << 3;

    if (used) {
        size_t room = 64 - used;
        // With 36 bytes held there is room for 28: 27 more are only stored, while 28 complete the
        // block and go on to transform.
        if (length < room) {
            std::memcpy(buffer_ + used, input, length);
            return;
        }
        std::memcpy(buffer_ + used, input, room);
        transform(buffer_, 1);
        input += room;
        length -= room;
    }
    // Whole blocks straight from the caller's bytes; only the tail is copied.
    size_t whole = length / 64;
    if (whole) {
        transform(input, whole);
        input += whole * 64;
        length -= whole * 64;
    }
    // buffer_ is free at this point, so the tail starts at offset 0, where the next call's used
    // expects it.
    if (length) std::memcpy(buffer_, input, length);
}

void MD5::update(FILE* file) {
    if (!file) return;
    unsigned char block[kReadBlock];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0) update(block, n);
    std::fclose(file);
}

void MD5::update(std::istream& stream) {
    char block[kReadBlock];
    while (stream.good()) {
        stream.read(block, sizeof block);
        // A last read that falls short clears good(), yet gcount still gives the bytes it got:
        // 2500 bytes arrive as 1024, 1024 and 452.
        update(reinterpret_cast<const unsigned char*>(block), static_cast<size_t>(stream.gcount()));
    }
}

// The cast selects the istream overload; without it this function would call itself.
void MD5::update(std::ifstream& stream) { update(static_cast<std::istream&>(stream)); }

void MD5::finalize() {
    if (finalized_) {
        std::cerr << "MD5::finalize:  Already finalized this digest!" << std::endl;
        return;
    }
    // Pad with a one bit and zeros to 56 bytes mod 64, then the bit count, low word first.
    unsigned char bits[8];
    // Saved before the padding goes in, because update adds the padding to bitCount_ as well.
    storeLE(bits, static_cast<uint32_t>(bitCount_));
    storeLE(bits + 4, static_cast<uint32_t>(bitCount_ >> 32));
    size_t used = static_cast<size_t>((bitCount_ >> 3) & 63);
    // Leaves 8 bytes for the count: with 3 bytes held the pad is 53, making 56; with 60 held it is
    // 60, making 120, so the count ends a second block. The pad runs from 1 to 64 bytes, which the
    // array below covers.
    size_t padLen = used < 56 ? 56 - used : 120 - used;
    static const unsigned char padding[64] = {0x80};
    update(padding, padLen);
    update(bits, 8);

    for (int i = 0; i < 4; ++i) storeLE(digest_ + 4 * i, state_[i]);
    std::memset(state_, 0, sizeof state_);
    std::memset(buffer_, 0, sizeof buffer_);
    bitCount_ = 0;
    // Set last, since the two update calls above would be refused once it is true.
    finalized_ = true;
}

unsigned char* MD5::raw_digest() const {
    if (!finalized_) {
        std::cerr << "MD5::raw_digest:  Can't get digest if you haven't "
                  << "finalized the digest!" << std::endl;
        return nullptr;
    }
    auto* out = new unsigned char[16];
    std::memcpy(out, digest_, 16);
    return out;
}

char* MD5::hex_digest() const {
    if (!finalized_) {
        std::cerr << "MD5::hex_digest:  Can't get digest if you haven't "
                  << "finalized the digest!" << std::endl;
        // Even here the text is a new[] block, so callers can print it and delete[] it without
        // checking.
        return new char[1]{'\0'};
    }
    static const char digits[] = "0123456789abcdef";
    auto* out = new char[33];
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = digits[digest_[i] >> 4];
        out[2 * i + 1] = digits[digest_[i] & 15];
    }
    out[32] = '\0';
    return out;
}

std::ostream& operator<<(std::ostream& out, const MD5& md5) {
    char* hex = md5.hex_digest();
    out << hex;
    delete[] hex;
    return out;
}

std::string md5Hex(const void* data, size_t size) {
    MD5 md5;
    md5.update(static_cast<const unsigned char*>(data), size);
    md5.finalize();
    char* hex = md5.hex_digest();
    std::string out = hex;
    delete[] hex;
    return out;
}
