#include "engine/base/Ref.h"

#include <atomic>
#include <cassert>

#include "engine/base/AutoreleasePool.h"
#include "engine/script/ScriptEngine.h"

namespace engine {

namespace {
std::atomic<uint64_t> gNextObjectId{1};
}

Ref::Ref() : objectId_(gNextObjectId.fetch_add(1, std::memory_order_relaxed)) {}

Ref::~Ref() {
    ScriptEngine* se = ScriptEngineManager::getEngine();
    if (se) {
        if (delegateHandler_) se->removeScriptHandler(delegateHandler_);
        if (scriptBound_) se->removeScriptObject(this);
    }
}

void Ref::retain() {
    assert(refCount_ > 0);
    ++refCount_;
}

void Ref::release() {
    assert(refCount_ > 0);
    if (--refCount_ == 0) delete this;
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
    se->clearStack();
    se->pushInt(event);
    se->executeFunctionByHandler(delegateHandler_, 1);
}

void Ref::raiseScriptEvent(int event, Ref* payload, const char* typeName) {
    ScriptEngine* se = ScriptEngineManager::getEngine();
    if (!delegateHandler_ || !se) return;
    // The handler may release this object; keep it alive until the call returns.
    retain();
    se->clearStack();
    se->pushInt(event);
    if (payload && typeName)
        se->pushObject(payload, typeName);
    else
        se->pushNil();
    se->executeFunctionByHandler(delegateHandler_, 2);
    release();
}

} // namespace engine
