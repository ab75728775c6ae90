// The update scene: progress bar widths, final texts, Lua globals and the script order.
#include <lua.hpp>

#include "engine/base/Containers.h"
#include "engine/director/Director.h"
#include "engine/director/GLView.h"
#include "engine/lua/LuaEngine.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Image.h"
#include "engine/platform/NotificationCenter.h"
#include "engine/platform/UserDefault.h"
#include "engine/scene/Label.h"
#include "engine/scene/Menu.h"
#include "engine/scene/Scale9Sprite.h"
#include "engine/script/ScriptEngine.h"
#include "update/DynamicUpdatingScene.h"
#include "update/UpdateProgressLines.h"
#include "support/Pump.h"
#include "support/UpdateFixture.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

using namespace engine;

namespace {

// Runs the real update scene against the test server that the base fixture sets up, with a real
// Lua engine and small pictures in place of the packaged ones. Tests fill serverRoot and options
// first, then call startServer and startScene. After that they either wait with runToResult for
// the whole update, or hand notes straight to the scene to check one step at a time.
class UpdateScene : public UpdateFixture {
protected:
    void SetUp() override {
        UpdateFixture::SetUp();
        // The bar's pictures come with the app package; tests make small ones.
        Image img;
        // Four bytes per pixel, so 8 x 8 x 4 = 256 bytes, all 200. The same picture is saved under
        // both names, since the tests look at the node sizes and not at what is drawn.
        std::vector<unsigned char> px(8 * 8 * 4, 200);
        ASSERT_TRUE(img.initWithRawData(px.data(), 8, 8));
        ASSERT_TRUE(img.saveToFile(art.file("updatingframe_lobby.png")));
        ASSERT_TRUE(img.saveToFile(art.file("updating_lobby.png")));
        FileUtils::getInstance()->setPackagePath(art.path());
        lua = LuaEngine::create();
        // The fixture holds its own reference from here until TearDown, because luaGlobal reads
        // the Lua state after the scene has finished with it.
        lua->retain();
        ScriptEngineManager::setEngine(lua);
    }
    // The base fixture is torn down first, while the Lua engine is still registered. The manager's
    // pointer is then cleared before the release, so that it is not left naming an engine this
    // fixture has given up.
    void TearDown() override {
        UpdateFixture::TearDown();
        ScriptEngineManager::setEngine(nullptr);
        lua->release();
        // Both paths live in a singleton that outlasts the test. Left set, they would point the
        // next test at folders belonging to this one.
        FileUtils::getInstance()->setPackagePath("");
        FileUtils::getInstance()->setDynamicResourcePath("");
    }

    // Makes the scene current and starts it, without pumping any frames. The caller gets a
    // borrowed pointer and must not release it. Screen size and server options have to be set
    // before this call, because the layout and the update both start from them.
    DynamicUpdatingScene* startScene() {
        DynamicUpdatingScene* scene = DynamicUpdatingScene::create();
        Director::getInstance()->runWithScene(scene);
        scene->run();
        return scene;
    }

    // Frames until the scene has acted on the final code.
    void runToResult(DynamicUpdatingScene* scene) {
        // A null update engine is the sign that the scene has dealt with the final code, and it
        // serves for success and failure alike.
        testsupport::pumpUntil([scene] { return scene->getUpdateEngine() == nullptr; }, 20, completeAssetCopy);
        // The final action runs a frame after the result (a 0.001 s delay).
        Director::getInstance()->stepFrame(1.0f / 60);
    }

    // Reads a global as text. lua_isstring also accepts numbers, so a numeric global comes back in
    // its text form, while nil, tables and booleans give "<nil>". The value is copied into the
    // std::string before the pop, since Lua may free its own text afterwards, and the pop leaves
    // the stack as it was.
    std::string luaGlobal(const char* name) {
        lua_State* L = lua->getLuaState();
        lua_getglobal(L, name);
        std::string v = lua_isstring(L, -1) ? lua_tostring(L, -1) : "<nil>";
        lua_pop(L, 1);
        return v;
    }

