// The sample as built: its generated art, and a whole session of its scripts against the game
// server (the headless runner drives the touches; the store's answers are posted for it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <cjson/cJSON.h>

#include "DevServer.h"
#include "Art.h"
#include "GameRules.h"
#include "engine/platform/Image.h"
#include "support/TempDir.h"

namespace {

// TARNWICK_EXAMPLES_DIR must be a string literal, since the path is joined to it at compile time.
// The generator tests compare their fresh output with the copies under these two directories.
const std::string kContent = TARNWICK_EXAMPLES_DIR "/content";
const std::string kAssets = TARNWICK_EXAMPLES_DIR "/assets";

// Reads in binary so that comparisons see the exact bytes. A file that can't be opened gives an
// empty string rather than an error, which callers use as their sign of a missing file.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Lists files, not directories, with names relative to the top directory: prefix carries the path
// down, so a nested file comes out as "sub/name.png". The order is whatever readdir gives. A
// directory that can't be opened yields an empty list, so callers also check that they saw enough
// files.
std::vector<std::string> filesIn(const std::string& dir, bool recurse = true, const std::string& prefix = "") {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        // Without this the recursion would re-enter the same directory through "." and climb out
        // of it through "..".
        if (n == "." || n == "..") continue;
        if (e->d_type == DT_DIR) {
            if (recurse)
                for (const std::string& f : filesIn(dir + "/" + n, true, prefix + n + "/")) out.push_back(f);
        } else {
            out.push_back(prefix + n);
        }
    }
    closedir(d);
    return out;
}

