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

    // What weak references share with the object: cleared when it dies (see WeakRef).
    struct WeakBlock {
        unsigned refs;
        bool alive;
    };
    WeakBlock* weakBlock();

private:
    void destroy();

    unsigned refCount_ = 1;
    unsigned pins_ = 0;
    WeakBlock* weak_ = nullptr;
    uint64_t objectId_;
    int delegateHandler_ = 0;
    bool scriptBound_ = false;
};

// Keeps an object alive to the end of a scope that may run scripts (see Ref::pin).
class PinScope {
public:
    explicit PinScope(Ref* r) : ref_(r) {
        if (ref_) ref_->pin();
    }
    PinScope(PinScope&& o) noexcept : ref_(o.ref_) { o.ref_ = nullptr; }
    PinScope(const PinScope&) = delete;
    PinScope& operator=(const PinScope&) = delete;
    PinScope& operator=(PinScope&&) = delete;
    ~PinScope() {
        if (ref_) ref_->unpin();
    }

private:
    Ref* ref_;
};

// A reference that does not keep its object alive and reads null once the object is gone.
template <typename T>
class WeakRef {
public:
    WeakRef() = default;
    explicit WeakRef(T* p) { reset(p); }
    WeakRef(const WeakRef& o) { reset(o.get()); }
    WeakRef& operator=(const WeakRef& o) {
        if (this != &o) reset(o.get());
        return *this;
    }
    WeakRef& operator=(T* p) {
        reset(p);
        return *this;
    }
    ~WeakRef() { drop(); }

    T* get() const { return block_ && block_->alive ? ptr_ : nullptr; }
    operator T*() const { return get(); }
    T* operator->() const { return get(); }
    void reset(T* p = nullptr) {
        Ref::WeakBlock* b = p ? static_cast<Ref*>(p)->weakBlock() : nullptr;
        if (b) ++b->refs;
        drop();
        ptr_ = p;
        block_ = b;
    }

private:
    void drop() {
        if (block_ && --block_->refs == 0) delete block_;
        block_ = nullptr;
        ptr_ = nullptr;
    }
    T* ptr_ = nullptr;
    Ref::WeakBlock* block_ = nullptr;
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
