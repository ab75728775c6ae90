#pragma once
// The engine's view of a script engine; the Lua glue implements it. Native classes reach
// scripts only through this interface.
#include <string>

namespace engine {
class Ref;

enum class ScriptType { None = 0, Lua = 1 };

class ScriptEngine {
public:
    virtual ~ScriptEngine() = default;
    virtual ScriptType getScriptType() const = 0;

    // Runs a chunk; an error is logged with a traceback and returns non-zero.
    virtual int executeString(const char* code) = 0;
    // Releases a handler made from a Lua function; 0 is ignored.
    virtual void removeScriptHandler(int handler) = 0;

    // Begins a handler call: push its arguments, then executeFunctionByHandler. Whatever code
    // below the callback holds on the stack stays there.
    virtual void clearStack() = 0;
    virtual void pushInt(int value) = 0;
    virtual void pushFloat(double value) = 0;
    virtual void pushBoolean(bool value) = 0;
    virtual void pushString(const char* value) = 0;
    virtual void pushNil() = 0;
    virtual void pushObject(Ref* obj, const char* typeName) = 0;
    // Calls the handler with the top numArgs values; results are dropped. Returns 0 on success.
    virtual int executeFunctionByHandler(int handler, int numArgs) = 0;

    // Called when a bound object dies, so its Lua values stop pointing at it.
    virtual void removeScriptObject(Ref* obj) = 0;

    // "file:line" of the innermost script function now running (the one that made the
    // current native call), empty when none is; for warnings that point at the script.
    virtual std::string currentScriptLocation() const { return {}; }
};

class ScriptEngineManager {
public:
    static ScriptEngine* getEngine();
    // Does not take ownership; pass nullptr to remove.
    static void setEngine(ScriptEngine* engine);
    static bool isLuaActive();
};

} // namespace engine