    testsupport::TempDir art;
    LuaEngine* lua = nullptr;
};

// Builds a result note in the form handleUpdateResult takes. A null step or detail leaves that key
// out altogether, which the scene treats differently from a present one. A negative code leaves
// out errorCode, so 0 can still be sent as a real result.
Dictionary* note(const char* step, const char* detail, int code = -1) {
    Dictionary* d = Dictionary::create();
    if (step) d->setObject(String::create(step), "step");
    if (detail) d->setObject(String::create(detail), "detail");
    if (code >= 0) d->setObject(Integer::create(code), "errorCode");
    return d;
}

TEST_F(UpdateScene, ScriptsRunInOrderWithTheGlobalsSet) {
    // Each script adds its own name to one shared global, so the final string is the order of
    // execution. "order or ''" covers the first script, when the global is still nil. For a.out
    // the line reads: order = (order or '') .. 'a.out,'.
    const char* record = "order = (order or '') .. '%s,'\n";
    char buf[128];
    for (const char* n : {"a.out", "base.out", "game.out", "b.out.bak", "out"}) {
        std::snprintf(buf, sizeof buf, record, n);
        serverRoot.write(n, buf);
    }
    // Copies the global at the moment this script runs. Comparing seenPath later shows that the
    // globals were in place before the scripts, and not merely by the end.
    serverRoot.write("check.out", "seenPath = gDynamicResourcePath\n");
    startServer();
    DynamicUpdatingScene* scene = startScene();
    runToResult(scene);
    ASSERT_EQ(DynamicUpdatingScene::lastResultCode(), 0);

    const std::string order = luaGlobal("order");
    // Extra ".out" files first, in listing order; then the fixed list; ".bak" never.
    EXPECT_NE(order.find("a.out,"), std::string::npos);
    EXPECT_NE(order.find("out,"), std::string::npos);
    EXPECT_EQ(order.find("b.out.bak"), std::string::npos);
    // Compares only the last 18 characters, 9 for "base.out," and 9 for "game.out,", so the
    // scripts that ran earlier may come in whatever order the listing gave.
    EXPECT_EQ(order.substr(order.size() - std::string("base.out,game.out,").size()), "base.out,game.out,");

    EXPECT_EQ(luaGlobal("gGameID"), "tarnwick");
    EXPECT_EQ(luaGlobal("gGameFValue"), "814629982");
    EXPECT_EQ(luaGlobal("gDynamicResourcePath"), contentFolder());
    EXPECT_EQ(luaGlobal("seenPath"), contentFolder());
    EXPECT_EQ(luaGlobal("gQuickLoginAddress"), server->url() + "/game");
    EXPECT_EQ(luaGlobal("gBundleName"), "com.brevo.tarnwick");
    EXPECT_EQ(luaGlobal("gApplicationPath"), "");
    EXPECT_NE(luaGlobal("gDynamicUpdateRepositoryContent").find("main_version"), std::string::npos);
    // A find result of 0 means the path begins with the content folder; more may follow it.
    EXPECT_EQ(FileUtils::getInstance()->getDynamicResourcePath().find(contentFolder()), 0u);
    // Nothing downloaded would still leave a full bar.
    EXPECT_FLOAT_EQ(scene->getProgressBar()->getContentSize().width, 300);
    EXPECT_EQ(scene->getUpdateEngine(), nullptr);
}

// Notes are passed in by hand, so each width follows from a known step. The full bar is 300 wide
// and a finished stage's detail counts quarters: "1" gives 75 and "3" gives 225. The last 75 is
// left for the files.
TEST_F(UpdateScene, BarGrowsByStageThenFileByFile) {
    startServer();
    DynamicUpdatingScene* scene = startScene();
    Scale9Sprite* bar = scene->getProgressBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->isVisible());
    scene->handleUpdateResult(note("checkDirectory finished!", "1"));
    EXPECT_FLOAT_EQ(bar->getContentSize().width, 75);
    EXPECT_TRUE(bar->isVisible());
    scene->handleUpdateResult(note(nullptr, "base.out"));  // a file name changes nothing
    EXPECT_FLOAT_EQ(bar->getContentSize().width, 75);
    scene->handleUpdateResult(note("getUpdateContent finished!", "3"));
    EXPECT_FLOAT_EQ(bar->getContentSize().width, 225);
    // With a detail, this step announces how many files are to come and does not move the bar.
    scene->handleUpdateResult(note("Update Resource", "2"));
    EXPECT_EQ(scene->getTotalFiles(), 2);
    // Without a detail, the same step means one file is done. One of two files earns half of the
    // last quarter, 75 / 2 = 37.5, which makes 262.5.
    scene->handleUpdateResult(note("Update Resource", nullptr));
    EXPECT_FLOAT_EQ(bar->getContentSize().width, 225 + 37.5f);
    scene->handleUpdateResult(note("Update Resource", "5"));  // total is learned once
    EXPECT_EQ(scene->getTotalFiles(), 2);
}

