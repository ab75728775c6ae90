#pragma once
// The sample's game server: players, balances, spins on its machines and coin credits, answering
// binary-fields requests with one response frame. See docs/game-protocol.md.
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>

#include "GameRules.h"

namespace devserver {

enum GameMessage : int32_t {
    kMsgLogin = 1001,
    kMsgBalance = 1002,
    kMsgSpin = 1003,
    kMsgCredit = 1004,
    kMsgLeaderboard = 1005,
};

enum GameStatus : int32_t {
    kStatusOk = 0,
    kStatusBadRequest = 1,
    kStatusUnknownPlayer = 2,
    kStatusBadBet = 3,
    kStatusNotEnoughCoins = 4,
    kStatusUnknownProduct = 5,
    kStatusAlreadyCredited = 6,
    kStatusPurchaseRefused = 7,
    kStatusUnknownMachine = 8,
    kStatusMachineLocked = 9,
};

class GameServer {
public:
    explicit GameServer(unsigned seed, const GameRules& rules = GameRules::sample());
    // A request body in, the whole response body (one frame) out. Safe from any thread.
    std::string handle(const std::string& body);

private:
    struct Player {
        std::string id;
        std::string deviceId;
        long long coins = 0;
        long long xp = 0;
        std::mt19937 rng;
    };
    struct Bot {
        std::string name;
        long long coins;
        int level;
    };

    std::string login(int32_t id, const std::string& deviceId);
    std::string balance(int32_t id, Player& p);
    std::string spin(int32_t id, Player& p, int32_t bet, int32_t machineId);
    std::string credit(int32_t id, Player& p, const std::string& record);
    std::string leaderboard(int32_t id, const Player& p);
    Player* find(const std::string& playerId);
    int32_t coinsField(const Player& p) const;

    const GameRules& rules_;
    unsigned seed_;
    std::mutex lock_;
    std::map<std::string, Player> players_;          // by player id
    std::map<std::string, std::string> byDevice_;    // device id -> player id
    std::set<std::string> creditedOrders_;
    std::vector<Bot> bots_;
};

} // namespace devserver
