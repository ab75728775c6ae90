/*
 * Holds the name and number tables behind a Lua binding for curl and copies them into a Lua table.
 * registerCurlConstants writes the tables one after another into a single flat set of names, so
 * the order of its passes settles which value a repeated name keeps. findCurlOption goes the other
 * way, from an option number to the row that tells what kind of argument it takes and which
 * callback or list slot it uses. The tables are constant and need no setup, so the lookup works
 * whether or not anything has been registered.
 */
#include "net/CurlConstants.h"

#include <lua.hpp>

#include <string.h>

// The position in this array is the curl error code, so the order carries the meaning:
// COULDNT_CONNECT stands at index 7 and OPERATION_TIMEOUTED at 28. A name inserted or removed in
// the middle would shift every code after it, which is why codes no longer in use keep their
// place, as OBSOLETE does at 50.
const char* const kCurlErrorNames[] = {
    "OK", "UNSUPPORTED_PROTOCOL", "FAILED_INIT", "URL_MALFORMAT",
    "URL_MALFORMAT_USER", "COULDNT_RESOLVE_PROXY", "COULDNT_RESOLVE_HOST", "COULDNT_CONNECT",
    "FTP_WEIRD_SERVER_REPLY", "FTP_ACCESS_DENIED", "FTP_USER_PASSWORD_INCORRECT", "FTP_WEIRD_PASS_REPLY",
    "FTP_WEIRD_USER_REPLY", "FTP_WEIRD_PASV_REPLY", "FTP_WEIRD_227_FORMAT", "FTP_CANT_GET_HOST",
    "FTP_CANT_RECONNECT", "FTP_COULDNT_SET_BINARY", "PARTIAL_FILE", "FTP_COULDNT_RETR_FILE",
    "FTP_WRITE_ERROR", "FTP_QUOTE_ERROR", "HTTP_RETURNED_ERROR", "WRITE_ERROR",
    "MALFORMAT_USER", "FTP_COULDNT_STOR_FILE", "READ_ERROR", "OUT_OF_MEMORY",
    "OPERATION_TIMEOUTED", "FTP_COULDNT_SET_ASCII", "FTP_PORT_FAILED", "FTP_COULDNT_USE_REST",
    "FTP_COULDNT_GET_SIZE", "HTTP_RANGE_ERROR", "HTTP_POST_ERROR", "SSL_CONNECT_ERROR",
    "BAD_DOWNLOAD_RESUME", "FILE_COULDNT_READ_FILE", "LDAP_CANNOT_BIND", "LDAP_SEARCH_FAILED",
    "LIBRARY_NOT_FOUND", "FUNCTION_NOT_FOUND", "ABORTED_BY_CALLBACK", "BAD_FUNCTION_ARGUMENT",
    "BAD_CALLING_ORDER", "INTERFACE_FAILED", "BAD_PASSWORD_ENTERED", "TOO_MANY_REDIRECTS",
    "UNKNOWN_TELNET_OPTION", "TELNET_OPTION_SYNTAX", "OBSOLETE", "SSL_PEER_CERTIFICATE",
    "GOT_NOTHING", "SSL_ENGINE_NOTFOUND", "SSL_ENGINE_SETFAILED", "SEND_ERROR",
    "RECV_ERROR", "SHARE_IN_USE", "SSL_CERTPROBLEM", "SSL_CIPHER",
    "SSL_CACERT", "BAD_CONTENT_ENCODING", "LDAP_INVALID_URL", "FILESIZE_EXCEEDED",
    "FTP_SSL_FAILED", "SEND_FAIL_REWIND", "SSL_ENGINE_INITFAILED", "LOGIN_DENIED",
};
// Taken from the array itself, as are the other counts below, so the loops follow when a row is
// added. The assertions at the end of the file hold the expected totals and must be changed along
// with the rows.
const size_t kCurlErrorNameCount = sizeof kCurlErrorNames / sizeof kCurlErrorNames[0];