// Builds a byte-count note, with both numbers carried as decimal text. A negative total leaves
// bytesTotal out, which stands for a size that is not known.
Dictionary* bytes(long long done, long long total) {
    Dictionary* d = Dictionary::create();
    d->setObject(String::create(std::to_string(done)), "bytesDone");
    if (total >= 0) d->setObject(String::create(std::to_string(total)), "bytesTotal");
    return d;
}

// The last quarter has two possible drivers, the file count and the byte count. The first note
// with a total switches the bar to bytes, and from then on a finished file must not add its share
// as well, or the same progress would count twice.
TEST_F(UpdateScene, WithABytesTotalTheLastQuarterFollowsTheBytes) {
    startServer();
    DynamicUpdatingScene* scene = startScene();
    Scale9Sprite* bar = scene->getProgressBar();
    scene->handleUpdateResult(note("getUpdateContent finished!", "3"));
    scene->handleUpdateResult(note("Update Resource", "2"));
    // Without a total the files still move it.
    scene->handleUpdateBytes(bytes(500, -1));
    EXPECT_FALSE(scene->isBarByBytes());
    EXPECT_FLOAT_EQ(bar->getContentSize().width, 225);
    // A total: kept bytes count from the start, and files no longer move it on their own.
    scene->handleUpdateBytes(bytes(1000, 4000));
    EXPECT_TRUE(scene->isBarByBytes());
    // 1000 of 4000 is a quarter of the last 75, so the bar stands at 225 + 18.75 = 243.75.
    EXPECT_FLOAT_EQ(bar->getContentSize().width, 225 + 75 * 0.25f);
    scene->handleUpdateResult(note("Update Resource", nullptr));
    EXPECT_FLOAT_EQ(bar->getContentSize().width, 225 + 75 * 0.25f);
    scene->handleUpdateBytes(bytes(3000, 4000));
    // 3000 of 4000 gives 225 + 56.25 = 281.25.
    EXPECT_FLOAT_EQ(bar->getContentSize().width, 225 + 75 * 0.75f);
    scene->handleUpdateBytes(bytes(9000, 4000));  // never past the end
    EXPECT_FLOAT_EQ(bar->getContentSize().width, 300);
    // The closing stage's detail "4" asks for four quarters, 300, which is where the capped bytes
    // had already put the bar.
    scene->handleUpdateResult(note("download all file finished!", "4", 0));
    EXPECT_FLOAT_EQ(bar->getContentSize().width, 300);
}

// Each file's share of the last quarter is 75 divided by the total, so a count of "0" is held as 1
// to keep that division defined.
TEST_F(UpdateScene, ZeroDownloadsStillCountsOneFile) {
    startServer();
    DynamicUpdatingScene* scene = startScene();
    scene->handleUpdateResult(note("Update Resource", "0"));
    EXPECT_EQ(scene->getTotalFiles(), 1);
}

TEST_F(UpdateScene, FailureShowsTheCodeAndHidesTheBar) {
    serverRoot.write("base.out", "x = 1");
    // The server refuses this one file, while the version and the manifest still arrive, so the
    // update gets as far as downloading and ends with code 9.
    options.fail.insert("base.out");
    startServer();
    DynamicUpdatingScene* scene = startScene();
    runToResult(scene);
    EXPECT_EQ(DynamicUpdatingScene::lastResultCode(), 9);
    EXPECT_EQ(scene->getStatusLabel()->getString(),
              "Please check your internet connection or try again later![Error Code:9]");
    EXPECT_FALSE(scene->getProgressBar()->isVisible());
    EXPECT_FALSE(scene->getProgressFrame()->isVisible());
    // The globals belong to the success path: after this failure gGameID has not been set.
    EXPECT_EQ(luaGlobal("gGameID"), "<nil>");
}

