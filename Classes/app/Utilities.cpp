#include "app/Utilities.h"

#include <string>

#include <lua.hpp>

#include "app/ScriptFailures.h"
#include "engine/lua/LuaEngine.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Log.h"
#include "engine/script/ScriptEngine.h"

namespace {

// `path` with `folder` (and the separator after it) taken off its front; empty when it is
// not inside.
std::string inside(const std::string& path, std::string folder) {
    if (folder.empty()) return std::string();
    if (folder.back() != '/') folder += '/';
    if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return std::string();
    return path.substr(folder.size());
}

} // namespace

std::string Utilities::chunkNameFor(const std::string& given, const std::string& full) {
    engine::FileUtils* files = engine::FileUtils::getInstance();
    for (const std::string& folder : {files->getDynamicResourcePath(), files->getPackagePath()}) {
        std::string name = inside(full, folder);
        if (!name.empty()) return name;
    }
    return given.empty() ? full : given;
}

Utilities* Utilities::getSingleton() {
    static Utilities instance;
    return &instance;
}

void Utilities::executeLua(const char* path) {
    if (!path) return;
    engine::FileUtils* files = engine::FileUtils::getInstance();
    std::string full = files->fullPathForFilename(path);
    std::string text;
    if (!files->getFileData(full, text)) return;
    // Lua 5.1 runs precompiled chunks without verifying them, so a crafted one (and script
    // files arrive from the network) can corrupt memory. Only source text runs.
    if (!text.empty() && text[0] == LUA_SIGNATURE[0]) {
        engine::log("[LUA ERROR] %s is a precompiled Lua chunk: refused, only Lua source runs", full.c_str());
        const std::string name = chunkNameFor(path, full);
        ScriptFailures::get().scriptFailed(name, name + " is a precompiled Lua chunk: refused, only Lua source runs");
        return;
    }
    engine::ScriptEngine* se = engine::ScriptEngineManager::getEngine();
    if (!se) return;
    // The Lua engine takes the whole buffer and names the chunk after the file, so errors
    // point at file and line; any other engine gets the plain execute-string call.
    if (auto* lua = dynamic_cast<engine::LuaEngine*>(se)) {
        const std::string name = chunkNameFor(path, full);
        if (lua->executeString(text.data(), text.size(), ("@" + name).c_str()) != 0)
            ScriptFailures::get().scriptFailed(name, lua->lastError());
    } else {
        se->executeString(text.c_str());
    }
}

bool Utilities::getAppPath(std::string& path) const {
    (void)path;
    return false;
}

void Utilities::messageBox(int handler, const char* title, const char* text, const char* okButton,
                           const char* cancelButton) {
    (void)title, (void)text, (void)okButton, (void)cancelButton;
    // The handler will never be called: give its reference back instead of leaking it.
    if (handler > 0)
        if (engine::ScriptEngine* se = engine::ScriptEngineManager::getEngine()) se->removeScriptHandler(handler);
}

bool Utilities::addSkipBackupAttributeToItemAtURL(const char* path) {
    (void)path;
    return false;
}

void Utilities::setPushNotificationEnabled(bool enabled) { (void)enabled; }

std::string Utilities::fullPathFromRelativeFilePathInBundle(const char* relative) const {
    return engine::FileUtils::getInstance()->getPackagePath() + "/assets/" + (relative ? relative : "");
}
