#include "engine/platform/ResourceWarning.h"

#include <mutex>
#include <set>
#include <utility>

#include "engine/platform/Log.h"
#include "engine/script/ScriptEngine.h"

namespace engine {

namespace {
// A script that asks for endless made-up names must not grow the set without end.
constexpr size_t kMaxRemembered = 1024;
std::mutex gLock;
std::set<std::pair<std::string, std::string>> gSaid;
bool gSaidTooMany = false;
} // namespace

std::string currentScriptLocation() {
    ScriptEngine* se = ScriptEngineManager::getEngine();
    return se ? se->currentScriptLocation() : std::string();
}

void warnMissingResource(const char* kind, const std::string& name, const std::string& problem) {
    {
        std::lock_guard<std::mutex> g(gLock);
        if (gSaid.size() >= kMaxRemembered) {
            if (!gSaidTooMany) log("warning: more missing resources are not reported");
            gSaidTooMany = true;
            return;
        }
        if (!gSaid.emplace(kind, name).second) return;
    }
    const std::string where = currentScriptLocation();
    log("warning: %s \"%s\" %s%s%s%s", kind, name.c_str(), problem.empty() ? "not found" : problem.c_str(),
        where.empty() ? "" : " (called from ", where.c_str(), where.empty() ? "" : ")");
}

void resetResourceWarnings() {
    std::lock_guard<std::mutex> g(gLock);
    gSaid.clear();
    gSaidTooMany = false;
}

} // namespace engine