TEST_F(UpdateScene, OutdatedAppGetsTheStoreButton) {
    // The app under test has bundle version 1.0, so a main_version of 2.0 ends the update with
    // code 6 instead of fetching content.
    options.repo.mainVersion = "2.0";
    startServer();
    DynamicUpdatingScene* scene = startScene();
    runToResult(scene);
    EXPECT_EQ(DynamicUpdatingScene::lastResultCode(), 6);
    EXPECT_EQ(scene->getStatusLabel()->getString(),
              "Tap the button below to update your app to the latest and greatest version available NOW in the app "
              "store!");
    bool hasMenu = false;
    for (Node* c : scene->getChildren()) hasMenu = hasMenu || dynamic_cast<Menu*>(c);
    EXPECT_TRUE(hasMenu);
}

// ---- the player's progress lines --------------------------------------------------------------

class UpdateLines : public UpdateScene {
protected:
    void SetUp() override {
        UpdateScene::SetUp();
        // The switch is static and so applies to every scene in the process. TearDown turns it off
        // again to keep these lines out of other tests' output.
        DynamicUpdatingScene::setPrintProgress(true);
    }
    void TearDown() override {
        DynamicUpdatingScene::setPrintProgress(false);
        UpdateScene::TearDown();
    }
    // One whole update in a fresh scene; its "update: " lines.
    std::vector<std::string> linesOfOneUpdate() {
        ::testing::internal::CaptureStdout();
        Director::getInstance()->reset(); // a fresh start, as the app's next launch
        runToResult(startScene());
        // Taking the text also ends the capture. GoogleTest allows one stdout capture at a time,
        // so this has to happen before the function can be called again.
        std::istringstream out(::testing::internal::GetCapturedStdout());
        std::vector<std::string> lines;
        // Keeps the lines that start with the 8 characters "update: " and cuts those off, so
        // "update: download 1/2" is stored as "download 1/2". Other output is dropped.
        for (std::string l; std::getline(out, l);)
            if (l.compare(0, 8, "update: ") == 0) lines.push_back(l.substr(8));
        return lines;
    }
    // Counts lines that begin with the prefix. A line shorter than the prefix compares as unequal,
    // so it needs no check of its own.
    static int count(const std::vector<std::string>& lines, const std::string& prefix) {
        return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                              [&](const std::string& l) { return l.compare(0, prefix.size(), prefix) == 0; }));
    }
    // Serves as the message of a failed check, and lets a search run across a line end to prove
    // that two lines are neighbours.
    static std::string joined(const std::vector<std::string>& lines) {
        std::string all;
        for (const std::string& l : lines) all += l + "\n";
        return all;
    }
};

// Covers three kinds of file in one run: base.out exists on both sides but differs, game.out is
// only on the server, and stale.png is only on the device. Two files are therefore removed and two
// are fetched.
TEST_F(UpdateLines, NameEachFileCountTheDeletionsAndEndInWords) {
    serverRoot.write("base.out", std::string(2000, 'b'));
    serverRoot.write("game.out", "g = 1");
    ASSERT_TRUE(FileUtils::createDirectories(contentFolder()));
    ASSERT_TRUE(FileUtils::getInstance()->writeFile(contentFile("base.out"), "old"));
    ASSERT_TRUE(FileUtils::getInstance()->writeFile(contentFile("stale.png"), "x"));
    startServer();
    const std::vector<std::string> lines = linesOfOneUpdate();
    const std::string all = joined(lines);
    EXPECT_EQ(count(lines, "Update Resource 2 (files to fetch)"), 1) << all;
    EXPECT_EQ(count(lines, "removed 2 files: 1 changed, to be fetched again (base.out); 1 the manifest does not list (stale.png)"), 1)
        << all;
    EXPECT_NE(all.find("base.out"), std::string::npos);
    EXPECT_NE(all.find("stale.png"), std::string::npos);
    // One line per file with its name and size; none of the engine's per-file chatter.
    EXPECT_EQ(count(lines, "download 1/2 "), 1) << all;
    EXPECT_EQ(count(lines, "download 2/2 "), 1) << all;
    // 2000 / 1024 is 1.95, shown as 2.0 KB. The 5 bytes of game.out stay in plain bytes.
    EXPECT_NE(all.find(" base.out 2.0 KB ("), std::string::npos) << all;
    EXPECT_NE(all.find(" game.out 5 B ("), std::string::npos) << all;
    // With the bytes of the download phase so far, of the manifest's sizes in all.
    EXPECT_NE(all.find("download 2/2 "), std::string::npos);
    // Both files make 2005 bytes, still 2.0 KB after rounding. The line break inside the text
    // proves that the last file's line comes directly before the closing one.
    EXPECT_NE(all.find(" (2.0 KB of 2.0 KB)\ndownload all file finished!"), std::string::npos) << all;
    EXPECT_EQ(count(lines, "download File finished!"), 0);
    EXPECT_EQ(count(lines, "- "), 0);
    EXPECT_EQ(count(lines, "Update Resource"), 1);
    // The summary counts one removed file where the earlier line had two: the old base.out was
    // replaced, so it appears here as changed, among the fetched files.
    EXPECT_EQ(lines.back(),
              "finished with code 0 (content updated to version 7: fetched 2 files (1 new, 1 changed); removed 1 file "
              "the manifest does not list)");

    // The next start finds the content current and says so.
    const std::vector<std::string> again = linesOfOneUpdate();
    EXPECT_EQ(count(again, "content current (version 7)"), 1) << joined(again);
    EXPECT_EQ(again.back(), "finished with code 0 (content is current)");
    // The prefix also matches "download all file finished!", so a current start prints neither
    // file lines nor that closing line.
    EXPECT_EQ(count(again, "download "), 0);
}

