#include "engine/base/Ref.h"

#include <atomic>

#include "engine/base/AutoreleasePool.h"
#include "engine/script/ScriptEngine.h"

namespace engine {

namespace {
std::atomic<uint64_t> gNextObjectId{1};
}

Ref::Ref() : objectId_(gNextObjectId.fetch_add(1, std::memory_order_relaxed)) {}

Ref::WeakBlock* Ref::weakBlock() {
    if (!weak_) weak_ = new WeakBlock{1, true};
    return weak_;
}

Ref::~Ref() {
    if (weak_) {
        weak_->alive = false;
        if (--weak_->refs == 0) delete weak_;
    }
    ScriptEngine* se = ScriptEngineManager::getEngine();
    if (se) {
        if (delegateHandler_) se->removeScriptHandler(delegateHandler_);
        if (scriptBound_) se->removeScriptObject(this);
    }
}

void Ref::destroy() {
    // Weak references read null from the start of the destructors on.
    if (weak_) weak_->alive = false;
    // So does the Lua value: a script's finalizer may run inside the destructors (any
    // allocation there may run one) and must find this object destroyed, not half torn down.
    if (scriptBound_) {
        scriptBound_ = false;
        if (ScriptEngine* se = ScriptEngineManager::getEngine()) se->removeScriptObject(this);
    }
    delete this;
}

Ref* Ref::autorelease() {
    PoolManager::current().addObject(this);
    return this;
}

void Ref::registerScriptDelegateHandler(int handler) {
    unregisterScriptDelegateHandler();
    delegateHandler_ = handler;
}

void Ref::unregisterScriptDelegateHandler() {
    if (!delegateHandler_) return;
    if (ScriptEngine* se = ScriptEngineManager::getEngine()) se->removeScriptHandler(delegateHandler_);
    delegateHandler_ = 0;
}

void Ref::raiseScriptEvent(int event) {
    ScriptEngine* se = ScriptEngineManager::getEngine();
    if (!delegateHandler_ || !se) return;
    // The function may release this object; it lives until the call returns.
    pin();
    se->clearStack();
    se->pushInt(event);
    se->executeFunctionByHandler(delegateHandler_, 1);
    unpin();
}

void Ref::raiseScriptEvent(int event, Ref* payload, const char* typeName) {
    ScriptEngine* se = ScriptEngineManager::getEngine();
    if (!delegateHandler_ || !se) return;
    // The function may release this object or the payload; both live until the call returns.
    pin();
    if (payload) payload->pin();
    se->clearStack();
    se->pushInt(event);
    if (payload && typeName)
        se->pushObject(payload, typeName);
    else
        se->pushNil();
    se->executeFunctionByHandler(delegateHandler_, 2);
    if (payload) payload->unpin();
    unpin();
}

} // namespace engine
