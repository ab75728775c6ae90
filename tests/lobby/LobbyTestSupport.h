/*
 * Lets lobby tests drive widgets by hand and read back what they told the script side, without a
 * Lua state. Setup puts the shared view, the recording engine and a new scene into the director; a
 * test then feeds touches and steps frames, and time moves only with those steps. Values pushed by
 * a widget gather on the recorder's stack until a handler call turns them into one record, which
 * the test looks up by handler number. Teardown resets the director and drains the pool before it
 * uninstalls the recorder, so objects destroyed on the way can still report to it.
 */
#pragma once
// A running scene on a 960 x 640 window (frame pixels = design points), touches fed through the
// GL view, frames stepped at 1/60 s, and a script engine that records every call.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/Containers.h"
#include "engine/director/Director.h"
#include "engine/director/GLView.h"
#include "engine/platform/MessageBox.h"
#include "engine/scene/Scene.h"
#include "engine/scene/Sprite.h"
#include "engine/scene/Texture2D.h"
#include "engine/script/ScriptEngine.h"

namespace lobbytest {

constexpr float kFrame = 1.0f / 60;
constexpr float kWinW = 960, kWinH = 640;

// One value pushed before a call: ints and floats as numbers, objects by pointer and type
// (an engine integer's value is kept in number).
struct Arg {
    enum Kind { Int, Float, Bool, String, Nil, Object } kind = Nil;
    double number = 0;
    std::string text;
    // Borrowed, not retained: the object may be gone by the time a test looks at the record, so
    // use it to compare identity.
    engine::Ref* object = nullptr;
};

struct Call {
    int handler;
    std::vector<Arg> args;
    // A missing argument reads as -999, so a wrong count shows up as a failed comparison and not
    // as an access out of range. Floats are cut towards zero, 2.9 to 2, and strings and nil read
    // as 0.
    int intArg(size_t i) const { return i < args.size() ? static_cast<int>(args[i].number) : -999; }
};

class RecordingScriptEngine : public engine::ScriptEngine {
public:
    engine::ScriptType getScriptType() const override { return engine::ScriptType::Lua; }
    int executeString(const char*) override { return 0; }
    // Only noted, in order, so a test can check which handlers a widget gave back.
    void removeScriptHandler(int handler) override { removed.push_back(handler); }
    void clearStack() override { stack.clear(); }
    void pushInt(int v) override { stack.push_back(arg(Arg::Int, v)); }
    void pushFloat(double v) override { stack.push_back(arg(Arg::Float, v)); }
    void pushBoolean(bool v) override { stack.push_back(arg(Arg::Bool, v ? 1.0 : 0.0)); }
    void pushString(const char* v) override {
        Arg a = arg(Arg::String, 0);
        // A null text is stored as empty, so a record does not tell the two apart.
        a.text = v ? v : "";
        stack.push_back(a);
    }
    void pushNil() override { stack.push_back(arg(Arg::Nil, 0)); }
    void pushObject(engine::Ref* obj, const char* type) override {
        Arg a = arg(Arg::Object, 0);
        a.object = obj;
        // For objects the text field holds the type name given with the push.
        a.text = type ? type : "";
        // Payload integers die with the frame's pool; keep their value.
        if (auto* i = dynamic_cast<engine::Integer*>(obj)) a.number = i->getValue();
        stack.push_back(a);
    }
    int executeFunctionByHandler(int handler, int numArgs) override {
        Call c{handler, {}};
        // Takes the last numArgs values, or all of them if fewer were pushed: with 7, 1.5 and "a"
        // on the stack and numArgs 2, the record gets 1.5 and "a". The whole stack is then
        // cleared, so the unused 7 cannot slip into the next call.
        const size_t n = static_cast<size_t>(numArgs) <= stack.size() ? static_cast<size_t>(numArgs) : stack.size();
        c.args.assign(stack.end() - static_cast<long>(n), stack.end());
        stack.clear();
        calls.push_back(c);
        auto it = responders.find(handler);
        // The responder stands in for the script function. It runs after the call is recorded, so
        // a test's reaction already finds that call in the list.
        if (it != responders.end()) it->second(calls.back());
        // Callers get 0 from every handler, whatever its responder did.
        return 0;
    }
    void removeScriptObject(engine::Ref*) override {}

