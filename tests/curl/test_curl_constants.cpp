// The "curl" table's numbers: the 7.26.0 interface, checked against the installed library's
// own header where that still carries the same name (numbers of libcurl names never change;
// the names it dropped or redefined are checked by value).
#include <gtest/gtest.h>

#include <math.h>

#include <set>
#include <string>

#include <curl/curl.h>
#include <lua.hpp>

#include "net/CurlConstants.h"
#include "net/LuaCurl.h"

namespace {

// These tests start a Lua state, open the module into it and compare the numbers a script reads
// from the global curl table with two lists of expected values. One list takes its values from the
// installed curl header at compile time, and the other writes them out by hand. Each fixture test
// gets a new Lua state, reads through the table and must leave the stack empty. The last test
// needs no Lua: it walks the C++ option array and checks that its rows agree with the lookup
// function, the list names and the slot counts.
struct HeaderValue {
    // Key in the curl table exactly as a script writes it, which is not the C name: CURLE_OK
    // becomes OK and CURLOPT_URL becomes OPT_URL, while the CURL_FORMADD_ names keep their whole
    // prefix. Failures print it too, since on its own a wrong number would not tell which row is
    // meant.
    const char* name;
    // Held as double because the value read back through lua_tonumber is stored as one. Every
    // integer up to 2^53 is exact in a double, so the tests can compare with plain equality even
    // for 4294967279, which does not fit a signed 32-bit int.
    double value;
};

// Old and deprecated names are the point here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
const HeaderValue kFromHeader[] = {
    {"OK", double(CURLE_OK)},
    {"UNSUPPORTED_PROTOCOL", double(CURLE_UNSUPPORTED_PROTOCOL)},
    {"FAILED_INIT", double(CURLE_FAILED_INIT)},
    {"URL_MALFORMAT", double(CURLE_URL_MALFORMAT)},
    {"URL_MALFORMAT_USER", double(CURLE_URL_MALFORMAT_USER)},
    {"COULDNT_RESOLVE_PROXY", double(CURLE_COULDNT_RESOLVE_PROXY)},
    {"COULDNT_RESOLVE_HOST", double(CURLE_COULDNT_RESOLVE_HOST)},
    {"COULDNT_CONNECT", double(CURLE_COULDNT_CONNECT)},
    {"FTP_WEIRD_SERVER_REPLY", double(CURLE_FTP_WEIRD_SERVER_REPLY)},
    {"FTP_ACCESS_DENIED", double(CURLE_FTP_ACCESS_DENIED)},
    {"FTP_USER_PASSWORD_INCORRECT", double(CURLE_FTP_USER_PASSWORD_INCORRECT)},
    {"FTP_WEIRD_PASS_REPLY", double(CURLE_FTP_WEIRD_PASS_REPLY)},
    {"FTP_WEIRD_USER_REPLY", double(CURLE_FTP_WEIRD_USER_REPLY)},
    {"FTP_WEIRD_PASV_REPLY", double(CURLE_FTP_WEIRD_PASV_REPLY)},
    {"FTP_WEIRD_227_FORMAT", double(CURLE_FTP_WEIRD_227_FORMAT)},
    {"FTP_CANT_GET_HOST", double(CURLE_FTP_CANT_GET_HOST)},
    {"FTP_CANT_RECONNECT", double(CURLE_FTP_CANT_RECONNECT)},
    {"FTP_COULDNT_SET_BINARY", double(CURLE_FTP_COULDNT_SET_BINARY)},
    {"PARTIAL_FILE", double(CURLE_PARTIAL_FILE)},
    {"FTP_COULDNT_RETR_FILE", double(CURLE_FTP_COULDNT_RETR_FILE)},
    {"FTP_WRITE_ERROR", double(CURLE_FTP_WRITE_ERROR)},
    {"FTP_QUOTE_ERROR", double(CURLE_FTP_QUOTE_ERROR)},
    {"HTTP_RETURNED_ERROR", double(CURLE_HTTP_RETURNED_ERROR)},
    {"WRITE_ERROR", double(CURLE_WRITE_ERROR)},
    {"MALFORMAT_USER", double(CURLE_MALFORMAT_USER)},
    {"FTP_COULDNT_STOR_FILE", double(CURLE_FTP_COULDNT_STOR_FILE)},
    {"READ_ERROR", double(CURLE_READ_ERROR)},
    {"OUT_OF_MEMORY", double(CURLE_OUT_OF_MEMORY)},
    {"OPERATION_TIMEOUTED", double(CURLE_OPERATION_TIMEOUTED)},
    {"FTP_COULDNT_SET_ASCII", double(CURLE_FTP_COULDNT_SET_ASCII)},
    {"FTP_PORT_FAILED", double(CURLE_FTP_PORT_FAILED)},
    {"FTP_COULDNT_USE_REST", double(CURLE_FTP_COULDNT_USE_REST)},
    {"FTP_COULDNT_GET_SIZE", double(CURLE_FTP_COULDNT_GET_SIZE)},
    {"HTTP_RANGE_ERROR", double(CURLE_HTTP_RANGE_ERROR)},
    {"HTTP_POST_ERROR", double(CURLE_HTTP_POST_ERROR)},
    {"SSL_CONNECT_ERROR", double(CURLE_SSL_CONNECT_ERROR)},
    {"BAD_DOWNLOAD_RESUME", double(CURLE_BAD_DOWNLOAD_RESUME)},
    {"FILE_COULDNT_READ_FILE", double(CURLE_FILE_COULDNT_READ_FILE)},
    {"LDAP_CANNOT_BIND", double(CURLE_LDAP_CANNOT_BIND)},
    {"LDAP_SEARCH_FAILED", double(CURLE_LDAP_SEARCH_FAILED)},
    {"LIBRARY_NOT_FOUND", double(CURLE_LIBRARY_NOT_FOUND)},
    {"FUNCTION_NOT_FOUND", double(CURLE_FUNCTION_NOT_FOUND)},
    {"ABORTED_BY_CALLBACK", double(CURLE_ABORTED_BY_CALLBACK)},
    {"BAD_FUNCTION_ARGUMENT", double(CURLE_BAD_FUNCTION_ARGUMENT)},
    {"BAD_CALLING_ORDER", double(CURLE_BAD_CALLING_ORDER)},
    {"INTERFACE_FAILED", double(CURLE_INTERFACE_FAILED)},
    {"BAD_PASSWORD_ENTERED", double(CURLE_BAD_PASSWORD_ENTERED)},
    {"TOO_MANY_REDIRECTS", double(CURLE_TOO_MANY_REDIRECTS)},
    {"UNKNOWN_TELNET_OPTION", double(CURLE_UNKNOWN_TELNET_OPTION)},
    {"TELNET_OPTION_SYNTAX", double(CURLE_TELNET_OPTION_SYNTAX)},
    {"GOT_NOTHING", double(CURLE_GOT_NOTHING)},
    {"SSL_ENGINE_NOTFOUND", double(CURLE_SSL_ENGINE_NOTFOUND)},
    {"SSL_ENGINE_SETFAILED", double(CURLE_SSL_ENGINE_SETFAILED)},
    {"SEND_ERROR", double(CURLE_SEND_ERROR)},
    {"RECV_ERROR", double(CURLE_RECV_ERROR)},
    {"SHARE_IN_USE", double(CURLE_SHARE_IN_USE)},
    {"SSL_CERTPROBLEM", double(CURLE_SSL_CERTPROBLEM)},
    {"SSL_CIPHER", double(CURLE_SSL_CIPHER)},
    {"SSL_CACERT", double(CURLE_SSL_CACERT)},
    {"BAD_CONTENT_ENCODING", double(CURLE_BAD_CONTENT_ENCODING)},
    {"LDAP_INVALID_URL", double(CURLE_LDAP_INVALID_URL)},
    {"FILESIZE_EXCEEDED", double(CURLE_FILESIZE_EXCEEDED)},
    {"FTP_SSL_FAILED", double(CURLE_FTP_SSL_FAILED)},
    {"SEND_FAIL_REWIND", double(CURLE_SEND_FAIL_REWIND)},
    {"SSL_ENGINE_INITFAILED", double(CURLE_SSL_ENGINE_INITFAILED)},
    {"LOGIN_DENIED", double(CURLE_LOGIN_DENIED)},
    {"OPT_WRITEDATA", double(CURLOPT_WRITEDATA)},
    {"OPT_URL", double(CURLOPT_URL)},
    {"OPT_PORT", double(CURLOPT_PORT)},
    {"OPT_PROXY", double(CURLOPT_PROXY)},
    {"OPT_USERPWD", double(CURLOPT_USERPWD)},
    {"OPT_PROXYUSERPWD", double(CURLOPT_PROXYUSERPWD)},
    {"OPT_RANGE", double(CURLOPT_RANGE)},
    {"OPT_READDATA", double(CURLOPT_READDATA)},
    {"OPT_WRITEFUNCTION", double(CURLOPT_WRITEFUNCTION)},
    {"OPT_READFUNCTION", double(CURLOPT_READFUNCTION)},
    {"OPT_TIMEOUT", double(CURLOPT_TIMEOUT)},
    {"OPT_INFILESIZE", double(CURLOPT_INFILESIZE)},
    {"OPT_POSTFIELDS", double(CURLOPT_POSTFIELDS)},
    {"OPT_REFERER", double(CURLOPT_REFERER)},
    {"OPT_FTPPORT", double(CURLOPT_FTPPORT)},
    {"OPT_USERAGENT", double(CURLOPT_USERAGENT)},
    {"OPT_LOW_SPEED_LIMIT", double(CURLOPT_LOW_SPEED_LIMIT)},
    {"OPT_LOW_SPEED_TIME", double(CURLOPT_LOW_SPEED_TIME)},
    {"OPT_RESUME_FROM", double(CURLOPT_RESUME_FROM)},
    {"OPT_COOKIE", double(CURLOPT_COOKIE)},
    {"OPT_HTTPHEADER", double(CURLOPT_HTTPHEADER)},
    {"OPT_HTTPPOST", double(CURLOPT_HTTPPOST)},
    {"OPT_SSLCERT", double(CURLOPT_SSLCERT)},
    {"OPT_SSLKEYPASSWD", double(CURLOPT_SSLKEYPASSWD)},
    {"OPT_CRLF", double(CURLOPT_CRLF)},
    {"OPT_QUOTE", double(CURLOPT_QUOTE)},
    {"OPT_HEADERDATA", double(CURLOPT_HEADERDATA)},
    {"OPT_COOKIEFILE", double(CURLOPT_COOKIEFILE)},
    {"OPT_SSLVERSION", double(CURLOPT_SSLVERSION)},
    {"OPT_TIMECONDITION", double(CURLOPT_TIMECONDITION)},
    {"OPT_TIMEVALUE", double(CURLOPT_TIMEVALUE)},
    {"OPT_CUSTOMREQUEST", double(CURLOPT_CUSTOMREQUEST)},
    {"OPT_POSTQUOTE", double(CURLOPT_POSTQUOTE)},
    {"OPT_WRITEINFO", double(CURLOPT_WRITEINFO)},
    {"OPT_VERBOSE", double(CURLOPT_VERBOSE)},
    {"OPT_HEADER", double(CURLOPT_HEADER)},
    {"OPT_NOPROGRESS", double(CURLOPT_NOPROGRESS)},
    {"OPT_NOBODY", double(CURLOPT_NOBODY)},
    {"OPT_FAILONERROR", double(CURLOPT_FAILONERROR)},
    {"OPT_UPLOAD", double(CURLOPT_UPLOAD)},
    {"OPT_POST", double(CURLOPT_POST)},
    {"OPT_FTPLISTONLY", double(CURLOPT_FTPLISTONLY)},
    {"OPT_FTPAPPEND", double(CURLOPT_FTPAPPEND)},
    {"OPT_NETRC", double(CURLOPT_NETRC)},
    {"OPT_FOLLOWLOCATION", double(CURLOPT_FOLLOWLOCATION)},
    {"OPT_TRANSFERTEXT", double(CURLOPT_TRANSFERTEXT)},
    {"OPT_PUT", double(CURLOPT_PUT)},
    {"OPT_PROGRESSFUNCTION", double(CURLOPT_PROGRESSFUNCTION)},
    {"OPT_PROGRESSDATA", double(CURLOPT_PROGRESSDATA)},
    {"OPT_AUTOREFERER", double(CURLOPT_AUTOREFERER)},
    {"OPT_PROXYPORT", double(CURLOPT_PROXYPORT)},
    {"OPT_POSTFIELDSIZE", double(CURLOPT_POSTFIELDSIZE)},
    {"OPT_HTTPPROXYTUNNEL", double(CURLOPT_HTTPPROXYTUNNEL)},
    {"OPT_INTERFACE", double(CURLOPT_INTERFACE)},
    {"OPT_KRB4LEVEL", double(CURLOPT_KRB4LEVEL)},
    {"OPT_SSL_VERIFYPEER", double(CURLOPT_SSL_VERIFYPEER)},
    {"OPT_CAINFO", double(CURLOPT_CAINFO)},
    {"OPT_MAXREDIRS", double(CURLOPT_MAXREDIRS)},
    {"OPT_FILETIME", double(CURLOPT_FILETIME)},
    {"OPT_TELNETOPTIONS", double(CURLOPT_TELNETOPTIONS)},
    {"OPT_MAXCONNECTS", double(CURLOPT_MAXCONNECTS)},
    {"OPT_CLOSEPOLICY", double(CURLOPT_CLOSEPOLICY)},
    {"OPT_FRESH_CONNECT", double(CURLOPT_FRESH_CONNECT)},
    {"OPT_FORBID_REUSE", double(CURLOPT_FORBID_REUSE)},
    {"OPT_RANDOM_FILE", double(CURLOPT_RANDOM_FILE)},
    {"OPT_EGDSOCKET", double(CURLOPT_EGDSOCKET)},
    {"OPT_CONNECTTIMEOUT", double(CURLOPT_CONNECTTIMEOUT)},
    {"OPT_HEADERFUNCTION", double(CURLOPT_HEADERFUNCTION)},
    {"OPT_HTTPGET", double(CURLOPT_HTTPGET)},
    {"OPT_SSL_VERIFYHOST", double(CURLOPT_SSL_VERIFYHOST)},
    {"OPT_COOKIEJAR", double(CURLOPT_COOKIEJAR)},
    {"OPT_SSL_CIPHER_LIST", double(CURLOPT_SSL_CIPHER_LIST)},
    {"OPT_HTTP_VERSION", double(CURLOPT_HTTP_VERSION)},
    {"OPT_FTP_USE_EPSV", double(CURLOPT_FTP_USE_EPSV)},
    {"OPT_SSLCERTTYPE", double(CURLOPT_SSLCERTTYPE)},
    {"OPT_SSLKEY", double(CURLOPT_SSLKEY)},
    {"OPT_SSLKEYTYPE", double(CURLOPT_SSLKEYTYPE)},
    {"OPT_SSLENGINE", double(CURLOPT_SSLENGINE)},
    {"OPT_SSLENGINE_DEFAULT", double(CURLOPT_SSLENGINE_DEFAULT)},
    {"OPT_DNS_USE_GLOBAL_CACHE", double(CURLOPT_DNS_USE_GLOBAL_CACHE)},
    {"OPT_DNS_CACHE_TIMEOUT", double(CURLOPT_DNS_CACHE_TIMEOUT)},
    {"OPT_PREQUOTE", double(CURLOPT_PREQUOTE)},
    {"OPT_COOKIESESSION", double(CURLOPT_COOKIESESSION)},
    {"OPT_CAPATH", double(CURLOPT_CAPATH)},
    {"OPT_BUFFERSIZE", double(CURLOPT_BUFFERSIZE)},
    {"OPT_NOSIGNAL", double(CURLOPT_NOSIGNAL)},
    {"OPT_PROXYTYPE", double(CURLOPT_PROXYTYPE)},
    {"OPT_ENCODING", double(CURLOPT_ENCODING)},
    {"OPT_HTTP200ALIASES", double(CURLOPT_HTTP200ALIASES)},
    {"OPT_UNRESTRICTED_AUTH", double(CURLOPT_UNRESTRICTED_AUTH)},
    {"OPT_FTP_USE_EPRT", double(CURLOPT_FTP_USE_EPRT)},
    {"OPT_HTTPAUTH", double(CURLOPT_HTTPAUTH)},
    {"OPT_FTP_CREATE_MISSING_DIRS", double(CURLOPT_FTP_CREATE_MISSING_DIRS)},
    {"OPT_PROXYAUTH", double(CURLOPT_PROXYAUTH)},
    {"OPT_FTP_RESPONSE_TIMEOUT", double(CURLOPT_FTP_RESPONSE_TIMEOUT)},
    {"OPT_IPRESOLVE", double(CURLOPT_IPRESOLVE)},
    {"OPT_MAXFILESIZE", double(CURLOPT_MAXFILESIZE)},
    {"OPT_INFILESIZE_LARGE", double(CURLOPT_INFILESIZE_LARGE)},
    {"OPT_RESUME_FROM_LARGE", double(CURLOPT_RESUME_FROM_LARGE)},
    {"OPT_MAXFILESIZE_LARGE", double(CURLOPT_MAXFILESIZE_LARGE)},
    {"OPT_NETRC_FILE", double(CURLOPT_NETRC_FILE)},
    {"OPT_FTP_SSL", double(CURLOPT_FTP_SSL)},
    {"OPT_POSTFIELDSIZE_LARGE", double(CURLOPT_POSTFIELDSIZE_LARGE)},
    {"OPT_TCP_NODELAY", double(CURLOPT_TCP_NODELAY)},
    {"OPT_FTPSSLAUTH", double(CURLOPT_FTPSSLAUTH)},
    {"OPT_IOCTLFUNCTION", double(CURLOPT_IOCTLFUNCTION)},
    {"OPT_IOCTLDATA", double(CURLOPT_IOCTLDATA)},
    {"OPT_FTP_ACCOUNT", double(CURLOPT_FTP_ACCOUNT)},
    {"READFUNC_ABORT", double(CURL_READFUNC_ABORT)},
    {"IOE_OK", double(CURLIOE_OK)},
    {"IOE_UNKNOWNCMD", double(CURLIOE_UNKNOWNCMD)},
    {"IOE_FAILRESTART", double(CURLIOE_FAILRESTART)},
    {"IOCMD_NOP", double(CURLIOCMD_NOP)},
    {"IOCMD_RESTARTREAD", double(CURLIOCMD_RESTARTREAD)},
    {"PROXY_HTTP", double(CURLPROXY_HTTP)},
    {"PROXY_SOCKS4", double(CURLPROXY_SOCKS4)},
    {"PROXY_SOCKS5", double(CURLPROXY_SOCKS5)},
    {"AUTH_NONE", double(CURLAUTH_NONE)},
    {"AUTH_BASIC", double(CURLAUTH_BASIC)},
    {"AUTH_DIGEST", double(CURLAUTH_DIGEST)},
    {"AUTH_GSSNEGOTIATE", double(CURLAUTH_GSSNEGOTIATE)},
    {"AUTH_NTLM", double(CURLAUTH_NTLM)},
    {"FTPSSL_NONE", double(CURLFTPSSL_NONE)},
    {"FTPSSL_TRY", double(CURLFTPSSL_TRY)},
    {"FTPSSL_CONTROL", double(CURLFTPSSL_CONTROL)},
    {"FTPSSL_ALL", double(CURLFTPSSL_ALL)},
    {"FTPAUTH_DEFAULT", double(CURLFTPAUTH_DEFAULT)},
    {"FTPAUTH_SSL", double(CURLFTPAUTH_SSL)},
    {"FTPAUTH_TLS", double(CURLFTPAUTH_TLS)},
    {"IPRESOLVE_WHATEVER", double(CURL_IPRESOLVE_WHATEVER)},
    {"IPRESOLVE_V4", double(CURL_IPRESOLVE_V4)},
    {"IPRESOLVE_V6", double(CURL_IPRESOLVE_V6)},
    {"HTTP_VERSION_NONE", double(CURL_HTTP_VERSION_NONE)},
    {"HTTP_VERSION_1_0", double(CURL_HTTP_VERSION_1_0)},
    {"HTTP_VERSION_1_1", double(CURL_HTTP_VERSION_1_1)},
    {"NETRC_IGNORED", double(CURL_NETRC_IGNORED)},
    {"NETRC_OPTIONAL", double(CURL_NETRC_OPTIONAL)},
    {"NETRC_REQUIRED", double(CURL_NETRC_REQUIRED)},
    {"SSLVERSION_DEFAULT", double(CURL_SSLVERSION_DEFAULT)},
    {"SSLVERSION_TLSv1", double(CURL_SSLVERSION_TLSv1)},
    {"SSLVERSION_SSLv2", double(CURL_SSLVERSION_SSLv2)},
    {"SSLVERSION_SSLv3", double(CURL_SSLVERSION_SSLv3)},
    {"TIMECOND_NONE", double(CURL_TIMECOND_NONE)},
    {"TIMECOND_IFMODSINCE", double(CURL_TIMECOND_IFMODSINCE)},
    {"TIMECOND_IFUNMODSINCE", double(CURL_TIMECOND_IFUNMODSINCE)},
    {"TIMECOND_LASTMOD", double(CURL_TIMECOND_LASTMOD)},
    {"COPYNAME", double(CURLFORM_COPYNAME)},
    {"PTRNAME", double(CURLFORM_PTRNAME)},
    {"NAMELENGTH", double(CURLFORM_NAMELENGTH)},
    {"COPYCONTENTS", double(CURLFORM_COPYCONTENTS)},
    {"PTRCONTENTS", double(CURLFORM_PTRCONTENTS)},
    {"CONTENTSLENGTH", double(CURLFORM_CONTENTSLENGTH)},
    {"FILECONTENT", double(CURLFORM_FILECONTENT)},
    {"ARRAY", double(CURLFORM_ARRAY)},
    {"OBSOLETE", double(CURLFORM_OBSOLETE)},
    {"FILE", double(CURLFORM_FILE)},
    {"BUFFER", double(CURLFORM_BUFFER)},
    {"BUFFERPTR", double(CURLFORM_BUFFERPTR)},
    {"BUFFERLENGTH", double(CURLFORM_BUFFERLENGTH)},
    {"CONTENTTYPE", double(CURLFORM_CONTENTTYPE)},
    {"CONTENTHEADER", double(CURLFORM_CONTENTHEADER)},
    {"FILENAME", double(CURLFORM_FILENAME)},
    {"END", double(CURLFORM_END)},
    {"OBSOLETE2", double(CURLFORM_OBSOLETE2)},
    {"CURL_FORMADD_OK", double(CURL_FORMADD_OK)},
    {"CURL_FORMADD_MEMORY", double(CURL_FORMADD_MEMORY)},
    {"CURL_FORMADD_OPTION_TWICE", double(CURL_FORMADD_OPTION_TWICE)},
    {"CURL_FORMADD_NULL", double(CURL_FORMADD_NULL)},
    {"CURL_FORMADD_UNKNOWN_OPTION", double(CURL_FORMADD_UNKNOWN_OPTION)},
    {"CURL_FORMADD_INCOMPLETE", double(CURL_FORMADD_INCOMPLETE)},
    {"CURL_FORMADD_ILLEGAL_ARRAY", double(CURL_FORMADD_ILLEGAL_ARRAY)},
    {"CURL_FORMADD_DISABLED", double(CURL_FORMADD_DISABLED)},
    {"CLOSEPOLICY_OLDEST", double(CURLCLOSEPOLICY_OLDEST)},
    {"CLOSEPOLICY_LEAST_RECENTLY_USED", double(CURLCLOSEPOLICY_LEAST_RECENTLY_USED)},
    {"CLOSEPOLICY_LEAST_TRAFFIC", double(CURLCLOSEPOLICY_LEAST_TRAFFIC)},
    {"CLOSEPOLICY_SLOWEST", double(CURLCLOSEPOLICY_SLOWEST)},
    {"CLOSEPOLICY_CALLBACK", double(CURLCLOSEPOLICY_CALLBACK)},
    {"INFO_NONE", double(CURLINFO_NONE)},
    {"INFO_EFFECTIVE_URL", double(CURLINFO_EFFECTIVE_URL)},
    {"INFO_RESPONSE_CODE", double(CURLINFO_RESPONSE_CODE)},
    {"INFO_TOTAL_TIME", double(CURLINFO_TOTAL_TIME)},
    {"INFO_NAMELOOKUP_TIME", double(CURLINFO_NAMELOOKUP_TIME)},
    {"INFO_CONNECT_TIME", double(CURLINFO_CONNECT_TIME)},
    {"INFO_PRETRANSFER_TIME", double(CURLINFO_PRETRANSFER_TIME)},
    {"INFO_SIZE_UPLOAD", double(CURLINFO_SIZE_UPLOAD)},
    {"INFO_SIZE_DOWNLOAD", double(CURLINFO_SIZE_DOWNLOAD)},
    {"INFO_SPEED_DOWNLOAD", double(CURLINFO_SPEED_DOWNLOAD)},
    {"INFO_SPEED_UPLOAD", double(CURLINFO_SPEED_UPLOAD)},
    {"INFO_HEADER_SIZE", double(CURLINFO_HEADER_SIZE)},
    {"INFO_REQUEST_SIZE", double(CURLINFO_REQUEST_SIZE)},
    {"INFO_SSL_VERIFYRESULT", double(CURLINFO_SSL_VERIFYRESULT)},
    {"INFO_FILETIME", double(CURLINFO_FILETIME)},
    {"INFO_CONTENT_LENGTH_DOWNLOAD", double(CURLINFO_CONTENT_LENGTH_DOWNLOAD)},
    {"INFO_CONTENT_LENGTH_UPLOAD", double(CURLINFO_CONTENT_LENGTH_UPLOAD)},
    {"INFO_STARTTRANSFER_TIME", double(CURLINFO_STARTTRANSFER_TIME)},
    {"INFO_CONTENT_TYPE", double(CURLINFO_CONTENT_TYPE)},
    {"INFO_REDIRECT_TIME", double(CURLINFO_REDIRECT_TIME)},
    {"INFO_REDIRECT_COUNT", double(CURLINFO_REDIRECT_COUNT)},
    {"INFO_PRIVATE", double(CURLINFO_PRIVATE)},
    {"INFO_HTTP_CONNECTCODE", double(CURLINFO_HTTP_CONNECTCODE)},
    {"INFO_HTTPAUTH_AVAIL", double(CURLINFO_HTTPAUTH_AVAIL)},
    {"INFO_PROXYAUTH_AVAIL", double(CURLINFO_PROXYAUTH_AVAIL)},
    {"INFO_OS_ERRNO", double(CURLINFO_OS_ERRNO)},
    {"INFO_NUM_CONNECTS", double(CURLINFO_NUM_CONNECTS)},
    {"INFO_SSL_ENGINES", double(CURLINFO_SSL_ENGINES)},
    {"INFO_COOKIELIST", double(CURLINFO_COOKIELIST)},
    {"INFO_LASTSOCKET", double(CURLINFO_LASTSOCKET)},
};
#pragma GCC diagnostic pop

// The module is opened anew for each test, so a field that one test writes into curl cannot show
// up in another. Helpers and tests share the one state L and its stack, and whoever pushes a value
// has to pop it again before the test ends.
class CurlConstants : public ::testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body but still run TearDown, so the state is
    // closed on that path too.
    void SetUp() override {
        L = luaL_newstate();
        // The scripts below call pairs, type, assert and the table functions, which do not exist
        // in a bare state.
        luaL_openlibs(L);
        // The return value is the number of results left on the stack, as for any Lua C function.
        // Called directly from C++ there is no Lua call frame to collect them, so the table stays
        // at index 1 for the two checks that follow.
        ASSERT_EQ(luaopen_luacurl(L, 1), 1);
        ASSERT_EQ(lua_gettop(L), 1);
        ASSERT_TRUE(lua_istable(L, 1));
        // Dropping this reference does not lose the table: the helpers reach it through the global
        // curl, which opening the module must therefore have set.
        lua_pop(L, 1);
    }
    // Runs after every test of the fixture. The stack has to be looked at before lua_close,
    // because L is unusable afterwards. EXPECT rather than ASSERT matters here: a fatal check
    // would return early and leave the state open.
    void TearDown() override {
        EXPECT_EQ(lua_gettop(L), 0) << "Lua stack left unbalanced";
        lua_close(L);
    }
    // curl[name], or NAN when it is not a number.
    double field(const char* name) {
        // The global is looked up anew on each call, so this reads what a script would see at that
        // moment, not a table remembered from SetUp.
        lua_getglobal(L, "curl");
        lua_getfield(L, -1, name);
        // NAN compares unequal to everything, itself included, so a missing name fails any
        // EXPECT_EQ instead of passing as 0, which is a real value for names such as OK or
        // INFO_NONE. lua_isnumber also accepts a string that converts to a number; the strict type
        // check is in the test that walks the whole table.
        double v = lua_isnumber(L, -1) ? lua_tonumber(L, -1) : NAN;
        // Two values were pushed, the table and the field. Both go, so a loop over hundreds of
        // names does not grow the stack.
        lua_pop(L, 2);
        return v;
    }
    // Runs a chunk of Lua and returns its error message, or an empty string on success. Comparing
    // the result with "" makes a failed assert inside the script appear in the gtest output with
    // its own text.
    std::string run(const char* code) {
        std::string err;
        // luaL_dostring gives a nonzero result for a syntax error as well as a runtime error, and
        // in both cases the message is on top of the stack.
        if (luaL_dostring(L, code)) err = lua_tostring(L, -1);
        // Has to come after the message is copied into err, since Lua owns the string and may free
        // it once it is off the stack. It clears the whole stack, results of the chunk included,
        // so callers must not keep values there across a call to run.
        lua_settop(L, 0);
        return err;
    }
    // Owned by the fixture: created in SetUp, closed in TearDown.
    lua_State* L = nullptr;
};

