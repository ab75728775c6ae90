// The binding runtime under the generated glue: what scripts see of the bound classes, and the
// checks tolua++ leaves out.
//
// tolua++ keeps one metatable per class and registers that same table as the class table:
// scripts could read ".collector", ".get" or "tolua_ubox" from it and call them with anything.
// Here the metatables stay internal. Each class gets:
//   * a method table: its functions and constants, inherited ones copied down, every bound
//     function re-made with this class's metatables as upvalues (the self check of the glue
//     compares the object's metatable with them);
//   * a class table for scripts: an empty proxy whose __index is the method table, whose
//     writes go into the class (and from there into every method table) and whose call is the
//     constructor;
//   * as the instances' __index the method table itself when no class of the chain has
//     fields, else a C function (the object's own Lua fields, methods, field getters);
//   * for a class with a plain-table __index, a second metatable for objects that carry Lua
//     fields of their own (a peer table): the same type to tolua++, with the C function as
//     __index. Writing a field into an object, or tolua.setpeer, moves it there.
#include <lua.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/lua/LuaGlue.h"

namespace engine {
namespace lua {

const char kNotANumber[] = "number";

namespace {
// Lua 5.1's full userdata header (lobject.h: union Udata), for the offset of its metatable.
struct UdataHeader {
    void* next;
    unsigned char tt, marked;
    void* metatable;
    void* env;
    size_t len;
};
union UdataUnion {
    UdataHeader uv;
    double d;
    void* p;
    long l;
};
} // namespace

std::atomic<std::ptrdiff_t> gUdataMetatableOffset{0};

// The offset is used only once a real userdata showed its metatable there; any other Lua
// build falls back to lua_getmetatable.
void checkUdataLayout(lua_State* L) {
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(sizeof(UdataUnion) - offsetof(UdataHeader, metatable));
    void* block = lua_newuserdata(L, sizeof(void*));
    lua_newtable(L);
    const void* mt = lua_topointer(L, -1);
    lua_setmetatable(L, -2);
    const bool same = *reinterpret_cast<void* const*>(static_cast<char*>(block) - at) == mt;
    lua_pop(L, 1);
    gUdataMetatableOffset.store(same ? at : 0, std::memory_order_relaxed);
}

const void* metatableOfSlow(lua_State* L, int index) {
    if (!lua_getmetatable(L, index)) return nullptr;
    const void* mt = lua_topointer(L, -1);
    lua_pop(L, 1);
    return mt;
}

namespace {

// Registry keys: addresses are unique per process.
char kClassesKey;    // metatable (also a peer metatable) -> class record
char kClassListKey;  // array of the metatables of the classes (not of the const types)
char kCollectorsKey; // metatable -> collector of Lua-owned copies
char kFieldsKey;     // type name -> { field name = ValueField (light userdata) } of a value type
char kDeferKey;      // true while module openers leave the finishing to a later one

// Fields of a class record (a Lua table).
enum Field {
    kMethods = 1,   // method table
    kGetters = 2,   // field getters, inherited ones copied down; false when none
    kSetters = 3,   // field setters; false when none
    kPeerMt = 4,    // metatable of objects with Lua fields of their own; false when none
    kProxy = 5,     // class table scripts see; false for const types
    kName = 6,      // registered type name
    kGetI = 7,      // operator[] getter; false when none
    kSetI = 8,      // operator[] setter; false when none
    kCollector = 9, // collector; false when none
    kCall = 10,     // constructor called through the class table; false when none
    kProxyMt = 11,  // metatable of the class table scripts see
    kShape = 12,    // what the class's own metatable held when it was last finished
};

std::mutex gCastsLock;
std::unordered_map<std::string, ClassCasts>& castTable() {
    static std::unordered_map<std::string, ClassCasts> map;
    return map;
}
// Names of the types stored in place (under gCastsLock).
std::unordered_map<std::string, bool>& inPlaceTypes() {
    static std::unordered_map<std::string, bool> map;
    return map;
}

bool isInPlaceType(const char* type) {
    if (std::strncmp(type, "const ", 6) == 0) type += 6;
    std::lock_guard<std::mutex> g(gCastsLock);
    return inPlaceTypes().count(type) != 0;
}

bool lookupCasts(const char* type, ClassCasts& out) {
    if (std::strncmp(type, "const ", 6) == 0) type += 6;
    std::lock_guard<std::mutex> g(gCastsLock);
    auto it = castTable().find(type);
    if (it == castTable().end()) return false;
    out = it->second;
    return true;
}

int absIndex(lua_State* L, int i) { return i > 0 || i <= LUA_REGISTRYINDEX ? i : lua_gettop(L) + 1 + i; }

// t[name] = the value on top (popped), with no metamethod: class metatables chain into
// tolua++'s events.
void rawSetField(lua_State* L, int t, const char* name) {
    t = absIndex(L, t);
    lua_pushstring(L, name);
    lua_insert(L, -2);
    lua_rawset(L, t);
}

void pushRegistryTable(lua_State* L, void* key) {
    lua_pushlightuserdata(L, key);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_istable(L, -1)) return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushlightuserdata(L, key);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

// Keys no script reaches through a class: tolua++'s own (".collector", ".get", ".call" ...),
// metamethods and the identity table.
bool isInternalKey(lua_State* L, int i) {
    if (lua_type(L, i) != LUA_TSTRING) return false;
    const char* k = lua_tostring(L, i);
    return k[0] == '.' || (k[0] == '_' && k[1] == '_') || std::strcmp(k, "tolua_ubox") == 0;
}

// registry[value at i] when it is a string, else null; pushes nothing.
const char* registeredName(lua_State* L, int i) {
    lua_pushvalue(L, i);
    lua_rawget(L, LUA_REGISTRYINDEX);
    const char* name = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr;
    lua_pop(L, 1); // the string stays alive: the registry holds it
    return name;
}

bool isDeadOrInternalType(const char* name) {
    return std::strcmp(name, "tolua_commonclass") == 0 || std::strncmp(name, "destroyed ", 10) == 0;
}

// Pushes the class record of the metatable at mt, or nil.
void pushRecord(lua_State* L, int mt) {
    mt = absIndex(L, mt);
    pushRegistryTable(L, &kClassesKey);
    lua_pushvalue(L, mt);
    lua_rawget(L, -2);
    lua_remove(L, -2);
}

// Pushes field f of the record of the metatable at mt (nil when there is no record).
void pushRecordField(lua_State* L, int mt, int f) {
    pushRecord(L, mt);
    if (lua_istable(L, -1)) {
        lua_rawgeti(L, -1, f);
        lua_remove(L, -2);
    }
}

} // namespace

// Bound functions have the registry as their environment, which Lua gives every userdata they
// make: tolua++'s mark of a value with no Lua fields of its own, so a value they push needs no
// lua_setfenv (tolua_engine_pushvalue). Scripts never see a C function's environment.
void setBoundEnvironment(lua_State* L) {
    lua_pushvalue(L, LUA_REGISTRYINDEX);
    lua_setfenv(L, -2);
}

namespace {

// A function registered by tolua_engine_function: a C closure with three upvalues (a fourth
// when it returns a value type: that type's metatable).
bool isBoundFunction(lua_State* L, int i) {
    if (!lua_iscfunction(L, i)) return false;
    if (!lua_getupvalue(L, i, 3)) return false;
    lua_pop(L, 1);
    return true;
}

// Pushes the bound function at fn made again for the class of metatable mt: its peer
// metatable and the class table of the class that declared the function come from records.
void pushRebound(lua_State* L, int fn, int mt, int declaringMt) {
    fn = absIndex(L, fn);
    lua_CFunction f = lua_tocfunction(L, fn);
    lua_pushvalue(L, mt);
    pushRecordField(L, mt, kPeerMt);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_pushnil(L);
    }
    pushRecordField(L, declaringMt, kProxy);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_pushnil(L);
    }
    int n = 3;
    if (lua_getupvalue(L, fn, 4)) ++n; // the metatable of the value it returns
    lua_pushcclosure(L, f, n);
    setBoundEnvironment(L);
}

// Calls fn(level) for mt and each base of it (tolua++ chains class metatables), nearest first,
// while the level is a bound type. fn must leave the stack as it found it.
template <typename F>
void forEachLevel(lua_State* L, int mt, F fn) {
    lua_pushvalue(L, mt);
    for (int depth = 0; depth < 64; ++depth) {
        const int level = lua_gettop(L);
        const char* name = registeredName(L, level);
        if (!name || isDeadOrInternalType(name)) break;
        fn(level);
        if (!lua_getmetatable(L, level)) break;
        lua_remove(L, level);
    }
    lua_pop(L, 1);
}

// Pushes what a method table keeps for the raw field at value, found on level, for the class
// of metatable mt.
void pushMethodValue(lua_State* L, int value, int level, int mt) {
    if (isBoundFunction(L, value)) {
        pushRebound(L, value, mt, level);
        return;
    }
    if (lua_istable(L, value)) {
        // A nested class: its class table, never its metatable.
        pushRecordField(L, value, kProxy);
        if (lua_istable(L, -1)) return;
        lua_pop(L, 1);
    }
    lua_pushvalue(L, value);
}

// methods[key] for the class of metatable mt, from the nearest level that has the key raw.
void refreshMethod(lua_State* L, int mt, int methods, int key) {
    bool found = false;
    forEachLevel(L, mt, [&](int level) {
        if (found) return;
        lua_pushvalue(L, key);
        lua_rawget(L, level);
        if (!lua_isnil(L, -1)) {
            found = true;
            const int value = lua_gettop(L);
            lua_pushvalue(L, key);
            pushMethodValue(L, value, level, mt);
            lua_rawset(L, methods);
        }
        lua_pop(L, 1);
    });
    if (!found) {
        lua_pushvalue(L, key);
        lua_pushnil(L);
        lua_rawset(L, methods);
    }
}

// A class with fields anywhere in its chain gets the C function as __index.
bool chainHasFields(lua_State* L, int mt) {
    bool fields = false;
    forEachLevel(L, mt, [&](int level) {
        static const char* const keys[] = {".get", ".set", ".geti", ".seti"};
        for (const char* k : keys) {
            lua_pushstring(L, k);
            lua_rawget(L, level);
            if (lua_istable(L, -1)) {
                lua_pushnil(L);
                if (lua_next(L, -2)) {
                    fields = true;
                    lua_pop(L, 2);
                }
            } else if (lua_isfunction(L, -1)) {
                fields = true;
            }
            lua_pop(L, 1);
        }
    });
    return fields;
}

// Merges level[src] (".get" or ".set") into the table at dst; true when anything was there.
bool mergeFieldTable(lua_State* L, int level, const char* src, int dst) {
    bool any = false;
    lua_pushstring(L, src);
    lua_rawget(L, level);
    if (lua_istable(L, -1)) {
        const int from = lua_gettop(L);
        lua_pushnil(L);
        while (lua_next(L, from)) {
            if (lua_type(L, -2) == LUA_TSTRING) {
                lua_pushvalue(L, -2);
                lua_rawget(L, dst);
                const bool known = !lua_isnil(L, -1);
                lua_pop(L, 1);
                if (!known) {
                    lua_pushvalue(L, -2);
                    lua_pushvalue(L, -2);
                    lua_rawset(L, dst);
                }
                any = true;
            }
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
    return any;
}

// Fills the record at rec for the class of metatable mt.
void buildRecord(lua_State* L, int mt, int rec) {
    lua_newtable(L);
    const int methods = lua_gettop(L);
    lua_newtable(L);
    const int getters = lua_gettop(L);
    lua_newtable(L);
    const int setters = lua_gettop(L);
    bool anyGetter = false, anySetter = false;
    for (int f : {kGetI, kSetI, kCall}) {
        lua_pushboolean(L, 0);
        lua_rawseti(L, rec, f);
    }

    forEachLevel(L, mt, [&](int level) {
        lua_pushnil(L);
        while (lua_next(L, level)) {
            const int key = lua_gettop(L) - 1;
            if (lua_type(L, key) == LUA_TSTRING && !isInternalKey(L, key)) {
                lua_pushvalue(L, key);
                lua_rawget(L, methods);
                const bool known = !lua_isnil(L, -1);
                lua_pop(L, 1);
                if (!known) {
                    lua_pushvalue(L, key);
                    pushMethodValue(L, key + 1, level, mt);
                    lua_rawset(L, methods);
                }
            }
            lua_settop(L, key);
        }
        anyGetter = mergeFieldTable(L, level, ".get", getters) || anyGetter;
        anySetter = mergeFieldTable(L, level, ".set", setters) || anySetter;
        static const struct {
            const char* key;
            int field;
        } specials[] = {{".geti", kGetI}, {".seti", kSetI}, {".call", kCall}};
        for (const auto& s : specials) {
            lua_rawgeti(L, rec, s.field);
            const bool known = lua_toboolean(L, -1);
            lua_pop(L, 1);
            if (known) continue;
            lua_pushstring(L, s.key);
            lua_rawget(L, level);
            if (lua_isfunction(L, -1)) {
                if (s.field == kCall && isBoundFunction(L, -1)) {
                    pushRebound(L, -1, mt, level);
                    lua_remove(L, -2);
                }
                lua_rawseti(L, rec, s.field);
            } else {
                lua_pop(L, 1);
            }
        }
    });

    lua_pushvalue(L, methods);
    lua_rawseti(L, rec, kMethods);
    if (anyGetter)
        lua_pushvalue(L, getters);
    else
        lua_pushboolean(L, 0);
    lua_rawseti(L, rec, kGetters);
    if (anySetter)
        lua_pushvalue(L, setters);
    else
        lua_pushboolean(L, 0);
    lua_rawseti(L, rec, kSetters);
    lua_settop(L, methods - 1);
}

// Pushes the C function __index over the record's tables.
void pushClassIndex(lua_State* L, int rec);

// Pushes the table in field f of the record, made on first use; true when it was made now.
bool pushOwnedTable(lua_State* L, int rec, int f) {
    lua_rawgeti(L, rec, f);
    if (lua_istable(L, -1)) return false;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_rawseti(L, rec, f);
    return true;
}

// Makes (or refreshes) the metatable of objects with Lua fields of their own.
void buildPeerMetatable(lua_State* L, int mt, int rec) {
    if (pushOwnedTable(L, rec, kPeerMt)) {
        // Same type name as the class, for tolua++'s checks and reports.
        lua_pushvalue(L, -1);
        lua_rawgeti(L, rec, kName);
        lua_rawset(L, LUA_REGISTRYINDEX);
        pushRegistryTable(L, &kClassesKey);
        lua_pushvalue(L, -2);
        lua_pushvalue(L, rec);
        lua_rawset(L, -3);
        lua_pop(L, 1);
    }
    const int peer = lua_gettop(L);
    // Everything tolua++ reads from the class metatable (identity table, operators, events).
    lua_pushnil(L);
    while (lua_next(L, mt)) {
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_rawset(L, peer);
    }
    if (lua_getmetatable(L, mt)) lua_setmetatable(L, peer);
    // The class and its bases, and the class itself: pushing the object as its own type
    // again must not move it back to the plain metatable.
    lua_pushliteral(L, "tolua_super");
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_istable(L, -1)) {
        const int super = lua_gettop(L);
        lua_newtable(L);
        const int mine = lua_gettop(L);
        lua_pushvalue(L, mt);
        lua_rawget(L, super);
        if (lua_istable(L, -1)) {
            lua_pushnil(L);
            while (lua_next(L, -2)) {
                lua_pushvalue(L, -2);
                lua_insert(L, -2);
                lua_rawset(L, mine);
            }
        }
        lua_pop(L, 1);
        lua_rawgeti(L, rec, kName);
        lua_pushboolean(L, 1);
        lua_rawset(L, mine);
        lua_pushvalue(L, peer);
        lua_pushvalue(L, mine);
        lua_rawset(L, super);
        lua_pop(L, 2);
    } else {
        lua_pop(L, 1);
    }
    pushClassIndex(L, rec);
    rawSetField(L, peer, "__index");
    lua_pop(L, 1);
}

// ---- metamethods ------------------------------------------------------------------------------

// Upvalues: method table, getters (or false), operator[] getter (or false).
int classIndex(lua_State* L) {
    const int t = lua_type(L, 1);
    if (t == LUA_TUSERDATA) {
        lua_getfenv(L, 1);
        if (lua_istable(L, -1) && !lua_rawequal(L, -1, LUA_REGISTRYINDEX)) {
            lua_pushvalue(L, 2);
            lua_gettable(L, -2);
            if (!lua_isnil(L, -1)) return 1;
        }
        lua_settop(L, 2);
    }
    if (lua_type(L, 2) == LUA_TNUMBER) {
        if (t == LUA_TUSERDATA && lua_isfunction(L, lua_upvalueindex(3))) {
            lua_pushvalue(L, lua_upvalueindex(3));
            lua_pushvalue(L, 1);
            lua_pushvalue(L, 2);
            lua_call(L, 2, 1);
            return 1;
        }
        lua_pushnil(L);
        return 1;
    }
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(1));
    if (!lua_isnil(L, -1)) return 1;
    lua_pop(L, 1);
    if (lua_istable(L, lua_upvalueindex(2))) {
        lua_pushvalue(L, 2);
        lua_rawget(L, lua_upvalueindex(2));
        if (lua_iscfunction(L, -1)) {
            if (t == LUA_TUSERDATA) {
                lua_pushvalue(L, 1);
                lua_pushvalue(L, 2);
                lua_call(L, 2, 1);
            } else {
                lua_call(L, 0, 1); // a class table: a static field
            }
            return 1;
        }
    }
    lua_pushnil(L);
    return 1;
}

void pushClassIndex(lua_State* L, int rec) {
    lua_rawgeti(L, rec, kMethods);
    lua_rawgeti(L, rec, kGetters);
    lua_rawgeti(L, rec, kGetI);
    lua_pushcclosure(L, classIndex, 3);
}

// __newindex of every class metatable: (object, key, value).
int objectNewindex(lua_State* L) {
    lua_settop(L, 3);
    if (lua_type(L, 1) != LUA_TUSERDATA) {
        lua_rawset(L, 1);
        return 0;
    }
    lua_getmetatable(L, 1); // 4
    pushRecord(L, 4);       // 5
    if (lua_istable(L, 5)) {
        const bool numeric = lua_type(L, 2) == LUA_TNUMBER;
        lua_rawgeti(L, 5, numeric ? kSetI : kSetters); // 6
        if (numeric && lua_isfunction(L, 6)) {
            lua_pushvalue(L, 1);
            lua_pushvalue(L, 2);
            lua_pushvalue(L, 3);
            lua_call(L, 3, 0);
            return 0;
        }
        if (!numeric && lua_istable(L, 6)) {
            lua_pushvalue(L, 2);
            lua_rawget(L, 6);
            if (lua_iscfunction(L, -1)) {
                lua_pushvalue(L, 1);
                lua_pushvalue(L, 3);
                lua_call(L, 2, 0);
                return 0;
            }
        }
        lua_settop(L, 5);
    }
    // A field of the object's own, in its peer table.
    lua_getfenv(L, 1); // 6
    if (!lua_istable(L, 6) || lua_rawequal(L, 6, LUA_REGISTRYINDEX)) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setfenv(L, 1);
    }
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    lua_settable(L, 6);
    if (lua_istable(L, 5)) {
        lua_rawgeti(L, 5, kPeerMt);
        if (lua_istable(L, -1) && !lua_rawequal(L, -1, 4)) lua_setmetatable(L, 1);
    }
    return 0;
}