    // Calls of one handler, in order.
    std::vector<Call> callsOf(int handler) const {
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.handler == handler) out.push_back(c);
        return out;
    }
    // First integer argument of each call of a handler (event numbers, tags).
    std::vector<int> firstInts(int handler) const {
        std::vector<int> out;
        for (const Call& c : callsOf(handler)) out.push_back(c.intArg(0));
        return out;
    }

    std::vector<Arg> stack;
    std::vector<Call> calls;
    std::vector<int> removed;
    // Keyed by handler number; a handler without an entry is recorded and nothing more.
    std::map<int, std::function<void(const Call&)>> responders;

private:
    static Arg arg(Arg::Kind k, double n) {
        Arg a;
        a.kind = k;
        a.number = n;
        return a;
    }
};

class LobbyTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::GLView* view = engine::GLView::sharedOpenGLView();
        view->setFrameSize(kWinW, kWinH);
        view->setDesignResolutionSize(kWinW, kWinH, engine::kResolutionExactFit);
        engine::Director::getInstance()->setOpenGLView(view);
        engine::Director::getInstance()->reset();
        // The recorder is a member of the fixture and the manager receives its plain address,
        // which is why teardown must uninstall it before the fixture is destroyed.
        engine::ScriptEngineManager::setEngine(&script);
        engine::clearRecordedMessageBoxes();
        scene = engine::Scene::create();
        engine::Director::getInstance()->runWithScene(scene);
    }
    void TearDown() override {
        for (int id : down_) cancel(id);
        engine::Director::getInstance()->reset();
        // Objects released by the reset may still sit in the pool; draining it here destroys them
        // while the recorder is installed.
        engine::PoolManager::current().drain();
        engine::ScriptEngineManager::setEngine(nullptr);
    }

    void frames(int n) {
        // Time is exact and independent of the clock: frames(30) advances the scene by half a
        // second.
        for (int i = 0; i < n; ++i) engine::Director::getInstance()->stepFrame(kFrame);
    }
    // Touches at GL points (y up), as the platform reports them in frame pixels (y down).
    void touch(int phase, int id, float x, float y) {
        // Turns the y axis over, as the view expects frame pixels counted from the top: y = 100
        // becomes 540, and y = 640, the top edge, becomes 0.
        float fx = x, fy = kWinH - y;
        engine::GLView* v = engine::GLView::sharedOpenGLView();
        switch (phase) {
        // The id is remembered from here until its end or cancel, so the fixture knows which
        // touches are still open.
        case 0: v->handleTouchesBegin(1, &id, &fx, &fy); down_.push_back(id); break;
        case 1: v->handleTouchesMove(1, &id, &fx, &fy); break;
        case 2: v->handleTouchesEnd(1, &id, &fx, &fy); forget(id); break;
        default: v->handleTouchesCancel(1, &id, &fx, &fy); forget(id); break;
        }
    }
    void down(int id, float x, float y) { touch(0, id, x, y); }
    void move(int id, float x, float y) { touch(1, id, x, y); }
    void up(int id, float x, float y) { touch(2, id, x, y); }
    void cancel(int id) { touch(3, id, 0, 0); }

    // A plain sprite frame of the given size (its own texture).
    static engine::SpriteFrame* frame(float w, float h, const char* name = "frame") {
        // Four bytes per pixel, all 255, give an opaque white image; a 2 x 3 frame needs 24 bytes.
        // The buffer must match the size passed to the texture.
        std::vector<unsigned char> px(static_cast<size_t>(w * h * 4), 255);
        engine::Texture2D* t = engine::Texture2D::createWithRGBA(px, static_cast<int>(w), static_cast<int>(h));
        engine::SpriteFrame* f = engine::SpriteFrame::create(t, engine::Rect(0, 0, w, h));
        f->setName(name);
        return f;
    }

    std::vector<std::string> boxTexts() const {
        std::vector<std::string> out;
        // Title and text are joined with a bar, so one string comparison covers both.
        for (const auto& b : engine::recordedMessageBoxes()) out.push_back(b.title + "|" + b.text);
        return out;
    }

    RecordingScriptEngine script;
    engine::Scene* scene = nullptr;

private:
    void forget(int id) {
        for (auto it = down_.begin(); it != down_.end(); ++it)
            if (*it == id) {
                // Erasing invalidates the iterator, so the search ends here; if an id was recorded
                // twice, one entry remains.
                down_.erase(it);
                return;
            }
    }
    std::vector<int> down_;
};

} // namespace lobbytest
