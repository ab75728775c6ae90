// The sample game server, spoken to as the app does: requests encoded from Lua descriptions by
// the app's codec, answers decoded into Lua tables, checked with Lua asserts.
#include <gtest/gtest.h>
#include <httplib.h>
#include <lua.hpp>

#include <functional>
#include <set>
#include <string>

#include "DevServer.h"
#include "GameRules.h"
#include "GameServer.h"
#include "net/BinaryFields.h"

namespace {

using Transport = std::function<std::string(const std::string&)>;

// call(description) -> the decoded answer, or nil and the decoder's result code.
int luaCall(lua_State* L) {
    // The upvalue is a bare pointer to a Transport owned by the fixture. Lua neither copies nor
    // frees it, so the closure may be called only while the fixture is alive.
    auto* transport = static_cast<Transport*>(lua_touserdata(L, lua_upvalueindex(1)));
    BinaryFieldsBuffer* buf = get_binaryFields(L, 1);
    // Built from pointer and length, because an encoded request may contain zero bytes that would
    // cut a C string short.
    const std::string body = (*transport)(std::string(buf->data, buf->length));
    // A transport that failed hands back an empty string, so it ends here as a Lua error and is
    // not mistaken for an undecodable answer.
    if (body.size() < 4) return luaL_error(L, "answer of %d bytes is not a frame", static_cast<int>(body.size()));
    const auto* p = reinterpret_cast<const unsigned char*>(body.data());
    // The length prefix is big-endian: bytes 00 00 01 02 announce 258. Reading through unsigned
    // char keeps a byte of 0x80 or above from being sign-extended into the higher bytes.
    const size_t n = (size_t(p[0]) << 24) | (size_t(p[1]) << 16) | (size_t(p[2]) << 8) | size_t(p[3]);
    // The prefix counts the payload without its own four bytes. Equality is required, so trailing
    // bytes are refused as well as a truncated payload.
    if (n != body.size() - 4) return luaL_error(L, "frame announces %d bytes, carries %d", int(n), int(body.size() - 4));
    const int rc = decodeBinaryFieldsToTableN(body.data() + 4, static_cast<int32_t>(n), L);
    // On this code the decoder has left the table on top of the stack, and it becomes the single
    // result. With another code the script gets nil and the number, which the test of unreadable
    // requests checks.
    if (rc == kBinaryFieldsTable) return 1;
    lua_pushnil(L);
    lua_pushinteger(L, rc);
    return 2;
}

// Gives each test a fresh Lua state holding SampleRules and the helper functions. A test first
// binds one or more global functions to a server, then passes a script to run, where the real
// checking is done by Lua asserts.
class GameServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        L = luaL_newstate();
        luaL_openlibs(L);
        // The scripts' own copy of the rules, so answers are checked against what the app ships.
        ASSERT_EQ(luaL_dostring(L, devserver::GameRules::sample().toLua().c_str()), 0) << lua_tostring(L, -1);
        // A failed ASSERT in SetUp makes gtest skip the test body, so no script starts without the
        // rules or the helpers.
        ASSERT_EQ(luaL_dostring(L, kHelpers), 0) << lua_tostring(L, -1);
    }
    void TearDown() override {
        for (auto& s : servers_) s->stop();
        lua_close(L);
    }

    // Makes `name`(description) talk to a DevServer over HTTP.
    void serveOverHttp(const char* name, unsigned seed) {
        devserver::Options o;
        o.port = 0;
        o.keepAliveSeconds = 0;
        o.seed = seed;
        servers_.emplace_back(new devserver::DevServer(o));
        // On failure this returns from the helper alone, not from the test. The name then stays
        // unbound, and the script fails when it calls nil.
        ASSERT_GT(servers_.back()->startInBackground(), 0);
        const std::string url = servers_.back()->url();
        // The address is captured by value because the local string is gone by the time a script
        // calls. A connection error and a status other than 200 both become an empty string, which
        // luaCall reports.
        bind(name, [url](const std::string& body) {
            httplib::Client c(url);
            auto res = c.Post("/game", body, "application/octet-stream");
            if (!res || res->status != 200) return std::string();
            return res->body;
        });
    }
    // Makes `name`(description) call a GameServer directly.
    void serveDirect(const char* name, devserver::GameServer& game) {
        // The game is captured by reference, so the caller must keep it alive for as long as
        // scripts may use the name.
        bind(name, [&game](const std::string& body) { return game.handle(body); });
    }

    // Runs a script and turns a Lua error, failed asserts included, into a gtest failure carrying
    // its message. The failure is not fatal, so the C++ code after the call still executes. The
    // stack must end at its starting height: a script that returns values would fail that check,
    // since luaL_dostring keeps all results.
    void run(const char* code) {
        const int top = lua_gettop(L);
        if (luaL_dostring(L, code) != 0) {
            ADD_FAILURE() << lua_tostring(L, -1);
            lua_pop(L, 1);
        }
        EXPECT_EQ(lua_gettop(L), top);
    }

    lua_State* L = nullptr;

