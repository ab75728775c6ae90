/*
 * Gives the binding tests small native objects whose setters store a value and whose getters hand
 * it back, so a script can see what actually crossed the binding. Roller, scroller and table come
 * from static factories that hand their first reference to the autorelease pool; whoever wants one
 * past the next drain must retain it. The roller also owns a script handler number and the
 * scroller holds a reference to its container, both given up on destruction. The helper is a plain
 * static object outside reference counting, with a method that throws on request.
 */
#pragma once
// Classes shaped like the program's bound classes (a roller action, a scroll view with
// overloads, a table view created from a handler, a plain singleton), generated through the
// same hooks as the real modules, so the binding frame is tested before those classes exist.
#include <new>
#include <stdexcept>

#include "engine/lua/EngineBinding.h"
#include "engine/script/ScriptEngine.h"

class FixtureRoller : public engine::Action {
public:
    static FixtureRoller* instantiate() {
        auto* r = new FixtureRoller();
        r->autorelease();
        return r;
    }
    ~FixtureRoller() override { unregisterScriptHandler(); }
    void setSpeed(float s) { speed_ = s; }
    float getSpeed() const { return speed_; }
    void setCountOfRounds(int n) { rounds_ = n; }
    int getCountOfRounds() const { return rounds_; }
    void setSpinSound(unsigned id) { spinSound_ = id; }
    unsigned getSpinSound() const { return spinSound_; }
    void registerScriptHandler(int handler) {
        // Gives up the handler held so far, so replacing a function leaves one registered rather
        // than two.
        unregisterScriptHandler();
        handler_ = handler;
    }
    void unregisterScriptHandler() {
        // Zero stands for no handler, which makes a second call harmless. Without an engine the
        // number is simply forgotten.
        if (handler_)
            if (auto* se = engine::ScriptEngineManager::getEngine()) se->removeScriptHandler(handler_);
        handler_ = 0;
    }
    int getScriptHandler() const { return handler_; }

private:
    FixtureRoller() = default;
    float speed_ = 1;
    int rounds_ = 0;
    unsigned spinSound_ = 0;
    int handler_ = 0;
};

class FixtureScroller : public engine::Layer {
public:
    static FixtureScroller* create(engine::Size size, engine::Node* container) {
        auto* s = new FixtureScroller();
        s->viewSize_ = size;
        s->setContainer(container);
        s->autorelease();
        return s;
    }
    static FixtureScroller* create() { return create(engine::Size(200, 200), nullptr); }
    ~FixtureScroller() override { engine::safeRelease(container_); }
    void setContentOffset(engine::Point p, bool animated) {
        offset_ = p;
        animated_ = animated;
    }
    engine::Point getContentOffset() const { return offset_; }
    // Clears the flag as well, so a test can tell which overload ran.
    void setZoomScale(float s) { zoom_ = s, zoomAnimated_ = false; }
    void setZoomScale(float s, bool animated) { zoom_ = s, zoomAnimated_ = animated; }
    float getZoomScale() const { return zoom_; }
    bool isZoomAnimated() const { return zoomAnimated_; }
    engine::Size getViewSize() const { return viewSize_; }
    void setContainer(engine::Node* n) { engine::safeAssign(container_, n); }
    engine::Node* getContainer() const { return container_; }

private:
    FixtureScroller() = default;
    engine::Size viewSize_;
    engine::Point offset_;
    bool animated_ = false;
    float zoom_ = 1;
    bool zoomAnimated_ = false;
    // Owned reference: replaced through safeAssign and released in the destructor; null means no
    // container.
    engine::Node* container_ = nullptr;
};

class FixtureTable : public engine::Layer {
public:
    static FixtureTable* create(int handler, engine::Size size) {
        // Handler numbers are positive, so zero or less means no function and no table is made.
        if (handler <= 0) return nullptr;
        auto* t = new FixtureTable();
        t->registerScriptDelegateHandler(handler);
        t->setContentSize(size);
        t->autorelease();
        return t;
    }
    static FixtureTable* create(int handler, engine::Size size, int tag) {
        FixtureTable* t = create(handler, size);
        if (t) t->setTag(tag);
        return t;
    }

private:
    FixtureTable() = default;
};

class FixtureHelper {
public:
    static FixtureHelper* singleton() {
        static FixtureHelper helper;
        return &helper;
    }
    int answer() const { return 42; }
    // A native operation that fails with a C++ exception.
    int explode(int how) {
        if (how == 1) throw std::runtime_error("the helper broke");
        if (how == 2) throw std::bad_alloc();
        return how;
    }
};
