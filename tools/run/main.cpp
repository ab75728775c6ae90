// tarnwick-lua [options] script.lua [args...]
//
// Sets the engine up headless, creates the Lua host as launch does, runs a scene, executes the
// script as one chunk with its arguments in `arg`, then runs N frames of dt seconds each.
// Exit code: 0 when the chunk ran, 1 with the error and traceback on stderr (also when a
// callback raised an error: each is reported as it happens), 2 for bad usage, or whatever the
// script hands to os.exit.
#include <lua.hpp>
#include <tolua++.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "HostLib.h"
#include "LazyCurl.h"
#include "ToolOptions.h"
#include "app/LuaEngineShell.h"
#include "engine/lua/LuaGlue.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/director/Director.h"
#include "engine/director/GLView.h"
#include "engine/lua/LuaEngine.h"
#include "engine/platform/FileUtils.h"
#include "engine/render/EglOffscreen.h"
#include "engine/render/GlesRenderer.h"
#include "engine/render/SoftwareRenderer.h"
#include "engine/scene/Scene.h"
#include "engine/scene/Sprite.h"
#include "engine/scene/Texture2D.h"
#include "engine/script/ScriptEngine.h"
#include "update/DeploymentSettings.h"

namespace {

struct Options {
    std::string writable;
    int width = 960, height = 640;
    long frames = 0;
    double dt = 1.0 / 60;
    bool gles = false;
    std::string screenshotDir;
    std::vector<unsigned> screenshotAt;
    unsigned screenshotEvery = 0;
    std::string script;
    std::vector<std::string> args;
};

const char* const kUsage =
    "usage: tarnwick-lua [options] script.lua [args...]\n"
    "Runs a Lua script against the headless engine, frames stepped with a fixed time step.\n"
    "  --writable DIR            the engine's writable folder (default: a fresh temporary one)\n"
    "  --window WxH              window and design size in pixels (default 960x640)\n"
    "  --frames N                frames run after the script (default 0)\n"
    "  --dt SECONDS              seconds per frame (default 1/60)\n"
    "  --renderer NAME           software (default) or gles: OpenGL ES 2.0 in a context of the\n"
    "                            runner's own with no display (every frame drawn, as on a phone)\n"
    "  --screenshot-dir DIR      where screenshots go, takeScreenshot's relative paths too (made if\n"
    "                            missing; default: the current folder)\n"
    "  --screenshot-at N,M,...   screenshots of these frames, counted from 1 (needs --screenshot-dir)\n"
    "  --screenshot-every N      a screenshot every N frames (needs --screenshot-dir)\n"
    "  --set KEY=VALUE           a deployment setting, as the player takes it (lua_memory_limit,\n"
    "                            picture_budget, ...)\n"
    "  --help, -h                this text\n"
    "  --version                 the runner's version (and Lua's and tolua++'s)\n"
    "Options take their value as --name VALUE or --name=VALUE; the first argument that is not an\n"
    "option is the script, and what follows it goes to the script (\"--\" also ends the options).\n"
    "The script gets its arguments in `arg` and `...`, and the `host` table (step, touch,\n"
    "messageBoxes, sounds, writablePath). Its files: the writable folder and the screenshot folder\n"
    "(--screenshot-dir) to read and write, the script's folder to read; no others.\n"
    "Exit code: 0, 1 for a script error, 2 for bad usage, or the script's os.exit code.\n";

// The whole text must be a number: "12x" fails because end stops at the x, and "" fails because
// end never moves. errno is cleared first since strtod sets it on a range error but doesn't reset
// it on success. strtod also reads "nan" and "inf", so callers have to check the range themselves.
bool parseNumber(const char* text, double& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtod(text, &end);
    return errno == 0 && end != text && *end == '\0';
}

// A whole number in [lo, hi].
bool parseWhole(const std::string& text, double lo, double hi, double& out) {
    // The range is tested before the cast, because converting a double that doesn't fit in a long
    // is undefined. NaN fails the comparisons, "2.5" fails as 2 != 2.5, and "1e3" passes as 1000.
    return parseNumber(text.c_str(), out) && out >= lo && out <= hi && out == static_cast<long>(out);
}

// Returns -1 when the options are fine, else the exit code.
int parse(int argc, char** argv, Options& o) {
    tools::OptionParser p("tarnwick-lua", kUsage);
    p.versionDetail(std::string("(") + LUA_RELEASE + ", " + TOLUA_VERSION + ")");
    p.stopAtFirstArgument();
    bool shotsAsked = false;
    double n = 0;
    p.value("--writable", o.writable);
    p.value("--window", [&o](const std::string& value) {
        int w = 0, h = 0;
        char tail = 0;
        if (std::sscanf(value.c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w <= 0 || h <= 0 || w > 16384 || h > 16384)
            return std::string("takes WIDTHxHEIGHT, e.g. 960x640");
        o.width = w;
        o.height = h;
        return std::string();
    });
    p.value("--frames", [&](const std::string& value) {
        if (!parseWhole(value, 0, 1e8, n)) return std::string("takes a whole number of frames");
        o.frames = static_cast<long>(n);
        return std::string();
    });
    p.value("--dt", [&](const std::string& value) {
        if (!parseNumber(value.c_str(), n) || !(n >= 0) || n > 3600) return std::string("takes seconds, e.g. 0.016");
        o.dt = n;
        return std::string();
    });
    p.value("--renderer", [&o](const std::string& value) {
        if (value != "gles" && value != "software") return std::string("takes software or gles");
        o.gles = value == "gles";
        return std::string();
    });
    p.value("--screenshot-dir", [&o](const std::string& value) {
        if (value.empty()) return std::string("takes a folder");
        o.screenshotDir = value;
        return std::string();
    });
    p.value("--screenshot-at", [&](const std::string& value) {
        shotsAsked = true;
        size_t from = 0;
        while (from <= value.size()) {
            size_t comma = value.find(',', from);
            if (comma == std::string::npos) comma = value.size();
            if (!parseWhole(value.substr(from, comma - from), 1, 4e9, n))
                return std::string("takes frame numbers from 1, e.g. 1,30,60");
            o.screenshotAt.push_back(static_cast<unsigned>(n));
            from = comma + 1;
        }
        return std::string();
    });
    p.value("--screenshot-every", [&](const std::string& value) {
        shotsAsked = true;
        if (!parseWhole(value, 1, 4e9, n)) return std::string("takes a number of frames from 1");
        o.screenshotEvery = static_cast<unsigned>(n);
        return std::string();
    });
    p.value("--set", [&o](const std::string& value) {
        const size_t eq = value.find('=');
        const std::string key = value.substr(0, eq);
        if (eq == std::string::npos || !DeploymentSettings::isKey(key))
            return std::string("takes KEY=VALUE with a deployment setting's key, e.g. lua_memory_limit=64M");
        if (!DeploymentSettings::get().set(key, value.substr(eq + 1)))
            return "cannot use the value '" + value.substr(eq + 1) + "' for " + key;
        return std::string();
    });
    if (int rc = p.parse(argc, argv); rc >= 0) return rc;
    const std::vector<std::string>& rest = p.arguments();
    if (shotsAsked && o.screenshotDir.empty()) return p.mistake("--screenshot-at and --screenshot-every need --screenshot-dir");
    if (rest.empty()) return p.mistake("no script given");
    o.script = rest[0];
    o.args.assign(rest.begin() + 1, rest.end());
    return -1;
}

// Screenshots: with frames asked for, every frame is drawn and those are kept; otherwise
// takeScreenshot draws its one shot. Relative paths go into the screenshot folder, else the
// current one. Each shot is announced on stdout, as the player does.
bool setUpScreenshots(const Options& o) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::string folder = o.screenshotDir;
    if (!folder.empty()) {
        fs::create_directories(folder, ec);
        if (!fs::is_directory(folder)) {
            std::fprintf(stderr, "tarnwick-lua: cannot make the screenshot folder %s\n", folder.c_str());
            return false;
        }
    }
    folder = fs::absolute(folder.empty() ? "." : folder, ec).lexically_normal().string();
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    engine::setScreenshotFolder(folder);
    // A folder given for the shots is the script's to write in too; the current folder is not.
    if (!o.screenshotDir.empty()) engine::FileUtils::getInstance()->setHostFolder("screenshots", folder);
    engine::FrameRenderer* r = o.gles ? static_cast<engine::FrameRenderer*>(engine::GlesRenderer::install())
                                      : engine::SoftwareRenderer::install();
    r->setScreenshotListener([](unsigned, const std::string& path, bool ok) {
        std::printf(ok ? "screenshot: %s\n" : "screenshot failed: %s\n", path.c_str());
        std::fflush(stdout);
    });
    // The GL renderer draws every frame, as on a phone; the software one only what is shot.
    if (o.screenshotAt.empty() && !o.screenshotEvery && !o.gles) {
        engine::Director::getInstance()->setRenderer(nullptr); // frames stay undrawn
        engine::setScreenshotsOnDemand(true);
        return true;
    }
    const std::string prefix = folder + "/frame-";
    for (unsigned f : o.screenshotAt) r->addScreenshotAt(f, engine::SoftwareRenderer::screenshotPath(prefix, f));
    if (o.screenshotEvery) r->setScreenshotEvery(o.screenshotEvery, prefix);
    return true;
}

// Runs the script file as one chunk: ... and the global `arg` carry its arguments.
int runScript(lua_State* L, const Options& o, const char* program) {
    std::string source;
    if (!engine::FileUtils::getInstance()->getFileData(o.script, source)) {
        std::fprintf(stderr, "tarnwick-lua: cannot read %s\n", o.script.c_str());
        return 1;
    }
    // A "#!" first line is allowed, as with the stock interpreter.
    if (source.compare(0, 1, "#") == 0) source.insert(0, "--");
    std::string chunkName = "@" + o.script;
    if (engine::lua::loadSource(L, source.data(), source.size(), chunkName.c_str()) != 0) {
        std::fprintf(stderr, "tarnwick-lua: %s\n", lua_tostring(L, -1));
        lua_pop(L, 1);
        return 1;
    }
    lua_createtable(L, static_cast<int>(o.args.size()), 2);
    lua_pushstring(L, program);
    lua_rawseti(L, -2, -1);
    lua_pushstring(L, o.script.c_str());
    lua_rawseti(L, -2, 0);
    for (size_t k = 0; k < o.args.size(); ++k) {
        lua_pushstring(L, o.args[k].c_str());
        lua_rawseti(L, -2, static_cast<int>(k + 1));
    }
    lua_setglobal(L, "arg");
    for (const std::string& a : o.args) lua_pushstring(L, a.c_str());
    std::string error;
    if (engine::LuaEngine::protectedCall(L, static_cast<int>(o.args.size()), 0, &error) != 0) {
        std::fprintf(stderr, "tarnwick-lua: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    int rc = parse(argc, argv, o);
    if (rc >= 0) return rc;
    // The GL renderer's context: made before anything draws, current on this thread.
    engine::EglOffscreen context;
    if (o.gles) {
        std::string why;
        if (!context.make(o.width, o.height, &why)) {
            std::fprintf(stderr, "tarnwick-lua: --renderer gles: no GL context: %s\n", why.c_str());
            return 1;
        }
    }
    if (!setUpScreenshots(o)) return 1;

    std::string tempDir;
    if (o.writable.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-lua-XXXXXX").string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) {
            std::perror("tarnwick-lua: cannot make a writable folder");
            return 1;
        }
        tempDir = buf.data();
        o.writable = tempDir;
    }

    engine::FileUtils* files = engine::FileUtils::getInstance();
    files->setWritablePath(o.writable);
    std::filesystem::path scriptDir = std::filesystem::absolute(o.script).parent_path();
    files->setResourceRoot(scriptDir.string());

    engine::GLView* view = engine::GLView::sharedOpenGLView();
    view->setFrameSize(static_cast<float>(o.width), static_cast<float>(o.height));
    view->setDesignResolutionSize(static_cast<float>(o.width), static_cast<float>(o.height),
                                  engine::kResolutionExactFit);
    engine::Director* director = engine::Director::getInstance();
    director->setOpenGLView(view);
    director->setAnimationInterval(o.dt);

    // The curl module's libcurl initialisation waits for the first transfer (LazyCurl.h).
    runner::deferCurlGlobalInit(true);
    LuaEngineShell* shell = LuaEngineShell::engineShell();
    runner::deferCurlGlobalInit(false);
    engine::LuaEngine* lua = shell->getEngine();
    if (!lua) return 1;
    engine::ScriptEngineManager::setEngine(lua);
    lua_State* L = lua->getLuaState();
    lua->addSearchPath(scriptDir.string().c_str());
    runner::openHostLib(L, static_cast<float>(o.dt));

    director->runWithScene(engine::Scene::create());

    rc = runScript(L, o, argv[0]);
    if (rc == 0)
        for (long i = 0; i < o.frames; ++i) director->stepFrame(static_cast<float>(o.dt));

    // Shut the engine down as an ending app would, so leak checks see only real leaks.
    director->reset();
    engine::SpriteFrameCache::getInstance()->removeSpriteFrames();
    engine::TextureCache::getInstance()->removeAllTextures();
    engine::PoolManager::current().drain();
    // A test whose handler failed inside a frame has failed, though the frames went on.
    const long callbackErrors = lua->callbackErrorCount();
    if (rc == 0 && callbackErrors > 0) {
        std::fprintf(stderr, "tarnwick-lua: %ld Lua error%s in callbacks\n", callbackErrors,
                     callbackErrors == 1 ? "" : "s");
        rc = 1;
    }
    engine::ScriptEngineManager::setEngine(nullptr);
    delete shell;
    // What the GL renderer made goes with the context, which ends with main.
    if (auto* g = dynamic_cast<engine::GlesRenderer*>(engine::Director::getInstance()->getRenderer()))
        g->releaseGraphics();
    engine::Director::getInstance()->setRenderer(nullptr);
    if (!tempDir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(tempDir, ec);
    }
    return rc;
}