// The expected numbers come from whichever curl header the test is compiled with. For OPT_URL the
// header gives 10002, and curl.OPT_URL must read back as 10002. A name that a newer header no
// longer declares stops the build in kFromHeader; its row then has to leave that list and be
// written out by number in the next test. EXPECT keeps the loop going, so one run reports every
// wrong name.
TEST_F(CurlConstants, EveryNameTheInstalledHeaderStillKnowsHasItsNumber) {
    for (const HeaderValue& v : kFromHeader) EXPECT_EQ(field(v.name), v.value) << v.name;
}

// Here the expected values are literals, so they hold whatever header is installed. Some names,
// such as FAILED_INIT and OPT_FTP_SSL, are in kFromHeader as well; for those the table has to
// satisfy both the header and the fixed number.
TEST_F(CurlConstants, ValuesThatDifferFromOrAreMissingInTheInstalledHeader) {
    // AUTH_ANY is 2^32 - 17, all 32 bits set except bit 4, and AUTH_ANYSAFE is one less because
    // bit 0, AUTH_BASIC, is cleared too. Taking them from a header where long has 64 bits would
    // give far larger numbers. The INFO values carry their result type in the high digits:
    // 0x20001D is the long type 0x200000 plus index 29, and 0x40001C is the list type 0x400000
    // plus index 28.
    const HeaderValue cases[] = {
        {"OBSOLETE", 9}, // registered as error 50 first, then as the form option
        {"FAILED_INIT", 2},
        {"UNSUPPORTED_PROTOCOL", 1},
        {"LOGIN_DENIED", 67},
        {"SSL_PEER_CERTIFICATE", 51}, // the installed header moved this alias to 60
        {"OPT_SOURCE_USERPWD", -68613},
        {"OPT_SOURCE_PREQUOTE", -68615},
        {"OPT_SOURCE_POSTQUOTE", -68614},
        {"OPT_SOURCE_URL", -3335},
        {"OPT_SOURCE_QUOTE", -3334},
        {"OPT_WRITEINFO", 10040},
        {"OPT_CLOSEPOLICY", 72},
        {"OPT_FTP_SSL", 119},
        {"OPT_KRB4LEVEL", 10063},
        {"OPTEX_POSTFIELDS", 10219},
        {"OPTEX_POSTFIELDSIZE", 10220},
        {"OPTEX_WRITEFUNCTION", 10221},
        {"AUTH_ANY", 4294967279.0},     // the installed header's is 64 bits wide
        {"AUTH_ANYSAFE", 4294967278.0},
        {"READFUNC_ABORT", 268435456},
        {"INFO_NONE", 0},
        {"INFO_LASTSOCKET", 0x20001D},
        {"INFO_COOKIELIST", 0x40001C},
    };
    // A name that is absent reads as NAN and fails here just like a wrong number.
    for (const HeaderValue& v : cases) EXPECT_EQ(field(v.name), v.value) << v.name;
}