// Keeps the rows short; it is undefined again right after the table so that so brief a name does
// not leak into later code.
#define K(kind) CurlOptionKind::kind
// Each row gives the script name, curl's option number, the argument kind and a slot, which is -1
// unless the option is a callback, callback data or a text list. A function and its data share one
// slot: OPT_WRITEFUNCTION and OPT_WRITEDATA both use kCurlCallbackWrite. Curl adds a base for the
// C argument type to the option's own number: none for a long, 10000 for a pointer, 20000 for a
// function and 30000 for a large offset, so 20011 is function option 11. That base cannot tell
// Boolean from Number or Text from TextList, so the kind column must be right by itself.
const CurlOptionInfo kCurlOptions[] = {
    {"OPT_WRITEDATA", 10001, K(CallbackData), kCurlCallbackWrite},
    {"OPT_URL", 10002, K(Text), -1},
    {"OPT_PORT", 3, K(Number), -1},
    {"OPT_PROXY", 10004, K(Text), -1},
    {"OPT_USERPWD", 10005, K(Text), -1},
    {"OPT_PROXYUSERPWD", 10006, K(Text), -1},
    {"OPT_RANGE", 10007, K(Text), -1},
    {"OPT_READDATA", 10009, K(CallbackData), kCurlCallbackRead},
    {"OPT_WRITEFUNCTION", 20011, K(Callback), kCurlCallbackWrite},
    {"OPT_READFUNCTION", 20012, K(Callback), kCurlCallbackRead},
    {"OPT_TIMEOUT", 13, K(Number), -1},
    {"OPT_INFILESIZE", 14, K(Number), -1},
    {"OPT_POSTFIELDS", 10015, K(Text), -1},
    {"OPT_REFERER", 10016, K(Text), -1},
    {"OPT_FTPPORT", 10017, K(Text), -1},
    {"OPT_USERAGENT", 10018, K(Text), -1},
    {"OPT_LOW_SPEED_LIMIT", 19, K(Number), -1},
    {"OPT_LOW_SPEED_TIME", 20, K(Number), -1},
    {"OPT_RESUME_FROM", 21, K(Number), -1},
    {"OPT_COOKIE", 10022, K(Text), -1},
    {"OPT_HTTPHEADER", 10023, K(TextList), kCurlListHttpHeader},
    {"OPT_HTTPPOST", 10024, K(TextList), kCurlListHttpPost},
    {"OPT_SSLCERT", 10025, K(Text), -1},
    {"OPT_SSLKEYPASSWD", 10026, K(Text), -1},
    {"OPT_CRLF", 27, K(Boolean), -1},
    {"OPT_QUOTE", 10028, K(TextList), kCurlListQuote},
    {"OPT_HEADERDATA", 10029, K(CallbackData), kCurlCallbackHeader},
    {"OPT_COOKIEFILE", 10031, K(Text), -1},
    {"OPT_SSLVERSION", 32, K(Number), -1},
    {"OPT_TIMECONDITION", 33, K(Number), -1},
    {"OPT_TIMEVALUE", 34, K(Number), -1},
    {"OPT_CUSTOMREQUEST", 10036, K(Text), -1},
    {"OPT_POSTQUOTE", 10039, K(TextList), kCurlListPostQuote},
    {"OPT_WRITEINFO", 10040, K(Text), -1},
    {"OPT_VERBOSE", 41, K(Boolean), -1},
    {"OPT_HEADER", 42, K(Boolean), -1},
    {"OPT_NOPROGRESS", 43, K(Boolean), -1},
    {"OPT_NOBODY", 44, K(Boolean), -1},
    {"OPT_FAILONERROR", 45, K(Boolean), -1},
    {"OPT_UPLOAD", 46, K(Boolean), -1},
    {"OPT_POST", 47, K(Boolean), -1},
    {"OPT_FTPLISTONLY", 48, K(Boolean), -1},
    {"OPT_FTPAPPEND", 50, K(Boolean), -1},
    {"OPT_NETRC", 51, K(Number), -1},
    {"OPT_FOLLOWLOCATION", 52, K(Boolean), -1},
    {"OPT_TRANSFERTEXT", 53, K(Boolean), -1},
    {"OPT_PUT", 54, K(Boolean), -1},
    {"OPT_PROGRESSFUNCTION", 20056, K(Callback), kCurlCallbackProgress},
    {"OPT_PROGRESSDATA", 10057, K(CallbackData), kCurlCallbackProgress},
    {"OPT_AUTOREFERER", 58, K(Boolean), -1},
    {"OPT_PROXYPORT", 59, K(Number), -1},
    {"OPT_POSTFIELDSIZE", 60, K(Number), -1},
    {"OPT_HTTPPROXYTUNNEL", 61, K(Boolean), -1},
    {"OPT_INTERFACE", 10062, K(Text), -1},
    {"OPT_KRB4LEVEL", 10063, K(Text), -1},
    {"OPT_SSL_VERIFYPEER", 64, K(Boolean), -1},
    {"OPT_CAINFO", 10065, K(Text), -1},
    {"OPT_MAXREDIRS", 68, K(Number), -1},
    {"OPT_FILETIME", 69, K(Boolean), -1},
    {"OPT_TELNETOPTIONS", 10070, K(TextList), kCurlListTelnetOptions},
    {"OPT_MAXCONNECTS", 71, K(Number), -1},
    {"OPT_CLOSEPOLICY", 72, K(Number), -1},
    {"OPT_FRESH_CONNECT", 74, K(Boolean), -1},
    {"OPT_FORBID_REUSE", 75, K(Boolean), -1},
    {"OPT_RANDOM_FILE", 10076, K(Text), -1},
    {"OPT_EGDSOCKET", 10077, K(Text), -1},
    {"OPT_CONNECTTIMEOUT", 78, K(Number), -1},
    {"OPT_HEADERFUNCTION", 20079, K(Callback), kCurlCallbackHeader},
    {"OPT_HTTPGET", 80, K(Boolean), -1},
    {"OPT_SSL_VERIFYHOST", 81, K(Number), -1},
    {"OPT_COOKIEJAR", 10082, K(Text), -1},
    {"OPT_SSL_CIPHER_LIST", 10083, K(Text), -1},
    {"OPT_HTTP_VERSION", 84, K(Number), -1},
    {"OPT_FTP_USE_EPSV", 85, K(Boolean), -1},
    {"OPT_SSLCERTTYPE", 10086, K(Text), -1},
    {"OPT_SSLKEY", 10087, K(Text), -1},
    {"OPT_SSLKEYTYPE", 10088, K(Text), -1},
    {"OPT_SSLENGINE", 10089, K(Text), -1},
    {"OPT_SSLENGINE_DEFAULT", 90, K(Boolean), -1},
    {"OPT_DNS_USE_GLOBAL_CACHE", 91, K(Boolean), -1},
    {"OPT_DNS_CACHE_TIMEOUT", 92, K(Number), -1},
    {"OPT_PREQUOTE", 10093, K(TextList), kCurlListPreQuote},
    {"OPT_COOKIESESSION", 96, K(Boolean), -1},
    {"OPT_CAPATH", 10097, K(Text), -1},
    {"OPT_BUFFERSIZE", 98, K(Number), -1},
    {"OPT_NOSIGNAL", 99, K(Boolean), -1},
    {"OPT_PROXYTYPE", 101, K(Number), -1},
    {"OPT_ENCODING", 10102, K(Text), -1},
    {"OPT_HTTP200ALIASES", 10104, K(TextList), kCurlListHttp200Aliases},
    {"OPT_UNRESTRICTED_AUTH", 105, K(Boolean), -1},
    {"OPT_FTP_USE_EPRT", 106, K(Boolean), -1},
    {"OPT_HTTPAUTH", 107, K(Number), -1},
    {"OPT_FTP_CREATE_MISSING_DIRS", 110, K(Boolean), -1},
    {"OPT_PROXYAUTH", 111, K(Number), -1},
    {"OPT_FTP_RESPONSE_TIMEOUT", 112, K(Number), -1},
    {"OPT_IPRESOLVE", 113, K(Number), -1},
    {"OPT_MAXFILESIZE", 114, K(Number), -1},
    {"OPT_INFILESIZE_LARGE", 30115, K(LargeNumber), -1},
    {"OPT_RESUME_FROM_LARGE", 30116, K(LargeNumber), -1},
    {"OPT_MAXFILESIZE_LARGE", 30117, K(LargeNumber), -1},
    {"OPT_NETRC_FILE", 10118, K(Text), -1},
    {"OPT_FTP_SSL", 119, K(Number), -1},
    {"OPT_POSTFIELDSIZE_LARGE", 30120, K(LargeNumber), -1},
    {"OPT_TCP_NODELAY", 121, K(Boolean), -1},
    {"OPT_SOURCE_USERPWD", -68613, K(Text), -1},
    {"OPT_SOURCE_PREQUOTE", -68615, K(TextList), kCurlListSourcePreQuote},
    {"OPT_SOURCE_POSTQUOTE", -68614, K(TextList), kCurlListSourcePostQuote},
    {"OPT_FTPSSLAUTH", 129, K(Number), -1},
    {"OPT_IOCTLFUNCTION", 20130, K(Callback), kCurlCallbackIoctl},
    {"OPT_IOCTLDATA", 10131, K(CallbackData), kCurlCallbackIoctl},
    {"OPT_SOURCE_URL", -3335, K(Text), -1},
    {"OPT_SOURCE_QUOTE", -3334, K(TextList), kCurlListSourceQuote},
    {"OPT_FTP_ACCOUNT", 10134, K(Text), -1},
};
#undef K
const size_t kCurlOptionCount = sizeof kCurlOptions / sizeof kCurlOptions[0];

