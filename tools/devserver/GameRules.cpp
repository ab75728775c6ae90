/*
 * Builds the sample casino's slot machines as plain data and computes from them: what a row shows,
 * what a spin wins, what share a machine pays back, and the same data as Lua text. The data goes
 * in through makeSample, where strips() turns letters into symbol indexes; sample() holds the
 * finished set, and the const methods read it without changing it. evaluate reads the reels
 * through symbolAt, while returnToPlayer counts symbols on the strips and plays no spins. Strip
 * positions, rows and symbol indexes are 0-based here; toLua shifts the symbol numbers to 1-based
 * as it writes.
 */
#include "GameRules.h"

#include <cstdio>
#include <utility>

namespace devserver {

namespace {

// Five paylines across five reels of three rows, the same on every machine.
const std::vector<std::vector<int>> kLines = {
    {1, 1, 1, 1, 1},  // middle
    {2, 2, 2, 2, 2},  // top
    {0, 0, 0, 0, 0},  // bottom
    {2, 1, 0, 1, 2},  // V
    {0, 1, 2, 1, 0},  // inverted V
};

// The four numbers are the pays for two to five in a row. Entries 0 and 1 stay zero so that a
// run's length indexes pays directly: cherries with 2, 15, 50, 120 become {0, 0, 2, 15, 50, 120},
// and a run of one pays nothing.
SymbolRule symbol(const char* name, int two, int three, int four, int five) {
    return {name, std::string("sym_") + name + ".png", {0, 0, two, three, four, five}};
}

// Strips written as one letter a stop; `key` gives each symbol's letter in symbol order.
std::vector<std::vector<int>> strips(const char* key, std::initializer_list<const char*> reels) {
    const std::string k = key;
    std::vector<std::vector<int>> out;
    for (const char* reel : reels) {
        std::vector<int> strip;
        // A letter's place in `key` is the symbol index: with "CLPBSRDN", P gives 2, the plum.
        // Each letter of a reel must occur in `key`, because a missing one would turn find's npos
        // into an index outside the symbols.
        for (const char* c = reel; *c; ++c) strip.push_back(static_cast<int>(k.find(*c)));
        out.push_back(strip);
    }
    return out;
}

MachineRules machine(int id, const char* title, int level, std::vector<SymbolRule> symbols,
                     std::vector<std::vector<int>> reels, std::vector<int> bets) {
    MachineRules m;
    m.id = id;
    m.title = title;
    m.art = "machine_" + std::to_string(id);
    m.level = level;
    m.symbols = std::move(symbols);
    m.strips = std::move(reels);
    // Each machine carries its own copy of the lines, so evaluate and toLua need nothing but the
    // machine.
    m.lines = kLines;
    m.bets = std::move(bets);
    return m;
}

// 24 stops a reel everywhere; the common symbols come round often, the top one once or twice.
// Each machine returns 95 to 99.5 % of the bets (tests/devserver checks it).
GameRules makeSample() {
    GameRules g;
    // evaluate splits the total bet over the five lines, so each amount is a multiple of 5: 25
    // stakes 5 coins a line, 250 stakes 50.
    const std::vector<int> low = {5, 10, 25, 50, 100}, high = {10, 25, 50, 100, 250};
    g.machines = {
        machine(1, "Lucky Sevens", 1,
                {symbol("cherries", 2, 15, 50, 120), symbol("lemon", 0, 15, 50, 120), symbol("plum", 0, 25, 75, 200),
                 symbol("bell", 0, 40, 100, 300), symbol("star", 0, 50, 150, 500), symbol("bar", 0, 75, 250, 750),
                 symbol("diamond", 0, 120, 500, 1500), symbol("seven", 0, 250, 1000, 5000)},
                // cherries lemon plum bell star baR diamond seveN
                strips("CLPBSRDN", {"CLPBCSLRPCBLDCPSLBCRPNLS", "LCBPLSCRBLPCDLSPCBLRSNPC", "PCLSBCPRLCSBDPLCBSRPCNLB",
                                    "CBLPSCLRBPCLDSBCPLRSCNBP", "LPCBSLCRPBLCDSPLCBRSLNCP"}),
                low),
        machine(2, "Fruit Fiesta", 1,
                {symbol("cherries", 2, 8, 25, 80), symbol("lemon", 0, 12, 40, 100), symbol("orange", 0, 18, 60, 150),
                 symbol("plum", 0, 20, 75, 200), symbol("grapes", 0, 40, 150, 400), symbol("watermelon", 0, 80, 400, 1200)},
                strips("CLOPGW", {"CPLGOLCGPLCGLOLCWCPOCWPO", "CGLCLPGCGLCOLOWCOPOPLCPW", "PLCWGPOLOPCPOLWCLCOCGCLG",
                                  "LCPOWPOCLPLGCOLCPCGCLGOW", "CPCWCLOCGLOCPLPCOLGLGWOP"}),
                low),
        machine(3, "Star Bells", 2,
                {symbol("clover", 0, 10, 15, 30), symbol("horseshoe", 0, 15, 30, 60), symbol("moon", 0, 20, 60, 100),
                 symbol("rainbow", 0, 30, 90, 250), symbol("bell", 0, 100, 400, 1500), symbol("star", 0, 120, 500, 2500)},
                // clover (K) horseshoe moon rainbow bell star
                strips("KHMRBS", {"HKMRBHKHKMSKHKBMKHMRSHKR", "KBHSKSRKHMKRHKRKHMHRMKMB", "RSRMRBKHMBHKRHMKMKHKMSKH",
                                  "RKMKHMKHBKBMKHMRMHSRHRKS", "KSRKHMRKHKBKRSMHBMKMRHMH"}),
                low),
        machine(4, "Diamond Rush", 4,
                {symbol("amethyst", 0, 5, 10, 20), symbol("sapphire", 0, 8, 20, 40), symbol("emerald", 0, 15, 40, 100),
                 symbol("ruby", 0, 75, 200, 600), symbol("diamond", 0, 200, 600, 2500), symbol("crown", 0, 500, 2500, 10000)},
                strips("ASERDC", {"AEARASDESEASARSECSADSEAR", "ESADAESASEACESRARDSASREA", "ARSERASACRASEDESASEAEDAS",
                                  "AESAEACDSARESERASAEASRSD", "SARSEAESEARASESADRADACSE"}),
                high),
        machine(5, "Golden Bars", 6,
                {symbol("coin", 1, 4, 10, 20), symbol("bar", 0, 10, 20, 50), symbol("double_bar", 0, 30, 90, 200),
                 symbol("triple_bar", 0, 50, 120, 400), symbol("ingot", 0, 100, 400, 1500), symbol("gold_seven", 0, 150, 750, 3000)},
                // coin bar Double Triple ingot Seven
                strips("CBDTIS", {"DCDTICTBCSBCTSCBDCBDBCBI", "CTDCDBICBCBCBCITSCTBSDBD", "BDBITDCBCSCBTBCSICTBCDCD",
                                  "BCBDCDTCITCBTSIBCBDCBCDS", "CTBSCTCBSCDBIBDCICDBDBCT"}),
                high),
    };
    g.startCoins = 2000;
    // At 250 coins bet per level, levelForXp reaches the level 4 machine at 750 xp and the level 6
    // one at 1250. It divides by levelXp, which must not be zero.
    g.levelXp = 250;
    // The desktop store's products, with the coins their descriptions promise.
    g.products = {
        {"com.brevo.tarnwick.coins1", 20000},
        {"com.brevo.tarnwick.coins2", 120000},
        {"com.brevo.tarnwick.coins3", 600000},
    };
    return g;
}

// Quotes and backslashes get a backslash, so they cannot end the Lua string early. Nothing else is
// escaped, so the text has to be free of line breaks, which a quoted Lua string cannot hold raw.
std::string luaString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// `each` must return a std::string, since the separator in front of it is a bare char pointer.
// Calls can nest: for a list of lists, `each` calls luaList again. An empty vector gives "{}".
template <typename T, typename F>
std::string luaList(const std::vector<T>& items, F each) {
    std::string s = "{";
    for (size_t i = 0; i < items.size(); ++i) s += (i ? ", " : "") + each(items[i]);
    return s + "}";
}

// std::to_string is overloaded and cannot be passed by name as luaList's `each`; this single
// function can.
std::string number(int v) { return std::to_string(v); }

} // namespace

const GameRules& GameRules::sample() {
    // Built on the first call. C++ runs this initialization once even when several threads arrive
    // together, and the reference stays good until the program ends.
    static const GameRules rules = makeSample();
    return rules;
}

int MachineRules::symbolAt(int reel, int stop, int row) const {
    const std::vector<int>& strip = strips[reel];
    int p = stop + row;
    // The strip is a ring, so a window near its end continues at the front: stop 23, row 2 on 24
    // stops gives 25, then position 1. One subtraction is enough because stop is below the strip
    // length and row is at most 2.
    if (p >= static_cast<int>(strip.size())) p -= static_cast<int>(strip.size());
    return strip[p];
}

// Scores each line by the run of equal symbols that starts at the leftmost reel; a run that begins
// further right does not count. `stops` needs one index per reel. With bet 25 the line bet is 5,
// so three cherries on machine 1 win 15 * 5 = 75 coins. Lines are scored apart, and one spin can
// win on several.
std::vector<LineWin> MachineRules::evaluate(const std::vector<int>& stops, int bet) const {
    std::vector<LineWin> wins;
    const int lineBet = bet / static_cast<int>(lines.size());
    for (size_t l = 0; l < lines.size(); ++l) {
        const int first = symbolAt(0, stops[0], lines[l][0]);
        int count = 1;
        while (count < kReelCount && symbolAt(count, stops[count], lines[l][count]) == first) ++count;
        const int pay = symbols[first].pays[count];
        if (pay > 0) wins.push_back({static_cast<int>(l) + 1, first, count, pay * lineBet});
    }
    return wins;
}

// A spin is checked against this list before evaluate, whose integer division would drop the
// remainder of a bet such as 7 (line bet 1).
bool MachineRules::isAllowedBet(int bet) const {
    for (int b : bets)
        if (b == bet) return true;
    return false;
}

double MachineRules::returnToPlayer() const {
    // Every line reads one stop a reel, and each reel shows a symbol as often as its strip holds
    // it, so a line's expected pay is exact from the symbol frequencies; all lines alike.
    double total = 0;
    for (size_t s = 0; s < symbols.size(); ++s) {
        double run = 1;  // chance that the first n reels show the symbol
        for (int n = 1; n <= kReelCount; ++n) {
            const std::vector<int>& strip = strips[n - 1];
            int count = 0;
            for (int x : strip) count += x == static_cast<int>(s);
            run *= static_cast<double>(count) / strip.size();
            // Stays 0 after the last reel, so five in a row counts with its full chance.
            double next = 0;  // chance that reel n + 1 shows it too
            if (n < kReelCount) {
                const std::vector<int>& after = strips[n];
                int c = 0;
                for (int x : after) c += x == static_cast<int>(s);
                next = static_cast<double>(c) / after.size();
            }
            // run * (1 - next) is the chance of exactly n in a row, so a longer run is not also
            // paid as its shorter beginnings. Cherries on machine 1 hold 5 of 24 stops on each of
            // the first three reels: exactly two has the chance 25/576 * 19/24, about 0.034, and
            // at pay 2 adds about 0.069.
            total += symbols[s].pays[n] * run * (1 - next);
        }
    }
    // The sum is per coin of line bet. The stake and the expected win both grow with the number of
    // lines, so it is the share of the total bet as well.
    return total;
}

// The pointer leads into `machines` and holds as long as that vector is not changed.
const MachineRules* GameRules::machine(int id) const {
    for (const MachineRules& m : machines)
        if (m.id == id) return &m;
    return nullptr;
}

int GameRules::coinsForProduct(const std::string& productId) const {
    for (const ProductRule& p : products)
        if (p.productId == productId) return p.coins;
    return -1;
}

// Appends the text in the order of the vectors, so equal rules give equal text. The entries of
// machines are written without keys and Lua numbers them by position, so machines[id] finds the
// right one only while the ids run 1, 2, ... in order.
std::string GameRules::toLua() const {
    std::string s = "-- The sample casino's rules, written by tarnwick-artgen from the game server's own.\n"
                    "-- Strip positions and rows are 0-based in the server's answers; the tables\n"
                    "-- here are Lua arrays (1-based).\n"
                    "SampleRules = {\n";
    s += "    startCoins = " + number(startCoins) + ",\n";
    s += "    levelXp = " + number(levelXp) + ",\n    products = {\n";
    // Keyed by product id, so a script gets the coins by a lookup instead of a search.
    for (const ProductRule& p : products) s += "        [" + luaString(p.productId) + "] = " + number(p.coins) + ",\n";
    s += "    },\n    -- machines[id]: the lobby's machines in order\n    machines = {\n";
    for (const MachineRules& m : machines) {
        s += "        {\n";
        s += "            id = " + number(m.id) + ", title = " + luaString(m.title) + ", art = " + luaString(m.art) +
             ", level = " + number(m.level) + ",\n";
        s += "            symbols = " + luaList(m.symbols, [](const SymbolRule& r) { return luaString(r.name); }) + ",\n";
        s += "            pictures = " + luaList(m.symbols, [](const SymbolRule& r) { return luaString(r.picture); }) + ",\n";
        s += "            -- pays[symbol][n]: multiple of the line bet for n in a row from the left\n";
        s += "            pays = " + luaList(m.symbols, [](const SymbolRule& r) {
                 // Starts at pays[1] to skip the unused entry 0, so Lua's index n is again the run
                 // length: cherries on machine 1 give {0, 2, 15, 50, 120}.
                 return luaList(std::vector<int>(r.pays + 1, r.pays + 1 + kReelCount), number);
             }) + ",\n";
        s += "            -- strips[reel]: symbol numbers (1-based into symbols), strip position 0 first\n";
        s += "            strips = {\n";
        // Each stop shifts by one to index Lua's symbols table: the first reel of machine 1, C L P
        // B ..., is written as 1, 2, 3, 4, ...
        for (const std::vector<int>& strip : m.strips)
            s += "                " + luaList(strip, [](int v) { return number(v + 1); }) + ",\n";
        s += "            },\n            -- lines[line]: the row (0 bottom, 2 top) on each reel\n";
        // Rows go out unshifted, 0 to 2: the V line is {2, 1, 0, 1, 2}.
        s += "            lines = " + luaList(m.lines, [](const std::vector<int>& l) { return luaList(l, number); }) + ",\n";
        s += "            bets = " + luaList(m.bets, number) + ",\n";
        s += "        },\n";
    }
    s += "    },\n}\n";
    return s;
}

} // namespace devserver
