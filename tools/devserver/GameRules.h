#pragma once
// The sample casino's rules: five slot machines (symbols, reel strips, paylines, pay table,
// bets and the level that opens each), the players' start and levels, and the coin products.
// The game server plays by them, and the build writes them out as a Lua table for the scripts
// (tarnwick-artgen writes rules.out), so both sides share one source.
#include <string>
#include <vector>

namespace devserver {

constexpr int kReelCount = 5;
constexpr int kRowCount = 3;  // row 0 is the bottom row, as the reels count them

struct SymbolRule {
    std::string name;     // "cherries"
    std::string picture;  // "sym_cherries.png", the sprite frame the scripts show
    int pays[6];          // pays[n]: multiple of the line bet for n in a row from the left
};

struct ProductRule {
    std::string productId;
    int coins;
};

struct LineWin {
    int line;    // 1-based payline number
    int symbol;  // index into the machine's symbols
    int count;   // symbols in a row from the left
    int win;     // coins
};

// One slot machine.
struct MachineRules {
    int id = 1;            // what a spin names; 1 .. the number of machines
    std::string title;     // "Lucky Sevens"
    std::string art;       // stem of its pictures: "machine_1" gives machine_1.png, machine_1_bg.png, ...
    int level = 1;         // the player level that opens it
    std::vector<SymbolRule> symbols;
    std::vector<std::vector<int>> strips;  // per reel, symbol indexes, strip position 0 first
    std::vector<std::vector<int>> lines;   // per payline, the row on each reel
    std::vector<int> bets;                 // allowed total bets; each a multiple of the lines

    // The symbol shown in `row` of `reel` when the reel's result index is `stop`.
    int symbolAt(int reel, int stop, int row) const;
    // Wins of a spin with the given result indexes and total bet; empty when nothing pays.
    std::vector<LineWin> evaluate(const std::vector<int>& stops, int bet) const;
    bool isAllowedBet(int bet) const;
    // The share of the bets the machine pays back over all stop combinations (0.97: 97 %).
    double returnToPlayer() const;
};

struct GameRules {
    std::vector<MachineRules> machines;  // in lobby order, ids 1, 2, ...; a spin that names no
                                         // machine plays the first
    int startCoins = 0;
    int levelXp = 0;  // experience (coins bet) per level
    std::vector<ProductRule> products;

    static const GameRules& sample();

    // The machine with that id, or null.
    const MachineRules* machine(int id) const;
    // Coins for a product, or -1 when it is not sold.
    int coinsForProduct(const std::string& productId) const;
    int levelForXp(long long xp) const { return 1 + static_cast<int>(xp / levelXp); }

    // The rules as a Lua chunk defining the global SampleRules.
    std::string toLua() const;
};

} // namespace devserver
