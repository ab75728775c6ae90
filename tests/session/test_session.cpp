// The sample session as a user runs it, in fast mode: update, login, lobby, every machine with
// its pay table and spins, the store with a purchase credited and one cancelled, the dump
// upload; then the screenshots must be real pictures of those screens.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "DevServer.h"
#include "engine/platform/Image.h"
#include "support/TempDir.h"

namespace {

struct Session {
    std::string out;
    int status = -1;
};

Session runPlayer(const std::string& args) {
    Session s;
    const std::string cmd = std::string(TARNWICK_PLAYER) + " " + args + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) s.out.append(buf, n);
    const int rc = pclose(p);
    s.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return s;
}

// Lines that start with `prefix` and hold every one of `words` after it.
int countLines(const std::string& text, const std::string& prefix, std::initializer_list<const char*> words = {}) {
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        bool all = true;
        for (const char* w : words) all = all && line.find(w, prefix.size()) != std::string::npos;
        n += all ? 1 : 0;
    }
    return n;
}

int countContaining(const std::string& text, const char* word) {
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line.find(word) != std::string::npos ? 1 : 0;
    return n;
}

struct Picture {
    engine::Image image;
    bool load(const std::string& path) { return image.initWithImageFile(path); }
    const unsigned char* at(int x, int y) const {
        return image.getData() + (static_cast<size_t>(y) * image.getWidth() + x) * 4;
    }
    // Distinct colours over a coarse grid: a blank or single-colour frame has one or two.
    size_t colours() const {
        std::set<unsigned> seen;
        for (int y = 0; y < image.getHeight(); y += 8)
            for (int x = 0; x < image.getWidth(); x += 8) {
                const unsigned char* p = at(x, y);
                seen.insert((p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3));
            }
        return seen.size();
    }
    // Pixels within 40 of the colour in each channel, rows from the top.
    int countNear(int x0, int y0, int x1, int y1, int r, int g, int b) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const unsigned char* p = at(x, y);
                n += std::abs(p[0] - r) < 40 && std::abs(p[1] - g) < 40 && std::abs(p[2] - b) < 40;
            }
        return n;
    }
    double brightness(int x0, int y0, int x1, int y1) const {
        double sum = 0;
        int n = 0;
        for (int y = y0; y < y1; y += 4)
            for (int x = x0; x < x1; x += 4) {
                const unsigned char* p = at(x, y);
                sum += (p[0] + p[1] + p[2]) / 3.0;
                ++n;
            }
        return n ? sum / n : 0;
    }
};

TEST(Session, SamplePlaysThroughAndItsScreenshotsShowTheScreens) {
    testsupport::TempDir home, dumps;
    devserver::Options o;
    o.repo.root = std::string(TARNWICK_EXAMPLES_DIR) + "/content";
    o.port = 0;
    o.dumpDir = dumps.path();
    o.seed = 1;
    devserver::DevServer server(o);
    ASSERT_GT(server.startInBackground(), 0);

    const std::string shots = home.path() + "/shots";
    // The device the main job plays as: seed 1 gives it the same spins every time.
    const Session s = runPlayer("--fast --writable " + home.path() + "/app --assets " + TARNWICK_EXAMPLES_DIR +
                                "/assets --update-server " + server.url() + " --input " + TARNWICK_AUTOPLAY +
                                " --uuid tarnwick-sample --screenshot-dir " + shots + " --screenshot-at 12");
    ASSERT_EQ(s.status, 0) << s.out;
    EXPECT_EQ(countLines(s.out, "update: finished with code 0 (content updated to version 1: "), 1) << s.out;
    EXPECT_GT(countLines(s.out, "update: download ", {"/", " KB"}), 10);
    EXPECT_EQ(countLines(s.out, "sample: login player ", {" coins "}), 1) << s.out;
    EXPECT_EQ(countLines(s.out, "sample: spin ", {" bet ", " reels ", " win ", " balance ", " on machine "}), 20) << s.out;
    for (int m = 1; m <= 5; ++m) {
        const std::string n = std::to_string(m) + " (";
        EXPECT_EQ(countLines(s.out, "sample: machine " + n, {" opened, bet "}), 1) << m;
        EXPECT_EQ(countLines(s.out, "sample: pay table of machine " + n), 1) << m;
    }
    EXPECT_EQ(countLines(s.out, "sample: purchase ", {" credited "}), 1) << s.out;
    EXPECT_EQ(countLines(s.out, "sample: purchase ", {" cancelled"}), 1) << s.out;
    EXPECT_EQ(countLines(s.out, "sample: dump upload ok"), 1) << s.out;
    EXPECT_EQ(countContaining(s.out, "failed") + countContaining(s.out, "script error"), 0) << s.out;
    EXPECT_FALSE(std::filesystem::is_empty(dumps.path()));

    // Every screen's picture, in the screenshot folder.
    std::vector<std::string> names = {"frame-000012", "lobby", "lobby-locked", "store", "store-confirm", "store-credited",
                                      "store-cancelled"};
    for (int m = 1; m <= 5; ++m)
        for (const char* what : {"", "-pays", "-spinning", "-landed"}) names.push_back("machine" + std::to_string(m) + what);
    for (const std::string& name : names) {
        Picture p;
        ASSERT_TRUE(p.load(shots + "/" + name + ".png")) << name;
        EXPECT_EQ(p.image.getWidth(), 960) << name;
        EXPECT_EQ(p.image.getHeight(), 640) << name;
        EXPECT_GT(p.colours(), 50u) << name;
    }
    // The reels' window is light behind the symbols; the bottom edge of the screen is dark.
    Picture landed;
    ASSERT_TRUE(landed.load(shots + "/machine2-landed.png"));
    EXPECT_GT(landed.brightness(180, 140, 780, 480), 150);
    EXPECT_LT(landed.brightness(0, 600, 960, 640), 110);

    // A machine's first spin: when it won, its landed picture shows the win in white between
    // BUY COINS and the bet, and a win picture was taken; when it did not, nothing is there.
    std::istringstream spins(s.out);
    std::string line;
    std::set<int> seen;
    int winners = 0;
    while (std::getline(spins, line)) {
        if (line.compare(0, 13, "sample: spin ") != 0 || line.find(" on machine ") == std::string::npos) continue;
        const int machine = std::atoi(line.c_str() + line.find(" on machine ") + 12);
        const bool won = std::atoi(line.c_str() + line.find(" win ") + 5) > 0;
        winners += won;
        if (!seen.insert(machine).second) continue;
        Picture first, win;
        ASSERT_TRUE(first.load(shots + "/machine" + std::to_string(machine) + "-landed.png")) << line;
        const int white = first.countNear(260, 530, 450, 582, 255, 255, 255);
        if (won) {
            EXPECT_GT(white, 80) << line;
            EXPECT_TRUE(win.load(shots + "/machine" + std::to_string(machine) + "-win.png")) << line;
        } else {
            EXPECT_LT(white, 5) << line;
        }
    }
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_GE(winners, 1) << s.out;
}

} // namespace