// methods[key] again in every class, after a write into a class.
void refreshKey(lua_State* L, int key) {
    key = absIndex(L, key);
    pushRegistryTable(L, &kClassListKey);
    const int list = lua_gettop(L);
    const int n = static_cast<int>(lua_objlen(L, list));
    for (int i = 1; i <= n; ++i) {
        lua_rawgeti(L, list, i);
        const int mt = lua_gettop(L);
        pushRecordField(L, mt, kMethods);
        if (lua_istable(L, -1)) refreshMethod(L, mt, lua_gettop(L), key);
        lua_settop(L, list);
    }
    lua_pop(L, 1);
}

// __newindex of a class table scripts see: (proxy, key, value); upvalue 1 the metatable.
int classNewindex(lua_State* L) {
    lua_settop(L, 3);
    const int mt = lua_upvalueindex(1);
    lua_pushliteral(L, ".set");
    lua_rawget(L, mt);
    if (lua_istable(L, -1)) {
        lua_pushvalue(L, 2);
        lua_rawget(L, -2);
        if (lua_iscfunction(L, -1)) {
            lua_pushvalue(L, 3);
            lua_call(L, 1, 0);
            return 0;
        }
    }
    lua_settop(L, 3);
    if (lua_type(L, 2) != LUA_TSTRING) raiseError(L, "class fields are named by strings");
    if (isInternalKey(L, 2)) {
        const char* name = registeredName(L, mt);
        raiseError(L, "cannot set '%s' on class %s", lua_tostring(L, 2), name ? name : "?");
    }
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    lua_rawset(L, mt);
    refreshKey(L, 2);
    return 0;
}

