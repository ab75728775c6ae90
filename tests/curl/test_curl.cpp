// The Lua curl binding driven from Lua: plain transfers against a small HTTP server, the
// extended options against the local game server, and the Lua-state sender entry.
#include <gtest/gtest.h>

#include <pthread.h>
#include <string.h>

#include <memory>
#include <string>
#include <thread>

#include <curl/curl.h>
#include <httplib.h>
#include <lua.hpp>

#include "engine/platform/FileUtils.h"
#include "support/GameServerStub.h"
#include "support/LoopbackServer.h"
#include "support/NetTestSupport.h"
#include "support/TempDir.h"
#include "support/Tripwire.h"
#include "net/BinaryFields.h"
#include "net/EventHub.h"
#include "net/LuaCurl.h"
#include "net/NetAsynchronous.h"

using nettest::GameServerStub;
using nettest::StdoutCatcher;
using nettest::unhex;

namespace {

// Plain HTTP endpoints for the option and callback cases.
class HttpServer {
public:
    // Routes are registered on s_ first and http_.start() comes last, so no request can arrive
    // before its handler exists. The handlers capture nothing and answer from the request alone,
    // so the tests can share one server without affecting each other.
    HttpServer() {
        s_.Get("/text", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("X-Test", "yes");
            res.set_header("Set-Cookie", "sid=abc; Path=/");
            res.set_content("hello world", "text/plain");
        });
        // The body is 300000 bytes, more than the library hands over in one write call, so
        // progress can be watched over several steps. The progress test expects its last count to
        // be exactly this number.
        s_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(300000, 'x'), "application/octet-stream");
        });
        s_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("no", "text/plain");
        });
        // One handler serves both POST and PUT, because the tests reach /echo by a plain post, by
        // an upload and by a redirected upload. It returns the request body byte for byte, so the
        // answer shows what was really sent.
        auto echo = [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.body, "application/octet-stream");
        };
        s_.Post("/echo", echo);
        s_.Put("/echo", echo);
        // Status 307 obliges the client to repeat the same method and body at the new address. A
        // client that has already sent its upload must therefore rewind its source, which is what
        // the ioctl test needs to provoke.
        s_.Put("/redirect", [](const httplib::Request&, httplib::Response& res) {
            res.status = 307;
            res.set_header("Location", "/echo");
        });
        // The target comes from the query, so a script can ask for a redirect to any scheme,
        // including those a transfer must refuse. set_redirect answers with 302 by default, and
        // the protocol test checks for that status when redirects are not followed.
        s_.Get("/to", [](const httplib::Request& req, httplib::Response& res) {
            res.set_redirect(req.get_param_value("target"));
        });
        s_.Get("/headers", [](const httplib::Request& req, httplib::Response& res) {
            std::string seen;
            // Repeated headers are read by index, because a single lookup would show one value and
            // hide the rest. With "X-N: 3" and "X-N: 4" the answer is "3,4", which shows both the
            // content and the order of the list that was sent.
            for (size_t i = 0; i < req.get_header_value_count("X-N"); ++i)
                seen += (i ? "," : "") + req.get_header_value("X-N", i);
            res.set_content(seen, "text/plain");
        });
        // The parsed parts are written back as name, optional "@" and file name, "=" and content,
        // each closed by ";". A field user with the value bob gives "user=bob;", and a file part
        // doc gives "doc@form part.txt=file body;". The order follows the part names and not the
        // order of sending.
        s_.Post("/form", [](const httplib::Request& req, httplib::Response& res) {
            std::string out;
            for (const auto& f : req.files) // ordered by name
                out += f.second.name + (f.second.filename.empty() ? "" : "@" + f.second.filename) + "=" +
                       f.second.content + ";";
            res.set_content(out, "text/plain");
        });
        // A request with credentials gets its own Authorization header back as the body; one
        // without gets 401 and an offer of Basic alone. A test can thus tell whether the client
        // agreed to send Basic credentials and exactly what it sent.
        s_.Get("/auth", [](const httplib::Request& req, httplib::Response& res) {
            if (req.has_header("Authorization")) {
                res.set_content(req.get_header_value("Authorization"), "text/plain");
            } else {
                res.status = 401;
                res.set_header("WWW-Authenticate", "Basic realm=\"t\"");
                res.set_content("who?", "text/plain");
            }
        });
        http_.start();
    }
    std::string base() const { return http_.url(); }

private:
    // http_ must stay declared before s_: members are initialised in declaration order, and s_ is
    // bound to the server that lives inside http_. Swapping the two lines would bind the reference
    // through an object that is not constructed yet.
    testsupport::LoopbackServer http_;
    httplib::Server& s_ = http_.server();
};

// The registry slot stores a bare pointer into this string, so the string has to outlive the Lua
// code that uses the slot. That is why it sits at namespace scope and not inside luaSetEventName.
std::string gEventName; // what the "EVENTNAME" slot points at

// Gives scripts the library's own text for a code, so failure() can compare messages without fixed
// wording that would change with the installed library.
int luaStrerror(lua_State* L) {
    lua_pushstring(L, curl_easy_strerror(static_cast<CURLcode>(luaL_checkinteger(L, 1))));
    return 1;
}

int luaDeclare(lua_State* L) {
    EventHub_declareEvent(luaL_checkstring(L, 1));
    return 0;
}

// setEventName(name) points the slot at a copy of name; setEventName() empties it.
int luaSetEventName(lua_State* L) {
    // lua_isstring is false when the argument is absent, which selects the emptying branch. It is
    // true for numbers as well, and those are then stored as their text.
    if (lua_isstring(L, 1)) {
        gEventName = lua_tostring(L, 1);
        // The pointer is taken after the assignment, since assigning a longer name may move the
        // string's buffer. Each call stores the pointer again for the same reason; an older one
        // could point at freed memory.
        lua_pushlightuserdata(L, const_cast<char*>(gEventName.c_str()));
    } else {
        lua_pushnil(L);
    }
    // Takes the value pushed by whichever branch ran and pops it. Storing nil removes the registry
    // entry, so an emptied slot looks the same as one that was never set.
    lua_setfield(L, LUA_REGISTRYINDEX, LUACURL_EVENT_NAME_KEY);
    return 0;
}

// Tests only that the registry entry exists, not what it holds. The fetched value stays on the
// stack below the boolean, which does no harm because returning 1 hands over just the top value.
int luaHasEncodeBuffer(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, BINARYFIELDS_REGISTRY_KEY);
    lua_pushboolean(L, !lua_isnil(L, -1));
    return 1;
}

// The count takes no Lua state as argument, so lists held elsewhere may be included. Scripts
// therefore note the count at their start and compare against that, not against zero.
int luaLiveLists(lua_State* L) {
    lua_pushinteger(L, static_cast<lua_Integer>(LuaCurl_liveStringLists()));
    return 1;
}

// The two servers are shared by the whole suite, while the module, the helper functions and the
// globals are installed again before each test. Anything the servers remember, such as the last
// body received, therefore carries over from one test to the next until another request replaces
// it.
class CurlTest : public nettest::LuaTest {
protected:
    // curl_global_init has to run before any other use of the library and is not something to
    // repeat per test. Setting up here also means that each server is started once for the suite.
    static void SetUpTestSuite() {
        curl_global_init(CURL_GLOBAL_ALL);
        http_ = new HttpServer();
        game_ = new GameServerStub();
    }
    static void TearDownTestSuite() {
        delete http_;
        delete game_;
        http_ = nullptr;
        game_ = nullptr;
    }

