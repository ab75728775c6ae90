#pragma once
// Binary fields: the game server's message form.
//
// A request is a flat run of typed fields described from Lua as {type, value, type, value...}.
// A response is one record (kind byte, then for kind 5 a tagged tree) carried in a frame:
// 4-byte big-endian payload length, then the payload.
#include <stddef.h>
#include <stdint.h>

struct lua_State;

enum {
    kBinaryFieldsBufferSize = 4096,  // largest encoded request
    kBinaryFieldsScratchSize = 2048, // a response string carries at most 2047 bytes
};

// Registry slot holding the per-state encode buffer (light userdata, malloc'd).
#define BINARYFIELDS_REGISTRY_KEY "BINARYFIELDSREF"

// Results of the decoders.
enum {
    kBinaryFieldsTable = 0,       // a table was pushed
    kBinaryFieldsServerError = 3, // kind 7: nothing pushed
    kBinaryFieldsUnknownKind = 4, // any other kind: nothing pushed
    kBinaryFieldsMalformed = 5,   // truncated or corrupt payload: nothing pushed
};

// Response record kinds and item tags.
enum {
    kBinaryFieldsKindTable = 5,
    kBinaryFieldsKindServerError = 7,
    kBinaryFieldsTagInt = 1,
    kBinaryFieldsTagString = 3,
    kBinaryFieldsTagTable = 5,
};

// One per Lua state, allocated with malloc on the first encode. Whoever drops it from the
// registry slot frees it with free() (or calls releaseBinaryFieldsBuffer).
struct BinaryFieldsBuffer {
    char data[kBinaryFieldsBufferSize];
    int32_t length;
};

#ifdef __cplusplus
extern "C" {
#endif

int32_t pushToBuffer_int(char* dst, int32_t value);
int32_t pushToBuffer_byte(char* dst, uint32_t value);
// Writes the 16-bit length of text (up to its first zero byte) and the bytes.
int32_t pushToBuffer_string(char* dst, const char* text);

// Encodes the description at the top of the stack into buf (stack left balanced). Raises a
// Lua argument error on a bad description or when the encoding would exceed 4096 bytes.
int32_t encodeTableToBinaryFields(struct lua_State* L, struct BinaryFieldsBuffer* buf);
// Encodes the description at `index` into the state's encode buffer and returns it. The
// buffer's length changes only when the encode succeeds.
struct BinaryFieldsBuffer* get_binaryFields(struct lua_State* L, int index);
// The same, but a description too long for the buffer is no Lua error: returns null and the
// buffer's length stays as it was. Other faults of the description raise as above.
struct BinaryFieldsBuffer* get_binaryFieldsIfFits(struct lua_State* L, int index);
// Frees the state's encode buffer, if any, and clears the registry slot.
void releaseBinaryFieldsBuffer(struct lua_State* L);

int32_t readByte(const char* src, unsigned char* out);
int32_t readInt(const char* src, int32_t* out);
// Copies at most capacity-1 of the L string bytes and zero-terminates; returns L + 2, or -1
// when L is negative (nothing copied).
int32_t readString(const char* src, char* dst, int32_t capacity);

// Decoders. The plain forms trust the data to be well formed; every receiver knows its payload
// length and uses the N forms, which never read past `length` bytes and push nothing for a
// truncated or corrupt payload.
//
// readTable: src points at a table body; pushes the table and returns the bytes consumed,
// or returns -1 and pushes nothing.
int32_t readTable(const char* src, struct lua_State* L);
int32_t readTableN(const char* src, int32_t length, struct lua_State* L);
// decodeBinaryFieldsToTable: src points at a response record (kind byte first); returns one
// of the kBinaryFields* results above.
int32_t decodeBinaryFieldsToTable(const char* src, struct lua_State* L);
int32_t decodeBinaryFieldsToTableN(const char* src, int32_t length, struct lua_State* L);

// Diagnostic: prints the n topmost stack slots, top first.
void reportLuaState(struct lua_State* L, int32_t n);

#ifdef __cplusplus
}
#endif