// These rows are not part of kCurlOptions, so findCurlOption does not search them and a caller has
// to recognise their numbers separately. The values come from named constants, which keeps the
// scripts and the C++ side on the same numbers.
const CurlNamedValue kCurlExtendedOptions[] = {
    {"OPTEX_POSTFIELDS", kCurlOptExPostFields},
    {"OPTEX_POSTFIELDSIZE", kCurlOptExPostFieldSize},
    {"OPTEX_WRITEFUNCTION", kCurlOptExWriteFunction},
};
const size_t kCurlExtendedOptionCount = sizeof kCurlExtendedOptions / sizeof kCurlExtendedOptions[0];

// Values for different options sit together here, so a number means something only beside the
// option it belongs to: AUTH_BASIC and PROXY_HTTP say nothing about each other. The AUTH_ values
// are bit flags, so different single ones can be combined by adding, as 1 + 2 = 3 for basic and
// digest. AUTH_ANY is every bit of a 32-bit word except 16, 4294967295 - 16 = 4294967279, which
// does not fit a signed 32-bit int; a double holds it exactly.
const CurlNamedValue kCurlMiscValues[] = {
    {"READFUNC_ABORT", 268435456.0},
    {"IOE_OK", 0}, {"IOE_UNKNOWNCMD", 1}, {"IOE_FAILRESTART", 2},
    {"IOCMD_NOP", 0}, {"IOCMD_RESTARTREAD", 1},
    {"PROXY_HTTP", 0}, {"PROXY_SOCKS4", 4}, {"PROXY_SOCKS5", 5},
    {"AUTH_NONE", 0}, {"AUTH_BASIC", 1}, {"AUTH_DIGEST", 2}, {"AUTH_GSSNEGOTIATE", 4},
    {"AUTH_NTLM", 8}, {"AUTH_ANY", 4294967279.0}, {"AUTH_ANYSAFE", 4294967278.0},
    {"FTPSSL_NONE", 0}, {"FTPSSL_TRY", 1}, {"FTPSSL_CONTROL", 2}, {"FTPSSL_ALL", 3},
    {"FTPAUTH_DEFAULT", 0}, {"FTPAUTH_SSL", 1}, {"FTPAUTH_TLS", 2},
    {"IPRESOLVE_WHATEVER", 0}, {"IPRESOLVE_V4", 1}, {"IPRESOLVE_V6", 2},
    {"HTTP_VERSION_NONE", 0}, {"HTTP_VERSION_1_0", 1}, {"HTTP_VERSION_1_1", 2},
    {"NETRC_IGNORED", 0}, {"NETRC_OPTIONAL", 1}, {"NETRC_REQUIRED", 2},
    {"SSLVERSION_DEFAULT", 0}, {"SSLVERSION_TLSv1", 1}, {"SSLVERSION_SSLv2", 2},
    {"SSLVERSION_SSLv3", 3},
    {"TIMECOND_NONE", 0}, {"TIMECOND_IFMODSINCE", 1}, {"TIMECOND_IFUNMODSINCE", 2},
    {"TIMECOND_LASTMOD", 3},
    {"COPYNAME", 1}, {"PTRNAME", 2}, {"NAMELENGTH", 3}, {"COPYCONTENTS", 4},
    {"PTRCONTENTS", 5}, {"CONTENTSLENGTH", 6}, {"FILECONTENT", 7}, {"ARRAY", 8},
    {"OBSOLETE", 9}, {"FILE", 10}, {"BUFFER", 11}, {"BUFFERPTR", 12}, {"BUFFERLENGTH", 13},
    {"CONTENTTYPE", 14}, {"CONTENTHEADER", 15}, {"FILENAME", 16}, {"END", 17},
    {"OBSOLETE2", 18},
    {"CURL_FORMADD_OK", 0}, {"CURL_FORMADD_MEMORY", 1}, {"CURL_FORMADD_OPTION_TWICE", 2},
    {"CURL_FORMADD_NULL", 3}, {"CURL_FORMADD_UNKNOWN_OPTION", 4},
    {"CURL_FORMADD_INCOMPLETE", 5}, {"CURL_FORMADD_ILLEGAL_ARRAY", 6},
    {"CURL_FORMADD_DISABLED", 7},
    {"CLOSEPOLICY_OLDEST", 1}, {"CLOSEPOLICY_LEAST_RECENTLY_USED", 2},
    {"CLOSEPOLICY_LEAST_TRAFFIC", 3}, {"CLOSEPOLICY_SLOWEST", 4}, {"CLOSEPOLICY_CALLBACK", 5},
};
const size_t kCurlMiscValueCount = sizeof kCurlMiscValues / sizeof kCurlMiscValues[0];

