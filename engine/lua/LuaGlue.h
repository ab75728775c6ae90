#pragma once
// What binding code needs beyond tolua++ itself: the "LUA_FUNCTION" pseudo-type, engine-
// tracked pushes, saturating number conversions, the one way native failures become Lua
// errors, and a guard that keeps the Lua stack balanced. Generated glue reaches the
// tolua_engine_* names through the generator hooks (engine/lua/tolua_hooks.lua).
#include <cmath>
#include <limits>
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

} // namespace lua
} // namespace engine

// tolua++ "is" function for LUA_FUNCTION: a Lua (or C) function, never nil.
int tolua_engine_isfunction(lua_State* L, int lo, const char* type, int def, tolua_Error* err);
// Registers the function at lo as a script handler and returns it.
int tolua_engine_ref_function(lua_State* L, int lo);

template <typename T>
inline T tolua_engine_tonumber(lua_State* L, int lo, double def) {
    return engine::lua::saturate<T>(tolua_tonumber(L, lo, def));
}

// Every typed push of the glue: engine objects are tracked, anything else is a plain push.
template <typename T>
inline void tolua_engine_push(lua_State* L, T* p, const char* type) {
    using Plain = std::remove_cv_t<T>;
    void* raw = const_cast<void*>(static_cast<const void*>(p));
    if constexpr (std::is_base_of_v<engine::Ref, Plain>) {
        if (p) {
            engine::lua::pushRef(L, const_cast<engine::Ref*>(static_cast<const engine::Ref*>(p)), raw, type);
            return;
        }
    }
    tolua_pushusertype(L, raw, type);
}
