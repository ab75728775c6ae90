#pragma once
// Reference-counted base of every engine object, with the optional Lua delegate slot.
#include <cstdint>

namespace engine {

class Ref {
public:
    Ref();
    virtual ~Ref();
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;

    void retain() { ++refCount_; }
    void release() {
        if (--refCount_ == 0 && pins_ == 0) destroy();
    }
    // Keeps the object alive while native code that may run scripts still uses it, without
    // changing its reference count: a last release meanwhile takes effect at unpin.
    void pin() { ++pins_; }
    void unpin() {
        if (--pins_ == 0 && refCount_ == 0) destroy();
    }
    // Hands the object to the current pool, which releases it at the end of the frame.
    Ref* autorelease();
    unsigned getReferenceCount() const { return refCount_; }
    // Process-unique and never reused, so script glue can key objects without dangling pointers.
    uint64_t getObjectId() const { return objectId_; }

    // Object delegate function: one Lua function per object, held as a script handler.
    void registerScriptDelegateHandler(int handler);
    void unregisterScriptDelegateHandler();
    int getScriptDelegateHandler() const { return delegateHandler_; }
    // Calls the delegate with the event number, and the payload under its Lua type name
    // when typeName is given (nil when payload is null). Nothing happens without a delegate.
    void raiseScriptEvent(int event);
    void raiseScriptEvent(int event, Ref* payload, const char* typeName);

    // Set by the script glue once the object has a Lua value, so its death is reported there.
    void markScriptBound() { scriptBound_ = true; }
    bool isScriptBound() const { return scriptBound_; }

private:
    void destroy();

    unsigned refCount_ = 1;
    unsigned pins_ = 0;
    uint64_t objectId_;
    int delegateHandler_ = 0;
    bool scriptBound_ = false;
};

template <typename T>
inline void safeRelease(T*& p) {
    if (p) {
        p->release();
        p = nullptr;
    }
}

template <typename T>
inline void safeAssign(T*& slot, T* value) {
    if (value) value->retain();
    if (slot) slot->release();
    slot = value;
}

} // namespace engine
