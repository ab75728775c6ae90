/*
 * Holds one process-wide script engine pointer, borrowed from whoever sets it; with none set,
 * isLuaActive answers false.
 */
#include "engine/script/ScriptEngine.h"

namespace engine {

namespace {
ScriptEngine* gEngine = nullptr;
}

ScriptEngine* ScriptEngineManager::getEngine() { return gEngine; }
void ScriptEngineManager::setEngine(ScriptEngine* engine) { gEngine = engine; }
bool ScriptEngineManager::isLuaActive() { return gEngine && gEngine->getScriptType() == ScriptType::Lua; }

} // namespace engine
