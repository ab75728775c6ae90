#pragma once
// The engine's Lua script engine: one Lua 5.1 state with the standard libraries, the
// tolua++ runtime and the engine's own binding. Native code reaches it through
// ScriptEngine; binding code reaches it through the state (LuaEngine::fromState).
#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>

#include "engine/base/Ref.h"
#include "engine/script/ScriptEngine.h"

struct lua_State;

namespace engine {

class LuaEngine : public Ref, public ScriptEngine {
public:
    // A new state with everything opened; autoreleased. Null when Lua cannot allocate one.
    static LuaEngine* create();
    // The engine that owns this state, or null for a state made elsewhere.
    static LuaEngine* fromState(lua_State* L);
    ~LuaEngine() override;

    lua_State* getLuaState() const { return L_; }
    ScriptType getScriptType() const override { return ScriptType::Lua; }

    // Runs the text as one chunk. Errors go to the engine log with a traceback; returns 0 on
    // success, non-zero otherwise. Never ends the process.
    int executeString(const char* code) override;
    int executeString(const char* code, size_t length, const char* chunkName);
    // The error (message, then the traceback) of the last executeString that failed.
    const std::string& lastError() const { return lastError_; }
    // Runs a file as source text; a file that cannot be read is logged and returns non-zero.
    int executeScriptFile(const char* path);
    // Prepends "<folder>/?.lua" to package.path so require finds scripts there.
    void addSearchPath(const char* folder);

    // Script handlers: a Lua function kept under an integer (> 0, never reused in this
    // process). makeHandler returns 0 when the value is not a function.
    int makeHandler(int index);
    // Pushes the handler's function; pushes nothing and returns false for an unknown one.
    bool pushHandler(int handler);
    void removeScriptHandler(int handler) override;
    // Live handlers of this state (tests watch it for leaks).
    int handlerCount() const;

    // Leaves the stack as it is: see LuaEngine.cpp.
    void clearStack() override;
    void pushInt(int value) override;
    void pushFloat(double value) override;
    void pushBoolean(bool value) override;
    void pushString(const char* value) override;
    void pushNil() override;
    // Same object, same Lua value; an unknown type name falls back to "Object".
    void pushObject(Ref* obj, const char* typeName) override;
    int executeFunctionByHandler(int handler, int numArgs) override;

    // Cuts the Lua values of a dying object loose: they raise an error when used, and a new
    // object at the same address gets a fresh value. Applied to every live Lua engine.
    void removeScriptObject(Ref* obj) override;
    // The innermost Lua function with a line on the main thread's stack (inside a coroutine:
    // the line that resumed it).
    std::string currentScriptLocation() const override;

    // Lua errors raised by callbacks (handlers, delegate functions, scheduled functions,
    // observers) since the engine began, each repeat counted.
    long callbackErrorCount() const { return callbackErrors_; }
    // For runs that raise errors in callbacks on purpose (the binding fuzzer).
    void forgiveCallbackErrors() { callbackErrors_ = 0; }
    // Told of each failing callback once it is logged and counted: the error with its
    // traceback, where the function was defined, and how many calls of that function in a row
    // have now failed with this same error (1 the first time). It must not call into Lua.
    using CallbackErrorObserver = std::function<void(const std::string& error, const std::string& where, long streak)>;
    void setCallbackErrorObserver(CallbackErrorObserver observer) { callbackErrorObserver_ = std::move(observer); }
    // A script error raised outside a handler (a __gc finalizer's), logged by whoever caught it.
    void noteCallbackError() { ++callbackErrors_; }

    // References the scripts took with retain and have not given back.
    void noteScriptRetain(Ref* obj);
    // Gives one back; false when the scripts hold none of obj.
    bool takeScriptRetain(Ref* obj);
    unsigned scriptRetainCount(Ref* obj) const;

    // What the state's memory may grow to while scripts run (bytes; see MemoryLimit.cpp).
    // Sized for a phone, as the pictures' budget is; a deployment can change it (the
    // "lua_memory_limit" setting), for every state at once.
    static constexpr size_t kDefaultMemoryLimit = size_t(256) << 20;
    static void setMemoryLimit(size_t bytes);
    static size_t memoryLimit();
    // Bytes the state holds now, garbage not yet collected included.
    size_t memoryInUse() const;
    // Sets a global to a text in protected mode (a script's metatable on the globals may
    // raise); false, logged, when that failed.
    bool setGlobalString(const char* name, const std::string& value);

    // Message handler for lua_pcall: the error text followed by a traceback.
    static int traceback(lua_State* L);
    // Calls the function below the top nargs values in protected mode with the traceback
    // handler; on failure leaves nothing and stores the message in *error.
    static int protectedCall(lua_State* L, int nargs, int nresults, std::string* error);

private:
    LuaEngine() = default;
    bool init();
    void forget(Ref* obj);

    struct ErrorStreak {
        std::string error;
        std::string where;
        long repeats;
    };
    void endErrorStreak(int handler);
    void flushErrorStreaks();

    bool room(int n);

    lua_State* L_ = nullptr;
    int dropped_ = 0; // pushes refused since the last call, for lack of stack
    long callbackErrors_ = 0;
    std::string lastError_;
    CallbackErrorObserver callbackErrorObserver_;
    std::unordered_map<int, ErrorStreak> errorStreaks_;
    std::unordered_map<Ref*, unsigned> scriptRetains_;
};

} // namespace engine
