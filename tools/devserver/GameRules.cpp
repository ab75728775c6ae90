/*
 * Builds the one rule set of the slot machine and answers questions about it: which symbol a stop
 * shows, what a spin wins, whether a bet or product is known. evaluate() reads a spin through
 * symbolAt() line by line, and toLua() prints the same tables as script text. Strips, pay lookups
 * and wins refer to symbols by index, so the order of the symbol table ties them together.
 */
#include "GameRules.h"

#include <cstdio>

namespace devserver {

namespace {

// The values are positions in g.symbols below, so a symbol added or moved there has to change here
// too.
enum { C, L, P, B, S, R, D, N };  // cherries lemon plum bell star bar diamond seven

GameRules makeSample() {
    GameRules g;
    g.symbols = {
        {"cherries", "sym_cherries.png", {0, 0, 2, 15, 50, 120}},
        {"lemon", "sym_lemon.png", {0, 0, 0, 15, 50, 120}},
        {"plum", "sym_plum.png", {0, 0, 0, 25, 75, 200}},
        {"bell", "sym_bell.png", {0, 0, 0, 40, 100, 300}},
        {"star", "sym_star.png", {0, 0, 0, 50, 150, 500}},
        {"bar", "sym_bar.png", {0, 0, 0, 75, 250, 750}},
        {"diamond", "sym_diamond.png", {0, 0, 0, 120, 500, 1500}},
        {"seven", "sym_seven.png", {0, 0, 0, 250, 1000, 5000}},
    };
    // 24 stops a reel; the common fruit come round often, the seven once.
    g.strips = {
        {C, L, P, B, C, S, L, R, P, C, B, L, D, C, P, S, L, B, C, R, P, N, L, S},
        {L, C, B, P, L, S, C, R, B, L, P, C, D, L, S, P, C, B, L, R, S, N, P, C},
        {P, C, L, S, B, C, P, R, L, C, S, B, D, P, L, C, B, S, R, P, C, N, L, B},
        {C, B, L, P, S, C, L, R, B, P, C, L, D, S, B, C, P, L, R, S, C, N, B, P},
        {L, P, C, B, S, L, C, R, P, B, L, C, D, S, P, L, C, B, R, S, L, N, C, P},
    };
    g.lines = {
        {1, 1, 1, 1, 1},  // middle
        {2, 2, 2, 2, 2},  // top
        {0, 0, 0, 0, 0},  // bottom
        {2, 1, 0, 1, 2},  // V
        {0, 1, 2, 1, 0},  // inverted V
    };
    g.bets = {5, 10, 25, 50, 100};
    g.startCoins = 2000;
    g.levelXp = 250;
    // The desktop store's products, with the coins their descriptions promise.
    g.products = {
        {"com.brevo.tarnwick.coins1", 20000},
        {"com.brevo.tarnwick.coins2", 120000},
        {"com.brevo.tarnwick.coins3", 600000},
    };
    return g;
}

// Escapes quotes and backslashes only; other characters, line breaks included, go out unchanged.
std::string luaString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

// Built on the first call and shared from then on; C++ runs that initialization once even when
// threads call together.
const GameRules& GameRules::sample() {
    static const GameRules rules = makeSample();
    return rules;
}

// The stop is the bottom row, and higher rows are later strip positions. With 24 stops, stop 23
// and row 2 give 25, which wraps to 1. One subtraction is enough only while stop lies inside the
// strip and row is below kRowCount.
int GameRules::symbolAt(int reel, int stop, int row) const {
    const std::vector<int>& strip = strips[reel];
    int p = stop + row;
    if (p >= static_cast<int>(strip.size())) p -= static_cast<int>(strip.size());
    return strip[p];
}

std::vector<LineWin> GameRules::evaluate(const std::vector<int>& stops, int bet) const {
    std::vector<LineWin> wins;
    // A bet of 25 over 5 lines stakes 5 a line, so three bells on one line pay 40 * 5 = 200. A bet
    // that is no multiple of the line count would lose its remainder here.
    const int lineBet = bet / static_cast<int>(lines.size());
    for (size_t l = 0; l < lines.size(); ++l) {
        const int first = symbolAt(0, stops[0], lines[l][0]);
        int count = 1;
        while (count < kReelCount && symbolAt(count, stops[count], lines[l][count]) == first) ++count;
        // count is 1 to 5 here, so pays[0] is not read. Two cherries already pay; two of another
        // symbol find 0 and add no win.
        const int pay = symbols[first].pays[count];
        if (pay > 0) wins.push_back({static_cast<int>(l) + 1, first, count, pay * lineBet});
    }
    return wins;
}

bool GameRules::isAllowedBet(int bet) const {
    for (int b : bets)
        if (b == bet) return true;
    return false;
}

int GameRules::coinsForProduct(const std::string& productId) const {
    for (const ProductRule& p : products)
        if (p.productId == productId) return p.coins;
    return -1;
}

std::string GameRules::toLua() const {
    std::string s = "-- The sample machine's rules, written by tarnwick-artgen from the game server's own.\n"
                    "-- Strip positions and rows are 0-based in the server's answers; the tables\n"
                    "-- here are Lua arrays (1-based).\n"
                    "SampleRules = {\n";
    s += "    symbols = {";
    for (size_t i = 0; i < symbols.size(); ++i) s += (i ? ", " : "") + luaString(symbols[i].name);
    s += "},\n    pictures = {";
    for (size_t i = 0; i < symbols.size(); ++i) s += (i ? ", " : "") + luaString(symbols[i].picture);
    s += "},\n    -- pays[symbol][n]: multiple of the line bet for n in a row from the left\n    pays = {\n";
    for (const SymbolRule& r : symbols) {
        // The name becomes a bare Lua key, so it has to be a valid identifier; product ids contain
        // dots and are written as quoted keys in brackets.
        s += "        " + r.name + " = {";
        for (int n = 1; n <= kReelCount; ++n) s += (n > 1 ? ", " : "") + std::to_string(r.pays[n]);
        s += "},\n";
    }
    s += "    },\n    -- strips[reel]: symbol numbers (1-based into symbols), strip position 0 first\n    strips = {\n";
    for (const std::vector<int>& strip : strips) {
        s += "        {";
        // Lua arrays start at 1, so the seven, index 7 here, is written as 8; the rows in the
        // lines table stay 0-based.
        for (size_t i = 0; i < strip.size(); ++i) s += (i ? ", " : "") + std::to_string(strip[i] + 1);
        s += "},\n";
    }
    s += "    },\n    -- lines[line]: the row (0 bottom, 2 top) on each reel\n    lines = {\n";
    for (const std::vector<int>& line : lines) {
        s += "        {";
        for (size_t i = 0; i < line.size(); ++i) s += (i ? ", " : "") + std::to_string(line[i]);
        s += "},\n";
    }
    s += "    },\n    bets = {";
    for (size_t i = 0; i < bets.size(); ++i) s += (i ? ", " : "") + std::to_string(bets[i]);
    s += "},\n    startCoins = " + std::to_string(startCoins) + ",\n";
    s += "    levelXp = " + std::to_string(levelXp) + ",\n    products = {\n";
    for (const ProductRule& p : products) s += "        [" + luaString(p.productId) + "] = " + std::to_string(p.coins) + ",\n";
    s += "    },\n}\n";
    return s;
}

} // namespace devserver