// Curl puts the result type in the high part of these numbers and an index in the low part:
// 0x100000 marks a string, 0x200000 a long, 0x300000 a double and 0x400000 a list.
// INFO_RESPONSE_CODE, 0x200002, is therefore long number 2. A wrong high digit would make curl
// write a result of another type than the reader expects.
const CurlNamedValue kCurlInfoNumbers[] = {
    {"INFO_NONE", 0},
    {"INFO_EFFECTIVE_URL", 0x100001},
    {"INFO_RESPONSE_CODE", 0x200002},
    {"INFO_TOTAL_TIME", 0x300003},
    {"INFO_NAMELOOKUP_TIME", 0x300004},
    {"INFO_CONNECT_TIME", 0x300005},
    {"INFO_PRETRANSFER_TIME", 0x300006},
    {"INFO_SIZE_UPLOAD", 0x300007},
    {"INFO_SIZE_DOWNLOAD", 0x300008},
    {"INFO_SPEED_DOWNLOAD", 0x300009},
    {"INFO_SPEED_UPLOAD", 0x30000A},
    {"INFO_HEADER_SIZE", 0x20000B},
    {"INFO_REQUEST_SIZE", 0x20000C},
    {"INFO_SSL_VERIFYRESULT", 0x20000D},
    {"INFO_FILETIME", 0x20000E},
    {"INFO_CONTENT_LENGTH_DOWNLOAD", 0x30000F},
    {"INFO_CONTENT_LENGTH_UPLOAD", 0x300010},
    {"INFO_STARTTRANSFER_TIME", 0x300011},
    {"INFO_CONTENT_TYPE", 0x100012},
    {"INFO_REDIRECT_TIME", 0x300013},
    {"INFO_REDIRECT_COUNT", 0x200014},
    {"INFO_PRIVATE", 0x100015},
    {"INFO_HTTP_CONNECTCODE", 0x200016},
    {"INFO_HTTPAUTH_AVAIL", 0x200017},
    {"INFO_PROXYAUTH_AVAIL", 0x200018},
    {"INFO_OS_ERRNO", 0x200019},
    {"INFO_NUM_CONNECTS", 0x20001A},
    {"INFO_SSL_ENGINES", 0x40001B},
    {"INFO_COOKIELIST", 0x40001C},
    {"INFO_LASTSOCKET", 0x20001D},
};
const size_t kCurlInfoNumberCount = sizeof kCurlInfoNumbers / sizeof kCurlInfoNumbers[0];

