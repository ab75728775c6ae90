/*
 * Decodes the flat big-endian fields of a request and builds the tagged, length-framed answers. A
 * FieldReader moves one position through the body and its reads all pass through need(), so the
 * first short read ends the rest. In the other direction items encode themselves recursively into
 * a record, and frame() puts the length in front once the payload is complete.
 */
#include "GameCodec.h"

namespace devserver {

namespace {

// The client keeps at most 2047 bytes of a string item.
constexpr size_t kMaxStringItem = 2047;

void put32(std::string& s, uint32_t v) {
    s.push_back(static_cast<char>(v >> 24));
    s.push_back(static_cast<char>(v >> 16));
    s.push_back(static_cast<char>(v >> 8));
    s.push_back(static_cast<char>(v));
}

void encodeBody(const std::vector<Item>& items, std::string& out) {
    put32(out, static_cast<uint32_t>(items.size()));
    for (const Item& item : items) item.encode(out);
}

} // namespace

// pos_ never passes the end of the body, so the subtraction cannot wrap; adding a length from the
// request to pos_ is avoided.
bool FieldReader::need(size_t n) {
    if (ok_ && body_.size() - pos_ >= n) return true;
    ok_ = false;
    return false;
}

bool FieldReader::readInt(int32_t& out) {
    if (!need(4)) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(body_.data() + pos_);
    out = static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]));
    pos_ += 4;
    return true;
}

bool FieldReader::readByte(uint8_t& out) {
    if (!need(1)) return false;
    out = static_cast<uint8_t>(body_[pos_++]);
    return true;
}

bool FieldReader::readChar(char& out) {
    if (!need(1)) return false;
    out = body_[pos_++];
    return true;
}

bool FieldReader::readString(std::string& out) {
    if (!need(2)) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(body_.data() + pos_);
    // Two big-endian bytes: 01 2C announces 300 bytes. If fewer follow, the read fails and out
    // keeps its old value.
    const size_t n = (size_t(p[0]) << 8) | size_t(p[1]);
    pos_ += 2;
    if (!need(n)) return false;
    out.assign(body_, pos_, n);
    pos_ += n;
    return true;
}

void Item::encode(std::string& out) const {
    switch (kind_) {
    case Int:
        out.push_back(1);
        put32(out, static_cast<uint32_t>(int_));
        break;
    case Str: {
        // Cut before the length is written, so both agree: a string of 3000 bytes goes out as
        // 2047, with the prefix 07 FF.
        const size_t n = str_.size() < kMaxStringItem ? str_.size() : kMaxStringItem;
        out.push_back(3);
        out.push_back(static_cast<char>(n >> 8));
        out.push_back(static_cast<char>(n & 0xFF));
        out.append(str_, 0, n);
        break;
    }
    case Table:
        out.push_back(5);
        encodeBody(items_, out);
        break;
    }
}

std::string tableRecord(const std::vector<Item>& items) {
    std::string out(1, '\x05');
    encodeBody(items, out);
    return out;
}

std::string serverErrorRecord() { return std::string(1, '\x07'); }

std::string frame(const std::string& payload) {
    std::string f;
    put32(f, static_cast<uint32_t>(payload.size()));
    return f + payload;
}

} // namespace devserver
