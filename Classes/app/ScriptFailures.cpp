/*
 * Error texts from the Lua engine become reports here. A script's top-level error and a callback's
 * failing streak enter by separate methods, but both are split by parse() and end in note(), which
 * keeps the first report and only counts the rest. describe() turns that state into lines for a
 * reader. The state lives in one instance shared by the whole process and lasts until clear().
 */
#include "app/ScriptFailures.h"

#include <cctype>
#include <cstdlib>

#include "engine/lua/LuaEngine.h"

namespace {

// "name:N:" at the start of a text: Lua's place of an error ("game.out:95: attempt to ...")
// and of a traceback frame ("game.out:95: in function 'spin'").
bool leadingPlace(const std::string& text, std::string& file, int& line) {
    const size_t end = text.find('\n');
    for (size_t colon = text.find(':'); colon != std::string::npos && colon < end; colon = text.find(':', colon + 1)) {
        size_t k = colon + 1;
        while (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k]))) ++k;
        // At most eight digits pass, so the number fits an int when atoi reads it.
        if (k == colon + 1 || k >= text.size() || text[k] != ':' || k - colon > 9) continue;
        file = text.substr(0, colon);
        line = std::atoi(text.c_str() + colon + 1);
        return !file.empty();
    }
    return false;
}

} // namespace

ScriptFailures& ScriptFailures::get() {
    static ScriptFailures failures;
    return failures;
}

void ScriptFailures::watch(engine::LuaEngine* lua) {
    if (!lua) return;
    lua->setCallbackErrorObserver([](const std::string& error, const std::string& where, long streak) {
        get().callbackFailed(error, where, streak);
    });
}

ScriptFailures::Report ScriptFailures::parse(const std::string& error) {
    Report r;
    const std::string marker = "stack traceback:";
    size_t at = error.find("\n" + marker);
    // A text that starts with the marker has no message before it: the offset is 0 and the message
    // comes out empty.
    if (at == std::string::npos && error.compare(0, marker.size(), marker) == 0) at = 0;
    r.message = error.substr(0, at);
    while (!r.message.empty() && (r.message.back() == '\n' || r.message.back() == ' ')) r.message.pop_back();
    if (at != std::string::npos) {
        size_t pos = error.find('\n', at + 1);
        while (pos != std::string::npos && pos < error.size()) {
            const size_t next = error.find('\n', pos + 1);
            std::string frame = error.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
            const size_t b = frame.find_first_not_of(" \t");
            if (b != std::string::npos) r.traceback.push_back(frame.substr(b));
            pos = next;
        }
    }
    if (!leadingPlace(r.message, r.file, r.line)) {
        // An error raised without a place (error(x, 0), an error object): the innermost frame
        // of a script says where.
        for (const std::string& f : r.traceback)
            if (f.compare(0, 3, "[C]") != 0 && leadingPlace(f, r.file, r.line)) break;
    }
    return r;
}

// The report's kind must be set before this call, since failed() looks at nothing else.
void ScriptFailures::note(Report r) {
    if (failed()) {
        ++later_;
        return;
    }
    first_ = std::move(r);
}

void ScriptFailures::scriptFailed(const std::string& chunkName, const std::string& error) {
    Report r = parse(error);
    r.kind = Kind::Script;
    r.script = chunkName;
    if (r.file.empty()) r.file = chunkName;
    note(std::move(r));
}

void ScriptFailures::callbackFailed(const std::string& error, const std::string& where, long streak) {
    // Equality counts a streak once, as it reaches ten; the eleventh and later calls add nothing.
    if (streak != kKeepsFailing) return;
    Report r = parse(error);
    r.kind = Kind::Callback;
    r.callback = where;
    r.calls = streak;
    note(std::move(r));
}

std::vector<std::string> ScriptFailures::describe() const {
    std::vector<std::string> out;
    if (!failed()) return out;
    const Report& r = first_;
    std::string head = r.file.empty() ? "Script error" : "Script error in " + r.file;
    if (r.line > 0) head += ", line " + std::to_string(r.line);
    out.push_back(head);
    // ScriptErrorScreen::createScene() repeats this choice to decide whether the second line is a
    // place, so the two must change together.
    if (r.kind == Kind::Callback)
        out.push_back("in a callback (the function at " + r.callback + ") that failed on each of its last " +
                      std::to_string(r.calls) + " calls");
    else if (r.file != r.script)
        out.push_back("raised while " + r.script + " ran");
    size_t b = 0;
    for (size_t e; (e = r.message.find('\n', b)) != std::string::npos; b = e + 1) out.push_back(r.message.substr(b, e - b));
    out.push_back(r.message.substr(b));
    if (!r.traceback.empty()) {
        out.push_back("stack traceback:");
        for (const std::string& f : r.traceback) out.push_back("  " + f);
    }
    if (later_ > 0)
        out.push_back(std::to_string(later_) + " more script error" + (later_ == 1 ? "" : "s") +
                      " after this one (in the log)");
    return out;
}

void ScriptFailures::clear() {
    // With the kind back at None, the next failure is kept as the first again.
    first_ = Report();
    later_ = 0;
}