// These names carry no OPT_ prefix, unlike those in kCurlOptions. The size is fixed by
// kCurlListCount: a name too many does not compile, while one too few leaves a null pointer at the
// end, so a new list slot needs its name added here too.
const char* const kCurlListOptionNames[kCurlListCount] = {
    "HTTPHEADER", "HTTPPOST", "QUOTE", "POSTQUOTE", "TELNETOPTIONS",
    "PREQUOTE", "HTTP200ALIASES", "SOURCE_PREQUOTE", "SOURCE_POSTQUOTE", "SOURCE_QUOTE",
};

// Scans from the front and returns the first match. The result points into the constant table, so
// it stays valid for the whole run and must not be freed.
const CurlOptionInfo* findCurlOption(int number) {
    for (size_t i = 0; i < kCurlOptionCount; ++i)
        if (kCurlOptions[i].number == number) return &kCurlOptions[i];
    // An unknown number gives null, which the caller must check before reading the kind or slot.
    return nullptr;
}

namespace {
// The table index must be absolute or a pseudo-index. The value is pushed before the field is set,
// so a relative index such as -1 would by then name the number instead of the table.
void setNumberField(lua_State* L, int table, const char* name, double value) {
    lua_pushnumber(L, value);
    // Pops the value again, so the stack does not grow over the hundreds of calls, and replaces
    // any value already stored under the name.
    lua_setfield(L, table, name);
}
} // namespace

