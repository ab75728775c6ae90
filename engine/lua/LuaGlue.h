#pragma once
// What binding code needs beyond tolua++ itself: the "LUA_FUNCTION" pseudo-type, engine-
// tracked pushes, checks and conversions that take nothing a native operation cannot, saturating
// numbers, the one way native failures become Lua errors, and a guard that keeps the Lua stack
// balanced. Generated glue reaches the tolua_engine_* names through the generator hooks
// (engine/lua/tolua_hooks.lua); hand-written glue uses the same names.
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <string>
#include <type_traits>

#include <tolua++.h>

#include "engine/base/Ref.h"
#include "engine/base/Saturate.h"

// A Lua function argument; the glue turns it into a script handler (> 0).
typedef int LUA_FUNCTION;

namespace engine {
namespace lua {

// Pushes obj under `type` (falling back to "Object" when the type is unknown) so that the
// same object always yields the same Lua value and its death is noticed. `asType` is the
// pointer the binding reads back for that type (differs from obj only with multiple bases).
void pushRef(lua_State* L, Ref* obj, void* asType, const char* type);

// The main thread of L's state. Whatever keeps a state to call back into later keeps this one:
// L may be a coroutine, which the collector frees once the script lets go of it. Known for
// every engine state and for a state whose main thread asked once; otherwise L itself.
lua_State* mainThread(lua_State* L);

// Handler table of a state; see LuaEngine for the meaning of the numbers.
int refFunction(lua_State* L, int index);
bool pushFunctionRef(lua_State* L, int handler);
void unrefFunction(lua_State* L, int handler);

// Raises a Lua error with a printf-style message (position of the calling Lua code first).
// Never returns; call it only where no C++ object with a destructor is alive.
[[noreturn]] void raiseError(lua_State* L, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Checks that the Lua stack holds `expected` more values when the scope ends than when it
// began. A mismatch is logged with the scope's name and the stack is put back.
class StackGuard {
public:
    StackGuard(lua_State* L, const char* what, int expected = 0);
    ~StackGuard();
    StackGuard(const StackGuard&) = delete;
    StackGuard& operator=(const StackGuard&) = delete;
    // True while the current height is what the end of the scope expects.
    bool balanced() const;
    // For loaders that leave their results: n more values are then expected.
    void expect(int n) { expected_ = n; }

private:
    lua_State* L_;
    const char* what_;
    int top_;
    int expected_;
};

using engine::saturate;

// What the C++ side of one bound class can do for the binding runtime: find the engine
// object behind a pointer of that type, and view an engine object as that type (null when
// it is none). Registered per type name by tolua_engine_cclass.
struct ClassCasts {
    Ref* (*toRef)(void* asType);
    void* (*fromRef)(Ref* obj);
};
void registerClassCasts(const char* type, ClassCasts casts);

template <typename T>
ClassCasts classCastsOf() {
    ClassCasts c{};
    if constexpr (std::is_base_of_v<Ref, T>) {
        c.toRef = [](void* p) -> Ref* { return static_cast<Ref*>(static_cast<T*>(p)); };
    } else if constexpr (std::is_polymorphic_v<T>) {
        c.toRef = [](void* p) -> Ref* { return dynamic_cast<Ref*>(static_cast<T*>(p)); };
    }
    if constexpr (std::is_polymorphic_v<T>) {
        c.fromRef = [](Ref* r) -> void* { return dynamic_cast<T*>(r); };
    }
    return c;
}


// Puts the object at obj on its class's metatable for objects with (or without) Lua fields
// of their own.
void fitPeerMetatable(lua_State* L, int obj, bool hasPeer);

// lua_CFunction: the names in the method table of the class table at argument 1 (its own and
// inherited functions and constants), unordered; an empty table for anything else. For
// tools that walk the bound surface (the binding fuzzer).
int pushClassMethodNames(lua_State* L);

// Takes from the debug library what would reach the binding's internals: the registry, the
// metatables of userdata, the environments of userdata and C functions, the upvalues of C
// functions and the stacks of C functions.
void restrictDebugLibrary(lua_State* L);

// newproxy whose finalizers run in protected mode, and getmetatable (debug.getmetatable too)
// that gives scripts no userdata metatable to put a finalizer in (see Metatables.cpp).
void installMetatableGuards(lua_State* L);

// string.find, match, gmatch and gsub refuse a pattern whose matching could recurse deeper
// than a thread's stack allows ("pattern too complex").
void installPatternGuards(lua_State* L);

// luaL_loadbuffer for Lua source only: a precompiled chunk is refused with a message, as a
// syntax error.
int loadSource(lua_State* L, const char* text, size_t size, const char* chunkName);
// Replaces every loader scripts reach (loadstring, load, loadfile, dofile, require's Lua file
// loader) by one that takes source only, and string.dump by one that raises.
void installSourceLoaders(lua_State* L);

// The scripts' reach: no native libraries (package.loadlib, require's C loaders), no
// commands (os.execute, io.popen), and files only inside the app's folders for the io and os
// libraries (see Sandbox.cpp).
void installSandbox(lua_State* L);
// The resolved path when the app's folders allow reading (or writing) `path`, into `out` of
// `size` bytes; false when refused or too long. Takes no C++ object across a Lua call.
bool resolveScriptPath(const char* path, bool write, char* out, size_t size);

// A state whose allocator keeps to LuaEngine::memoryLimit() while script code runs (see
// MemoryLimit.cpp), and its end.
lua_State* newLimitedState();
void closeLimitedState(lua_State* L);
size_t memoryInUse(lua_State* L);
// While one lives, allocations past the limit fail (`scripts`) or are never refused; the
// one before comes back at its end. Protected calls that run scripts hold the first kind,
// native code that pushes outside them the second.
class ScriptMemory {
public:
    ScriptMemory(lua_State* L, bool scripts);
    ~ScriptMemory();
    ScriptMemory(const ScriptMemory&) = delete;
    ScriptMemory& operator=(const ScriptMemory&) = delete;

private:
    void* memory_;
    bool previous_ = false;
};
// Outside script code: runs the full collection the allocator asked for, if it did.
void collectIfAsked(lua_State* L);

// Marker type of a NaN refused by a number check.
extern const char kNotANumber[];

int isNumberSlow(lua_State* L, int lo, int def, tolua_Error* err);
int refuseNaN(lua_State* L, int lo, tolua_Error* err);

} // namespace lua
} // namespace engine

// ---- checks ---------------------------------------------------------------------------------
// Every bound function's closure carries three upvalues (tolua_engine_function): the metatable
// of the class whose method table holds it, that class's metatable for objects with Lua
// fields of their own, and the class table scripts see for the class that declared it.

namespace engine {
namespace lua {
// Where a full userdata keeps its metatable, counted back from its block (Lua 5.1's layout,
// confirmed on a real userdata when a state is set up); 0 when that check failed, and the
// metatable is then fetched through the API.
extern std::atomic<std::ptrdiff_t> gUdataMetatableOffset;
void checkUdataLayout(lua_State* L);
const void* metatableOfSlow(lua_State* L, int index);
} // namespace lua
} // namespace engine

// What the checks of one stub learnt, for its conversions: self's block and the numbers.
struct tolua_engine_args {
    static constexpr int kNumbers = 12;
    void* selfBlock = nullptr;
    unsigned numbers = 0; // bit i: num[i] holds argument i
    lua_Number num[kNumbers];
};

// Argument 1 as self: the class's own metatable is the fast answer; derived classes,
// tables posing as objects and nil (reported as invalid self later) go the tolua++ way.
__attribute__((always_inline)) inline int tolua_engine_isself(lua_State* L, const char* type, tolua_Error* err,
                                                            tolua_engine_args& a) {
    if (lua_type(L, 1) == LUA_TUSERDATA) {
        void* block = lua_touserdata(L, 1);
        const std::ptrdiff_t at = engine::lua::gUdataMetatableOffset.load(std::memory_order_relaxed);
        const void* mt = at ? *reinterpret_cast<void* const*>(static_cast<char*>(block) - at)
                            : engine::lua::metatableOfSlow(L, 1);
        if (mt && (mt == lua_topointer(L, lua_upvalueindex(1)) || mt == lua_topointer(L, lua_upvalueindex(2)))) {
            a.selfBlock = block;
            return 1;
        }
    }
    return tolua_isusertype(L, 1, type, 0, err);
}

// Argument 1 as the class table of a class operation.
inline int tolua_engine_isclass(lua_State* L, const char* type, tolua_Error* err) {
    if (lua_rawequal(L, 1, lua_upvalueindex(3))) return 1;
    return tolua_isusertable(L, 1, type, 0, err);
}

// A number, not NaN; numeric texts are numbers as in tolua++. With a default, none and nil.
inline int tolua_engine_isnumber(lua_State* L, int lo, int def, tolua_Error* err) {
    if (lua_type(L, lo) == LUA_TNUMBER) {
        const lua_Number v = lua_tonumber(L, lo);
        return v == v ? 1 : engine::lua::refuseNaN(L, lo, err);
    }
    return engine::lua::isNumberSlow(L, lo, def, err);
}

// The same for generated stubs: a number other than 0 costs one call, and is kept. The slot
// is written on every path, so the conversion never reads a slot no check wrote (and the
// compiler can see that).
inline int tolua_engine_isnumber(tolua_engine_args& a, lua_State* L, int lo, int def, tolua_Error* err) {
    const lua_Number v = lua_tonumber(L, lo);
    if (lo < tolua_engine_args::kNumbers) a.num[lo] = v;
    if (v != 0 && v == v) {
        if (lo < tolua_engine_args::kNumbers) a.numbers |= 1u << lo;
        return 1;
    }
    return tolua_engine_isnumber(L, lo, def, err);
}

// A text (a number counts, as in Lua); never nil unless the argument has a default.
inline int tolua_engine_isstring(lua_State* L, int lo, int def, tolua_Error* err) {
    const int t = lua_type(L, lo);
    if (t == LUA_TSTRING || t == LUA_TNUMBER || (def && t <= LUA_TNIL)) return 1;
    err->index = lo;
    err->array = 0;
    err->type = "string";
    return 0;
}

// A boolean; nil is false (or the default), as in tolua++; absent only with a default.
inline int tolua_engine_isboolean(lua_State* L, int lo, int def, tolua_Error* err) {
    const int t = lua_type(L, lo);
    if (t == LUA_TBOOLEAN || t == LUA_TNIL || (def && t == LUA_TNONE)) return 1;
    err->index = lo;
    err->array = 0;
    err->type = "boolean";
    return 0;
}

// A text argument whose function gives a missing text a meaning: in a .pkg its default is
// TW_NULL_TEXT, and the argument may then be nil (the null text) but must be there.
#define TW_NULL_TEXT nullptr
inline int tolua_engine_isnulltext(lua_State* L, int lo, tolua_Error* err) {
    const int t = lua_type(L, lo);
    if (t == LUA_TSTRING || t == LUA_TNUMBER || t == LUA_TNIL) return 1;
    err->index = lo;
    err->array = 0;
    err->type = "string";
    return 0;
}

inline int tolua_engine_isnoobj(lua_State* L, int lo, tolua_Error* err) {
    if (lua_gettop(L) < lo) return 1;
    err->index = lo;
    err->array = 0;
    err->type = "[no object]";
    return 0;
}

// tolua++ "is" function for LUA_FUNCTION: a Lua (or C) function, never nil.
int tolua_engine_isfunction(lua_State* L, int lo, const char* type, int def, tolua_Error* err);

// The mismatch report of tolua_error ("#f": "argument #N is 'got'; 'expected' expected."),
// also for refused NaNs, saying which parameter #N is. `names` lists the parameters by
// argument number, comma-separated: "self" or "class" first for a method or a class
// operation, then the parameters' names (empty where unknown), e.g. "self,speed". Argument
// #N is then shown as "#N (speed)", "#1 (self)", "#1 (the class table)", or, past the named
// ones, "#N (#1 is self)". Never returns.
[[noreturn]] void tolua_engine_error(lua_State* L, const char* msg, tolua_Error* err, const char* names = nullptr);

// ---- conversions (after every check passed) -------------------------------------------------

inline void* tolua_engine_toself(lua_State* L, const tolua_engine_args& a) {
    void* u = a.selfBlock ? a.selfBlock : lua_touserdata(L, 1);
    return u ? *static_cast<void**>(u) : nullptr;
}
inline void* tolua_engine_toself(lua_State* L) { return tolua_engine_toself(L, tolua_engine_args()); }

// Self of a field's getter or setter: null (reported as invalid self) unless it is an object
// of the type or of a type derived from it.
void* tolua_engine_fieldself(lua_State* L, const char* type);

// After the checks an object argument is a bound object, nil or absent: one call.
inline void* tolua_engine_touser(lua_State* L, int lo, void* def) {
    void* u = lua_touserdata(L, lo);
    return u ? *static_cast<void**>(u) : def;
}

// After the checks a text argument is a text, a number, nil or absent: one call.
inline const char* tolua_engine_tostring(lua_State* L, int lo, const char* def) {
    const char* s = lua_tostring(L, lo);
    return s ? s : def;
}

// A text argument taken as a std::string: the whole Lua string, zero bytes and all.
inline std::string tolua_engine_tocppstring(lua_State* L, int lo, const char* def) {
    size_t size = 0;
    const char* s = lua_tolstring(L, lo, &size);
    if (s) return std::string(s, size);
    return def ? def : "";
}

inline int tolua_engine_toboolean(lua_State* L, int lo, int def) {
    if (lua_type(L, lo) <= LUA_TNIL) return def;
    return lua_toboolean(L, lo);
}

template <typename T>
inline T tolua_engine_tonumber(lua_State* L, int lo, double def) {
    if (lua_type(L, lo) <= LUA_TNIL) return engine::lua::saturate<T>(def);
    return engine::lua::saturate<T>(lua_tonumber(L, lo));
}
// num[lo] counts only when its bit says the check kept the argument there.
template <typename T>
inline T tolua_engine_tonumber(const tolua_engine_args& a, lua_State* L, int lo, double def) {
    if (lo < tolua_engine_args::kNumbers && (a.numbers >> lo) & 1u) return engine::lua::saturate<T>(a.num[lo]);
    return tolua_engine_tonumber<T>(L, lo, def);
}

// Registers the function at lo as a script handler and returns it.
int tolua_engine_ref_function(lua_State* L, int lo);

// ---- the call ---------------------------------------------------------------------------------

// An engine object behind a pointer of any bound type, or null.
template <typename T>
inline engine::Ref* tolua_engine_refof(T* p) {
    using Plain = std::remove_cv_t<T>;
    if constexpr (std::is_base_of_v<engine::Ref, Plain>) {
        return const_cast<engine::Ref*>(static_cast<const engine::Ref*>(p));
    } else if constexpr (std::is_polymorphic_v<Plain>) {
        return p ? dynamic_cast<engine::Ref*>(const_cast<Plain*>(p)) : nullptr;
    } else {
        (void)p;
        return nullptr;
    }
}

template <typename T>
inline engine::PinScope tolua_engine_hold(T* p) {
    return engine::PinScope(tolua_engine_refof(p));
}

// A C++ exception that left a native operation, kept until the glue's own objects are gone.
class tolua_engine_fault {
public:
    void caught();
    explicit operator bool() const { return caught_; }
    const char* what() const { return what_; }

private:
    bool caught_ = false;
    char what_[128];
};

// Raises "error in function 'NAME': WHAT". Never returns.
[[noreturn]] void tolua_engine_raise(lua_State* L, const char* name, const tolua_engine_fault& fault);

// ---- value types ---------------------------------------------------------------------------------
// A point, size, rect or colour that Lua gets is a copy Lua owns. Its userdata holds the value
// itself: the pointer slot every conversion reads (*(void**)block) aims at the value right
// behind it in the same block. No heap copy, no collector, no registration: the block goes
// with the userdata, like any Lua value. Any bound type that is trivially copyable is stored so.

namespace engine {
namespace lua {
template <typename T>
struct ValueBox {
    void* self;
    T value;
};
template <typename T>
constexpr bool kInPlaceValue = std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T> &&
                               std::is_default_constructible_v<T>;

// The registry as the environment of the function on top (see tolua_engine_function).
void setBoundEnvironment(lua_State* L);
// Pushes the metatable registered for `type` (nil when there is none), found through a cache
// keyed by the name's address: one raw lookup in the common case.
void pushTypeMetatable(lua_State* L, const char* type);
// Sets the metatable of `type` and no peer on the new userdata on top.
void finishValue(lua_State* L, const char* type);

// A number field of a value type, read and written in place by the type's __index and
// __newindex without a call to its tolua++ getter or setter.
struct ValueField {
    lua_Number (*read)(const void* value);
    void (*write)(void* value, lua_Number v);
};
// Records `field` as field `name` of the class being registered (on top of the stack).
void registerValueField(lua_State* L, const char* name, const ValueField* field);
// Records that the type named so is stored in place (its metatable needs no collector).
void registerInPlaceType(const char* type);

template <typename>
struct MemberOf;
template <typename C, typename M>
struct MemberOf<M C::*> {
    using Class = C;
    using Type = M;
};
} // namespace lua
} // namespace engine

// Pushes a copy of v that Lua owns. In a generated stub (`bound`), a fourth upvalue of the
// running closure is the metatable of `type` (tolua_engine_function) and the closure's
// environment the registry: nothing is looked up.
template <bool bound = false, typename T>
inline void tolua_engine_pushvalue(lua_State* L, const T& v, const char* type) {
    if constexpr (engine::lua::kInPlaceValue<T>) {
        auto* box = static_cast<engine::lua::ValueBox<T>*>(lua_newuserdata(L, sizeof(engine::lua::ValueBox<T>)));
        box->self = new (&box->value) T(v);
        if (bound && lua_istable(L, lua_upvalueindex(4))) {
            lua_pushvalue(L, lua_upvalueindex(4));
            lua_setmetatable(L, -2);
        } else {
            engine::lua::finishValue(L, type);
        }
    } else {
        tolua_pushusertype(L, new T(v), type);
        tolua_register_gc(L, lua_gettop(L));
    }
}

// A number member of a value type as a field that __index and __newindex reach in place.
template <auto Member>
inline void tolua_engine_field(lua_State* L, const char* name) {
    using C = typename engine::lua::MemberOf<decltype(Member)>::Class;
    using M = typename engine::lua::MemberOf<decltype(Member)>::Type;
    if constexpr (engine::lua::kInPlaceValue<C> && std::is_arithmetic_v<M> && !std::is_same_v<M, bool>) {
        static const engine::lua::ValueField field{
            [](const void* p) { return static_cast<lua_Number>(static_cast<const C*>(p)->*Member); },
            [](void* p, lua_Number v) { static_cast<C*>(p)->*Member = engine::lua::saturate<M>(v); }};
        engine::lua::registerValueField(L, name, &field);
    } else {
        (void)L;
        (void)name;
    }
}

// Every typed push of the glue: engine objects are tracked (through the type's engine object,
// whatever base the pointer is of), anything else is a plain push.
template <typename T>
inline void tolua_engine_push(lua_State* L, T* p, const char* type) {
    void* raw = const_cast<void*>(static_cast<const void*>(p));
    if (engine::Ref* r = p ? tolua_engine_refof(p) : nullptr) {
        engine::lua::pushRef(L, r, raw, type);
        return;
    }
    tolua_pushusertype(L, raw, type);
}

// A std::string result goes to Lua whole (a file's data may hold zero bytes).
inline void tolua_engine_pushstring(lua_State* L, const std::string& s) { lua_pushlstring(L, s.data(), s.size()); }

// ---- registration -------------------------------------------------------------------------------

// tolua_function with the upvalues the checks above read.
// valueType: the value type the function's stub (and every form it falls back to) returns,
// whose metatable it then finds as upvalue 4.
void tolua_engine_function(lua_State* L, const char* name, lua_CFunction fn, const char* valueType = nullptr);

// tolua_cclass, with the collector kept where scripts cannot reach it and the class's casts
// registered for tolua.cast.
void tolua_engine_cclass_raw(lua_State* L, const char* lname, const char* name, const char* base, lua_CFunction col);
template <typename T>
inline void tolua_engine_cclass(lua_State* L, const char* lname, const char* name, const char* base,
                                lua_CFunction col) {
    engine::lua::registerClassCasts(name, engine::lua::classCastsOf<T>());
    if constexpr (engine::lua::kInPlaceValue<T>) engine::lua::registerInPlaceType(name);
    tolua_engine_cclass_raw(L, lname, name, base, col);
}

namespace engine {
namespace lua {
// While deferred, tolua_engine_finish does nothing: openers run back to back leave the building
// to the last one (which runs after the deferral ends), so classes are built once.
void deferFinish(lua_State* L, bool defer);
} // namespace lua
} // namespace engine

// Builds what scripts see of every class registered so far: class tables, method tables,
// metatables, the safe tolua library. Run at the end of every module's open function.
void tolua_engine_finish(lua_State* L);