// __call of a class table: upvalue 1 the constructor.
int classCall(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
}

// __index of a value type with number fields: (value, key). Upvalues: fields (name -> field),
// the method table, the class's ordinary __index. A field is read in place; anything else is
// looked up as for any object: its own Lua fields, the methods, then the rest.
// The fields of a value type as this state interns their names: a field is found by comparing
// the key's text pointer (Lua keeps one copy of each short string) with a few others, where a
// table lookup would hash. The names are anchored as keys of the fields table.
struct FieldMap {
    static constexpr int kMax = 8;
    int count;
    const char* names[kMax];
    const ValueField* fields[kMax];
};

int valueIndex(lua_State* L) {
    if (lua_type(L, 2) == LUA_TSTRING) {
        const char* key = lua_tostring(L, 2);
        const auto* map = static_cast<const FieldMap*>(lua_touserdata(L, lua_upvalueindex(4)));
        for (int i = 0; i < map->count; ++i) {
            if (map->names[i] == key) {
                lua_pushnumber(L, map->fields[i]->read(*static_cast<void**>(lua_touserdata(L, 1))));
                return 1;
            }
        }
    }
    lua_settop(L, 2);
    lua_getfenv(L, 1);
    if (lua_istable(L, 3) && !lua_rawequal(L, 3, LUA_REGISTRYINDEX)) {
        lua_pushvalue(L, 2);
        lua_gettable(L, 3);
        if (!lua_isnil(L, -1)) return 1;
    }
    lua_settop(L, 2);
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(2));
    if (!lua_isnil(L, -1)) return 1;
    lua_settop(L, 2);
    lua_pushvalue(L, lua_upvalueindex(3));
    lua_insert(L, 1);
    lua_call(L, 2, 1);
    return 1;
}