// Runs a command; its standard output (and error, merged) and exit code.
int run(const std::string& command, std::string& output) {
    // popen captures standard output only, so the redirection is added for the error text to land
    // in the failure messages.
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
    // Called after the read loop has reached end of file, so the child can't be stuck on a full
    // pipe while pclose waits for it.
    const int status = pclose(p);
    // A command killed by a signal has no exit code; it gives -1, so it can't pass for the 0 the
    // tests ask for.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Single quotes stop the shell from splitting or expanding a path. The string itself must not
// contain a single quote.
std::string quote(const std::string& s) { return "'" + s + "'"; }

// A program of ours, as a shell word; in a cross build it runs under the emulator.
std::string program(const char* path) {
    // The setting is quoted as one word, so it has to be the emulator's path alone, without
    // arguments. When it is empty the program runs directly.
    const std::string emulator = TARNWICK_TEST_EMULATOR;
    return emulator.empty() ? quote(path) : quote(emulator) + " " + quote(path);
}

TEST(SampleArt, IsTheSameOnEveryRunAndFitsItsSheet) {
    testsupport::TempDir out;
    std::string log;
    ASSERT_EQ(run(program(TARNWICK_ARTGEN) + " --content " + quote(out.path() + "/c") + " --assets " + quote(out.path() + "/a"), log), 0)
        << log;
    // The repository's digests must not change from one build to the next.
    int compared = 0;
    // Only the generated side is listed, because the build's directories also hold files from
    // elsewhere, such as the scripts. A file the build lacks reads as empty and shows up as a
    // difference.
    for (const auto& [generated, built] : {std::pair{out.path() + "/c", kContent}, std::pair{out.path() + "/a", kAssets}}) {
        for (const std::string& f : filesIn(generated)) {
            EXPECT_EQ(slurp(generated + "/" + f), slurp(built + "/" + f)) << f << " differs from the build's copy";
            ++compared;
        }
    }
    // Keeps the loop from passing with nothing compared, since an absent output directory lists as
    // empty.
    EXPECT_GT(compared, 40);

    // Every frame of the sheet lies inside the sheet's picture.
    engine::Image sheet;
    ASSERT_TRUE(sheet.initWithImageFile(kContent + "/sheet.png"));
    const std::string json = slurp(kContent + "/sheet.json");
    cJSON* root = cJSON_Parse(json.c_str());
    ASSERT_NE(root, nullptr);
    const cJSON* frames = cJSON_GetObjectItemCaseSensitive(root, "frames");
    int count = 0;
    const cJSON* f = nullptr;
    cJSON_ArrayForEach(f, frames) {
        // A frame is [x, y, width, height]. This has to stop the test: the item lookups below are
        // dereferenced, and a shorter array would give null.
        ASSERT_EQ(cJSON_GetArraySize(f), 4) << f->string;
        const int x = cJSON_GetArrayItem(f, 0)->valueint, y = cJSON_GetArrayItem(f, 1)->valueint;
        const int w = cJSON_GetArrayItem(f, 2)->valueint, h = cJSON_GetArrayItem(f, 3)->valueint;
        // Right and bottom edges are exclusive: in a sheet 1024 wide, a frame at x 960 with width
        // 64 just fits, as 960 + 64 = 1024.
        EXPECT_TRUE(x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= sheet.getWidth() && y + h <= sheet.getHeight()) << f->string;
        ++count;
    }
    for (const devserver::MachineRules& m : devserver::GameRules::sample().machines)
        for (const devserver::SymbolRule& s : m.symbols)
            EXPECT_NE(cJSON_GetObjectItemCaseSensitive(frames, s.picture.c_str()), nullptr) << s.picture << " has no frame";
    EXPECT_NE(cJSON_GetObjectItemCaseSensitive(frames, "lock_lobby.png"), nullptr) << "machine sprites need the lock badge";
    // frames and f point into root's tree, so it is freed only after the last lookup.
    cJSON_Delete(root);
    EXPECT_GE(count, 10);
}

// Pictures named in the scripts and by the update screen are there to be found.
TEST(SampleArt, EveryPictureTheScriptsNameExists) {
    std::set<std::string> have;
    for (const std::string& f : filesIn(kContent)) have.insert(f);
    const std::string sheet = slurp(kContent + "/sheet.json");
    int checked = 0;
    for (const char* script : {"base.out", "core.out", "promotion.out", "game.out"}) {
        const std::string text = slurp(kContent + "/" + std::string(script));
        ASSERT_FALSE(text.empty()) << script;
        // Every quoted literal ending in ".png"; names made from a stem start with "_".
        for (size_t end = text.find(".png\""); end != std::string::npos; end = text.find(".png\"", end + 1)) {
            // end is at the dot, so the search runs backwards to the opening quote. For "a.png"
            // with its quote at 10, the dot is at 12 and the name is 12 + 4 - 10 - 1 = 5
            // characters from 11.
            const size_t open = text.rfind('"', end);
            const std::string n = text.substr(open + 1, end + 4 - open - 1);
            // Skips a bare ".png", endings such as "_normal.png" that are joined to a stem at run
            // time, and text with other characters, such as a format's percent sign. The cast is
            // needed because isalnum is undefined for negative char values.
            if (n.size() <= 4 || !std::isalnum(static_cast<unsigned char>(n[0])) ||
                n.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_@.-") != std::string::npos)
                continue;
            // A picture may be a file of its own or a frame of the sheet. The quotes in the search
            // make it match a whole name, not the tail of a longer one.
            EXPECT_TRUE(have.count(n) || sheet.find("\"" + n + "\"") != std::string::npos) << script << " names " << n;
            ++checked;
        }
    }
    EXPECT_GT(checked, 8);
    // Buttons are named by their stem; both looks must exist (and the greyed one of the bet's steps).
    for (const char* stem : {"btn_spin", "btn_back", "btn_buy", "btn_pays", "btn_close", "btn_confirm", "btn_cancel", "btn_ok",
                             "btn_price", "btn_bet_minus", "btn_bet_plus"})
        for (const char* look : {"_normal.png", "_pressed.png"}) EXPECT_TRUE(have.count(std::string(stem) + look)) << stem << look;
    for (const char* stem : {"btn_bet_minus", "btn_bet_plus"}) EXPECT_TRUE(have.count(std::string(stem) + "_disabled.png")) << stem;
    // Each machine's pictures, named from its art stem in the rules.
    for (const devserver::MachineRules& m : devserver::GameRules::sample().machines)
        for (const char* suffix : {".png", "_sel.png", "_locked.png", "_bg.png", "_title.png", "_frame.png"})
            EXPECT_TRUE(have.count(m.art + suffix)) << m.title << ": " << m.art << suffix;
    // These are looked for under kAssets, and are decoded rather than just found by name.
    for (const char* f : {"iphone-icons/Default-568h@2x.png", "updatingframe_lobby.png", "updating_lobby.png",
                          "btn_update_normal.png", "btn_update_pressed.png"}) {
        engine::Image img;
        EXPECT_TRUE(img.initWithImageFile(kAssets + "/" + f)) << f;
    }
}

// The sounds: made by code, the same bytes on every run, and sound files a player reads.
TEST(SampleSounds, AreTheSameOnEveryRunAndPlayable) {
    testsupport::TempDir out;
    std::string log;
    ASSERT_EQ(run(program(TARNWICK_SOUNDGEN) + " --out " + quote(out.path()), log), 0) << log;
    struct Want {
        const char* name;
        double minSeconds, maxSeconds;
    };
    for (const Want& w : {Want{"spin.wav", 0.2, 2}, Want{"reel_stop.wav", 0.05, 1}, Want{"win.wav", 0.5, 4},
                          Want{"button.wav", 0.02, 0.5}, Want{"coins.wav", 0.3, 2}, Want{"lobby_music.wav", 4, 20}}) {
        SCOPED_TRACE(w.name);
        const std::string data = slurp(out.path() + "/" + w.name);
        EXPECT_EQ(data, slurp(kContent + "/" + w.name)) << "differs from the build's copy";
        // The header checks index up to byte 43, so a shorter file must stop here.
        ASSERT_GE(data.size(), 44u);
        // WAV numbers are little-endian: bytes 0x44 0xAC give 0xAC44, which is 44100. Each byte is
        // made unsigned first, or one above 0x7F could sign-extend and spoil the upper bits.
        auto u16 = [&](size_t at) { return static_cast<unsigned>(static_cast<uint8_t>(data[at]) | static_cast<uint8_t>(data[at + 1]) << 8); };
        auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
        EXPECT_EQ(data.substr(0, 4), "RIFF");
        // The RIFF size leaves out the tag and the size field itself, eight bytes together.
        EXPECT_EQ(u32(4), data.size() - 8);
        // The fixed offsets below hold only for the plain layout, with the format chunk straight
        // after WAVE and the data chunk at 36.
        EXPECT_EQ(data.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(u16(20), 1u) << "PCM";
        EXPECT_EQ(u16(22), 1u) << "mono";
        EXPECT_EQ(u32(24), 44100u);
        EXPECT_EQ(u16(34), 16u);
        EXPECT_EQ(data.substr(36, 4), "data");
        // The sound data must run exactly to the end of the file; a further chunk after it would
        // fail here.
        ASSERT_EQ(u32(40), data.size() - 44);
        // Mono at 16 bits is two bytes a sample, so one second takes 88200 bytes.
        const size_t n = (data.size() - 44) / 2;
        EXPECT_GE(n, w.minSeconds * 44100);
        EXPECT_LE(n, w.maxSeconds * 44100);
        int peak = 0, clipped = 0;
        std::vector<int> samples(n);
        for (size_t i = 0; i < n; ++i) {
            // The cast restores the sign, so 0xFFFF becomes -1. Keeping the samples as int lets
            // abs and the differences below work without overflow, even for -32768.
            samples[i] = static_cast<int16_t>(u16(44 + 2 * i));
            peak = std::max(peak, std::abs(samples[i]));
            clipped += std::abs(samples[i]) >= 32767;
        }
        EXPECT_GT(peak, 6000) << "audible";
        EXPECT_EQ(clipped, 0);
        const std::string name = w.name;
        if (name == "spin.wav" || name == "lobby_music.wav") {
            // It loops: the step from the last sample to the first is no bigger than a step inside.
            int biggest = 0;
            for (size_t i = 1; i < n; ++i) biggest = std::max(biggest, std::abs(samples[i] - samples[i - 1]));
            EXPECT_LE(std::abs(samples[0] - samples[n - 1]), biggest);
        } else {
            // The limit scales with loudness: a sound peaking at 10000 must end on a sample
            // smaller than 200.
            EXPECT_LT(std::abs(samples[n - 1]), peak / 50) << "dies away instead of stopping short";
        }
    }
    // Every sound the scripts name is there.
    int named = 0;
    for (const char* script : {"base.out", "core.out", "game.out"}) {
        const std::string text = slurp(kContent + "/" + std::string(script));
        // The same backwards search for the opening quote as for the pictures; here each name
        // found must be a file with something in it.
        for (size_t end = text.find(".wav\""); end != std::string::npos; end = text.find(".wav\"", end + 1)) {
            const size_t open = text.rfind('"', end);
            const std::string name = text.substr(open + 1, end + 4 - open - 1);
            EXPECT_FALSE(slurp(kContent + "/" + name).empty()) << script << " names " << name;
            ++named;
        }
    }
    EXPECT_GE(named, 6);
}

// The promotions' sparkles keep off the words: no sparkle pixel within a few pixels of the
// title's or the subtitle's ink.
TEST(SampleArt, PromotionSparklesStayClearOfTheWords) {
    // The layers are drawn inside this process, so the font is loaded before promotionLayers is
    // called.
    ASSERT_TRUE(artgen::Canvas::loadFont("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"));
    const std::vector<artgen::Picture> layers = artgen::promotionLayers();
    // Three promotions of three layers each. The loop below relies on the order within a group:
    // the sparkles first, then two layers of words.
    ASSERT_EQ(layers.size(), 9u);
    // Gives one flag per pixel, row by row, from the fourth byte, alpha. Pixels with alpha of 8 or
    // less count as blank, so the faintest edges are ignored.
    const auto inked = [](const artgen::Canvas& c) {
        std::vector<bool> on(static_cast<size_t>(c.width()) * c.height());
        const std::vector<unsigned char> px = c.rgba();
        for (size_t i = 0; i < on.size(); ++i) on[i] = px[i * 4 + 3] > 8;
        return on;
    };
    for (size_t k = 0; k < layers.size(); k += 3) {
        SCOPED_TRACE(layers[k].name);
        const artgen::Canvas& sparkles = layers[k].canvas;
        // The sparkle layer's size is used to index the word layers too, so all three layers of a
        // group must be equally large.
        const int w = sparkles.width(), h = sparkles.height();
        const std::vector<bool> star = inked(sparkles);
        int stars = 0, touching = 0;
        for (bool b : star) stars += b;
        for (size_t words = k + 1; words <= k + 2; ++words) {
            const std::vector<bool> text = inked(layers[words].canvas);
            // Three pixels each way makes a 7 by 7 square around every inked pixel, corners
            // included.
            constexpr int kMargin = 3;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    if (!text[static_cast<size_t>(y) * w + x]) continue;
                    for (int dy = -kMargin; dy <= kMargin; ++dy)
                        for (int dx = -kMargin; dx <= kMargin; ++dx) {
                            const int sx = x + dx, sy = y + dy;
                            // The bounds are tested before indexing, since an x outside the row
                            // would land in a neighbouring one. A sparkle pixel may be counted
                            // several times, which is harmless as the total is only compared with
                            // 0.
                            if (sx >= 0 && sy >= 0 && sx < w && sy < h && star[static_cast<size_t>(sy) * w + sx]) ++touching;
                        }
                }
        }
        EXPECT_GT(stars, 100);  // there are sparkles
        EXPECT_EQ(touching, 0) << layers[k + 2].name;
    }
}

struct Spin {
    int number, bet, win, balance;
};

TEST(SampleSession, PlaysThroughAgainstTheGameServer) {
    // Declared ahead of the server, so they are destroyed after it and its dump directory outlasts
    // it.
    testsupport::TempDir dumps, home;
    devserver::Options o;
    o.repo.root = kContent;
    // Port 0 lets the system choose a free one, so the address is taken from server.url() once the
    // server has started.
    o.port = 0;
    o.keepAliveSeconds = 0;
    o.dumpDir = dumps.path();
    o.seed = 11;
    devserver::DevServer server(o);
    ASSERT_GT(server.startInBackground(), 0);

    std::string out;
    // Blocks until the whole session has ended; meanwhile the server answers from the background
    // of this process.
    const int rc = run(program(TARNWICK_LUA) + " --writable " + quote(home.path()) + " --screenshot-dir " +
                           quote(home.path() + "/shots") + " " + quote(TARNWICK_SESSION) + " " + quote(kContent) + " " +
                           quote(server.url() + "/game"),
                       out);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("headless-session: done"), std::string::npos);
    // The scripts' own screenshots, drawn by the runner on demand.
    engine::Image landed;
    EXPECT_TRUE(landed.initWithImageFile(home.path() + "/shots/machine2-landed.png")) << out;

    // Every spin pays what the rules say for its reels, and the balance follows.
    const devserver::GameRules& rules = devserver::GameRules::sample();
    std::istringstream lines(out);
    std::string line;
    std::vector<Spin> spins;
    // Running balance, set by the login line and then carried from one spin or purchase to the
    // next.
    long balance = -1;
    int credited = 0;
    while (std::getline(lines, line)) {
        // The widths in the patterns, 31 and 127, leave room for the terminating zero in these
        // buffers.
        char player[32], product[128];
        int coins, level, stops[5], machine;
        long total;
        Spin s{};
        // sscanf returns how many fields it filled, so only a complete line counts. "sample:
        // purchase consumed" fills just the product in the last pattern, returns 1 and is passed
        // over.
        if (std::sscanf(line.c_str(), "sample: login player %31s coins %d level %d", player, &coins, &level) == 3) {
            balance = coins;
        } else if (std::sscanf(line.c_str(), "sample: spin %d bet %d reels %d %d %d %d %d win %d balance %d on machine %d", &s.number,
                               &s.bet, &stops[0], &stops[1], &stops[2], &stops[3], &stops[4], &s.win, &s.balance, &machine) == 10) {
            const devserver::MachineRules* m = rules.machine(machine);
            ASSERT_NE(m, nullptr) << line;
            int expected = 0;
            // The win is worked out again from the printed stops and bet, so this check doesn't
            // depend on which reels the seed brings.
            for (const devserver::LineWin& w : m->evaluate(std::vector<int>(stops, stops + 5), s.bet)) expected += w.win;
            EXPECT_EQ(s.win, expected) << line;
            // From 1000, a bet of 50 that wins 120 must print 1070.
            EXPECT_EQ(s.balance, balance - s.bet + s.win) << line;
            // Carried on from the printed value, so one wrong line doesn't make every later one
            // fail.
            balance = s.balance;
            spins.push_back(s);
        } else if (std::sscanf(line.c_str(), "sample: purchase %127s credited %d balance %ld", product, &coins, &total) == 3) {
            EXPECT_EQ(coins, rules.coinsForProduct(product)) << line;
            EXPECT_EQ(total, balance + coins) << line;
            balance = total;
            ++credited;
        }
    }
    ASSERT_EQ(spins.size(), 4u) << out;
    // Spin numbers start at 1 and follow without gaps or repeats.
    for (size_t i = 0; i < spins.size(); ++i) EXPECT_EQ(spins[i].number, static_cast<int>(i + 1));
    EXPECT_EQ(credited, 1) << out;
    EXPECT_NE(out.find("sample: leaderboard"), std::string::npos);
    EXPECT_NE(out.find("sample: purchase consumed"), std::string::npos);
    // The purchase cancelled at the confirmation and the one the store completed nothing for.
    EXPECT_NE(out.find("sample: purchase com.brevo.tarnwick.coins1 cancelled"), std::string::npos) << out;
    EXPECT_NE(out.find("sample: purchase com.brevo.tarnwick.coins1 failed: the store completed no purchase"), std::string::npos);

    // The dump the session uploaded reached the collection endpoint, with the session's spins.
    EXPECT_NE(out.find("sample: dump upload ok"), std::string::npos) << out;
    std::string dump;
    for (const std::string& f : filesIn(dumps.path())) {
        const std::string text = slurp(dumps.path() + "/" + f);
        // Keeps the text of a file that has a session line. If there is none, dump stays empty and
        // both checks below fail.
        if (text.find("session: ") != std::string::npos) dump = text;
    }
    EXPECT_NE(dump.find("spin 1 on Fruit Fiesta: bet "), std::string::npos) << dump;
    EXPECT_NE(dump.find("session: player P"), std::string::npos) << dump;
}

} // namespace