private:
    // Each Transport sits in its own heap allocation, so the address stored in the closure stays
    // valid when the vector grows. Binding a name again replaces the global, while the earlier
    // Transport lives on until the fixture is destroyed.
    void bind(const char* name, Transport t) {
        transports_.emplace_back(new Transport(std::move(t)));
        lua_pushlightuserdata(L, transports_.back().get());
        lua_pushcclosure(L, luaCall, 1);
        lua_setglobal(L, name);
    }

    // A second implementation of the payout, independent of the C++ one. Stops and rows count from
    // 0 and Lua arrays from 1, hence the modulo before the + 1: on a strip of 20, stop 19 with row
    // 2 gives 21 % 20 + 1 = 2, the second entry. A line counts equal symbols from the first reel
    // until one differs, and pays its table entry times the bet per line. Each win is listed as
    // line, symbol, count, coins, the layout of field 8 in a spin answer. The function same
    // compares array parts in depth and ignores named keys.
    static constexpr const char* kHelpers = R"lua(
        -- The line wins of a spin on a machine (the first when none is given).
        function wins(stops, bet, machine)
            local m = SampleRules.machines[machine or 1]
            local total, lines = 0, {}
            local lineBet = bet / #m.lines
            for l, rows in ipairs(m.lines) do
                local function at(reel)
                    local strip = m.strips[reel]
                    return strip[(stops[reel] + rows[reel]) % #strip + 1]
                end
                local first, n = at(1), 1
                while n < 5 and at(n + 1) == first do n = n + 1 end
                local pay = m.pays[first][n]
                if pay > 0 then
                    total = total + pay * lineBet
                    lines[#lines + 1] = {l, first, n, pay * lineBet}
                end
            end
            return total, lines
        end
        function same(a, b)
            if type(a) ~= 'table' or type(b) ~= 'table' then return a == b end
            if #a ~= #b then return false end
            for i = 1, #a do if not same(a[i], b[i]) then return false end end
            return true
        end
    )lua";

    std::vector<std::unique_ptr<Transport>> transports_;
    // A test may run several servers at once. They are kept here so that TearDown can stop each of
    // them, even after a failed script.
    std::vector<std::unique_ptr<devserver::DevServer>> servers_;
};

// A login answer holds the request number, status, player id, coins, level and experience. The
// balance answer to 1002 has the same fields without the id, so its coins are in field 3 and not
// 4.
TEST_F(GameServerTest, LoginGivesOnePlayerPerDeviceWithStartingCoins) {
    serveOverHttp("call", 1);
    run(R"lua(
        local a = call{'int', 1001, 'string', 'device-A'}
        assert(a[1] == 1001 and a[2] == 0, 'status ' .. tostring(a[2]))
        assert(a[3]:match('^P%x%x%x%x%x%x%x%x$'), a[3])
        assert(a[4] == SampleRules.startCoins and a[5] == 1 and a[6] == 0)
        local again = call{'int', 1001, 'string', 'device-A'}
        assert(again[3] == a[3], 'same device, same player')
        local b = call{'int', 1001, 'string', 'device-B'}
        assert(b[3] ~= a[3])
        local bal = call{'int', 1002, 'string', a[3]}
        assert(same(bal, {1002, 0, SampleRules.startCoins, 1, 0}))
    )lua");
}