// __newindex of a value type with number fields: (value, key, v). A number written into a
// field goes in place; anything else (NaN, a numeric text, a field of its own, a wrong type)
// takes the ordinary way, with its checks and reports.
int valueNewindex(lua_State* L) {
    lua_settop(L, 3);
    if (lua_type(L, 2) == LUA_TSTRING && lua_type(L, 3) == LUA_TNUMBER) {
        const char* key = lua_tostring(L, 2);
        const auto* map = static_cast<const FieldMap*>(lua_touserdata(L, lua_upvalueindex(2)));
        for (int i = 0; i < map->count; ++i) {
            if (map->names[i] != key) continue;
            const lua_Number v = lua_tonumber(L, 3);
            if (v != v) break;
            map->fields[i]->write(*static_cast<void**>(lua_touserdata(L, 1)), v);
            return 0;
        }
    }
    return objectNewindex(L);
}

// __gc of every class metatable: deletes the copies Lua owns, through the class's collector
// (upvalue 1, false when the class has none).
int collectObject(lua_State* L) {
    if (lua_type(L, 1) != LUA_TUSERDATA) return 0;
    auto* slot = static_cast<void**>(lua_touserdata(L, 1));
    if (!slot || !*slot) return 0;
    void* p = *slot;
    lua_settop(L, 1);
    lua_pushliteral(L, "tolua_gc");
    lua_rawget(L, LUA_REGISTRYINDEX); // 2
    if (!lua_istable(L, 2)) return 0;
    lua_pushlightuserdata(L, p);
    lua_rawget(L, 2); // 3: the metatable it is owned as
    if (!lua_istable(L, 3) || !lua_getmetatable(L, 1)) return 0; // 4
    bool owned = lua_rawequal(L, 3, 4);
    if (!owned) {
        // Owned as a base of its type: super[mt][name of the owned type].
        lua_pushliteral(L, "tolua_super");
        lua_rawget(L, LUA_REGISTRYINDEX);
        if (lua_istable(L, -1)) {
            lua_pushvalue(L, 4);
            lua_rawget(L, -2);
            const char* ownedAs = registeredName(L, 3);
            if (lua_istable(L, -1) && ownedAs) {
                lua_getfield(L, -1, ownedAs);
                owned = lua_toboolean(L, -1);
            }
        }
        lua_settop(L, 4);
    }
    if (!owned) return 0;
    lua_pushlightuserdata(L, p);
    lua_pushnil(L);
    lua_rawset(L, 2);
    lua_pushvalue(L, lua_upvalueindex(1));
    if (lua_iscfunction(L, -1)) {
        lua_pushvalue(L, 1);
        lua_call(L, 1, 0);
    }
    *slot = nullptr;
    return 0;
}

// ---- the tolua library, checked -----------------------------------------------------------------

// The userdata at i as a live bound object: its type name, or null (with *dead set when it
// is the value of a destroyed object).
const char* liveObjectType(lua_State* L, int i, bool* dead = nullptr) {
    if (dead) *dead = false;
    if (lua_type(L, i) != LUA_TUSERDATA || !lua_getmetatable(L, i)) return nullptr;
    const char* name = registeredName(L, -1);
    lua_pop(L, 1);
    if (!name) return nullptr;
    if (std::strncmp(name, "destroyed ", 10) == 0) {
        if (dead) *dead = true;
        return nullptr;
    }
    if (isDeadOrInternalType(name) || !*static_cast<void**>(lua_touserdata(L, i))) return nullptr;
    return name;
}

[[noreturn]] void badObject(lua_State* L, const char* fn, int i) {
    bool dead = false;
    liveObjectType(L, i, &dead);
    if (dead)
        raiseError(L, "%s: argument #%d is a destroyed object (object used after release)", fn, i);
    raiseError(L, "%s: argument #%d is '%s'; a bound object expected", fn, i, tolua_typename(L, i));
}

int toluaType(lua_State* L) {
    luaL_checkany(L, 1);
    lua_settop(L, 1);
    tolua_typename(L, 1);
    return 1;
}

// tolua.cast(object, "Type"): the object viewed as Type, which it must be.
int toluaCast(lua_State* L) {
    luaL_checkany(L, 1);
    const char* target = luaL_checkstring(L, 2);
    lua_settop(L, 2);
    if (lua_isnil(L, 1)) {
        lua_pushnil(L);
        return 1;
    }
    const char* source = liveObjectType(L, 1);
    if (!source) badObject(L, "tolua.cast", 1);
    luaL_getmetatable(L, target); // 3
    if (!lua_istable(L, 3)) raiseError(L, "tolua.cast: no type named '%s'", target);
    void* p = *static_cast<void**>(lua_touserdata(L, 1));
    // The type itself or one of its bases: the same value.
    bool upcast = std::strcmp(source, target) == 0;
    if (!upcast) {
        lua_pushliteral(L, "tolua_super");
        lua_rawget(L, LUA_REGISTRYINDEX);
        lua_getmetatable(L, 1);
        lua_rawget(L, -2);
        if (lua_istable(L, -1)) {
            lua_getfield(L, -1, target);
            upcast = lua_toboolean(L, -1);
        }
        lua_settop(L, 3);
    }
    if (upcast) {
        lua_pushvalue(L, 1);
        return 1;
    }
    ClassCasts from{}, to{};
    Ref* obj = nullptr;
    void* asTarget = nullptr;
    if (lookupCasts(source, from) && lookupCasts(target, to) && from.toRef && to.fromRef) {
        obj = from.toRef(p);
        if (obj) asTarget = to.fromRef(obj);
    }
    if (!asTarget) raiseError(L, "tolua.cast: the object is a '%s', not a '%s'", source, target);
    pushRef(L, obj, asTarget, target);
    return 1;
}

} // namespace