TEST_F(UpdateLines, AFailureSaysWhatFailedAndWhere) {
    struct Case {
        std::function<void(devserver::Options&)> fault;
        std::string last;  // the start of the last line
    } cases[] = {
        {[](devserver::Options& o) { o.fail.insert("version"); },
         "finished with code 10 (the version text could not be fetched from http://127.0.0.1:"},
        {[](devserver::Options& o) { o.fail.insert("base.out"); },
         "finished with code 9 (a content file could not be fetched: base.out"},
        {[](devserver::Options& o) { o.repo.wrongDigest.push_back("base.out"); },
         "finished with code 9 (a content file arrived damaged: base.out is not what the manifest lists"},
        {[](devserver::Options& o) { o.repo.mainVersion = "2.0"; },
         "finished with code 6 (the app's bundle version 1.0 is not the content's main_version 2.0: the app has to "
         "be updated from the store)"},
        {[](devserver::Options& o) { o.repo.omitQuickLogin = true; }, "finished with code 7 (the manifest has no quick_login)"},
    };
    serverRoot.write("base.out", "x = 1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last);
        // Starting from default options keeps one case's fault out of the next. It also wipes what
        // the fixture had filled in, so the root, the versions and the port are set again before
        // the fault is applied.
        options = devserver::Options();
        options.repo.root = serverRoot.path();
        options.repo.version = "7";
        options.repo.mainVersion = "1.0";
        options.port = 0;
        options.keepAliveSeconds = 0;
        c.fault(options);
        // Without the stored version and manifest, each case begins like an app that has not
        // updated before, whatever the previous case left behind.
        UserDefault::getInstance()->deleteValueForKey("LOCAL_REPOSITORY_VERSION");
        UserDefault::getInstance()->deleteValueForKey("REPOSITORY_CONTENT_STRING");
        startServer();
        const std::vector<std::string> lines = linesOfOneUpdate();
        // back() on an empty vector is undefined, so the test has to stop here if nothing was
        // printed.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().compare(0, c.last.size(), c.last), 0) << lines.back();
    }
}

TEST(UpdateLineWords, EveryDocumentedCodeHasWordsAndSizesRead) {
    for (int code : {0, 1, 3, 4, 6, 7, 8, 9, 10}) EXPECT_NE(UpdateProgressLines::meaning(code), "an unknown code") << code;
    EXPECT_EQ(UpdateProgressLines::meaning(42), "an unknown code");
    EXPECT_EQ(UpdateProgressLines::size(0), "0 B");
    EXPECT_EQ(UpdateProgressLines::size(1023), "1023 B");
    // Units are steps of 1024 with one decimal: 18637 / 1024 = 18.2, and 3565158 / 1048576 = 3.4.
    // One byte short of a step, 1023, is still shown in bytes.
    EXPECT_EQ(UpdateProgressLines::size(18637), "18.2 KB");
    EXPECT_EQ(UpdateProgressLines::size(3565158), "3.4 MB");
}

