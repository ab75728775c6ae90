#pragma once
// The numbers scripts use with the "curl" table. They are the values of the transfer library's
// 7.26.0 interface, kept here rather than taken from the installed curl.h: the installed
// library is newer and has dropped or renamed some of these names, while scripts written for
// the old interface must keep seeing the old numbers.
#include <stddef.h>

struct lua_State;

// How setopt converts the value for an option.
enum class CurlOptionKind {
    Number,       // checked number, truncated to a signed 32-bit integer, passed as a long
    LargeNumber,  // the same, passed as a 64-bit file offset
    Boolean,      // Lua boolean only, passed as 1 or 0
    Text,         // string (or number as text); anything else passes a null text
    TextList,     // the remaining arguments, each a string, as one string list
    Callback,     // a Lua function called through the binding's native callback
    CallbackData, // any value, handed to the matching callback
};

// The five callbacks of a curl object, in the order of its fields.
enum CurlCallbackSlot {
    kCurlCallbackWrite = 0,
    kCurlCallbackRead = 1,
    kCurlCallbackProgress = 2,
    kCurlCallbackHeader = 3,
    kCurlCallbackIoctl = 4,
    kCurlCallbackCount = 5,
};

// The ten list options, in the order of their registry slots.
enum CurlListSlot {
    kCurlListHttpHeader = 0,
    kCurlListHttpPost,
    kCurlListQuote,
    kCurlListPostQuote,
    kCurlListTelnetOptions,
    kCurlListPreQuote,
    kCurlListHttp200Aliases,
    kCurlListSourcePreQuote,
    kCurlListSourcePostQuote,
    kCurlListSourceQuote,
    kCurlListCount,
};

struct CurlOptionInfo {
    const char* name; // field name in "curl", with its "OPT_" prefix
    int number;       // 7.26.0 option number (negative placeholder for the SOURCE_ options)
    CurlOptionKind kind;
    int slot;         // CurlCallbackSlot for callbacks and their data, CurlListSlot for lists, else -1
};

struct CurlNamedValue {
    const char* name;
    double value; // some values (AUTH_ANY) do not fit a signed 32-bit integer
};

// Option numbers the binding itself sets or tests for (7.26.0 numbering).
enum {
    kCurlOptWriteData = 10001,
    kCurlOptUrl = 10002,
    kCurlOptReadData = 10009,
    kCurlOptWriteFunction = 20011,
    kCurlOptReadFunction = 20012,
    kCurlOptTimeout = 13,
    kCurlOptPostFields = 10015,
    kCurlOptHttpPost = 10024,
    kCurlOptHeaderData = 10029,
    kCurlOptPost = 47,
    kCurlOptProgressFunction = 20056,
    kCurlOptProgressData = 10057,
    kCurlOptPostFieldSize = 60,
    kCurlOptPostFieldSizeLarge = 30120,
    kCurlOptHeaderFunction = 20079,
    kCurlOptHttpAuth = 107,
    kCurlOptProxyAuth = 111,
    kCurlOptIoctlFunction = 20130,
    kCurlOptIoctlData = 10131,
};

// The system's own options for setoptex.
enum {
    kCurlOptExPostFields = 10219,
    kCurlOptExPostFieldSize = 10220,
    kCurlOptExWriteFunction = 10221,
    kCurlOptExEventHubWrite = 10222, // no name in "curl"
};

// Information number ranges (the high part of a number selects its result type).
enum : unsigned {
    kCurlInfoString = 0x100000,
    kCurlInfoLong = 0x200000,
    kCurlInfoDouble = 0x300000,
    kCurlInfoList = 0x400000,
    kCurlInfoTypeMask = 0xF00000,
    kCurlInfoSslEngines = 0x40001B,
    kCurlInfoCookieList = 0x40001C,
};

// A read function's result that aborts the upload (READFUNC_ABORT).
enum : unsigned { kCurlReadFuncAbort = 0x10000000 };

extern const char* const kCurlErrorNames[];   // value of each is its position
extern const size_t kCurlErrorNameCount;      // 68
extern const CurlOptionInfo kCurlOptions[];
extern const size_t kCurlOptionCount;         // 113
extern const CurlNamedValue kCurlExtendedOptions[];
extern const size_t kCurlExtendedOptionCount; // 3
extern const CurlNamedValue kCurlMiscValues[];
extern const size_t kCurlMiscValueCount;      // 71
extern const CurlNamedValue kCurlInfoNumbers[];
extern const size_t kCurlInfoNumberCount;     // 30
// Names of the ten list options; the address of each entry keys its registry slot.
extern const char* const kCurlListOptionNames[kCurlListCount];

// The option with this 7.26.0 number, or null when it is not one the binding accepts.
const CurlOptionInfo* findCurlOption(int number);

// Stores every constant as a field of the table at `tableIndex`, group by group: error codes,
// options, extended options, miscellaneous values, information numbers. Stack left balanced.
void registerCurlConstants(lua_State* L, int tableIndex);