// Moves an object to the metatable that fits whether it has a peer table.
void fitPeerMetatable(lua_State* L, int obj, bool hasPeer) {
    obj = absIndex(L, obj);
    lua_getmetatable(L, obj);
    const int mt = lua_gettop(L);
    pushRecord(L, mt);
    if (lua_istable(L, -1)) {
        lua_rawgeti(L, -1, kPeerMt);
        if (lua_istable(L, -1)) {
            if (hasPeer) {
                if (!lua_rawequal(L, -1, mt)) {
                    lua_pushvalue(L, -1);
                    lua_setmetatable(L, obj);
                }
            } else if (lua_rawequal(L, -1, mt)) {
                lua_rawgeti(L, -2, kName);
                luaL_getmetatable(L, lua_tostring(L, -1));
                lua_setmetatable(L, obj);
                lua_pop(L, 1);
            }
        }
    }
    lua_settop(L, mt - 1);
}

namespace {

int toluaSetpeer(lua_State* L) {
    if (!liveObjectType(L, 1)) badObject(L, "tolua.setpeer", 1);
    lua_settop(L, 2);
    if (!lua_istable(L, 2) && !lua_isnil(L, 2))
        raiseError(L, "tolua.setpeer: argument #2 is '%s'; a table or nil expected", luaL_typename(L, 2));
    const bool hasPeer = lua_istable(L, 2);
    if (!hasPeer) {
        lua_pop(L, 1);
        lua_pushvalue(L, LUA_REGISTRYINDEX);
    }
    lua_setfenv(L, 1);
    fitPeerMetatable(L, 1, hasPeer);
    return 0;
}

int toluaGetpeer(lua_State* L) {
    if (!liveObjectType(L, 1)) badObject(L, "tolua.getpeer", 1);
    lua_settop(L, 1);
    lua_getfenv(L, 1);
    if (lua_rawequal(L, -1, LUA_REGISTRYINDEX)) {
        lua_pop(L, 1);
        lua_pushnil(L);
    }
    return 1;
}

// tolua.inherit(table, object): the table stands in for the object in every check.
int toluaInherit(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_settop(L, 2);
    if (!lua_isnil(L, 2) && !liveObjectType(L, 2)) badObject(L, "tolua.inherit", 2);
    lua_pushliteral(L, ".c_instance");
    lua_pushvalue(L, 2);
    lua_rawset(L, 1);
    return 0;
}

int toluaOwnership(lua_State* L) {
    return luaL_error(L, "%s is not available: engine objects are kept with retain and release, copies "
                         "belong to Lua",
                      lua_tostring(L, lua_upvalueindex(1)));
}

void installToluaLibrary(lua_State* L) {
    lua_getglobal(L, "tolua");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    const luaL_Reg fns[] = {{"type", toluaType},       {"cast", toluaCast},       {"setpeer", toluaSetpeer},
                            {"getpeer", toluaGetpeer}, {"inherit", toluaInherit}, {nullptr, nullptr}};
    for (const luaL_Reg* f = fns; f->name; ++f) {
        lua_pushcfunction(L, f->func);
        lua_setfield(L, -2, f->name);
    }
    for (const char* name : {"takeownership", "releaseownership"}) {
        lua_pushfstring(L, "tolua.%s", name);
        lua_pushcclosure(L, toluaOwnership, 1);
        lua_setfield(L, -2, name);
    }
    lua_pop(L, 1);
}

// ---- finishing a module ---------------------------------------------------------------------------

// Class tables scripts see replace the metatables in the global table.
void installProxies(lua_State* L) {
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    const int g = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, g)) {
        if (lua_istable(L, -1)) {
            pushRecordField(L, -1, kProxy);
            if (lua_istable(L, -1)) {
                lua_pushvalue(L, -3);
                lua_insert(L, -2);
                lua_rawset(L, g); // replacing an existing key keeps the traversal valid
            } else {
                lua_pop(L, 1);
            }
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

// Moves fields put straight into a class table (tolua_beginmodule on a name already replaced)
// into the class.
void absorbProxyFields(lua_State* L, int proxy, int mt) {
    lua_pushnil(L);
    while (lua_next(L, proxy)) {
        if (lua_type(L, -2) == LUA_TSTRING && !isInternalKey(L, -2)) {
            lua_pushvalue(L, -2);
            lua_insert(L, -2);
            lua_rawset(L, mt);
        } else {
            lua_pop(L, 1);
        }
    }
    // Cleared in a second walk: a traversal must not clear fields it has yet to visit.
    for (;;) {
        lua_pushnil(L);
        if (!lua_next(L, proxy)) break;
        lua_pop(L, 1);
        lua_pushnil(L);
        lua_rawset(L, proxy);
    }
}

// A digest of what a class's own metatable holds (its functions, constants, fields and
// events): a class whose digest, and whose bases' digests, are as they were when it was last
// finished is not built again when a later module is finished.
uintptr_t shapeOfValue(lua_State* L, int i) {
    const int t = lua_type(L, i);
    uintptr_t h = static_cast<uintptr_t>(t) * 0x9e3779b97f4a7c15u;
    switch (t) {
    case LUA_TSTRING: return h ^ reinterpret_cast<uintptr_t>(lua_tostring(L, i)); // interned
    case LUA_TNUMBER: {
        const lua_Number n = lua_tonumber(L, i);
        uintptr_t bits = 0;
        std::memcpy(&bits, &n, sizeof bits < sizeof n ? sizeof bits : sizeof n);
        return h ^ bits;
    }
    case LUA_TBOOLEAN: return h ^ static_cast<uintptr_t>(lua_toboolean(L, i));
    case LUA_TLIGHTUSERDATA: return h ^ reinterpret_cast<uintptr_t>(lua_touserdata(L, i));
    default: return h ^ reinterpret_cast<uintptr_t>(lua_topointer(L, i));
    }
}

uintptr_t shapeOfTable(lua_State* L, int t, bool nested) {
    t = absIndex(L, t);
    uintptr_t sum = 0;
    lua_pushnil(L);
    while (lua_next(L, t)) {
        uintptr_t entry = shapeOfValue(L, -2) * 31 + shapeOfValue(L, -1);
        // The field tables tolua++ keeps inside the metatable change in place.
        if (nested && lua_istable(L, -1) && lua_type(L, -2) == LUA_TSTRING && lua_tostring(L, -2)[0] == '.')
            entry += shapeOfTable(L, -1, false);
        sum += entry * 0x100000001b3u + 1; // order-free: a sum of the entries
        lua_pop(L, 1);
    }
    return sum;
}

bool proxyHasFields(lua_State* L, int proxy) {
    lua_pushnil(L);
    while (lua_next(L, proxy)) {
        const bool field = lua_type(L, -2) == LUA_TSTRING && !isInternalKey(L, -2);
        lua_pop(L, 1);
        if (field) {
            lua_pop(L, 1);
            return true;
        }
    }
    return false;
}

// A value type with number fields reads and writes them in place.
void installValueFields(lua_State* L, int mt, int rec, const char* typeName) {
    if (std::strncmp(typeName, "const ", 6) == 0) typeName += 6;
    pushRegistryTable(L, &kFieldsKey);
    lua_getfield(L, -1, typeName);
    lua_remove(L, -2);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    const int fields = lua_gettop(L);
    auto* map = static_cast<FieldMap*>(lua_newuserdata(L, sizeof(FieldMap)));
    const int mapAt = lua_gettop(L);
    map->count = 0;
    lua_pushnil(L);
    while (lua_next(L, fields)) {
        if (lua_type(L, -2) == LUA_TSTRING && map->count < FieldMap::kMax) {
            map->names[map->count] = lua_tostring(L, -2);
            map->fields[map->count] = static_cast<const ValueField*>(lua_touserdata(L, -1));
            ++map->count;
        }
        lua_pop(L, 1);
    }
    lua_pushvalue(L, fields);
    lua_rawgeti(L, rec, kMethods);
    lua_pushliteral(L, "__index");
    lua_rawget(L, mt);
    lua_pushvalue(L, mapAt);
    lua_pushcclosure(L, valueIndex, 4);
    rawSetField(L, mt, "__index");
    lua_pushvalue(L, fields);
    lua_pushvalue(L, mapAt);
    lua_pushcclosure(L, valueNewindex, 2);
    rawSetField(L, mt, "__newindex");
    lua_settop(L, fields - 1);
}

void finishClass(lua_State* L, int mt, int rec, bool constType) {
    if (!constType) {
        lua_rawgeti(L, rec, kProxy);
        absorbProxyFields(L, lua_gettop(L), mt);
        lua_pop(L, 1);
        const bool fast = !chainHasFields(L, mt);
        if (fast) buildPeerMetatable(L, mt, rec); // first, so the methods know it
        buildRecord(L, mt, rec);
        if (fast) buildPeerMetatable(L, mt, rec); // its __index reads the new tables
    }
    pushRegistryTable(L, &kCollectorsKey);
    lua_pushvalue(L, mt);
    lua_rawget(L, -2);
    if (!lua_iscfunction(L, -1)) {
        lua_pop(L, 1);
        lua_pushboolean(L, 0);
    }
    lua_rawseti(L, rec, kCollector);
    lua_pop(L, 1);

    // The metatable's events.
    lua_rawgeti(L, rec, kGetters);
    const bool fields = lua_toboolean(L, -1);
    lua_pop(L, 1);
    lua_rawgeti(L, rec, kPeerMt);
    const bool fast = lua_istable(L, -1) && !fields;
    lua_pop(L, 1);
    if (fast)
        lua_rawgeti(L, rec, kMethods);
    else
        pushClassIndex(L, rec);
    rawSetField(L, mt, "__index");
    lua_pushcfunction(L, objectNewindex);
    rawSetField(L, mt, "__newindex");
    // Values stored in place own nothing outside their block: no collector to run, and none
    // that makes the collector keep each dead one for another cycle.
    const char* typeName = registeredName(L, mt);
    const bool inPlace = typeName && isInPlaceType(typeName);
    if (inPlace)
        lua_pushnil(L);
    else {
        lua_rawgeti(L, rec, kCollector);
        lua_pushcclosure(L, collectObject, 1);
    }
    rawSetField(L, mt, "__gc");
    lua_rawgeti(L, rec, kPeerMt);
    if (lua_istable(L, -1)) {
        lua_pushcfunction(L, objectNewindex);
        rawSetField(L, -2, "__newindex");
        if (inPlace)
            lua_pushnil(L);
        else {
            lua_rawgeti(L, rec, kCollector);
            lua_pushcclosure(L, collectObject, 1);
        }
        rawSetField(L, -2, "__gc");
        lua_rawgeti(L, rec, kProxy);
        rawSetField(L, -2, "__metatable");
    }
    lua_pop(L, 1);
    if (inPlace) installValueFields(L, mt, rec, typeName);
    if (constType) return;

    // getmetatable(object) is the class table, as it was with tolua++.
    lua_rawgeti(L, rec, kProxy);
    const int proxy = lua_gettop(L);
    lua_pushvalue(L, proxy);
    rawSetField(L, mt, "__metatable");
    pushOwnedTable(L, rec, kProxyMt);
    const int pmt = lua_gettop(L);
    if (fields)
        pushClassIndex(L, rec);
    else
        lua_rawgeti(L, rec, kMethods);
    rawSetField(L, pmt, "__index");
    lua_pushvalue(L, mt);
    lua_pushcclosure(L, classNewindex, 1);
    rawSetField(L, pmt, "__newindex");
    lua_rawgeti(L, rec, kCall);
    if (lua_isfunction(L, -1)) {
        lua_pushcclosure(L, classCall, 1);
    } else {
        lua_pop(L, 1);
        lua_pushnil(L);
    }
    rawSetField(L, pmt, "__call");
    // getmetatable(class table) is the base's class table, as it was.
    if (lua_getmetatable(L, mt)) {
        pushRecordField(L, -1, kProxy);
        lua_remove(L, -2);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            lua_pushboolean(L, 0);
        }
    } else {
        lua_pushboolean(L, 0);
    }
    rawSetField(L, pmt, "__metatable");
    lua_pushvalue(L, pmt);
    lua_setmetatable(L, proxy);
    lua_settop(L, proxy - 1);
}

} // namespace

