#pragma once
// The server's half of binary fields: reading a request's flat fields, and writing a response
// record (a tagged tree) inside its length-prefixed frame.
#include <cstdint>
#include <string>
#include <vector>

namespace devserver {

// Reads typed fields in order; every read fails once the body is short, and stays failed.
class FieldReader {
public:
    explicit FieldReader(const std::string& body) : body_(body) {}
    bool readInt(int32_t& out);
    bool readByte(uint8_t& out);
    bool readChar(char& out);
    bool readString(std::string& out);
    bool ok() const { return ok_; }
    bool atEnd() const { return pos_ == body_.size(); }

private:
    bool need(size_t n);
    const std::string& body_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// One item of a response table: an integer, a string or a nested table.
class Item {
public:
    Item(int32_t v) : kind_(Int), int_(v) {}
    Item(const char* s) : kind_(Str), str_(s) {}
    Item(std::string s) : kind_(Str), str_(std::move(s)) {}
    Item(std::vector<Item> items) : kind_(Table), items_(std::move(items)) {}
    static Item table(std::vector<Item> items) { return Item(std::move(items)); }

    // Appends this item's tag and payload.
    void encode(std::string& out) const;

private:
    enum Kind { Int, Str, Table } kind_;
    int32_t int_ = 0;
    std::string str_;
    std::vector<Item> items_;
    friend std::string tableRecord(const std::vector<Item>& items);
};

// A kind-5 record holding the items.
std::string tableRecord(const std::vector<Item>& items);
// The kind-7 record: the server could not read the request.
std::string serverErrorRecord();
// 4-byte big-endian payload length, then the payload.
std::string frame(const std::string& payload);

} // namespace devserver