// Expects a table at tableIndex and room for one more stack slot; the stack is left as it was.
// Other entries of the table are kept.
void registerCurlConstants(lua_State* L, int tableIndex) {
    // Makes a relative index absolute for setNumberField: with 5 values on the stack, -1 becomes 5
    // - 1 + 1 = 5. Indices at or below LUA_REGISTRYINDEX are pseudo-indices, not stack positions,
    // so they pass through unchanged.
    const int t = tableIndex > 0 || tableIndex <= LUA_REGISTRYINDEX ? tableIndex
                                                                     : lua_gettop(L) + tableIndex + 1;
    // The loop counter is the code itself: OK is stored as 0 and LOGIN_DENIED as 67.
    for (size_t i = 0; i < kCurlErrorNameCount; ++i)
        setNumberField(L, t, kCurlErrorNames[i], static_cast<double>(i));
    // Only name and number reach the script; kind and slot stay on this side and are found again
    // by number.
    for (size_t i = 0; i < kCurlOptionCount; ++i)
        setNumberField(L, t, kCurlOptions[i].name, kCurlOptions[i].number);
    for (size_t i = 0; i < kCurlExtendedOptionCount; ++i)
        setNumberField(L, t, kCurlExtendedOptions[i].name, kCurlExtendedOptions[i].value);
    // Form option OBSOLETE (9) comes after error code OBSOLETE (50) and so wins.
    for (size_t i = 0; i < kCurlMiscValueCount; ++i)
        setNumberField(L, t, kCurlMiscValues[i].name, kCurlMiscValues[i].value);
    // All these names begin with INFO_, which no earlier pass uses, so this pass replaces nothing
    // written before it.
    for (size_t i = 0; i < kCurlInfoNumberCount; ++i)
        setNumberField(L, t, kCurlInfoNumbers[i].name, kCurlInfoNumbers[i].value);
}

// Covers codes 0 to 67. A comma missing between two names would join them into one string without
// a compile error and move the later codes down by one; the changed count stops the build.
static_assert(sizeof kCurlErrorNames / sizeof kCurlErrorNames[0] == 68, "68 error codes");
// Checks only how many rows there are; a repeated number would pass, and findCurlOption would then
// return the earlier row.
static_assert(sizeof kCurlOptions / sizeof kCurlOptions[0] == 113, "113 options");
static_assert(sizeof kCurlMiscValues / sizeof kCurlMiscValues[0] == 71, "71 option values");
// INFO_NONE plus the indices 1 to 29 (0x1D), with no gaps.
static_assert(sizeof kCurlInfoNumbers / sizeof kCurlInfoNumbers[0] == 30, "30 information numbers");