void registerClassCasts(const char* type, ClassCasts c) {
    std::lock_guard<std::mutex> g(gCastsLock);
    castTable()[type] = c;
}

void registerInPlaceType(const char* type) {
    std::lock_guard<std::mutex> g(gCastsLock);
    inPlaceTypes()[type] = true;
}

void registerValueField(lua_State* L, const char* name, const ValueField* field) {
    const char* type = registeredName(L, -1); // the class's metatable (or class table)
    if (!type) return;
    pushRegistryTable(L, &kFieldsKey);
    lua_getfield(L, -1, type);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setfield(L, -3, type);
    }
    lua_pushlightuserdata(L, const_cast<ValueField*>(field));
    lua_setfield(L, -2, name);
    lua_pop(L, 2);
}

void pushTypeMetatable(lua_State* L, const char* type) {
    void* key = const_cast<char*>(type);
    lua_pushlightuserdata(L, key);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_istable(L, -1)) return;
    lua_pop(L, 1);
    luaL_getmetatable(L, type);
    if (!lua_istable(L, -1)) return;
    lua_pushlightuserdata(L, key);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

void finishValue(lua_State* L, const char* type) {
    // The registry as its environment: no Lua fields of its own yet (tolua++'s convention).
    lua_pushvalue(L, LUA_REGISTRYINDEX);
    lua_setfenv(L, -2);
    pushTypeMetatable(L, type);
    lua_setmetatable(L, -2);
}