// The two tests before this one only look up names they know, so an extra entry would slip past
// them. This one walks the whole table, which means that adding or removing a constant or a
// function requires changing the totals here.
TEST_F(CurlConstants, TheTableHoldsExactlyTheFiveGroupsAndTheModuleFunctions) {
    // 68 + 113 + 3 + 71 + 30 names, OBSOLETE counted once.
    EXPECT_EQ(run(R"(
        local numbers, functions = 0, {}
        for k, v in pairs(curl) do
            if type(v) == 'number' then numbers = numbers + 1
            else assert(type(v) == 'function', k); functions[#functions + 1] = k end
        end
        table.sort(functions)
        assert(numbers == 284, 'numbers: ' .. numbers)
        assert(table.concat(functions, ',') == 'escape,new,unescape', table.concat(functions, ','))
        for k, v in pairs(curl) do
            assert(v ~= 10222 or k:sub(1, 5) ~= 'OPTEX', 'event-hub mode has no name: ' .. k)
        end
    )"), "");
    // Ties the 113 in the sum above to the C++ option array, so a row added there without updating
    // the script's total is noticed on this side too.
    EXPECT_EQ(kCurlOptionCount, 113u);
}

// Opening the module a second time in the same state must add to the existing curl table rather
// than replace it, or fields set by scripts would vanish.
TEST_F(CurlConstants, OpeningAgainFillsTheSameTableAndKeepsOtherFields) {
    // The marker field is not one of the module's own names, so it can only survive if the table
    // itself does.
    EXPECT_EQ(run("curl.mine = 1"), "");
    // Leaves one result on the stack like the first opening, so it needs its own pop or TearDown
    // reports an imbalance.
    ASSERT_EQ(luaopen_luacurl(L, 0), 1);
    lua_pop(L, 1);
    // Checks three things at once: the marker is still there, a constant has its number, and a
    // function is present. If curl had been replaced by a new table, mine would be nil and the
    // assert would fail.
    EXPECT_EQ(run("assert(curl.mine == 1 and curl.OPT_URL == 10002 and curl.new)"), "");
}

// Uses plain TEST because it only reads the C++ array and needs no Lua state. It protects the
// links between a row and the tables indexed by its slot, which the compiler cannot check when a
// row is added or moved.
TEST(CurlOptionTable, NumbersAreUniqueAndEveryListAndCallbackHasItsSlot) {
    std::set<int> numbers;
    // One set for each kind, because slots only have to be unique within a kind: a Callback row
    // and a CallbackData row may both use slot 0.
    std::set<int> lists, callbacks, data;
    for (size_t i = 0; i < kCurlOptionCount; ++i) {
        const CurlOptionInfo& o = kCurlOptions[i];
        // insert reports false in second when the value was already there, so the failure names
        // the later of two rows sharing a number.
        EXPECT_TRUE(numbers.insert(o.number).second) << o.name;
        // Compares addresses, not contents: the lookup must return the row inside kCurlOptions
        // itself. It also covers every row, so one that the search cannot reach, for example
        // because of its position, fails here.
        EXPECT_EQ(findCurlOption(o.number), &o);
        if (o.kind == CurlOptionKind::TextList) {
            EXPECT_TRUE(lists.insert(o.slot).second) << o.name;
            // The slot is used as an index into kCurlListOptionNames, whose entries leave out the
            // OPT_ prefix. An entry FOO at slot 3 therefore requires the row with slot 3 to be
            // called OPT_FOO; swapping two slots or two names breaks the match even though the
            // slots stay unique. The std::string on the left makes this a comparison of text, not
            // of pointers.
            EXPECT_EQ(std::string("OPT_") + kCurlListOptionNames[o.slot], o.name);
        }
        if (o.kind == CurlOptionKind::Callback) {
            EXPECT_TRUE(callbacks.insert(o.slot).second) << o.name;
        }
        if (o.kind == CurlOptionKind::CallbackData) {
            // Data rows are numbered on their own, apart from the callbacks, so a repeated slot
            // here means two data options would claim the same place.
            EXPECT_TRUE(data.insert(o.slot).second) << o.name;
        }
    }
    // Repeated slots were reported above, so the set's size is the number of distinct slots in
    // use. If kCurlListCount is raised without adding a row, or a row is added without raising it,
    // the sizes differ.
    EXPECT_EQ(lists.size(), size_t(kCurlListCount));
    EXPECT_EQ(callbacks.size(), size_t(kCurlCallbackCount));
    // Measured against the same count as the callbacks, so there must be as many data slots as
    // callback slots.
    EXPECT_EQ(data.size(), size_t(kCurlCallbackCount));
    // The named OPTEX options checked earlier end at 10221. The next number is deliberately not an
    // option row, matching the script above that allows no OPTEX name for it.
    EXPECT_EQ(findCurlOption(10222), nullptr);
    // A number that belongs to no row must give a null pointer, not a neighbouring row, so callers
    // can tell an unknown option from a known one.
    EXPECT_EQ(findCurlOption(12345), nullptr);
}

} // namespace
