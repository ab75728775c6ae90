// tarnwick-lua [--writable DIR] [--window WxH] [--frames N] [--dt SECONDS] script.lua [args...]
//
// Sets the engine up headless, creates the Lua host as launch does, runs a scene, executes the
// script as one chunk with its arguments in `arg`, then runs N frames of dt seconds each.
// Exit code: 0 when the chunk ran, 1 with the error and traceback on stderr (also when a
// callback raised an error: each is reported as it happens), 2 for bad usage, or whatever the
// script hands to os.exit.
#include <lua.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "HostLib.h"
#include "app/LuaEngineShell.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/director/Director.h"
#include "engine/director/GLView.h"
#include "engine/lua/LuaEngine.h"
#include "engine/platform/FileUtils.h"
#include "engine/scene/Scene.h"
#include "engine/scene/Sprite.h"
#include "engine/scene/Texture2D.h"
#include "engine/script/ScriptEngine.h"

namespace {

struct Options {
    std::string writable;
    int width = 960, height = 640;
    long frames = 0;
    double dt = 1.0 / 60;
    std::string script;
    std::vector<std::string> args;
};

int usage(const char* why) {
    if (why) std::fprintf(stderr, "tarnwick-lua: %s\n", why);
    std::fprintf(stderr,
                 "usage: tarnwick-lua [--writable DIR] [--window WxH] [--frames N] [--dt SECONDS] "
                 "script.lua [args...]\n");
    return 2;
}

bool parseNumber(const char* text, double& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtod(text, &end);
    return errno == 0 && end != text && *end == '\0';
}

// Returns -1 when the options are fine, else the exit code.
int parse(int argc, char** argv, Options& o) {
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a.size() < 2 || a.compare(0, 2, "--") != 0) break;
        if (a == "--") {
            ++i;
            break;
        }
        if (i + 1 >= argc) return usage(("missing value for " + a).c_str());
        const char* v = argv[++i];
        double n = 0;
        if (a == "--writable") {
            o.writable = v;
        } else if (a == "--window") {
            int w = 0, h = 0;
            char tail = 0;
            if (std::sscanf(v, "%dx%d%c", &w, &h, &tail) != 2 || w <= 0 || h <= 0 || w > 16384 || h > 16384)
                return usage("--window takes WIDTHxHEIGHT, e.g. 960x640");
            o.width = w;
            o.height = h;
        } else if (a == "--frames") {
            if (!parseNumber(v, n) || n < 0 || n > 1e8 || n != static_cast<long>(n))
                return usage("--frames takes a whole number of frames");
            o.frames = static_cast<long>(n);
        } else if (a == "--dt") {
            if (!parseNumber(v, n) || !(n >= 0) || n > 3600) return usage("--dt takes seconds, e.g. 0.016");
            o.dt = n;
        } else {
            return usage(("unknown option " + a).c_str());
        }
    }
    if (i >= argc) return usage("no script given");
    o.script = argv[i++];
    for (; i < argc; ++i) o.args.emplace_back(argv[i]);
    return -1;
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
    if (luaL_loadbuffer(L, source.data(), source.size(), chunkName.c_str()) != 0) {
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

    LuaEngineShell* shell = LuaEngineShell::engineShell();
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
    if (!tempDir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(tempDir, ec);
    }
    return rc;
}
