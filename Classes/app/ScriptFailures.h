#pragma once
// Script failures that nothing catches, kept for the host: a script file that raised at its
// top level, or a callback that keeps failing. The first one is the report a person reads;
// later ones are only counted (they mostly follow from the first). What is done about them
// (the error screen, the desktop player's exit code) is the host's choice; by default the
// app goes on, as the scripts are launched to.
#include <string>
#include <vector>

namespace engine {
class LuaEngine;
}

class ScriptFailures {
public:
    // The same function raising the same error this many times in a row keeps failing: a
    // function called every frame gets there in a sixth of a second, a button after ten taps.
    static constexpr long kKeepsFailing = 10;

    enum class Kind { None = 0, Script = 1, Callback = 2 };
    struct Report {
        Kind kind = Kind::None;
        std::string message;                // the error's text without the traceback
        std::string file;                   // where it was raised: "game.out"; empty when unknown
        int line = 0;                       // 0 when unknown
        std::string script;                 // top-level failures: the script file that was run
        std::string callback;               // callbacks: where the function is defined, "core.out:40"
        long calls = 0;                     // callbacks: failing calls in a row
        std::vector<std::string> traceback; // the frames, innermost first
    };

    static ScriptFailures& get();
    // Counts the callbacks of `lua` that keep failing (the app does this for its Lua host).
    static void watch(engine::LuaEngine* lua);

    // A script file, named as its chunk is ("game.out"), raised `error` (the Lua engine's text:
    // the message, then "stack traceback:" and the frames).
    void scriptFailed(const std::string& chunkName, const std::string& error);
    // The Lua engine's observer of failing callbacks; counts once a streak reaches kKeepsFailing.
    void callbackFailed(const std::string& error, const std::string& where, long streak);

    bool failed() const { return first_.kind != Kind::None; }
    const Report& first() const { return first_; }
    // Failures counted after the first one.
    int later() const { return later_; }
    // The report as lines of text: what happened and where, the message, the traceback.
    std::vector<std::string> describe() const;
    void clear();

    // An error text split into message, place and frames.
    static Report parse(const std::string& error);

private:
    ScriptFailures() = default;
    void note(Report r);
    Report first_;
    int later_ = 0;
};
