/*
 * Plays the sample casino's server side: handle() takes one request body, reads its fields in
 * order and returns one framed reply, either a table record that starts with the message id and a
 * status, or the server error record. A player comes into being in login(); the other messages
 * name that player's id and are refused without it. Players with their coins and random
 * generators, and the credited orders, are shared between requests, so handle() holds one lock
 * while it works on them. All randomness comes from the seed, so the same requests in the same
 * order get the same replies.
 */
#include "GameServer.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <vector>

#include <cjson/cJSON.h>

#include "GameCodec.h"

namespace devserver {

namespace {

constexpr size_t kMaxIdLength = 64;
constexpr size_t kMaxRecordLength = 2048;
constexpr size_t kLeaderboardSize = 10;

// 32-bit FNV-1a; the multiplication is meant to wrap. Reading the bytes as unsigned char gives the
// same hash whether plain char is signed or not.
uint32_t fnv1a(const std::string& s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

// Unbiased and the same on every standard library (the distributions are not).
uint32_t draw(std::mt19937& rng, uint32_t n) {
    // The limit is a multiple of n, and values from there up are drawn again, or the low
    // remainders would come slightly more often. For n = 24 it is 4294967280, so the top 16 values
    // are dropped. n must not be 0.
    const uint32_t limit = UINT32_MAX - UINT32_MAX % n;
    uint32_t v;
    do {
        v = static_cast<uint32_t>(rng());
    } while (v >= limit);
    return v % n;
}

// Accepts 1 to 64 bytes of ASCII from space to tilde; a letter outside ASCII has UTF-8 bytes above
// 0x7E, so an id with one is refused.
bool printableId(const std::string& s) {
    if (s.empty() || s.size() > kMaxIdLength) return false;
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

std::string answer(std::vector<Item> items) { return frame(tableRecord(items)); }

std::string refuse(int32_t id, GameStatus status, const char* text) { return answer({id, static_cast<int32_t>(status), text}); }

// Coins and xp are 64-bit here but 32-bit in the reply. A larger value is sent as the limit
// instead of wrapping to a negative one, and the stored amount is untouched.
int32_t clamp32(long long v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v); }

// A missing key and a value that is not a string both give an empty text. The result is a copy, so
// it outlives the cJSON tree.
std::string jsonString(const cJSON* o, const char* key) {
    const cJSON* v = cJSON_GetObjectItemCaseSensitive(o, key);
    return cJSON_IsString(v) && v->valuestring ? v->valuestring : "";
}

} // namespace

GameServer::GameServer(unsigned seed, const GameRules& rules) : rules_(rules), seed_(seed) {
    static const char* const names[] = {"Mabel", "Otto", "Priya", "Jun", "Rosa", "Felix", "Ingrid", "Tariq"};
    std::mt19937 rng(seed);
    for (const char* n : names) {
        // Coins run from 1000 to 40999 and the level follows from them, 1 to 9: 23400 coins give
        // level 5.
        const long long coins = 1000 + draw(rng, 40000);
        bots_.push_back({n, coins, 1 + static_cast<int>(coins / 5000)});
    }
}

GameServer::Player* GameServer::find(const std::string& playerId) {
    auto it = players_.find(playerId);
    return it == players_.end() ? nullptr : &it->second;
}

int32_t GameServer::coinsField(const Player& p) const { return clamp32(p.coins); }

std::string GameServer::handle(const std::string& body) {
    FieldReader in(body);
    int32_t id = 0;
    // Without a readable, known message id there is nothing to echo in a table reply, so both
    // cases get the error record instead.
    if (!in.readInt(id)) return frame(serverErrorRecord());
    if (id < kMsgLogin || id > kMsgLeaderboard) return frame(serverErrorRecord());

    std::lock_guard<std::mutex> g(lock_);
    std::string who;
    if (!in.readString(who)) return refuse(id, kStatusBadRequest, "missing field");
    if (id == kMsgLogin) {
        if (!in.atEnd()) return refuse(id, kStatusBadRequest, "unexpected fields");
        if (!printableId(who)) return refuse(id, kStatusBadRequest, "bad device id");
        return login(id, who);
    }
    // The result is tested only after all fields are read, so a malformed request is refused as
    // such even when its player is unknown.
    Player* p = find(who);
    int32_t bet = 0;
    // A spin may name its machine after the bet; one that names none plays the first.
    int32_t machineId = rules_.machines.empty() ? 0 : rules_.machines.front().id;
    std::string record;
    if (id == kMsgSpin && !in.readInt(bet)) return refuse(id, kStatusBadRequest, "missing field");
    // Nothing left after the bet keeps the first machine. Further bytes must read as one integer,
    // and the end check below refuses whatever follows it.
    if (id == kMsgSpin && !in.atEnd() && !in.readInt(machineId)) return refuse(id, kStatusBadRequest, "unexpected fields");
    if (id == kMsgCredit && !in.readString(record)) return refuse(id, kStatusBadRequest, "missing field");
    if (!in.atEnd()) return refuse(id, kStatusBadRequest, "unexpected fields");
    if (!p) return refuse(id, kStatusUnknownPlayer, "unknown player");
    switch (id) {
    case kMsgBalance: return balance(id, *p);
    case kMsgSpin: return spin(id, *p, bet, machineId);
    case kMsgCredit: return credit(id, *p, record);
    default: return leaderboard(id, *p);
    }
}

// A device seen before gets its player back with coins and xp as they stand; a new one gets a
// player with the start coins.
std::string GameServer::login(int32_t id, const std::string& deviceId) {
    auto known = byDevice_.find(deviceId);
    Player* p = known == byDevice_.end() ? nullptr : find(known->second);
    if (!p) {
        // The id follows from the device, so a run is the same whatever logs in first.
        char buf[16];
        std::string playerId;
        // Two devices can hash to the same id. Further tries hash the device id with "#1", "#2"
        // and so on until an id is free, so no player is taken over.
        for (unsigned n = 0;; ++n) {
            std::snprintf(buf, sizeof buf, "P%08X", fnv1a(n ? deviceId + "#" + std::to_string(n) : deviceId));
            playerId = buf;
            if (!players_.count(playerId)) break;
        }
        Player& np = players_[playerId];
        np.id = playerId;
        np.deviceId = deviceId;
        np.coins = rules_.startCoins;
        // Each player has a generator seeded from the server's seed and the player id, so spins by
        // others do not shift this player's results.
        std::seed_seq seq{seed_, fnv1a(playerId)};
        np.rng.seed(seq);
        byDevice_[deviceId] = playerId;
        p = &np;
    }
    return answer({id, kStatusOk, p->id, coinsField(*p), rules_.levelForXp(p->xp), clamp32(p->xp)});
}

std::string GameServer::balance(int32_t id, Player& p) {
    return answer({id, kStatusOk, coinsField(p), rules_.levelForXp(p.xp), clamp32(p.xp)});
}

// Every refusal comes before the first draw, so a refused spin changes neither the balance nor the
// player's random sequence.
std::string GameServer::spin(int32_t id, Player& p, int32_t bet, int32_t machineId) {
    const MachineRules* m = rules_.machine(machineId);
    if (!m) return refuse(id, kStatusUnknownMachine, "unknown machine");
    if (rules_.levelForXp(p.xp) < m->level) return refuse(id, kStatusMachineLocked, "machine locked");
    if (!m->isAllowedBet(bet)) return refuse(id, kStatusBadBet, "bet not allowed");
    if (p.coins < bet) return refuse(id, kStatusNotEnoughCoins, "not enough coins");
    std::vector<int> stops;
    std::vector<Item> stopItems;
    for (int r = 0; r < kReelCount; ++r) {
        stops.push_back(static_cast<int>(draw(p.rng, static_cast<uint32_t>(m->strips[r].size()))));
        stopItems.emplace_back(stops.back());
    }
    long long win = 0;
    std::vector<Item> lineItems;
    for (const LineWin& w : m->evaluate(stops, bet)) {
        win += w.win;
        // The symbol goes out 1-based to match the generated Lua tables; the line number already
        // is.
        lineItems.push_back(Item::table({w.line, w.symbol + 1, w.count, w.win}));
    }
    // The bet was checked against the coins, so the balance cannot fall below zero: 2000 coins,
    // bet 25, win 75 leave 2050. xp grows by the bet whether or not the spin wins, and the reply's
    // level is taken after that.
    p.coins += win - bet;
    p.xp += bet;
    return answer({id, kStatusOk, Item::table(stopItems), clamp32(win), coinsField(p), rules_.levelForXp(p.xp),
                   clamp32(p.xp), Item::table(lineItems), m->id});
}

std::string GameServer::credit(int32_t id, Player& p, const std::string& record) {
    if (record.size() > kMaxRecordLength) return refuse(id, kStatusBadRequest, "bad purchase record");
    cJSON* json = cJSON_ParseWithLength(record.data(), record.size());
    // Text that does not parse gives null, which cJSON_IsObject rejects and cJSON_Delete accepts.
    if (!cJSON_IsObject(json)) {
        cJSON_Delete(json);
        return refuse(id, kStatusBadRequest, "bad purchase record");
    }
    const std::string productId = jsonString(json, "productId");
    const std::string orderId = jsonString(json, "orderId");
    const std::string payload = jsonString(json, "developerPayload");
    const cJSON* state = cJSON_GetObjectItemCaseSensitive(json, "purchaseState");
    // The state must be the number 0; a missing or textual one counts as not completed. Comparing
    // valuedouble keeps a fraction such as 0.5 from passing as 0.
    const bool purchased = cJSON_IsNumber(state) && state->valuedouble == 0;
    cJSON_Delete(json);

    if (orderId.empty() || productId.empty()) return refuse(id, kStatusBadRequest, "bad purchase record");
    const int coins = rules_.coinsForProduct(productId);
    if (coins < 0) return refuse(id, kStatusUnknownProduct, "unknown product");
    // The store carries the buyer's player id through the purchase; a record bought for
    // someone else, or not completed, credits nothing.
    if (!purchased || payload != p.id) return refuse(id, kStatusPurchaseRefused, "purchase not credited");
    // Last of the checks, so a refused record does not use up its order id. insert tests and marks
    // the order in one step, and the set is shared by all players.
    if (!creditedOrders_.insert(orderId).second) return refuse(id, kStatusAlreadyCredited, "order already credited");
    p.coins += coins;
    return answer({id, kStatusOk, coins, coinsField(p), productId});
}

std::string GameServer::leaderboard(int32_t id, const Player& self) {
    struct Row {
        std::string name;
        long long coins;
        int level;
    };
    std::vector<Row> rows;
    for (const Bot& b : bots_) rows.push_back({b.name, b.coins, b.level});
    for (const auto& kv : players_) {
        const Player& p = kv.second;
        // Other players appear by the last four characters of their id: P0012AB34 becomes "Player
        // AB34".
        rows.push_back({&p == &self ? "You" : "Player " + p.id.substr(p.id.size() - 4), p.coins, rules_.levelForXp(p.xp)});
    }
    // Richest first, equal coins by name; rows equal in both keep the order in which they were
    // added.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return a.coins != b.coins ? a.coins > b.coins : a.name < b.name;
    });
    // With eight bots the cut starts at the third player, and the asking player can be among the
    // rows dropped.
    if (rows.size() > kLeaderboardSize) rows.resize(kLeaderboardSize);
    std::vector<Item> items;
    for (size_t i = 0; i < rows.size(); ++i)
        items.push_back(Item::table({static_cast<int32_t>(i + 1), rows[i].name, clamp32(rows[i].coins), rows[i].level}));
    return answer({id, kStatusOk, Item::table(items)});
}

} // namespace devserver