// ---- layout: nothing covers anything on the screens the app runs on ---------------------------

Rect boxOf(const Node* n) {
    // A node's position is that of its anchor point, so the lower left corner lies back by the
    // anchor's share of the size. A box 440 wide with anchor 0.5 at x 480 starts at 260. The
    // result is in the parent's coordinates and leaves out scale and rotation.
    const Size s = n->getContentSize();
    const Point a = n->getAnchorPoint();
    return Rect(n->getPositionX() - s.width * a.x, n->getPositionY() - s.height * a.y, s.width, s.height);
}

// The comparisons are strict, so boxes that only share an edge do not overlap: one ending at y 100
// and another starting at 100 gives false.
bool overlap(const Rect& a, const Rect& b) {
    return a.getMinX() < b.getMaxX() && b.getMinX() < a.getMaxX() && a.getMinY() < b.getMaxY() && b.getMinY() < a.getMaxY();
}

// The frame's usual height is half the screen less 250, which here is 320 - 250 = 70, just 10
// above the text's 60. The two would collide, so the scene has to move one. No server is needed,
// as the layout is settled when the scene starts.
TEST_F(UpdateScene, OnA640HighScreenTheFrameClearsTheStatusText) {
    DynamicUpdatingScene* scene = startScene();
    const Rect label = boxOf(scene->getStatusLabel()), frame = boxOf(scene->getProgressFrame());
    EXPECT_FALSE(overlap(label, frame));
    EXPECT_GT(frame.getMinY(), label.getMaxY()); // the frame, the smaller, moved up
    EXPECT_FLOAT_EQ(scene->getStatusLabel()->getPositionY(), 60);  // the text stays where it was
    EXPECT_FLOAT_EQ(label.size.width, 440);
}

TEST_F(UpdateScene, WhereNothingCollidesThePlacesStand) {
    GLView::sharedOpenGLView()->setFrameSize(1024, 768);
    GLView::sharedOpenGLView()->setDesignResolutionSize(1024, 768, kResolutionExactFit);
    DynamicUpdatingScene* scene = startScene();
    // 384 - 250 = 134 leaves enough room above the text at 60, so neither node is moved.
    EXPECT_FLOAT_EQ(scene->getProgressFrame()->getPositionY(), 768 / 2 - 250);
    EXPECT_FLOAT_EQ(scene->getStatusLabel()->getPositionY(), 60);
}

// The usual box is 440 wide, more than this whole screen, so it has to shrink. Checking both edges
// also catches a box that is narrow enough but placed off centre.
TEST_F(UpdateScene, OnANarrowScreenTheStatusBoxFitsIt) {
    GLView::sharedOpenGLView()->setFrameSize(320, 480);
    GLView::sharedOpenGLView()->setDesignResolutionSize(320, 480, kResolutionExactFit);
    DynamicUpdatingScene* scene = startScene();
    const Rect label = boxOf(scene->getStatusLabel());
    EXPECT_GE(label.getMinX(), 0);
    EXPECT_LE(label.getMaxX(), 320);
}

TEST_F(UpdateScene, TheForcedUpdateTextStaysAboveItsButton) {
    options.repo.mainVersion = "2.0";
    startServer();
    DynamicUpdatingScene* scene = startScene();
    runToResult(scene);
    ASSERT_EQ(DynamicUpdatingScene::lastResultCode(), 6);
    const Node* button = nullptr;
    // The button is an item inside a Menu, not a direct child of the scene, so the search goes one
    // level down and passes over empty menus.
    for (Node* c : scene->getChildren())
        if (auto* m = dynamic_cast<Menu*>(c))
            if (!m->getChildren().empty()) button = m->getChildren().front();
    ASSERT_NE(button, nullptr);
    // The item's box is in its Menu's coordinates and the label's in the scene's. Comparing them
    // relies on the Menu sitting at the scene's origin.
    const Rect label = boxOf(scene->getStatusLabel()), item = boxOf(button);
    EXPECT_FALSE(overlap(label, item));
    EXPECT_GT(label.getMinY(), item.getMaxY()); // "the button below"
    // The button keeps its place at y 30, so any room needed between the two comes from the text.
    EXPECT_FLOAT_EQ(button->getPositionY(), 30);
}

} // namespace
