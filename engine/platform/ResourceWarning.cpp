/*
 * Logs missing-resource warnings, once per resource, with the script location when one is known.
 * warnMissingResource builds the line and a key, and warnOnce logs it only if the key is new to a
 * bounded set shared by all threads.
 */
#include "engine/platform/ResourceWarning.h"

#include <mutex>
#include <set>

#include "engine/platform/Log.h"
#include "engine/script/ScriptEngine.h"

namespace engine {

namespace {
// A script that asks for endless made-up names must not grow the set without end.
constexpr size_t kMaxRemembered = 1024;
std::mutex gLock;
std::set<std::string> gSaid;
bool gSaidTooMany = false;
} // namespace

std::string currentScriptLocation() {
    ScriptEngine* se = ScriptEngineManager::getEngine();
    return se ? se->currentScriptLocation() : std::string();
}

void warnOnce(const std::string& key, const std::string& line) {
    {
        std::lock_guard<std::mutex> g(gLock);
        // Tested before the key is looked up: once 1024 keys are stored, one closing notice is
        // logged and everything after it is silent.
        if (gSaid.size() >= kMaxRemembered) {
            if (!gSaidTooMany) log("warning: more missing resources are not reported");
            gSaidTooMany = true;
            return;
        }
        if (!gSaid.insert(key).second) return;
    }
    log("%s", line.c_str());
}

void warnMissingResource(const char* kind, const std::string& name, const std::string& problem) {
    const std::string where = currentScriptLocation();
    std::string line = "warning: " + std::string(kind) + " \"" + name + "\" " + (problem.empty() ? "not found" : problem);
    if (!where.empty()) line += " (called from " + where + ")";
    // The zero byte keeps kind and name apart, so "ab" with "c" differs from "a" with "bc". The
    // location is not in the key, so a second script asking for the same resource adds no line.
    warnOnce(std::string(kind) + '\0' + name, line);
}

void resetResourceWarnings() {
    std::lock_guard<std::mutex> g(gLock);
    gSaid.clear();
    gSaidTooMany = false;
}

} // namespace engine
