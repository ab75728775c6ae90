// Script failures nothing catches: named by content name, kept with their place and
// traceback, a callback that keeps failing told from one that failed once, and the error
// screen that shows the first of them and stops the game.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/LuaEngineShell.h"
#include "app/ScriptErrorScreen.h"
#include "app/ScriptFailures.h"
#include "app/Utilities.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/director/Director.h"
#include "engine/lua/LuaEngine.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Log.h"
#include "engine/render/SoftwareRenderer.h"
#include "engine/scene/Label.h"
#include "engine/scene/Scene.h"
#include "engine/touch/TouchDispatcher.h"
#include "support/TempDir.h"

namespace {

using Kind = ScriptFailures::Kind;

// parse() works on the text alone, so no Lua state is needed. The message is what stands before
// "stack traceback:", and it may span several lines; the frames follow, innermost first, without
// their leading tab.
TEST(ScriptFailureText, SplitsMessagePlaceAndFrames) {
    struct Case {
        std::string error, message, file;
        int line;
        std::vector<std::string> frames;
    } cases[] = {
        {"game.out:95: attempt to index global 'Sample' (a nil value)\nstack traceback:\n\t[C]: ?\n"
         "\tgame.out:95: in main chunk",
         "game.out:95: attempt to index global 'Sample' (a nil value)", "game.out", 95,
         {"[C]: ?", "game.out:95: in main chunk"}},
        // error(x, 0) carries no place: the innermost script frame gives it.
        {"boom\nstack traceback:\n\t[C]: in function 'error'\n\tcore.out:7: in function 'f'\n\tcore.out:9: in main chunk",
         "boom", "core.out", 7, {"[C]: in function 'error'", "core.out:7: in function 'f'", "core.out:9: in main chunk"}},
        {"a.out:3: first line\nsecond line\nstack traceback:\n\ta.out:3: in main chunk", "a.out:3: first line\nsecond line",
         "a.out", 3, {"a.out:3: in main chunk"}},
        // A syntax error comes without a traceback.
        {"[string \"x = \"]:1: unexpected symbol near '<eof>'", "[string \"x = \"]:1: unexpected symbol near '<eof>'",
         "[string \"x = \"]", 1, {}},
        {"(error object is a table value)", "(error object is a table value)", "", 0, {}},
        {"note: nothing: here", "note: nothing: here", "", 0, {}},
    };
    // The input text is printed with each failed check, because the loop would otherwise not tell
    // which case went wrong.
    for (const Case& c : cases) {
        const ScriptFailures::Report r = ScriptFailures::parse(c.error);
        EXPECT_EQ(r.message, c.message) << c.error;
        EXPECT_EQ(r.file, c.file) << c.error;
        EXPECT_EQ(r.line, c.line) << c.error;
        EXPECT_EQ(r.traceback, c.frames) << c.error;
    }
}

// The name is the full path with the content or package folder taken off:
// "/pkg/assets/scripts/start.lua" under "/pkg/assets" becomes "scripts/start.lua". The last case
// shows that the match has to end at a folder boundary and not in the middle of a name.
TEST(ScriptFailureText, ChunksAreNamedByTheirContentName) {
    engine::FileUtils* files = engine::FileUtils::getInstance();
    // Both paths belong to the shared FileUtils, so they are copied before being replaced and
    // restored at the end of the test.
    const std::string dynamic = files->getDynamicResourcePath(), package = files->getPackagePath();
    files->setDynamicResourcePath("/w/Application Support/tarnwick");
    files->setPackagePath("/pkg/assets");
    struct Case {
        const char *given, *full, *chunk;
    } cases[] = {
        {"/w/Application Support/tarnwick/game.out", "/w/Application Support/tarnwick/game.out", "game.out"},
        {"/pkg/assets/scripts/start.lua", "/pkg/assets/scripts/start.lua", "scripts/start.lua"},
        {"extra.lua", "/pkg/assets/extra.lua", "extra.lua"},
        {"mine.lua", "/elsewhere/mine.lua", "mine.lua"}, // outside both: as the script gave it
        {"/w/Application Support/tarnwick2/x.out", "/w/Application Support/tarnwick2/x.out",
         "/w/Application Support/tarnwick2/x.out"}, // a folder whose name only begins the same
    };
    // EXPECT, unlike ASSERT, lets the test go on after a mismatch, so the two paths below are
    // restored in either case.
    for (const Case& c : cases) EXPECT_EQ(Utilities::chunkNameFor(c.given, c.full), c.chunk) << c.given;
    files->setDynamicResourcePath(dynamic);
    files->setPackagePath(package);
}

// The Lua host as the app makes it, with a content folder for the update scene's scripts.
class Failures : public ::testing::Test {
protected:
    // The failure record is shared by the whole process, so it is cleared before a test as well as
    // after it; a failure left by an earlier test would otherwise stand as the first one.
    void SetUp() override {
        shell_ = LuaEngineShell::engineShell();
        ASSERT_NE(shell_->getEngine(), nullptr);
        engine::ScriptEngineManager::setEngine(shell_->getEngine());
        ScriptFailures::watch(shell_->getEngine());
        ScriptFailures::get().clear();
        // The folder has a recognisable name so that a test can search the log for it and prove
        // that full paths do not get out.
        content_ = std::filesystem::path(tmp_.path()) / "Application Support" / "tarnwick";
        std::filesystem::create_directories(content_);
        dynamic_ = engine::FileUtils::getInstance()->getDynamicResourcePath();
        engine::FileUtils::getInstance()->setDynamicResourcePath(content_.string());
    }
    // The manager is made to forget the engine before shell_ is deleted, so it is not left
    // pointing into a host that is gone. The fixture owns shell_ and deletes it here. The pool is
    // drained last, which releases what the test left autoreleased.
    void TearDown() override {
        engine::FileUtils::getInstance()->setDynamicResourcePath(dynamic_);
        ScriptFailures::get().clear();
        ScriptErrorScreen::reset();
        engine::ScriptEngineManager::setEngine(nullptr);
        delete shell_;
        engine::PoolManager::current().drain();
    }
    void run(const char* name, const std::string& text) {
        const std::string path = (content_ / name).string();
        // The stream is a temporary, closed at the end of this statement, so the whole text is on
        // disk before executeLua opens the file.
        std::ofstream(path) << text;
        Utilities::getSingleton()->executeLua(path.c_str());
    }
    // Runs code as a chunk that must return one function and turns that function into a handler.
    // The pop leaves the Lua stack as it was. A chunk name beginning with '@' is taken by Lua as a
    // file name, so "@core.out" appears as core.out in messages. The caller removes the handler
    // when done.
    int handler(const std::string& chunk, const char* code) {
        lua_State* L = shell_->getEngine()->getLuaState();
        EXPECT_EQ(luaL_loadbuffer(L, code, std::strlen(code), chunk.c_str()), 0);
        EXPECT_EQ(lua_pcall(L, 0, 1, 0), 0);
        const int h = shell_->getEngine()->makeHandler(-1);
        lua_pop(L, 1);
        return h;
    }
    LuaEngineShell* shell_ = nullptr;
    testsupport::TempDir tmp_;
    std::filesystem::path content_;
    std::string dynamic_;
};

TEST_F(Failures, AScriptThatRaisesIsKeptUnderItsContentName) {
    engine::ScopedLogCapture log;
    run("game.out", "local x = 1\nlocal function spin() error('no reels') end\nspin()\n");
    EXPECT_TRUE(log.contains("[LUA ERROR] game.out:2: no reels")) << testing::PrintToString(log.lines());
    for (const std::string& l : log.lines()) EXPECT_EQ(l.find("Application Support"), std::string::npos) << l;

    // This is a reference to the shared record, not a copy, so the scripts run further down show
    // up in it.
    const ScriptFailures& f = ScriptFailures::get();
    ASSERT_TRUE(f.failed());
    EXPECT_EQ(f.first().kind, Kind::Script);
    EXPECT_EQ(f.first().file, "game.out");
    EXPECT_EQ(f.first().line, 2);
    EXPECT_EQ(f.first().message, "game.out:2: no reels");
    // ASSERT is used for the size because the lines after it index into the vector and would read
    // past its end if it were too short.
    ASSERT_GE(f.first().traceback.size(), 2u);
    EXPECT_EQ(f.first().traceback.back(), "game.out:3: in main chunk");
    const std::vector<std::string> text = f.describe();
    ASSERT_GE(text.size(), 3u);
    EXPECT_EQ(text[0], "Script error in game.out, line 2");
    EXPECT_EQ(text[1], "game.out:2: no reels");
    EXPECT_EQ(text[2], "stack traceback:");

    // What follows from the first failure is counted, not reported over it.
    run("promotion.out", "Sample.promote()\n");
    // promotion.out fails because Sample is nil there, while fine.out succeeds and must not count.
    // Two failures in all make later() 1, as the first is not included.
    run("fine.out", "ok = true\n");
    EXPECT_EQ(f.first().file, "game.out");
    EXPECT_EQ(f.later(), 1);
    EXPECT_EQ(f.describe().back(), "1 more script error after this one (in the log)");
}

// base.out just defines the function and so does not fail. When game.out calls it, file and line
// give the place of the error, base.out:3, and script gives the file that was being run.
// describe() adds its "raised while" line when the two differ.
TEST_F(Failures, AnErrorFromAnotherFilesFunctionSaysWhichScriptRan) {
    run("base.out", "Sample = {}\nfunction Sample.start()\n  error('bad start')\nend\n");
    EXPECT_FALSE(ScriptFailures::get().failed());
    run("game.out", "Sample.start()\n");
    const ScriptFailures::Report& r = ScriptFailures::get().first();
    EXPECT_EQ(r.file, "base.out");
    EXPECT_EQ(r.line, 3);
    EXPECT_EQ(r.script, "game.out");
    EXPECT_EQ(ScriptFailures::get().describe()[1], "raised while game.out ran");
}

TEST_F(Failures, OnlyACallbackThatKeepsFailingCounts) {
    engine::LuaEngine* lua = shell_->getEngine();
    const int h = handler("@core.out", "local n = 0\nreturn function() n = n + 1\n if not healthy then error('frame ' .. "
                                       "(varying and n or 0)) end end\n");
    auto call = [&](int times) {
        for (int i = 0; i < times; ++i) lua->executeFunctionByHandler(h, 0);
    };
    // One call short of the limit: with kKeepsFailing at 10, nine failures in a row do not count
    // yet.
    call(ScriptFailures::kKeepsFailing - 1);
    EXPECT_FALSE(ScriptFailures::get().failed());
    // One call that works ends the streak.
    lua->executeString("healthy = true");
    call(1);
    lua->executeString("healthy = false");
    // Nine more failures make 18 in all, but the call that worked lies between them, so neither
    // run reaches 10.
    call(ScriptFailures::kKeepsFailing - 1);
    EXPECT_FALSE(ScriptFailures::get().failed());
    // A different error each time is no streak either.
    lua->executeString("varying = true");
    // By now n stands at 19, so these 30 calls raise "frame 20" to "frame 49". That is three times
    // the limit, yet no message comes twice.
    call(3 * ScriptFailures::kKeepsFailing);
    EXPECT_FALSE(ScriptFailures::get().failed());
    lua->executeString("varying = false");
    // The message is "frame 0" again, which differs from the last "frame 49", so the streak starts
    // from nothing and the tenth call completes it.
    call(ScriptFailures::kKeepsFailing);
    ASSERT_TRUE(ScriptFailures::get().failed());
    const ScriptFailures::Report& r = ScriptFailures::get().first();
    EXPECT_EQ(r.kind, Kind::Callback);
    EXPECT_EQ(r.callback, "core.out:2");
    EXPECT_EQ(r.calls, ScriptFailures::kKeepsFailing);
    EXPECT_EQ(r.file, "core.out");
    EXPECT_EQ(r.line, 3);
    EXPECT_EQ(ScriptFailures::get().describe()[1],
              "in a callback (the function at core.out:2) that failed on each of its last 10 calls");
    // Fifty further calls with the same error extend the streak that was already reported, so they
    // must not be counted as later failures.
    call(5 * ScriptFailures::kKeepsFailing);
    EXPECT_EQ(ScriptFailures::get().later(), 0) << "one streak is one failure";
    lua->removeScriptHandler(h);
}

// One label found on the screen, with its place worked out so that labels under different parents
// can be compared.
struct Line {
    std::string text;
    engine::Rect box; // in the window
};

// Walks the tree and adds up the positions on the way down, since a node's position is relative to
// its parent. The box takes the label's position as its minimum corner and leaves out scale and
// anchor. Nodes that are not labels add their offset and are searched further.
void collect(engine::Node* n, const engine::Point& origin, std::vector<Line>& out) {
    for (engine::Node* child : n->getChildren()) {
        const engine::Point at(origin.x + child->getPosition().x, origin.y + child->getPosition().y);
        if (auto* l = dynamic_cast<engine::Label*>(child))
            out.push_back({l->getString(), engine::Rect(at.x, at.y, l->getContentSize().width, l->getContentSize().height)});
        collect(child, at, out);
    }
}

TEST_F(Failures, TheScreenShowsTheFirstFailureInTheWindowAndStopsTheGame) {
    std::string source;
    for (int i = 1; i <= 120; ++i) source += "local line" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    std::ofstream((content_ / "game.out").string()) << source;
    std::string frames;
    for (int i = 0; i < 40; ++i) frames += "\n\tgame.out:" + std::to_string(100 + i) + ": in function 'level" + std::to_string(i) + "'";
    // The 300 characters without a space cannot be broken between words, so this message tests
    // that long text still stays inside the window.
    ScriptFailures::get().scriptFailed(
        "game.out", "game.out:95: " + std::string(300, 'x') + " and the end of a long message\nstack traceback:" + frames);
    // A second failure must not replace the first on the screen; it shows up as the "1 more error"
    // checked in the hint.
    ScriptFailures::get().scriptFailed("core.out", "core.out:1: later");

    // The layout is checked at two widths. The failure record is kept between the passes, while
    // the director and the screen are reset.
    for (const engine::Size win : {engine::Size(960, 640), engine::Size(1136, 640)}) {
        engine::Scene* game = engine::Director::getInstance()->resetHeadless(win.width, win.height);
        // reset() also switches the screen off, which is why the next line expects false in the
        // second pass too, after the first had enabled it.
        ScriptErrorScreen::reset();
        EXPECT_FALSE(ScriptErrorScreen::presentIfFailed()) << "off unless the host turns it on";
        ScriptErrorScreen::setEnabled(true);
        ASSERT_TRUE(ScriptErrorScreen::presentIfFailed());
        engine::Director* d = engine::Director::getInstance();
        // The running scene is examined after a frame has been stepped, so that the switch to the
        // error screen has taken effect.
        d->stepFrame(1.0f / 60);
        EXPECT_NE(d->getRunningScene(), game);
        EXPECT_TRUE(d->isPaused());
        EXPECT_FALSE(d->getTouchDispatcher()->isEnabled());
        EXPECT_GE(d->getTotalFrames(), ScriptErrorScreen::shownAtFrame());

        std::vector<Line> lines;
        collect(d->getRunningScene(), engine::Point(), lines);
        ASSERT_GT(lines.size(), 10u);
        // The whole text has to match, leading spaces included: traceback lines are indented by
        // two, and the failing source line has "> " in that place.
        auto has = [&](const std::string& text) {
            for (const Line& l : lines)
                if (l.text == text) return true;
            return false;
        };
        EXPECT_TRUE(has("Script error in game.out, line 95")) << win.width;
        EXPECT_TRUE(has("stack traceback:"));
        EXPECT_TRUE(has("  game.out:100: in function 'level0'"));
        // The script's own lines around the place, numbered, the failing one marked.
        EXPECT_TRUE(has("  94 | local line94 = 94"));
        EXPECT_TRUE(has("> 95 | local line95 = 95"));
        EXPECT_TRUE(has("  96 | local line96 = 96"));
        bool cut = false, hint = false;
        for (const Line& l : lines) {
            // Everything inside the window, nothing drawn over anything else.
            EXPECT_GE(l.box.getMinX(), 0) << l.text;
            EXPECT_LE(l.box.getMaxX(), win.width) << l.text;
            EXPECT_GE(l.box.getMinY(), 0) << l.text;
            EXPECT_LE(l.box.getMaxY(), win.height) << l.text;
            for (const Line& o : lines) {
                // Half a unit of overlap is allowed for rounding between neighbouring lines. If
                // one box ends at 100 and the next starts at 99.7, then 99.7 < 99.5 is false and
                // they count as apart.
                const bool overlap = l.box.getMinX() < o.box.getMaxX() - 0.5f && o.box.getMinX() < l.box.getMaxX() - 0.5f &&
                                     l.box.getMinY() < o.box.getMaxY() - 0.5f && o.box.getMinY() < l.box.getMaxY() - 0.5f;
                // Addresses are compared, not texts, so a label is skipped against itself but two
                // labels with the same text are still checked against each other.
                if (&o != &l) {
                    EXPECT_FALSE(overlap) << l.text << " | " << o.text;
                }
            }
            cut = cut || l.text.find("more lines in the log") != std::string::npos;
            // Both phrases must be in the same label, so a hint split over two labels would not
            // pass.
            hint = hint || (l.text.find("press F5") != std::string::npos && l.text.find("1 more error") != std::string::npos);
        }
        EXPECT_TRUE(cut) << "40 frames do not fit: the rest is in the log";
        EXPECT_TRUE(hint);

        // Drawn, the screen is the band, the text and the dark page, not a blank frame.
        engine::SoftwareRenderer pixels;
        // The renderer is a local object, so the director is given nullptr again after the one
        // frame, before pixels goes out of scope.
        d->setRenderer(&pixels);
        d->stepFrame(1.0f / 60);
        d->setRenderer(nullptr);
        // Four bytes make a pixel, row after row. With a width of 960, at(4, 4) starts at byte (4
        // * 960 + 4) * 4 = 15376; index 0 is red and index 2 is blue.
        auto at = [&](int x, int y) { return pixels.getPixels() + (static_cast<size_t>(y) * pixels.getWidth() + x) * 4; };
        EXPECT_GT(at(4, 4)[0], 120) << "the red title band";
        EXPECT_LT(at(4, 4)[2], 80);
        int bright = 0;
        // Counts the pixels with a strong red value in rows 70 to 299, below the title band. Light
        // text on the dark page gives many; a page without text would stay under the limit.
        for (int y = 70; y < 300; ++y)
            for (int x = 0; x < pixels.getWidth(); ++x) bright += at(x, y)[0] > 180;
        EXPECT_GT(bright, 2000) << "the message and the traceback are drawn";
        // The error screen paused the director and turned touches off. Both are shared, so they
        // are switched back on before the next size and the tests after this one.
        d->resume();
        d->getTouchDispatcher()->setDispatchEvents(true);
    }
    // Leaves the director at 960 by 640 with a fresh scene, so the error screen does not stay on
    // as the running scene.
    engine::Director::getInstance()->resetHeadless(960, 640);
}

} // namespace