int refuseNaN(lua_State*, int lo, tolua_Error* err) {
    err->index = lo;
    err->array = 0;
    err->type = kNotANumber;
    return 0;
}

int isNumberSlow(lua_State* L, int lo, int def, tolua_Error* err) {
    const int t = lua_type(L, lo);
    if (def && t <= LUA_TNIL) return 1;
    if (t == LUA_TSTRING && lua_isnumber(L, lo)) {
        const lua_Number v = lua_tonumber(L, lo);
        return v == v ? 1 : refuseNaN(L, lo, err);
    }
    err->index = lo;
    err->array = 0;
    err->type = "number";
    return 0;
}

namespace {

// debug.setmetatable for tables only: a userdata's metatable is its type.
int debugSetmetatable(lua_State* L) {
    if (!lua_istable(L, 1))
        raiseError(L, "debug.setmetatable: argument #1 is '%s'; only tables may be given a metatable here",
                   luaL_typename(L, 1));
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// debug.getupvalue and setupvalue for Lua functions only: a bound function's upvalues are
// what its self check compares with.
int debugUpvalue(lua_State* L) {
    if (lua_iscfunction(L, 1))
        raiseError(L, "debug: the upvalues of C functions are not available");
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// debug.getlocal and setlocal for Lua functions only: a C function's stack is its own.
int debugLocal(lua_State* L) {
    int arg = 0;
    if (lua_isthread(L, 1)) arg = 1;
    lua_State* co = arg ? lua_tothread(L, 1) : L;
    lua_Debug ar;
    const int level = luaL_checkint(L, arg + 1);
    if (lua_getstack(co, level, &ar) && lua_getinfo(co, "S", &ar) && std::strcmp(ar.what, "C") == 0)
        raiseError(L, "debug: the locals of C functions are not available");
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// debug.getfenv and setfenv for Lua functions and threads only: a userdata's environment is
// its peer table or the registry, and a C function's holds its library's own state (io keeps
// its standard files there).
int debugFenv(lua_State* L) {
    if (lua_type(L, 1) == LUA_TUSERDATA || lua_iscfunction(L, 1))
        raiseError(L, "debug: the environments of userdata and C functions are not available (tolua.getpeer "
                      "gives an object's own fields)");
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

void wrapDebug(lua_State* L, int debug, const char* name, lua_CFunction wrapper) {
    lua_getfield(L, debug, name);
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_pushcclosure(L, wrapper, 1);
    lua_setfield(L, debug, name);
}

} // namespace

int pushClassMethodNames(lua_State* L) {
    lua_newtable(L);
    const int out = lua_gettop(L);
    if (!lua_istable(L, 1)) return 1;
    // The class table scripts see is registered under its type name; its metatable's record
    // holds the method table.
    const char* name = registeredName(L, 1);
    if (!name) return 1;
    luaL_getmetatable(L, name);
    pushRecordField(L, -1, kMethods);
    if (!lua_istable(L, -1)) return 1;
    const int methods = lua_gettop(L);
    int n = 0;
    lua_pushnil(L);
    while (lua_next(L, methods)) {
        lua_pop(L, 1);
        if (lua_type(L, -1) == LUA_TSTRING) {
            lua_pushvalue(L, -1);
            lua_rawseti(L, out, ++n);
        }
    }
    lua_settop(L, out);
    return 1;
}

void restrictDebugLibrary(lua_State* L) {
    lua_getglobal(L, "debug");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    const int debug = lua_gettop(L);
    // The registry holds every internal table and the handlers of the whole state.
    lua_pushnil(L);
    lua_setfield(L, debug, "getregistry");
    wrapDebug(L, debug, "setmetatable", debugSetmetatable);
    wrapDebug(L, debug, "getupvalue", debugUpvalue);
    wrapDebug(L, debug, "setupvalue", debugUpvalue);
    wrapDebug(L, debug, "getfenv", debugFenv);
    wrapDebug(L, debug, "setfenv", debugFenv);
    wrapDebug(L, debug, "getlocal", debugLocal);
    wrapDebug(L, debug, "setlocal", debugLocal);
    lua_pop(L, 1);
}

} // namespace lua
} // namespace engine

using namespace engine::lua;

namespace {

// " (NAME)" for argument n of the list (see tolua_engine_error), into out; "" when the list
// says nothing of it.
void argumentLabel(const char* names, int n, char* out, size_t size) {
    out[0] = '\0';
    if (!names || !*names) return;
    const char* first = names;
    const size_t firstLen = std::strcspn(first, ",");
    const char* entry = names;
    for (int i = 1; i < n && entry; ++i) {
        entry = std::strchr(entry, ',');
        if (entry) ++entry;
    }
    const size_t len = entry ? std::strcspn(entry, ",") : 0;
    const bool self = firstLen == 4 && std::strncmp(first, "self", 4) == 0;
    const bool cls = firstLen == 5 && std::strncmp(first, "class", 5) == 0;
    if (n == 1 && cls)
        std::snprintf(out, size, " (the class table)");
    else if (len > 0)
        std::snprintf(out, size, " (%.*s)", static_cast<int>(len), entry);
    else if (self)
        std::snprintf(out, size, " (#1 is self)");
    else if (cls)
        std::snprintf(out, size, " (#1 is the class table)");
}

} // namespace

void tolua_engine_error(lua_State* L, const char* msg, tolua_Error* err, const char* names) {
    if (err && msg[0] == '#') {
        const bool nan = err->type == kNotANumber;
        if (msg[1] == 'v' && nan) luaL_error(L, "%s\n     value is 'NaN'; 'number' expected.\n", msg + 2);
        if (msg[1] == 'f' && !err->array) {
            char label[96];
            argumentLabel(names, err->index, label, sizeof label);
            const char* got = nan ? "NaN" : tolua_typename(L, err->index);
            luaL_error(L, "%s\n     argument #%d%s is '%s'; '%s' expected.\n", msg + 2, err->index, label, got,
                       err->type);
        }
    }
    tolua_error(L, msg, err);
    std::abort(); // tolua_error does not return
}

void* tolua_engine_fieldself(lua_State* L, const char* type) {
    tolua_Error err;
    if (lua_type(L, 1) == LUA_TUSERDATA && tolua_isusertype(L, 1, type, 0, &err)) return tolua_engine_toself(L);
    return nullptr;
}

void tolua_engine_fault::caught() {
    const char* text = "unknown C++ exception";
    try {
        throw;
    } catch (const std::bad_alloc&) {
        text = "not enough memory";
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
    }
    std::snprintf(what_, sizeof what_, "%s", text && *text ? text : "C++ exception");
    caught_ = true;
}

void tolua_engine_raise(lua_State* L, const char* name, const tolua_engine_fault& fault) {
    luaL_error(L, "error in function '%s': %s", name, fault.what());
    std::abort(); // luaL_error does not return
}

void tolua_engine_function(lua_State* L, const char* name, lua_CFunction fn, const char* valueType) {
    lua_pushstring(L, name);
    lua_pushvalue(L, -2); // the class being registered (the module table for free functions)
    lua_pushnil(L);       // filled in when the module is finished
    lua_pushnil(L);
    int n = 3;
    if (valueType) {
        luaL_getmetatable(L, valueType);
        if (lua_istable(L, -1))
            ++n;
        else
            lua_pop(L, 1);
    }
    lua_pushcclosure(L, fn, n);
    setBoundEnvironment(L);
    lua_rawset(L, -3);
}

void tolua_engine_cclass_raw(lua_State* L, const char* lname, const char* name, const char* base, lua_CFunction col) {
    tolua_cclass(L, lname, name, base, nullptr);
    if (!col) return;
    pushRegistryTable(L, &kCollectorsKey);
    std::string constName = std::string("const ") + name;
    for (const char* type : {name, constName.c_str()}) {
        luaL_getmetatable(L, type);
        lua_pushcfunction(L, col);
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
}

void engine::lua::deferFinish(lua_State* L, bool defer) {
    lua_pushlightuserdata(L, &kDeferKey);
    lua_pushboolean(L, defer);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

void tolua_engine_finish(lua_State* L) {
    lua_pushlightuserdata(L, &kDeferKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    const bool deferred = lua_toboolean(L, -1);
    lua_pop(L, 1);
    if (deferred) return;
    StackGuard guard(L, "tolua_engine_finish");
    checkUdataLayout(L);
    // Every bound type: registry[name] is its metatable and registry[metatable] its name.
    std::vector<int> found;
    lua_newtable(L);
    const int types = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, LUA_REGISTRYINDEX)) {
        if (lua_istable(L, -2) && lua_type(L, -1) == LUA_TSTRING && !isDeadOrInternalType(lua_tostring(L, -1))) {
            lua_pushvalue(L, -1);
            lua_rawget(L, LUA_REGISTRYINDEX);
            if (lua_rawequal(L, -1, -3)) {
                lua_pushvalue(L, -3);
                lua_rawseti(L, types, static_cast<int>(lua_objlen(L, types)) + 1);
            }
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }
    pushRegistryTable(L, &kClassesKey);
    const int classes = lua_gettop(L);
    pushRegistryTable(L, &kClassListKey);
    const int list = lua_gettop(L);
    const int n = static_cast<int>(lua_objlen(L, types));
    // Records first (every class table must exist before method tables refer to them).
    for (int i = 1; i <= n; ++i) {
        lua_rawgeti(L, types, i);
        const int mt = lua_gettop(L);
        lua_pushvalue(L, mt);
        lua_rawget(L, classes);
        if (!lua_istable(L, -1)) {
            lua_pop(L, 1);
            const char* name = registeredName(L, mt);
            const bool constType = std::strncmp(name, "const ", 6) == 0;
            lua_newtable(L);
            const int rec = lua_gettop(L);
            lua_pushstring(L, name);
            lua_rawseti(L, rec, kName);
            for (int f : {kGetters, kSetters, kPeerMt, kProxy, kGetI, kSetI, kCollector, kCall}) {
                lua_pushboolean(L, 0);
                lua_rawseti(L, rec, f);
            }
            lua_newtable(L);
            lua_rawseti(L, rec, kMethods);
            if (!constType) {
                lua_newtable(L);
                lua_pushvalue(L, -1);
                lua_pushstring(L, name);
                lua_rawset(L, LUA_REGISTRYINDEX); // tolua++ knows a class table by this
                lua_rawseti(L, rec, kProxy);
                lua_pushvalue(L, mt);
                lua_rawseti(L, list, static_cast<int>(lua_objlen(L, list)) + 1);
            }
            lua_pushvalue(L, mt);
            lua_pushvalue(L, rec);
            lua_rawset(L, classes);
        }
        lua_settop(L, mt - 1);
    }
    // Which classes to build: those new since the last module, those whose own metatable or
    // class table changed, and every class derived from one of them. The rest are as built.
    std::unordered_map<const void*, bool> changed; // metatable -> changed
    for (int i = 1; i <= n; ++i) {
        lua_rawgeti(L, types, i);
        const int mt = lua_gettop(L);
        pushRecord(L, mt);
        const int rec = lua_gettop(L);
        bool dirty = true;
        lua_rawgeti(L, rec, kShape);
        if (lua_type(L, -1) == LUA_TLIGHTUSERDATA) {
            dirty = lua_touserdata(L, -1) != reinterpret_cast<void*>(shapeOfTable(L, mt, true));
            lua_rawgeti(L, rec, kProxy);
            if (!dirty && lua_istable(L, -1)) dirty = proxyHasFields(L, lua_gettop(L));
        }
        changed[lua_topointer(L, mt)] = dirty;
        lua_settop(L, mt - 1);
    }
    std::vector<bool> build(static_cast<size_t>(n) + 1, false);
    for (int i = 1; i <= n; ++i) {
        lua_rawgeti(L, types, i);
        const int mt = lua_gettop(L);
        const char* name = registeredName(L, mt);
        if (std::strncmp(name, "const ", 6) == 0) {
            luaL_getmetatable(L, name + 6); // a const type is built with its class
            forEachLevel(L, lua_gettop(L), [&](int level) { build[i] = build[i] || changed[lua_topointer(L, level)]; });
        } else {
            forEachLevel(L, mt, [&](int level) { build[i] = build[i] || changed[lua_topointer(L, level)]; });
        }
        lua_settop(L, mt - 1);
    }
    // Then the classes, then the const types (which share their class's tables).
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 1; i <= n; ++i) {
            lua_rawgeti(L, types, i);
            const int mt = lua_gettop(L);
            const char* name = registeredName(L, mt);
            const bool constType = std::strncmp(name, "const ", 6) == 0;
            if (build[i] && constType == (pass == 1)) {
                pushRecord(L, mt);
                const int rec = lua_gettop(L);
                if (constType) {
                    luaL_getmetatable(L, name + 6);
                    pushRecord(L, -1);
                    if (lua_istable(L, -1)) {
                        for (int f : {kMethods, kGetters, kSetters, kGetI, kSetI}) {
                            lua_rawgeti(L, -1, f);
                            lua_rawseti(L, rec, f);
                        }
                    }
                }
                finishClass(L, mt, rec, constType);
            }
            lua_settop(L, mt - 1);
        }
    }
    for (int i = 1; i <= n; ++i) {
        if (!build[i]) continue;
        lua_rawgeti(L, types, i);
        const int mt = lua_gettop(L);
        pushRecord(L, mt);
        lua_pushlightuserdata(L, reinterpret_cast<void*>(shapeOfTable(L, mt, true)));
        lua_rawseti(L, -2, kShape);
        lua_settop(L, mt - 1);
    }
    lua_settop(L, types - 1);
    installProxies(L);
    installToluaLibrary(L);
}