    // The base SetUp must come first, because everything after it works on L. The module is opened
    // next, then the helpers and addresses are registered, and the shared Lua functions are
    // defined last.
    void SetUp() override {
        LuaTest::SetUp();
        // The open function is called directly, as plain C, and must report one result. That value
        // is popped at once, since the scripts use the global curl. A failed ASSERT here makes
        // gtest skip the test body, so no test runs without the module.
        ASSERT_EQ(luaopen_luacurl(L, 0), 1);
        lua_pop(L, 1);
        lua_register(L, "strerror", luaStrerror);
        lua_register(L, "declare", luaDeclare);
        lua_register(L, "setEventName", luaSetEventName);
        lua_register(L, "hasEncodeBuffer", luaHasEncodeBuffer);
        lua_register(L, "liveLists", luaLiveLists);
        // Server addresses are passed in as globals at run time, so no script contains a fixed
        // port.
        lua_pushstring(L, http_->base().c_str());
        lua_setglobal(L, "BASE");
        lua_pushstring(L, game_->url().c_str());
        lua_setglobal(L, "GAME");
        // Files a transfer reads or writes are the app's: those of the tests go here.
        lua_pushstring(L, engine::FileUtils::getInstance()->getWritablePath().c_str());
        // Scripts append a file name directly, as in WRITABLE .. 'cookies.txt', so the path is
        // relied on to end with a separator.
        lua_setglobal(L, "WRITABLE");
        // The helpers are globals because each ok() call runs a separate chunk, and locals would
        // not reach the next one. The write function made by collector() returns #s, as any
        // smaller count would end the transfer. failure() receives all results of a call and
        // insists on exactly three: nil, the library's text and the code. Counting with select
        // catches an extra or missing trailing nil that a comparison by value would overlook.
        ok(R"(
            -- collector(): a write function gathering the body, and a function returning it
            function collector()
                local parts = {}
                return function(_, s) parts[#parts + 1] = s; return #s end,
                       function() return table.concat(parts) end
            end
            function failure(code, ...)
                local r, msg, c = ...
                assert(select('#', ...) == 3, 'results: ' .. select('#', ...))
                assert(r == nil and c == code and msg == strerror(code),
                       'got ' .. tostring(r) .. ', ' .. tostring(msg) .. ', ' .. tostring(c))
            end
        )");
    }

    // Static because SetUpTestSuite runs before any fixture object exists. Both pointers are valid
    // only between the suite's set-up and tear-down, and null outside that span.
    static HttpServer* http_;
    static GameServerStub* game_;
};

HttpServer* CurlTest::http_ = nullptr;
GameServerStub* CurlTest::game_ = nullptr;

// ---- argument checks ----

TEST_F(CurlTest, ArgumentErrorsCarryTheirExactTexts) {
    // Pairs a one-line script with the message it must raise, without the position prefix, which
    // the loop adds.
    struct Case {
        const char* code;
        const char* message;
    };
    // The numbering in the texts follows two rules. The "Invalid number of arguments" texts count
    // the object itself, so c:setopt(option) has 2. Lua's "bad argument" texts leave the object
    // out for a method call, so c:setopt('x', 1) complains about #1. With the dot form, as in
    // c.setopt({}, ...), the first argument is the object, and #1 names it. Options also belong to
    // one method: 10222 is refused by setopt, and OPT_URL, which is 10002, by setoptex.
    const Case cases[] = {
        {"c:setopt(curl.OPT_URL)", "Invalid number of arguments 2 to `setopt' method"},
        {"c:setoptex(curl.OPTEX_POSTFIELDS)", "Invalid number of arguments 2 to `setoptex' method"},
        {"c:setopt()", "bad argument #1 to 'setopt' (number expected, got no value)"},
        {"c:setopt('x', 1)", "bad argument #1 to 'setopt' (number expected, got string)"},
        {"c:setopt(curl.OPT_VERBOSE, 1)", "bad argument #2 to 'setopt' (boolean value expected)"},
        {"c:setopt(curl.OPT_POST, nil)", "bad argument #2 to 'setopt' (boolean value expected)"},
        {"c:setopt(curl.OPT_URL, {})", "argument #2 type table is not compatible with this option"},
        {"c:setopt(curl.OPT_USERAGENT, print)", "argument #2 type function is not compatible with this option"},
        {"c:setopt(curl.OPT_POSTFIELDS, io.stdout)", "argument #2 type userdata is not compatible with this option"},
        {"c:setopt(12345, 1)", "Not supported curl option 12345"},
        {"c:setopt(10222, 1)", "Not supported curl option 10222"},
        {"c:setoptex(curl.OPT_URL, 'x')", "Not supported curl option 10002"},
        {"c:setopt(curl.OPT_PORT, 'abc')", "bad argument #2 to 'setopt' (number expected, got string)"},
        {"c:setopt(curl.OPT_RESUME_FROM_LARGE, {})", "bad argument #2 to 'setopt' (number expected, got table)"},
        {"c:setopt(curl.OPT_HTTPHEADER, 'A: 1', {})", "bad argument #3 to 'setopt' (string expected, got table)"},
        {"c:setopt(curl.OPT_HTTPPOST, 'a=1', true)", "bad argument #3 to 'setopt' (string expected, got boolean)"},
        {"c:setopt(curl.OPT_WRITEFUNCTION, 5)", "bad argument #2 to 'setopt' (function expected, got number)"},
        {"c:setoptex(curl.OPTEX_WRITEFUNCTION, 'f')", "bad argument #2 to 'setoptex' (function expected, got string)"},
        // The codec reports the description as argument 1, which a method call names its self.
        {"c:setoptex(curl.OPTEX_POSTFIELDS, {'int'})", "calling 'setoptex' on bad self (number value expected)"},
        {"c:getinfo('x')", "bad argument #1 to 'getinfo' (number expected, got string)"},
        {"c.setopt({}, curl.OPT_URL, 'x')", "bad argument #1 to 'setopt' (curlT expected, got table)"},
        {"c.perform()", "bad argument #1 to 'perform' (curlT expected, got no value)"},
        {"curl.escape(nil)", "bad argument #1 to 'escape' (string parameter expected)"},
        {"curl.unescape(nil)", "bad argument #1 to 'unescape' (string parameter expected)"},
        {"curl.escape()", "bad argument #1 to 'escape' (string expected, got no value)"},
        {"curl.unescape({})", "bad argument #1 to 'unescape' (string expected, got table)"},
    };
    ok("c = curl.new()");
    // Raised by the C functions, so the position is that of the calling chunk's line.
    for (const Case& k : cases) EXPECT_EQ(run(k.code), std::string("test:1: ") + k.message) << k.code;
    // The same object has been through every refused call by now. That close() still returns true
    // shows that an argument error neither closes nor damages it.
    ok("assert(c:close() == true); c = nil");
}

// After close() the Lua value still exists, so the closed state has to be recorded in the object
// and checked by each method before it touches the library handle. A second close() counts as use
// of a closed object and raises too, instead of returning quietly.
TEST_F(CurlTest, ClosedObjectsRefuseEveryMethodAndCloseTwiceRaises) {
    ok("c = curl.new(); assert(c:close() == true)");
    for (const char* code : {"c:perform()", "c:setopt(curl.OPT_URL, 'x')", "c:setoptex(curl.OPTEX_POSTFIELDSIZE, 0)",
                             "c:getinfo(curl.INFO_RESPONSE_CODE)", "c:close()"})
        EXPECT_EQ(run(code), "test:1: attempt to use closed curl object") << code;
    // Dropping the last reference makes the collector finalise an object that was already closed.
    // Its finaliser must cope with that and not release the handle a second time.
    ok("c = nil; collectgarbage('collect')");
}

// One object takes all the settings, so those that would disturb the closing transfer are undone
// first: the port 80 goes back to 0 and the address "123" is replaced. The size limit of 12.9 can
// stay, because the body of 11 bytes fits under it. UNKNOWN_TELNET_OPTION is the older name of the
// library's code for an unknown option, so these refusals come from the library and carry three
// results, unlike the errors raised for bad arguments.
TEST_F(CurlTest, OptionValuesByKindAndTheLibrarysRefusals) {
    ok(R"(
        local c = curl.new()
        assert(c:setopt(curl.OPT_VERBOSE, false) == true)
        assert(c:setopt(curl.OPT_NOSIGNAL, true) == true)
        assert(c:setopt(curl.OPT_PORT, '80') == true)       -- numeric strings pass the number check
        assert(c:setopt(curl.OPT_MAXREDIRS, 1e12) == true)   -- saturates
        assert(c:setopt(curl.OPT_MAXFILESIZE_LARGE, 12.9) == true)
        assert(c:setopt(curl.OPT_URL, 123) == true)          -- a number is passed as its text
        assert(c:setopt(curl.OPT_USERAGENT, true) == true)   -- no text: the option is reset
        assert(c:setopt(curl.OPT_WRITEDATA, print) == true)  -- data options take anything
        -- Options the installed library no longer knows, and the placeholders, are refused by it.
        failure(curl.UNKNOWN_TELNET_OPTION, c:setopt(curl.OPT_SOURCE_URL, 'x'))
        failure(curl.UNKNOWN_TELNET_OPTION, c:setopt(curl.OPT_SOURCE_USERPWD, 'u:p'))
        failure(curl.UNKNOWN_TELNET_OPTION, c:setopt(curl.OPT_SOURCE_QUOTE, 'a', 'b'))
        failure(curl.UNKNOWN_TELNET_OPTION, c:setopt(curl.OPT_SOURCE_PREQUOTE, 'a'))
        failure(curl.UNKNOWN_TELNET_OPTION, c:setopt(curl.OPT_SOURCE_POSTQUOTE, 'a'))
        failure(curl.UNKNOWN_TELNET_OPTION, c:setopt(curl.OPT_WRITEINFO, 'x'))
        failure(curl.UNKNOWN_TELNET_OPTION, c:setopt(curl.OPT_CLOSEPOLICY, curl.CLOSEPOLICY_OLDEST))
        -- A refusal leaves the object open.
        assert(c:setopt(curl.OPT_PORT, 0))
        assert(c:setopt(curl.OPT_URL, BASE .. '/text'))
        local w, body = collector()
        assert(c:setopt(curl.OPT_WRITEFUNCTION, w))
        assert(c:perform() == true and body() == 'hello world')
        c:close()
    )");
}

// The high digits of an info number state the type of its result: 0x1 a string, 0x2 a long, 0x3 a
// double, 0x4 a list. The binding must choose the matching C variable from that, since the library
// writes through an untyped pointer. Numbers it cannot place give two results, nil and a text.
// 0x2000FF lies in the range for longs, so it is passed on, and the library's own refusal comes
// back with three results.
TEST_F(CurlTest, GetinfoPicksTheResultTypeFromTheNumberRange) {
    ok(R"(
        local c = curl.new()
        local function invalid(n)
            local r, msg = c:getinfo(n)
            assert(r == nil and msg == 'Invalid CURLINFO number: ' .. string.format('%d', n), tostring(msg))
            assert(select('#', c:getinfo(n)) == 2)
        end
        invalid(0); invalid(curl.INFO_NONE); invalid(0x100000); invalid(-1)
        invalid(0x400022)   -- a structure, not a string list
        invalid(0x600008)   -- 64-bit sizes of the newer library
        invalid(0x50002C)   -- a socket
        failure(curl.UNKNOWN_TELNET_OPTION, c:getinfo(0x2000FF))

        c:setopt(curl.OPT_URL, BASE .. '/text')
        c:setopt(curl.OPT_COOKIEFILE, '')   -- keeps cookies in memory
        local w, body = collector()
        c:setopt(curl.OPT_WRITEFUNCTION, w)
        assert(c:perform())
        assert(c:getinfo(curl.INFO_RESPONSE_CODE) == 200)
        assert(c:getinfo(curl.INFO_EFFECTIVE_URL) == BASE .. '/text')
        assert(c:getinfo(curl.INFO_CONTENT_TYPE) == 'text/plain')
        assert(c:getinfo(curl.INFO_PRIVATE) == nil)
        assert(c:getinfo(curl.INFO_SIZE_DOWNLOAD) == 11)
        local t = c:getinfo(curl.INFO_TOTAL_TIME)
        assert(type(t) == 'number' and t >= 0)
        local cookies = c:getinfo(curl.INFO_COOKIELIST)
        assert(type(cookies) == 'table' and #cookies == 1 and cookies[1]:find('sid\tabc', 1, true), tostring(cookies))
        local engines = c:getinfo(curl.INFO_SSL_ENGINES)
        assert(engines == nil or type(engines) == 'table')
        c:close()
    )");
}

// ---- plain transfers and callbacks ----

TEST_F(CurlTest, WriteAndHeaderFunctionsReceiveTheirDataValues) {
    // A body may arrive in several pieces, so the chunks are joined before comparing. The test d
    // == data compares tables by identity, which holds only if the binding kept the table itself.
    // In the last part the function returns 0 for a non-empty chunk; the library takes any count
    // other than the one it offered as a failed write and ends with WRITE_ERROR.
    ok(R"(
        local c = curl.new()
        local data, chunks, headers = {tag = 1}, {}, {}
        assert(c:setopt(curl.OPT_URL, BASE .. '/text'))
        assert(c:setopt(curl.OPT_WRITEFUNCTION, function(d, s)
            assert(d == data, 'write data'); chunks[#chunks + 1] = s; return #s end))
        assert(c:setopt(curl.OPT_WRITEDATA, data))
        assert(c:setopt(curl.OPT_HEADERFUNCTION, function(d, s)
            assert(d == 42, 'header data ' .. tostring(d)); headers[#headers + 1] = s; return #s end))
        assert(c:setopt(curl.OPT_HEADERDATA, 42))  -- kept as given, not only by its type
        assert(c:perform() == true)
        assert(table.concat(chunks) == 'hello world')
        local all = table.concat(headers)
        assert(all:find('HTTP/1.1 200', 1, true) and all:find('X-Test: yes', 1, true), all)

        -- A write function taking less than it was given ends the transfer.
        assert(c:setopt(curl.OPT_WRITEFUNCTION, function() return 0 end))
        failure(curl.WRITE_ERROR, c:perform())
        c:close()
    )");
}

// The library's default write function treats its data pointer as a C FILE. A Lua table set as
// write data must therefore not be handed on as that pointer when no Lua function is installed, or
// the library would write through something that is not a file. The catcher is needed because the
// body of the first transfer really goes to stdout.
TEST_F(CurlTest, DataOptionsWithoutTheirFunctionNeverReachTheLibraryAsAFile) {
    StdoutCatcher out;
    ok(R"(
        local c = curl.new()
        c:setopt(curl.OPT_URL, BASE .. '/text')
        assert(c:setopt(curl.OPT_WRITEDATA, {}))
        assert(c:setopt(curl.OPT_HEADERDATA, {}))
        assert(c:perform())              -- the body goes to stdout, as the library's own would
        c:close()

        -- Header data alone sends the headers to the Lua write function.
        c = curl.new()
        c:setopt(curl.OPT_URL, BASE .. '/text')
        local w, body = collector()
        c:setopt(curl.OPT_WRITEFUNCTION, w)
        c:setopt(curl.OPT_HEADERDATA, 'h')
        assert(c:perform())
        assert(body():find('X-Test: yes', 1, true) and body():sub(-11) == 'hello world', body())

        -- Read data alone: an empty upload.
        c:setopt(curl.OPT_URL, BASE .. '/echo')
        c:setopt(curl.OPT_UPLOAD, true)
        c:setopt(curl.OPT_CUSTOMREQUEST, 'PUT')
        assert(c:setopt(curl.OPT_READDATA, {}))
        assert(c:perform())
        c:close()
    )");
    // Only the first transfer can have printed this text, as the later ones have a Lua write
    // function that collects the body.
    EXPECT_NE(out.stop().find("hello world"), std::string::npos);
}

// The library keeps only a pointer to a body set through its post-fields option, so something must
// hold the bytes until the transfer ends. c is a global because it has to survive across chunks,
// with collections in between. The body is 6000 bytes of 'ab' followed by at least one digit of
// the clock, hence the check for 6001 or more.
TEST_F(CurlTest, PostBodyIsTheObjectsOwnCopy) {
    // The text is made and dropped in one chunk, so nothing on the Lua stack keeps it.
    ok(R"(
        c = curl.new()
        c:setopt(curl.OPT_URL, BASE .. '/echo')
        assert(c:setopt(curl.OPT_POSTFIELDS, string.rep('ab', 3000) .. tostring(os.clock())))
    )");
    // This collection frees the body string if Lua was its only owner. The next step then fills
    // memory with other text, so that a dangling pointer would show up as a wrong body and not
    // pass by luck.
    lua_gc(L, LUA_GCCOLLECT, 0);
    // Strings of 6011 to 6014 bytes are close to the body in size, which makes it likely that they
    // land in the memory the body would have left.
    ok("for i = 1, 2000 do local churn = string.rep('z', 6010) .. i end");
    lua_gc(L, LUA_GCCOLLECT, 0);
    // In the second half the declared length is 5000 while the body has 3 bytes. Passing that
    // length on unchanged would make the library read 4997 bytes past the end, so the binding has
    // to limit it to the 3 bytes it holds.
    ok(R"(
        local w, body = collector()
        c:setopt(curl.OPT_WRITEFUNCTION, w)
        assert(c:perform())
        assert(#body() >= 6001 and body():sub(1, 6000) == string.rep('ab', 3000), #body())

        -- A declared length beyond the body sends the body only.
        w, body = collector()
        c:setopt(curl.OPT_WRITEFUNCTION, w)
        c:setopt(curl.OPT_POSTFIELDS, 'abc')
        c:setopt(curl.OPT_POSTFIELDSIZE, 5000)
        assert(c:perform())
        assert(body() == 'abc', #body())
        c:close()
        c = nil
    )");
}

// The function is asked for n bytes and returns n + 10; the library's buffer has room for n, so
// the surplus must be cut off. The echoed body being exactly asked bytes long proves the cut. A
// returned string is data, nil on the second call ends the upload, and the number READFUNC_ABORT
// stops the transfer with ABORTED_BY_CALLBACK.
TEST_F(CurlTest, ReadFunctionIsCutToTheAskedSizeAndCanAbort) {
    ok(R"(
        local c = curl.new()
        c:setopt(curl.OPT_URL, BASE .. '/echo')
        c:setopt(curl.OPT_UPLOAD, true)
        local asked, calls = nil, 0
        assert(c:setopt(curl.OPT_READFUNCTION, function(d, n)
            assert(d == 'rd')
            calls = calls + 1
            if calls > 1 then return nil end
            asked = n
            return string.rep('r', n + 10)   -- more than asked
        end))
        assert(c:setopt(curl.OPT_READDATA, 'rd'))
        local w, body = collector()
        c:setopt(curl.OPT_WRITEFUNCTION, w)
        assert(c:perform())
        assert(asked and asked > 0 and #body() == asked and body() == string.rep('r', asked),
               tostring(asked) .. ' ' .. #body())

        c:setopt(curl.OPT_READFUNCTION, function() return curl.READFUNC_ABORT end)
        failure(curl.ABORTED_BY_CALLBACK, c:perform())
        c:close()
    )");
}

// OPT_NOPROGRESS must be set to false first, because the library makes no progress calls by
// default. Returning 0 lets the transfer go on, and the final call has to report all 300000 bytes.
// With a function that returns 1, the same object's next transfer ends with ABORTED_BY_CALLBACK.
TEST_F(CurlTest, ProgressFunctionSeesNumbersAndAbortsOnNonZero) {
    ok(R"(
        local c = curl.new()
        local pd = {}
        c:setopt(curl.OPT_URL, BASE .. '/big')
        c:setopt(curl.OPT_NOPROGRESS, false)
        local calls, last = 0, 0
        c:setopt(curl.OPT_PROGRESSFUNCTION, function(d, dltotal, dlnow, ultotal, ulnow)
            assert(d == pd and type(dltotal) == 'number' and type(ulnow) == 'number')
            calls = calls + 1; last = dlnow
            return 0
        end)
        c:setopt(curl.OPT_PROGRESSDATA, pd)
        c:setopt(curl.OPT_WRITEFUNCTION, function(_, s) return #s end)
        assert(c:perform())
        assert(calls > 0 and last == 300000, calls .. ' ' .. last)
        c:setopt(curl.OPT_PROGRESSFUNCTION, function() return 1 end)
        failure(curl.ABORTED_BY_CALLBACK, c:perform())
        c:close()
    )");
}

// The upload sends 'hello' to /redirect, gets a 307 and has to send the same 5 bytes again to
// /echo. By then the read function is used up, so the library asks for a restart through the ioctl
// function. That clears sent, and the read function can supply 'hello' a second time. Without the
// reset, the second request would promise 5 bytes and deliver none.
TEST_F(CurlTest, IoctlFunctionRestartsTheUploadOnARedirect) {
    ok(R"(
        local c = curl.new()
        local sent, commands = false, {}
        c:setopt(curl.OPT_URL, BASE .. '/redirect')
        c:setopt(curl.OPT_UPLOAD, true)
        c:setopt(curl.OPT_INFILESIZE, 5)
        c:setopt(curl.OPT_FOLLOWLOCATION, true)
        c:setopt(curl.OPT_READFUNCTION, function()
            if sent then return nil end
            sent = true
            return 'hello'
        end)
        assert(c:setopt(curl.OPT_IOCTLFUNCTION, function(d, cmd)
            assert(d == 'io')
            commands[#commands + 1] = cmd
            if cmd == curl.IOCMD_RESTARTREAD then sent = false; return curl.IOE_OK end
            return curl.IOE_UNKNOWNCMD
        end))
        assert(c:setopt(curl.OPT_IOCTLDATA, 'io'))
        local w, body = collector()
        c:setopt(curl.OPT_WRITEFUNCTION, w)
        assert(c:perform())
        assert(commands[1] == curl.IOCMD_RESTARTREAD, tostring(commands[1]))
        assert(body() == 'hello', body())
        c:close()
    )");
}

// The library's own C frames lie between a callback and perform(), so a Lua error must not jump
// straight across them; it has to be held until the library has returned and raised then. Closing
// or collecting the object inside its callback would free the handle the library is still running
// on, so both raise instead. The final transfer reuses the same object to show that none of the
// three errors left it marked as busy or closed.
TEST_F(CurlTest, ErrorsInCallbacksSurfaceFromPerformAndLeaveTheObjectUsable) {
    ok(R"(
        local c = curl.new()
        c:setopt(curl.OPT_URL, BASE .. '/text')
        c:setopt(curl.OPT_WRITEFUNCTION, function() error('boom in write') end)
        local okp, err = pcall(function() return c:perform() end)
        assert(not okp and tostring(err):find('boom in write', 1, true), tostring(err))
        c:setopt(curl.OPT_WRITEFUNCTION, function() c:close() end)
        okp, err = pcall(function() return c:perform() end)
        assert(not okp and err:find('attempt to close a curl object during its transfer', 1, true), tostring(err))
        -- The collector is a method too (the metatable is the object's __index).
        c:setopt(curl.OPT_WRITEFUNCTION, function() getmetatable(c).__gc(c) end)
        okp, err = pcall(function() return c:perform() end)
        assert(not okp and err:find('attempt to collect a curl object during its transfer', 1, true), tostring(err))
        local w, body = collector()
        c:setopt(curl.OPT_WRITEFUNCTION, w)
        assert(c:perform() and body() == 'hello world')
        assert(c:getinfo(curl.INFO_RESPONSE_CODE) == 200)
        c:close()
    )");
}

// Options that would free or swap what the library is reading (the body, a form, a list, the
// write mode) are refused while the object's own transfer runs, and the object stays usable.
TEST_F(CurlTest, OptionsCannotChangeDuringTheirOwnTransfer) {
    // Seven changes are tried from two callbacks each, on a new object every time, which makes 14
    // runs. For the read callback the post fields are set back to nil, because the library calls a
    // read function for a post only when it has no body in memory. The change is not protected
    // inside the callback, so its error must come out of perform(). Afterwards harmless callbacks
    // are installed and a second perform() has to succeed.
    ok(R"(
        local changes = {
            function(c) return c:setopt(curl.OPT_POSTFIELDS, string.rep('x', 4096)) end,
            function(c) return c:setoptex(curl.OPTEX_POSTFIELDS, {'longer', 'body'}) end,
            function(c) return c:setoptex(curl.OPTEX_POSTFIELDSIZE, 0) end,
            function(c) return c:setopt(curl.OPT_HTTPPOST, 'a=b') end,
            function(c) return c:setopt(curl.OPT_HTTPHEADER, 'X-A: 1') end,
            function(c) return c:setoptex(curl.OPTEX_WRITEFUNCTION, function() end) end,
            function(c) return c:setopt(curl.OPT_URL, BASE .. '/text') end,
        }
        for i, change in ipairs(changes) do
            for _, callback in ipairs{curl.OPT_WRITEFUNCTION, curl.OPT_READFUNCTION} do
                local c = curl.new()
                c:setopt(curl.OPT_URL, BASE .. '/echo')
                c:setopt(curl.OPT_POST, true)
                c:setopt(curl.OPT_POSTFIELDS, 'body')
                if callback == curl.OPT_READFUNCTION then
                    c:setopt(curl.OPT_POSTFIELDS, nil)
                    c:setopt(curl.OPT_READFUNCTION, function() change(c) end)
                else
                    c:setopt(curl.OPT_WRITEFUNCTION, function(_, s) change(c) return #s end)
                end
                local okp, err = pcall(c.perform, c)
                assert(not okp and tostring(err):find('of a curl object during its transfer', 1, true),
                       i .. ': ' .. tostring(err))
                local w, body = collector()
                c:setopt(curl.OPT_READFUNCTION, function() return nil end)
                c:setopt(curl.OPT_WRITEFUNCTION, w)
                assert(c:perform(), i)
                c:close()
            end
        end
    )");
}

// Each coroutine has its own Lua stack, and the one that created the object is collected before
// the transfer. Callbacks must therefore run on the stack of whoever calls perform(). A stack
// remembered from curl.new() would be gone here, and in the second half it would be the wrong one.
TEST_F(CurlTest, TransfersRunInTheCallingCoroutine) {
    ok(R"(
        -- Made in a coroutine that is gone before the transfer.
        local co = coroutine.create(function() return curl.new() end)
        local _, c = coroutine.resume(co)
        co = nil
        collectgarbage('collect')
        c:setopt(curl.OPT_URL, BASE .. '/text')
        local w, body = collector()
        c:setopt(curl.OPT_WRITEFUNCTION, w)
        assert(c:perform() and body() == 'hello world')
        -- Performed inside a coroutine.
        local inside = coroutine.wrap(function()
            local w2, body2 = collector()
            c:setopt(curl.OPT_WRITEFUNCTION, w2)
            assert(c:perform())
            return body2()
        end)()
        assert(inside == 'hello world')
        c:close()
    )");
}

// The first address is port 1 of the local machine, where nothing is expected to listen. A 404 is
// still a completed transfer, so perform() returns true and the status has to be read with
// getinfo. With OPT_FAILONERROR the library turns statuses of 400 and above into
// HTTP_RETURNED_ERROR.
TEST_F(CurlTest, TransferFailuresComeBackAsResults) {
    ok(R"(
        local c = curl.new()
        c:setopt(curl.OPT_URL, 'http://127.0.0.1:1/')
        failure(curl.COULDNT_CONNECT, c:perform())
        c:setopt(curl.OPT_URL, BASE .. '/missing')
        c:setopt(curl.OPT_WRITEFUNCTION, function(_, s) return #s end)
        assert(c:perform() and c:getinfo(curl.INFO_RESPONSE_CODE) == 404)
        c:setopt(curl.OPT_FAILONERROR, true)
        failure(curl.HTTP_RETURNED_ERROR, c:perform())
        c:close()
    )");
}

// Each refused scheme is tried twice, once as the address itself and once as the target of a
// redirect, since the library keeps separate rules for the two. One collector serves all four
// transfers, so a single check for an empty body covers them. The temporary file really exists,
// which means a refusal cannot be mistaken for a missing file.
TEST_F(CurlTest, ScriptTransfersReachHttpAndHttpsOnlyRedirectsIncluded) {
    testsupport::Tripwire wire;
    testsupport::TempDir dir;
    lua_pushstring(L, wire.url("gopher").c_str());
    lua_setglobal(L, "GOPHER");
    lua_pushstring(L, ("file://" + dir.write("secret.txt", "secret")).c_str());
    lua_setglobal(L, "FILE");
    ok(R"(
        local get, body = collector()
        for _, url in ipairs({GOPHER, FILE, BASE .. '/to?target=' .. GOPHER, BASE .. '/to?target=' .. FILE}) do
            local c = curl.new()
            c:setopt(curl.OPT_URL, url)
            c:setopt(curl.OPT_FOLLOWLOCATION, true)
            c:setopt(curl.OPT_TIMEOUT, 10) -- a scheme let through would hang at the listener
            c:setopt(curl.OPT_WRITEFUNCTION, get)
            failure(curl.UNSUPPORTED_PROTOCOL, c:perform())
            c:close()
        end
        assert(body() == '', body())
        -- What a script sets stays: without OPT_FOLLOWLOCATION the redirect is an answer.
        local c = curl.new()
        c:setopt(curl.OPT_URL, BASE .. '/to?target=' .. GOPHER)
        c:setopt(curl.OPT_WRITEFUNCTION, get)
        assert(c:perform() and c:getinfo(curl.INFO_RESPONSE_CODE) == 302)
        c:close()
    )");
    // The error code alone would not show whether a connection was opened before the refusal. The
    // listener confirms that none was, in the four refused transfers and in the last one, which
    // leaves its redirect unfollowed.
    EXPECT_FALSE(wire.touched());
}

// AUTH_ANYSAFE means any method except Basic, and /auth offers Basic alone, so no credentials are
// sent and the 401 with its body is the final answer. With AUTH_ANY and AUTH_BASIC the server
// receives 'Basic dTpw', where dTpw is the base64 form of u:p. Under AUTH_ANY a 401 may come
// first, and its 'who?' must not reach the write function, hence the exact comparison.
TEST_F(CurlTest, SafeAuthenticationNeverFallsBackToBasic) {
    ok(R"(
        local c = curl.new()
        c:setopt(curl.OPT_URL, BASE .. '/auth')
        c:setopt(curl.OPT_USERPWD, 'u:p')
        local w, body = collector()
        c:setopt(curl.OPT_WRITEFUNCTION, w)
        assert(c:setopt(curl.OPT_HTTPAUTH, curl.AUTH_ANYSAFE))
        assert(c:perform())
        assert(c:getinfo(curl.INFO_RESPONSE_CODE) == 401 and body() == 'who?', body())
        for _, auth in ipairs{curl.AUTH_ANY, curl.AUTH_BASIC} do
            w, body = collector()
            c:setopt(curl.OPT_WRITEFUNCTION, w)
            assert(c:setopt(curl.OPT_HTTPAUTH, auth))
            assert(c:perform())
            assert(c:getinfo(curl.INFO_RESPONSE_CODE) == 200 and body() == 'Basic dTpw', body())
        end
        c:close()
    )");
}

// ---- lists and forms ----

TEST_F(CurlTest, HeaderListsStayAliveForEveryObjectGivenThem) {
    // The library does not copy a header list, so the list must live as long as any object uses
    // it. Counted from before: a's first list gives +1, its second replaces that and stays at +1,
    // and b's list makes +2. Closing b empties the state's slots and frees b's list, back to +1,
    // yet a must still send '3,4' because it holds its list itself. Closing a returns the count to
    // before.
    ok(R"(
        local before = liveLists()
        local a, b = curl.new(), curl.new()
        a:setopt(curl.OPT_URL, BASE .. '/headers')
        assert(a:setopt(curl.OPT_HTTPHEADER, 'X-N: 1', 'X-N: 2'))
        assert(a:setopt(curl.OPT_HTTPHEADER, 'X-N: 3', 'X-N: 4'))  -- releases the first list
        assert(liveLists() == before + 1)
        assert(b:setopt(curl.OPT_HTTPHEADER, 'X-N: 9'))           -- the state's slot moves on
        assert(liveLists() == before + 2)                         -- a still uses its list
        local function seen()
            local w, body = collector()
            a:setopt(curl.OPT_WRITEFUNCTION, w)
            assert(a:perform())
            return body()
        end
        assert(seen() == '3,4')
        assert(b:close())                                         -- empties every slot
        assert(liveLists() == before + 1)
        assert(seen() == '3,4')
        a:close()
        assert(liveLists() == before)
    )");
}

// Each argument is split at its first '=', so 'note=a=b' is the field note with the value a=b. A
// value starting with '@' names a file to attach. Text without '=' and text with an empty name are
// refused as bad arguments, and an unusable file gives READ_ERROR, already at setopt and not later
// in perform().
TEST_F(CurlTest, HttpPostBuildsARealMultipartForm) {
    ok(R"(
        local path = WRITABLE .. 'form part.txt'
        local f = assert(io.open(path, 'wb')); f:write('file body'); f:close()
        local c = curl.new()
        c:setopt(curl.OPT_URL, BASE .. '/form')
        assert(c:setopt(curl.OPT_HTTPPOST, 'user=bob', 'note=a=b', 'doc=@' .. path))
        local w, body = collector()
        c:setopt(curl.OPT_WRITEFUNCTION, w)
        assert(c:perform())
        local base = path:match('[^/]+$')
        assert(body() == 'doc@' .. base .. '=file body;note=a=b;user=bob;', body())
        os.remove(path)
        failure(curl.BAD_FUNCTION_ARGUMENT, c:setopt(curl.OPT_HTTPPOST, 'no value'))
        failure(curl.BAD_FUNCTION_ARGUMENT, c:setopt(curl.OPT_HTTPPOST, '=x'))
        failure(curl.READ_ERROR, c:setopt(curl.OPT_HTTPPOST, 'f=@/nonexistent/file'))
        c:close()
    )");
}

// A file the library would read or write for a script is one of the app's folders, as every
// path a script names: one elsewhere is refused as a file that cannot be read or written.
TEST_F(CurlTest, FilesTheLibraryReadsOrWritesAreInsideTheAppsFolders) {
    // The refusal matches the use of the file: READ_ERROR where the library would read it,
    // WRITE_ERROR for the cookie jar it would write. The path '/tmp/../etc/cookies' checks that a
    // detour through '..' does not help. In the accepted case close() must come before the jar is
    // opened, because the library writes the jar when its handle is cleaned up. The saved line
    // separates name and value by a tab.
    ok(R"(
        local c = curl.new()
        for _, option in ipairs { curl.OPT_COOKIEFILE, curl.OPT_NETRC_FILE, curl.OPT_CAINFO, curl.OPT_CAPATH,
                                  curl.OPT_SSLCERT, curl.OPT_SSLKEY } do
            failure(curl.READ_ERROR, c:setopt(option, '/etc/passwd'))
        end
        failure(curl.WRITE_ERROR, c:setopt(curl.OPT_COOKIEJAR, '/tmp/../etc/cookies'))
        failure(curl.READ_ERROR, c:setopt(curl.OPT_HTTPPOST, 'doc=@/etc/passwd'))
        local jar = WRITABLE .. 'cookies.txt'
        assert(c:setopt(curl.OPT_COOKIEJAR, jar))
        c:setopt(curl.OPT_URL, BASE .. '/text')
        local w = collector()
        c:setopt(curl.OPT_WRITEFUNCTION, w)
        assert(c:perform())
        c:close()
        local saved = assert(io.open(jar)):read('*a')
        assert(saved:find('sid\tabc', 1, true), saved)
        os.remove(jar)
    )");
}

TEST_F(CurlTest, EscapeAndUnescapeEveryByte) {
    // \195\164 are the decimal values of the bytes C3 and A4, so text is escaped byte by byte and
    // not by character. The cases with a zero byte require lengths to be passed both ways:
    // treating 'a\0b' as a C string would stop after the first letter, giving 'a' instead of
    // 'a%00b' and a length of 1 instead of 3.
    ok(R"(
        assert(curl.escape('a b&c/\195\164') == 'a%20b%26c%2F%C3%A4')
        assert(curl.unescape('a%20b%26c%2F%C3%A4') == 'a b&c/\195\164')
        assert(curl.escape(123) == '123')
        assert(curl.escape('a\0b') == 'a%00b')
        local u = curl.unescape('a%00b')
        assert(#u == 3 and u == 'a\0b')
        assert(curl.escape('') == '' and curl.unescape('') == '')
    )");
}

// The loop builds 40 string lists, two for each of 20 objects, and closes nothing. After
// collection only the header list and the quote list of the last object may remain, held by the
// state's slots, hence before + 2. The forms are not part of this count. No transfer is performed,
// so the addresses are never looked up.
TEST_F(CurlTest, GarbageCollectedObjectsReleaseWhatTheyHold) {
    // Taken from C++ and not just inside the script, because the last comparison happens after the
    // Lua state has been closed.
    size_t before = LuaCurl_liveStringLists();
    ok(R"(
        local before = liveLists()
        for i = 1, 20 do
            local c = curl.new()
            c:setopt(curl.OPT_HTTPHEADER, 'X-N: ' .. i)
            c:setopt(curl.OPT_QUOTE, 'a', 'b')
            c:setopt(curl.OPT_HTTPPOST, 'a=1')
            c:setopt(curl.OPT_WRITEFUNCTION, function() end)
            c:setopt(curl.OPT_WRITEDATA, {i})
            c:setopt(curl.OPT_URL, 'http://example.invalid/' .. i)
        end
        collectgarbage('collect')
        collectgarbage('collect')
        assert(liveLists() == before + 2, liveLists())  -- only what the two slots still hold
    )");
    // The slots' lists go with the state.
    lua_close(L);
    // The state has been closed by the test itself, so the pointer is cleared to keep later code
    // from using or closing it again.
    L = nullptr;
    // Back at the starting count, which means that closing the state released the two lists its
    // slots still held.
    EXPECT_EQ(LuaCurl_liveStringLists(), before);
}

// ---- extended options ----

TEST_F(CurlTest, ARequestDescriptionIsPostedAndTheDecodedAnswerHandedToLua) {
    // The description encodes to 11 bytes: 4 for the int 1001 (000003E9), 2 for the string length
    // (0003), 3 for 'abc', 1 for the byte 7 and 1 for 'Y' (59). The handler gets that length in
    // got[1], the bytes as hex in got[2] and the first int in got[3]. It must run exactly once for
    // each query, however the answer arrives, so a frame has to be gathered completely before it
    // is decoded.
    ok(R"(
        for _, query in ipairs{'', '?piece=1', '?piece=3', '?piece=7'} do
            local c = curl.new()
            local wd = {}
            local calls, got, data = 0
            assert(c:setopt(curl.OPT_URL, GAME .. query))
            assert(c:setoptex(curl.OPTEX_POSTFIELDS, {'int', 1001, 'string', 'abc', 'byte', 7, 'char', 'Y'}))
            assert(c:setoptex(curl.OPTEX_POSTFIELDSIZE, 0))
            assert(c:setopt(curl.OPT_WRITEDATA, wd))
            assert(c:setoptex(curl.OPTEX_WRITEFUNCTION, function(d, t) calls = calls + 1; data, got = d, t end))
            assert(c:perform() == true)
            assert(calls == 1, query .. ': ' .. calls .. ' calls')
            assert(data == wd)
            assert(got[1] == 11 and got[2] == '000003E900036162630759' and got[3] == 1001, query)
            assert(c:close())
        end
    )");
    // Checks the request as the server received it, here the one from the last round of the loop.
    // The answer seen in Lua could look right even if encoding and decoding shared the same
    // mistake.
    EXPECT_EQ(game_->lastBody(), unhex("000003E9 0003616263 07 59"));
}

// An error frame is still a completed transfer: perform() returns true and the handler stays
// uncalled. The same object then fetches a normal frame, which shows that nothing of the error
// frame remains in the gatherer. The third transfer repeats this from a new object, and got[3] is
// the int just posted each time.
TEST_F(CurlTest, AServerErrorFrameCallsNoHandlerAndTheNextFrameDecodes) {
    StdoutCatcher out;
    ok(R"(
        local calls, got = 0
        local function handler(_, t) calls = calls + 1; got = t end
        local c = curl.new()
        c:setopt(curl.OPT_URL, GAME .. '?mode=error')
        c:setoptex(curl.OPTEX_POSTFIELDS, {'int', 5})
        c:setoptex(curl.OPTEX_POSTFIELDSIZE, 0)
        c:setoptex(curl.OPTEX_WRITEFUNCTION, handler)
        assert(c:perform() == true and calls == 0)
        c:setopt(curl.OPT_URL, GAME)
        assert(c:perform() and calls == 1 and got[3] == 5)
        c:close()
        c = curl.new()
        c:setopt(curl.OPT_URL, GAME .. '?piece=2')
        c:setoptex(curl.OPTEX_POSTFIELDS, {'int', 6})
        c:setoptex(curl.OPTEX_POSTFIELDSIZE, 0)
        c:setoptex(curl.OPTEX_WRITEFUNCTION, handler)
        assert(c:perform() and calls == 2 and got[3] == 6)
        c:close()
    )");
    // The report has to appear as two messages in a fixed order, the server's error first and the
    // remark about the data after it. The remark may appear once only, since the two normal frames
    // that follow must decode without it.
    std::string printed = out.stop();
    size_t server = printed.find("[ERROR] === !SERVER REPORT ERROR! ===");
    size_t unformatable = printed.find("Unformatable response data!");
    ASSERT_NE(server, std::string::npos) << printed;
    ASSERT_NE(unformatable, std::string::npos) << printed;
    EXPECT_LT(server, unformatable);
    EXPECT_EQ(printed.find("Unformatable", unformatable + 1), std::string::npos) << printed;
}

// With two frames in one body the handler is called twice within a single perform(), here with
// lengths 4 and 5. A body that breaks off gives PARTIAL_FILE and no call. The half frame must then
// be discarded: were it kept, the next answer would be appended to it and decode wrongly. The
// third length is 4, the size of the one int posted.
TEST_F(CurlTest, FramesCutShortOrTooManyNeverSpoilTheNextTransfer) {
    StdoutCatcher out;
    ok(R"(
        local lengths = {}
        local c = curl.new()
        c:setoptex(curl.OPTEX_POSTFIELDS, {'int', 8})
        c:setoptex(curl.OPTEX_POSTFIELDSIZE, 0)
        c:setoptex(curl.OPTEX_WRITEFUNCTION, function(_, t) lengths[#lengths + 1] = t[1] end)
        c:setopt(curl.OPT_URL, GAME .. '?mode=two')     -- two frames in one body
        assert(c:perform())
        assert(#lengths == 2 and lengths[1] == 4 and lengths[2] == 5)
        c:setopt(curl.OPT_URL, GAME .. '?mode=drop')    -- half a frame, then the end
        failure(curl.PARTIAL_FILE, c:perform())
        assert(#lengths == 2)
        c:setopt(curl.OPT_URL, GAME .. '?piece=3')
        assert(c:perform() and #lengths == 3 and lengths[3] == 4)
        c:close()
    )");
    out.stop();
}

// The handler is stored per Lua state and not per object, so b's handler receives the answer to
// a's request although b never performs. An error in the handler comes out of perform(), and
// installing a new handler afterwards is enough to go on with the same object.
TEST_F(CurlTest, HandlerErrorsStopThePerformAndTheLastInstalledHandlerWins) {
    ok(R"(
        local a, b = curl.new(), curl.new()
        local who
        a:setopt(curl.OPT_URL, GAME)
        a:setoptex(curl.OPTEX_POSTFIELDS, {'int', 1})
        a:setoptex(curl.OPTEX_POSTFIELDSIZE, 0)
        a:setoptex(curl.OPTEX_WRITEFUNCTION, function() who = 'a' end)
        b:setoptex(curl.OPTEX_WRITEFUNCTION, function() who = 'b' end)  -- one slot per state
        assert(a:perform() and who == 'b')
        a:setoptex(curl.OPTEX_WRITEFUNCTION, function() error('handler failed') end)
        local okp, err = pcall(function() return a:perform() end)
        assert(not okp and tostring(err):find('handler failed', 1, true), tostring(err))
        a:setoptex(curl.OPTEX_WRITEFUNCTION, function() who = 'again' end)
        assert(a:perform() and who == 'again')
        a:close(); b:close()
    )");
}

// Encoding uses one buffer per state, and each object must send its own copy. a encodes 4 bytes, b
// overwrites the buffer with 12 and frees it on close, and a still posts its 4 bytes with the
// value 1001. The second part fixes an order inside close(): the buffer is released before the
// check for a closed object, so even a refused close() on c removes the buffer that d has just
// filled.
TEST_F(CurlTest, EncodedBodiesSurviveOtherObjectsAndAFreshBufferFollowsClose) {
    ok(R"(
        local got
        local a = curl.new()
        a:setopt(curl.OPT_URL, GAME)
        assert(a:setoptex(curl.OPTEX_POSTFIELDS, {'int', 1001}))
        assert(a:setoptex(curl.OPTEX_POSTFIELDSIZE, 0))
        a:setoptex(curl.OPTEX_WRITEFUNCTION, function(_, t) got = t end)
        assert(hasEncodeBuffer())
        local b = curl.new()
        assert(b:setoptex(curl.OPTEX_POSTFIELDS, {'int', 5, 'int', 6, 'int', 7}))  -- rewrites the buffer
        assert(b:close())
        assert(not hasEncodeBuffer())                                           -- and frees it
        assert(a:perform())
        assert(got[1] == 4 and got[3] == 1001, tostring(got[1]))
        assert(a:close())

        local c = curl.new()
        assert(c:setoptex(curl.OPTEX_POSTFIELDS, {'int', 2}))
        assert(hasEncodeBuffer())
        assert(c:close())
        local okp, err = pcall(function() return c:close() end)
        assert(not okp and err:find('attempt to use closed curl object', 1, true))
        local d = curl.new()
        d:setoptex(curl.OPTEX_POSTFIELDS, {'int', 3})
        pcall(function() return c:close() end)      -- releases the buffer before it refuses
        assert(not hasEncodeBuffer())
        d:close()
    )");
}

// The 0 passed with OPTEX_POSTFIELDSIZE is not the length; that is taken from the encode buffer.
// Three ints give 12. Setting the text 'xyz' leaves the buffer as it was, so the length would
// still be 12 and has to be cut to the 3 bytes of the body, which arrive as 78797A. Before
// anything has been encoded there is no length to take, and the call returns a failure instead of
// raising.
TEST_F(CurlTest, BodyLengthComesFromTheEncodeBufferButNeverExceedsTheBody) {
    ok(R"(
        local c = curl.new()
        -- Nothing encoded in this state yet: refused softly.
        failure(curl.BAD_FUNCTION_ARGUMENT, c:setoptex(curl.OPTEX_POSTFIELDSIZE, 0))
        local got
        c:setopt(curl.OPT_URL, GAME)
        c:setoptex(curl.OPTEX_WRITEFUNCTION, function(_, t) got = t end)
        assert(c:setoptex(curl.OPTEX_POSTFIELDS, {'int', 1, 'int', 2, 'int', 3}))
        assert(c:setoptex(curl.OPTEX_POSTFIELDSIZE, 0))
        assert(c:perform() and got[1] == 12)
        assert(c:setoptex(curl.OPTEX_POSTFIELDS, 'xyz'))   -- a text body, the buffer holds 12
        assert(c:setoptex(curl.OPTEX_POSTFIELDSIZE, 0))
        assert(c:perform() and got[1] == 3 and got[2] == '78797A')
        assert(c:setoptex(curl.OPTEX_POSTFIELDS, 42))      -- no body
        c:close()
    )");
}

// Setting option 10222 through setoptex makes the answer go to the event hub under the name in the
// registry slot, with no Lua handler involved. Popping returns the decoded table and a flag, or
// nil and false when nothing was filed. The oversized frame must be dropped as a whole, as any
// leftover would spoil the frame after it. In the dropped cases perform() still returns true.
TEST_F(CurlTest, EventHubModeFilesTheFrameUnderTheStatesEventName) {
    StdoutCatcher out;
    ok(R"(
        declare('curl_evt')
        setEventName('curl_evt')
        local c = curl.new()
        c:setopt(curl.OPT_URL, GAME .. '?piece=1')
        assert(c:setoptex(10222, 0))
        c:setoptex(curl.OPTEX_POSTFIELDS, {'int', 77})
        c:setoptex(curl.OPTEX_POSTFIELDSIZE, 0)
        assert(c:perform() == true)
        local t, got = EventHub_popResponse('curl_evt')
        assert(got == true and t[1] == 4 and t[3] == 77)

        -- A frame larger than the event-hub gatherer is dropped whole; the next one is filed.
        declare('curl_evt')
        c:setopt(curl.OPT_URL, GAME .. '?mode=big')
        assert(c:perform())
        t, got = EventHub_popResponse('curl_evt')
        assert(t == nil and got == false)
        c:setopt(curl.OPT_URL, GAME)
        assert(c:perform())
        t, got = EventHub_popResponse('curl_evt')
        assert(got and t[3] == 77)

        -- No event name: nothing filed, nothing breaks.
        declare('curl_evt')
        setEventName()
        assert(c:perform() == true)
        t, got = EventHub_popResponse('curl_evt')
        assert(t == nil and got == false)
        c:close()
    )");
    // As perform() reports success even when a frame is dropped, the printed messages are the only
    // sign of the reason. The first check belongs to the transfer without an event name, the
    // second to the oversized frame.
    std::string printed = out.stop();
    EXPECT_NE(printed.find("[ERROR] No event name for the response, dropped!"), std::string::npos) << printed;
    EXPECT_NE(printed.find("larger than 40960"), std::string::npos) << printed;
}

// ---- the Lua-state sender entry ----

void fillRequest(MessageToServer& r, const std::string& name, const std::string& url, const std::string& body) {
    // Clearing the whole structure also supplies the terminating zeros for the name and the
    // address, since the copies below leave them out. Callers must keep the name and address
    // shorter than their arrays and the body within its own, as nothing here checks the sizes.
    memset(&r, 0, sizeof r);
    memcpy(r.eventName, name.data(), name.size());
    memcpy(r.url, url.data(), url.size());
    memcpy(r.body, body.data(), body.size());
    // The body is binary and may start with zero bytes, as 000003E9 does, so its length has to be
    // stated and cannot be found by searching for a terminator.
    r.bodyLength = static_cast<uint32_t>(body.size());
}

// Runs the entry on a thread of its own, as its signature is that of a thread function, and joins
// it before reading the output, so the captured text is complete. EXPECT is used because gtest's
// ASSERT macros cannot be used in a function that returns a value.
std::string runEntrance(void* arg) {
    StdoutCatcher out;
    pthread_t t;
    EXPECT_EQ(pthread_create(&t, nullptr, FetchDataEntrance, arg), 0);
    pthread_join(t, nullptr);
    return out.stop();
}

// The entry is given no Lua state by the test, yet its answer can be popped through L, so the
// event hub is shared between states. The request lies in a global that the new thread reads while
// the test waits in the join, so the two do not touch it at the same time.
TEST_F(CurlTest, FetchDataEntranceFilesTheAnswerThroughAPrivateState) {
    // It sends the last request recorded by the sender, whatever its argument points at.
    int stray = 0x5EED;
    fillRequest(gMessageToServer, "fde_evt", game_->url("/game?piece=3"), unhex("000003E9"));
    EventHub_declareEvent("fde_evt");
    std::string printed = runEntrance(&stray);
    EXPECT_NE(printed.find("\t[A] Perform result is 1, resultCount is 1.\n"), std::string::npos) << printed;
    // Confirms that the body sent came from the global request and not from the argument, which
    // pointed at an unrelated int.
    EXPECT_EQ(game_->lastBody(), unhex("000003E9"));
    ok("local t, got = EventHub_popResponse('fde_evt'); assert(got and t[1] == 4 and t[3] == 1001)");
    EXPECT_EQ(stray, 0x5EED);

    // The second round passes a null argument and a longer body: 4 bytes for the int, 2 for the
    // string length and 1 for 'A', 7 in all. In the check below, t[1] is that length and t[3] is
    // the int, which also happens to be 7.
    fillRequest(gMessageToServer, "fde_evt2", game_->url(), unhex("00000007 0001 41"));
    EventHub_declareEvent("fde_evt2");
    printed = runEntrance(nullptr);
    EXPECT_NE(printed.find("resultCount is 1."), std::string::npos) << printed;
    ok("local t, got = EventHub_popResponse('fde_evt2'); assert(got and t[1] == 7 and t[3] == 7)");
}

TEST_F(CurlTest, FetchDataEntranceReportsAFailedTransferAndFilesNothing) {
    // Port 1 of the local machine is expected to refuse the connection, so the transfer fails
    // before any answer exists.
    fillRequest(gMessageToServer, "fde_fail", "http://127.0.0.1:1/game", unhex("00000001"));
    EventHub_declareEvent("fde_fail");
    std::string printed = runEntrance(stdout);
    // The last of the three failure results is the numeric code, which counts as true.
    EXPECT_NE(printed.find("\t[A] Perform result is 1, resultCount is 3.\n"), std::string::npos) << printed;
    // The event was declared, so the empty result means that the failed transfer filed nothing,
    // and not that the name was unknown.
    ok("local t, got = EventHub_popResponse('fde_fail'); assert(t == nil and got == false)");
}

} // namespace