// The script keeps its own coins and experience and compares them after each spin, so an error
// shows at the spin that caused it. The index i % 3 + 1 takes the bets in the order 2, 3, 1.
// Experience grows by the bet whether or not the spin wins, and the level is 1 plus the whole
// multiples of levelXp: with a levelXp of 1000, 2500 experience would be level 3. The seed is
// fixed because the demand for at least one win depends on the draws.
TEST_F(GameServerTest, SpinPaysByTheShippedRulesAndKeepsTheBalance) {
    serveOverHttp("call", 7);
    run(R"lua(
        local id = call{'int', 1001, 'string', 'spinner'}[3]
        local coins, xp, anyWin = SampleRules.startCoins, 0, false
        for i = 1, 60 do
            local bet = SampleRules.machines[1].bets[i % 3 + 1]
            -- A spin that names no machine plays the first, as before machines had ids.
            local a = call{'int', 1003, 'string', id, 'int', bet}
            assert(a[1] == 1003 and a[2] == 0, 'status ' .. tostring(a[2]) .. ' ' .. tostring(a[3]))
            local stops = a[3]
            assert(#stops == 5)
            for r = 1, 5 do assert(stops[r] >= 0 and stops[r] < #SampleRules.machines[1].strips[r], 'stop in range') end
            local win, lines = wins(stops, bet)
            assert(a[4] == win, ('spin %d: server pays %d, rules say %d'):format(i, a[4], win))
            assert(same(a[8], lines), 'line wins as the rules give them')
            assert(a[9] == 1, 'the machine played')
            coins, xp = coins - bet + win, xp + bet
            assert(a[5] == coins and a[7] == xp, 'balance and experience follow the spins')
            assert(a[6] == 1 + math.floor(xp / SampleRules.levelXp), 'level')
            anyWin = anyWin or win > 0
        end
        assert(anyWin, 'sixty spins without a single win')
        assert(call{'int', 1002, 'string', id}[3] == coins)
    )lua");
}

// Each machine plays its own strips and pay table once the player's level opens it.
TEST_F(GameServerTest, EachMachinePaysByItsOwnRulesFromItsLevelOn) {
    // The purchase comes first to fund the climb through the levels and the highest bets. Each
    // pass of the while loop checks that the machine is still locked (status 9), then bets on
    // machine 1 and takes the new level from field 6. The level carries over between machines
    // because the forty spins raise it too. The closing checks run when all machines are open, so
    // a bet of 5 on machine 5 is refused for the bet (3) and not for the lock (9).
    serveOverHttp("call", 3);
    run(R"lua(
        local id = call{'int', 1001, 'string', 'roamer'}[3]
        call{'int', 1004, 'string', id, 'string',
             '{"orderId": "o1", "productId": "com.brevo.tarnwick.coins3", "purchaseState": 0, "developerPayload": "' .. id .. '"}'}
        local level = 1
        for _, m in ipairs(SampleRules.machines) do
            local bet = m.bets[#m.bets]
            -- Locked until the level: the bets on the open machines raise it.
            while level < m.level do
                local locked = call{'int', 1003, 'string', id, 'int', bet, 'int', m.id}
                assert(locked[2] == 9 and type(locked[3]) == 'string', m.title .. ' opens at its level only')
                level = call{'int', 1003, 'string', id, 'int', SampleRules.machines[1].bets[5], 'int', 1}[6]
            end
            local anyWin = false
            for i = 1, 40 do
                local a = call{'int', 1003, 'string', id, 'int', bet, 'int', m.id}
                assert(a[2] == 0, m.title .. ': status ' .. tostring(a[2]) .. ' ' .. tostring(a[3]))
                for r = 1, 5 do assert(a[3][r] < #m.strips[r], 'stop in range') end
                local win, lines = wins(a[3], bet, m.id)
                assert(a[4] == win and same(a[8], lines), ('%s spin %d: server pays %d, rules say %d'):format(m.title, i, a[4], win))
                assert(a[9] == m.id)
                anyWin, level = anyWin or win > 0, a[6]
            end
            assert(anyWin, m.title .. ': forty spins without a win')
        end
        -- A bet of another machine, an unknown machine and a machine field of the wrong size.
        assert(call{'int', 1003, 'string', id, 'int', 5, 'int', 5}[2] == 3, 'machine 5 takes no bet of 5')
        for _, bad in ipairs{0, 6, -1} do
            assert(call{'int', 1003, 'string', id, 'int', 10, 'int', bad}[2] == 8, 'machine ' .. bad .. ' is unknown')
        end
        assert(call{'int', 1003, 'string', id, 'int', 10, 'byte', 2}[2] == 1)
        assert(call{'int', 1003, 'string', id, 'int', 10, 'int', 2, 'int', 2}[2] == 1)
    )lua");
}

// The servers are separate and share no player, so equal reels from the first two can come only
// from equal seeds and equal requests. For the third server it is enough that one of the eight
// spins differs, as a single spin could coincide by chance.
TEST_F(GameServerTest, TheSeedMakesARunReproducible) {
    serveOverHttp("first", 42);
    serveOverHttp("second", 42);
    serveOverHttp("other", 43);
    run(R"lua(
        local function stops(call, n)
            local id = call{'int', 1001, 'string', 'same-device'}[3]
            -- Someone else playing in between does not change this player's draws.
            call{'int', 1003, 'string', call{'int', 1001, 'string', 'noise'}[3], 'int', 5}
            local all = {}
            for i = 1, n do all[i] = call{'int', 1003, 'string', id, 'int', 5}[3] end
            return all
        end
        local a, b, c = stops(first, 8), stops(second, 8), stops(other, 8)
        assert(same(a, b), 'same seed, same reels')
        assert(not same(a, c), 'another seed, other reels')
    )lua");
}

// Status 1 stands for a wrong field count, type or content, 2 for an unknown player and 3 for a
// bet that is not offered. A refusal still echoes the request number, which c[1][2] picks from the
// description, and puts a text in field 3 where a success has its data. The last group differs:
// those answers do not decode to a table, so the script sees nil and code 3.
TEST_F(GameServerTest, RefusalsCarryAStatusAndLeaveTheBalance) {
    serveOverHttp("call", 1);
    run(R"lua(
        local id = call{'int', 1001, 'string', 'careful'}[3]
        local cases = {
            {{'int', 1001, 'string', ''}, 1},
            {{'int', 1001, 'string', string.rep('d', 65)}, 1},
            {{'int', 1001, 'string', 'tab\there'}, 1},
            {{'int', 1001, 'string', 'x', 'int', 1}, 1},
            {{'int', 1002}, 1},
            {{'int', 1002, 'string', 'P00000000'}, 2},
            {{'int', 1003, 'string', id}, 1},
            {{'int', 1003, 'string', id, 'int', 7}, 3},
            {{'int', 1003, 'string', id, 'int', -5}, 3},
            {{'int', 1003, 'string', id, 'int', 0}, 3},
            {{'int', 1003, 'string', id, 'int', 5, 'byte', 0}, 1},
            {{'int', 1003, 'string', 'nobody', 'int', 5}, 2},
            {{'int', 1005, 'string', 'nobody'}, 2},
        }
        for i, c in ipairs(cases) do
            local a = call(c[1])
            assert(a and a[1] == c[1][2] and a[2] == c[2],
                   ('case %d: status %s, want %d'):format(i, tostring(a and a[2]), c[2]))
            assert(type(a[3]) == 'string' and #a[3] > 0, 'a refusal says why')
        end
        assert(call{'int', 1002, 'string', id}[3] == SampleRules.startCoins)
        -- What cannot be read as a message at all gets the server-error record.
        for i, desc in ipairs{{}, {'byte', 1}, {'int', 999, 'string', id}, {'int', 1006, 'string', id}} do
            local a, rc = call(desc)
            assert(a == nil and rc == 3, 'unreadable request ' .. i)
        end
    )lua");
}

// Changed rules are needed here, so the game is called directly. SampleRules in Lua still holds
// the shipped starting coins, which is why the script writes 30 out. Both 50 and 25 must be bets
// of the first machine, so that the first is refused for lack of coins (4) and not as an unknown
// bet (3).
TEST_F(GameServerTest, ASpinNeedsTheCoins) {
    devserver::GameRules poor = devserver::GameRules::sample();
    poor.startCoins = 30;
    devserver::GameServer game(1, poor);
    serveDirect("call", game);
    run(R"lua(
        local id = call{'int', 1001, 'string', 'poor'}[3]
        local a = call{'int', 1003, 'string', id, 'int', 50}
        assert(a[2] == 4, 'status ' .. a[2])
        assert(call{'int', 1002, 'string', id}[3] == 30)
        assert(call{'int', 1003, 'string', id, 'int', 25}[2] == 0, 'a bet within the balance plays')
    )lua");
}

// The record function starts from a valid purchase and overrides the given fields, without
// escaping, so values must not contain quotes. The refused records with a changed product, payload
// or state each have a new orderId; otherwise they could be refused as repeats (6) and the changed
// field would go untested. The final balances show that one credit of 120000 went to the buyer and
// none to the other player.
TEST_F(GameServerTest, PurchasesCreditTheirCoinsOnce) {
    serveOverHttp("call", 1);
    run(R"lua(
        local id = call{'int', 1001, 'string', 'buyer'}[3]
        local other = call{'int', 1001, 'string', 'someone-else'}[3]
        local function record(fields)
            local t = {orderId = 'GPA.1', productId = 'com.brevo.tarnwick.coins2', purchaseState = 0,
                       developerPayload = id, purchaseToken = 'tok'}
            for k, v in pairs(fields or {}) do t[k] = v end
            local parts = {}
            for k, v in pairs(t) do
                parts[#parts + 1] = ('"%s": %s'):format(k, type(v) == 'string' and ('"' .. v .. '"') or tostring(v))
            end
            return '{' .. table.concat(parts, ', ') .. '}'
        end
        local a = call{'int', 1004, 'string', id, 'string', record()}
        assert(same(a, {1004, 0, 120000, SampleRules.startCoins + 120000, 'com.brevo.tarnwick.coins2'}))
        local cases = {
            {record(), 6},                                               -- the same order again
            {record{orderId = 'GPA.2', productId = 'gems'}, 5},
            {record{orderId = 'GPA.3', developerPayload = other}, 7},
            {record{orderId = 'GPA.4', purchaseState = 1}, 7},
            {record{orderId = ''}, 1},
            {'not json', 1},
            {'', 1},
        }
        for i, c in ipairs(cases) do
            local r = call{'int', 1004, 'string', id, 'string', c[1]}
            assert(r[2] == c[2], ('case %d: status %d, want %d'):format(i, r[2], c[2]))
        end
        assert(call{'int', 1002, 'string', id}[3] == SampleRules.startCoins + 120000)
        assert(call{'int', 1002, 'string', other}[3] == SampleRules.startCoins)
    )lua");
}

// A row holds rank, name, coins and level, and the asking player appears under the name You. Equal
// coins may stand in either order. Before the purchase the player may be missing from the board,
// so a nil rank is accepted there, but not afterwards.
TEST_F(GameServerTest, LeaderboardRanksByCoins) {
    serveOverHttp("call", 5);
    run(R"lua(
        local id = call{'int', 1001, 'string', 'climber'}[3]
        local function board()
            local a = call{'int', 1005, 'string', id}
            assert(a[1] == 1005 and a[2] == 0)
            local rows = a[3]
            assert(#rows >= 9 and #rows <= 10, #rows)
            for i, r in ipairs(rows) do
                assert(r[1] == i and type(r[2]) == 'string' and r[4] >= 1)
                if i > 1 then assert(rows[i - 1][3] >= r[3], 'sorted by coins') end
            end
            return rows
        end
        local function rankOfYou(rows)
            for _, r in ipairs(rows) do if r[2] == 'You' then return r[1] end end
        end
        local before = board()
        call{'int', 1004, 'string', id, 'string',
             '{"orderId": "o1", "productId": "com.brevo.tarnwick.coins3", "purchaseState": 0, "developerPayload": "' .. id .. '"}'}
        local after = board()
        assert(rankOfYou(after) == 1, 'the richest player leads')
        assert(rankOfYou(before) == nil or rankOfYou(before) > 1)
    )lua");
}

// The rules the server plays by and the table the scripts load must be usable as they stand,
// and no machine may give away more than it takes, or keep too much.
TEST(GameRules, SampleRulesHoldTogether) {
    const devserver::GameRules& g = devserver::GameRules::sample();
    ASSERT_GE(g.machines.size(), 3u);
    std::set<std::string> titles, arts, symbolSets;
    for (size_t k = 0; k < g.machines.size(); ++k) {
        const devserver::MachineRules& m = g.machines[k];
        SCOPED_TRACE(m.title);
        // Ids must follow the position, counted from 1, because the Lua helper uses a machine id
        // directly as an index into SampleRules.machines.
        EXPECT_EQ(m.id, static_cast<int>(k) + 1);
        // Compares addresses: the lookup must return the element inside g.machines, not a copy.
        EXPECT_EQ(g.machine(m.id), &m);
        EXPECT_TRUE(titles.insert(m.title).second && arts.insert(m.art).second);
        ASSERT_EQ(m.strips.size(), static_cast<size_t>(devserver::kReelCount));
        for (const auto& strip : m.strips) {
            EXPECT_GE(strip.size(), 4u) << "a reel roller carries four sprites";
            // Fatal, since strip entries are used as indexes into the symbols further down.
            for (int s : strip) ASSERT_TRUE(s >= 0 && s < static_cast<int>(m.symbols.size()));
        }
        for (const auto& line : m.lines) {
            ASSERT_EQ(line.size(), static_cast<size_t>(devserver::kReelCount));
            for (int row : line) EXPECT_TRUE(row >= 0 && row < devserver::kRowCount);
        }
        // The bet is split evenly over the lines, so it must divide without remainder: 50 on five
        // lines is 10 each, while 7 would leave 2 over.
        for (int bet : m.bets) EXPECT_EQ(bet % static_cast<int>(m.lines.size()), 0) << bet;
        std::set<std::string> pictures;
        std::string names;
        for (const auto& s : m.symbols) {
            EXPECT_TRUE(pictures.insert(s.picture).second) << s.picture;
            // The names are joined in order, so the comparison below also treats the same symbols
            // in another order as a different set.
            names += s.name + " ";
        }
        EXPECT_TRUE(symbolSets.insert(names).second) << "the same symbols as another machine";
        const double rtp = m.returnToPlayer();
        // In the long run a machine must hand back more than 90 and less than 100 of every 100
        // coins bet.
        EXPECT_GT(rtp, 0.9);
        EXPECT_LT(rtp, 1.0);
    }
    // Ids just outside the range, 0 and one past the last, must give a null pointer.
    EXPECT_EQ(g.machine(0), nullptr);
    EXPECT_EQ(g.machine(static_cast<int>(g.machines.size()) + 1), nullptr);

    // Five sevens on the middle row of the first machine: row 1 shows position stop + 1.
    const devserver::MachineRules& m = g.machines[0];
    std::vector<int> stops;
    for (const auto& strip : m.strips) {
        int at = -1;
        for (size_t i = 0; i < strip.size(); ++i)
            if (m.symbols[strip[i]].name == "seven") at = static_cast<int>(i);
        ASSERT_GE(at, 0);
        // One position before the seven, wrapping round the strip. On a strip of 20 with the seven
        // at 0 the stop is 19, and row 1 then shows (19 + 1) % 20 = 0. Adding the size before
        // subtracting avoids a negative operand for the modulo.
        stops.push_back((at + static_cast<int>(strip.size()) - 1) % static_cast<int>(strip.size()));
    }
    const auto wins = m.evaluate(stops, 50);
    // Fatal, because the next checks read the first element. Other lines may win with the same
    // stops, so the number of wins is left open.
    ASSERT_FALSE(wins.empty());
    EXPECT_EQ(wins[0].line, 1);
    EXPECT_EQ(wins[0].count, 5);
    EXPECT_EQ(m.symbols[wins[0].symbol].name, "seven");
    // The pays are indexed by the number of equal symbols. With 50 on five lines the bet per line
    // is 10, so a pay of 100 would give 1000 coins.
    EXPECT_EQ(wins[0].win, m.symbols[wins[0].symbol].pays[5] * 50 / 5);
}

// The exact return agrees with the one found by playing every stop of a small machine.
TEST(GameRules, ReturnToPlayerIsTheAverageOverEveryStop) {
    // A copy, because the strips are cut down next. The shorter strips change the return, but both
    // sides of the comparison use them, so it need not lie within the limits for shipped machines.
    devserver::MachineRules m = devserver::GameRules::sample().machines[1];
    for (auto& strip : m.strips) strip.resize(6);  // 6^5 combinations
    const int bet = m.bets[0];
    double paid = 0;
    long long spins = 0;
    std::vector<int> stops(devserver::kReelCount, 0);
    // The body runs before the stops advance, so the starting combination of all zeros is counted
    // once like the others.
    for (;;) {
        for (const devserver::LineWin& w : m.evaluate(stops, bet)) paid += w.win;
        ++spins;
        // Counts like an odometer with reel 0 the fastest: a reel reaching 6 goes back to 0 and
        // carries to the next. From 5,5,0,0,0 the next combination is 0,0,1,0,0.
        int r = 0;
        while (r < devserver::kReelCount && ++stops[r] == 6) stops[r++] = 0;
        // The carry ran past the last reel, so all 7776 combinations have been played and the
        // stops are back at zero.
        if (r == devserver::kReelCount) break;
    }
    // Coins paid over coins bet. The tolerance allows for rounding, as the two sides reach the
    // value by different sums.
    EXPECT_NEAR(m.returnToPlayer(), paid / (static_cast<double>(spins) * bet), 1e-9);
}

} // namespace
