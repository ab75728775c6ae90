/*
 * Stands in for the script engine: native code pushes arguments one by one into a pending list,
 * and the call by handler folds that list into one Event, the first argument as its number and the
 * second as its payload. Construction installs the recorder as the current engine and destruction
 * uninstalls it. A payload's reference belongs to the recorder's list, so an Event copied out of
 * it is good only until clear runs.
 */
#pragma once
// A script engine that records the delegate calls native code makes: the handler, the event
// number and the payload (retained until the recorder goes), so tests can look at exactly
// what a script would have been handed.
#include <string>
#include <vector>

#include "engine/base/Containers.h"
#include "engine/script/ScriptEngine.h"

namespace testsupport {

class ScriptEventRecorder : public engine::ScriptEngine {
public:
    struct Event {
        int handler = 0;
        int number = -1;
        int argCount = 0;
        engine::Ref* payload = nullptr; // null when nil was pushed
        std::string typeName;

        template <typename T>
        T* as() const { return dynamic_cast<T*>(payload); }
        // The payload's text, for engine strings.
        std::string text() const {
            auto* s = as<engine::String>();
            return s ? s->getString() : "<not a string>";
        }
        // A member of a dictionary payload, as text.
        std::string member(const std::string& key) const {
            auto* d = as<engine::Dictionary>();
            return d ? d->valueForKey(key) : "<not a dictionary>";
        }
        bool has(const std::string& key) const {
            auto* d = as<engine::Dictionary>();
            return d && d->objectForKey(key);
        }
    };

    ScriptEventRecorder() { engine::ScriptEngineManager::setEngine(this); }
    ~ScriptEventRecorder() override {
        // Uninstalled before the events are released, so nothing that runs during the release can
        // reach this object through the manager.
        engine::ScriptEngineManager::setEngine(nullptr);
        clear();
    }

    std::vector<Event> events;
    std::vector<int> removedHandlers;

    void clear() {
        for (Event& e : events)
            if (e.payload) e.payload->release();
        events.clear();
        pending_.clear();
    }
    std::vector<int> numbers() const {
        std::vector<int> out;
        for (const Event& e : events) out.push_back(e.number);
        return out;
    }

    engine::ScriptType getScriptType() const override { return engine::ScriptType::Lua; }
    int executeString(const char*) override { return 0; }
    void removeScriptHandler(int handler) override { removedHandlers.push_back(handler); }
    void clearStack() override { pending_.clear(); }
    void pushInt(int value) override { pending_.push_back({value, nullptr, ""}); }
    // The fraction is dropped: 2.7 is recorded as 2.
    void pushFloat(double value) override { pending_.push_back({static_cast<int>(value), nullptr, ""}); }
    void pushBoolean(bool value) override { pending_.push_back({value, nullptr, ""}); }
    void pushString(const char*) override { pending_.push_back({0, nullptr, ""}); }
    void pushNil() override { pending_.push_back({0, nullptr, ""}); }
    void pushObject(engine::Ref* obj, const char* typeName) override {
        // Keeps the object alive after the native caller lets go of its own reference.
        if (obj) obj->retain();
        pending_.push_back({0, obj, typeName ? typeName : ""});
    }
    int executeFunctionByHandler(int handler, int numArgs) override {
        Event e;
        e.handler = handler;
        e.argCount = numArgs;
        // With nothing pushed the number stays -1. A string, nil or object in first place gives 0,
        // since those pushes store no integer.
        if (!pending_.empty()) e.number = pending_[0].value;
        if (pending_.size() > 1) {
            // The reference taken at the push passes to the event without another retain, so it
            // must be released once, in clear.
            e.payload = pending_[1].obj;
            e.typeName = pending_[1].type;
        }
        // Arguments from the third on are not recorded, so their references are given back here:
        // of four pushed, indices 2 and 3.
        for (size_t i = 2; i < pending_.size(); ++i)
            if (pending_[i].obj) pending_[i].obj->release();
        pending_.clear();
        events.push_back(e);
        return 0;
    }
    void removeScriptObject(engine::Ref*) override {}

private:
    struct Pushed {
        int value;
        engine::Ref* obj;
        std::string type;
    };
    std::vector<Pushed> pending_;
};

} // namespace testsupport
