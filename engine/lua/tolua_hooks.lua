-- tolua++ generator hooks for the engine's binding and every module built on it.
-- tolua++ has no replace hook, so the output is buffered between pre_output_hook and
-- post_output_hook and rewritten there. The runtime these rewrites call is in
-- engine/lua/LuaGlue.h and engine/lua/BindingRuntime.cpp; what they make of every stub:
--   * self is checked by metatable identity first, then as tolua++ does (derived classes);
--     numbers, texts, booleans and "no more arguments" are checked by Lua type; a nil or
--     absent text is refused unless the argument has a default, and NaN is no number;
--   * a nil optional argument is the default; numbers convert with saturation; a text
--     declared "= TW_NULL_TEXT" takes nil as the null text but is not optional;
--   * a mismatch report says which parameter it means (its name, or "#1 is self");
--   * self is checked first; self and every object argument that is an engine object are
--     pinned as they are read and stay alive across the call (a finalizer run by converting
--     a later argument cannot free them), and a C++ exception out of the call becomes a Lua
--     error naming the function;
--   * "LUA_FUNCTION" arguments are Lua functions and become script handlers;
--   * typed pushes go through tolua_engine_push, which tracks engine objects; std::string
--     results and arguments keep their zero bytes;
--   * getters and setters of fields check their object's type;
--   * "delete" is not bound and "new" is the Lua-owned form; collectors are kept where
--     scripts cannot call them;
--   * each open function ends by building the class tables scripts see (tolua_engine_finish);
--   * a module declares its user types in the order a type list gives (its file is named by
--     the environment variable TARNWICK_TOLUA_TYPES: a Lua chunk returning
--     { ModuleName = { "Type", ... }, ... }).
-- The generator rewrites "...)" while loading this file: vararg functions use arg.n/arg[i].

-- Reproducible output: no generation date in the glue.
function date() return "" end

local buffer, realWrite
-- Spelt so: the generator would rewrite the three dots followed by a parenthesis.
local ELLIPSIS = string.rep(".", 3)

function pre_output_hook(package)
    realWrite = write
    buffer = {}
    write = function(...)
        for i = 1, arg.n do
            buffer[#buffer + 1] = tostring(arg[i])
        end
    end
end

local function declaredTypes(name)
    local file = os.getenv("TARNWICK_TOLUA_TYPES")
    if not file or file == "" then return nil end
    local lists = assert(dofile(file), file .. " returns no type lists")
    return lists[name]
end

-- Rewrites the body of tolua_reg_types: the module's fixed list first, then the rest in the
-- generator's order.
local function orderTypes(text, name)
    local fixed = declaredTypes(name)
    if not fixed then return text end
    return (string.gsub(text, "(static void tolua_reg_types %(lua_State%* tolua_S%)\n{\n)(.-)(\n}\n)",
        function(head, body, tail)
            local seen, lines = {}, {}
            for _, t in ipairs(fixed) do
                seen[t] = true
                lines[#lines + 1] = ' tolua_usertype(tolua_S,"' .. t .. '");'
            end
            for t in string.gmatch(body, 'tolua_usertype%(tolua_S,"([^"]+)"%);') do
                if not seen[t] then
                    seen[t] = true
                    lines[#lines + 1] = ' tolua_usertype(tolua_S,"' .. t .. '");'
                end
            end
            return head .. table.concat(lines, "\n") .. tail
        end, 1))
end

-- Getters and setters of fields: tolua++ reads self without checking its type.
local function checkFieldSelf(s)
    return (string.gsub(s,
        '(static int tolua_[gs]et_[%w_]+%(lua_State%* tolua_S%)\n{\n  )([%w_:]+)%* self = %(([%w_:]+)%*%)%s*tolua_tousertype%(tolua_S,1,0%);',
        '%1%2* self = (%3*) tolua_engine_fieldself(tolua_S,"%2");'))
end

-- The frame of one stub: self checked before anything else is converted, self and every
-- object argument pinned the moment they are read, the exception guard, and the error that
-- reports a C++ exception raised only once the pins are gone. Converting can run Lua (a
-- number made text, a handler stored: the allocation may run a __gc finalizer), and a
-- finalizer may drop the last reference to an object already read. `stub` is the text of one
-- function; `name` its Lua name.
local OBJECT_READ = "(\n  [%w_:]+%* ([%w_]+) = %(*[%w_:]+%*%)%s*tolua_tousertype%(tolua_S,%d+,[^\n]*)"
local SELF_CHECK = "\n#ifndef TOLUA_RELEASE\n  if %(!self%) tolua_error%(tolua_S,\"invalid 'self' in function '[^']*'\", NULL%);\n#endif"
local function guardCall(stub, name)
    -- The declarations end where the call block begins: a line "  {" after the self check
    -- (methods) or straight after the declarations (class operations). The whole frame ends
    -- with a line " }".
    local declStart = string.find(stub, "\n {\n", 1, true)
    if not declStart then return stub end
    local blockStart = string.find(stub, "\n  {\n", declStart, true)
    if not blockStart then return stub end
    local blockEnd = string.find(stub, "\n  }\n", blockStart, true)
    if not blockEnd then return stub end
    local frameEnd = string.find(stub, "\n }\n", blockEnd, true)
    if not frameEnd then return stub end
    local decls = string.sub(stub, declStart, blockStart)
    decls = string.gsub(decls, OBJECT_READ, function(line, var)
        return line .. "\n  auto tolua_hold_" .. var .. " = tolua_engine_hold(" .. var .. ");"
    end)
    local selfCheck = string.match(decls, SELF_CHECK)
    if selfCheck and string.find(decls, "\n  auto tolua_hold_self = ", 1, true) then
        local at, after = string.find(decls, selfCheck, 1, true)
        decls = string.sub(decls, 1, at - 1) .. string.sub(decls, after + 1)
        decls = string.gsub(decls, "(\n  auto tolua_hold_self = [^\n]*)", "%1" .. selfCheck, 1)
    end
    local head = string.sub(stub, 1, declStart)
    local body = string.sub(stub, blockStart + 5, blockEnd)
    local between = string.sub(stub, blockEnd + 5, frameEnd)
    local tail = string.sub(stub, frameEnd + 4)
    head = string.gsub(head, "^(static int tolua_[%w_]+ ?%(lua_State%* tolua_S%)\n{\n)", "%1 tolua_engine_fault tolua_fault;\n", 1)
    return head .. string.sub(decls, 2)
        .. "  {\n"
        .. "   try {\n" .. body
        .. "   } catch (" .. ELLIPSIS .. ") { tolua_fault.caught(); }\n"
        .. "  }\n"
        .. between
        .. " }\n"
        .. '  if (tolua_fault) tolua_engine_raise(tolua_S,"' .. name .. '",tolua_fault);\n'
        .. tail
end

-- The mismatch report names the parameters: the list tolua_engine_error reads ("self" or
-- "class" first, then each argument's name by number) is taken from the stub's conversions,
-- which tolua++ names after the declaration's parameters.
local function nameArguments(stub)
    local call = string.match(stub, "tolua_error%(tolua_S,\"#f[^\"]*\",&tolua_err%)")
    if not call then return stub end
    local names = {}
    if string.find(stub, "tolua_isusertable(tolua_S,1,", 1, true) then
        names[1] = "class"
    elseif string.find(stub, "\n  [%w_:]+%* self = ") then
        names[1] = "self"
    end
    local count = names[1] and 1 or 0
    for var, index in string.gmatch(stub, "\n  [^\n=]- ([%w_]+) = [^\n]-tolua_to%w+%(tolua_S,(%d+),") do
        index = tonumber(index)
        if var ~= "self" and not string.find(var, "^tolua_var_") then names[index] = var end
        if index > count then count = index end
    end
    for i = 1, count do names[i] = names[i] or "" end
    local list = table.concat(names, ",")
    local named = string.gsub(call, "%)$", ",\"" .. list .. "\")")
    local at, after = string.find(stub, call, 1, true)
    return string.sub(stub, 1, at - 1) .. named .. string.sub(stub, after + 1)
end

-- A text argument declared with the default TW_NULL_TEXT may be nil but not absent.
local function nullTexts(stub)
    for index in string.gmatch(stub, "tolua_tostring%(tolua_S,(%d+),TW_NULL_TEXT%)") do
        stub = string.gsub(stub, "tolua_isstring%(tolua_S," .. index .. ",1,&tolua_err%)",
            "tolua_engine_isnulltext(tolua_S," .. index .. ",&tolua_err)")
    end
    return stub
end

local STUB = "(static int (tolua_[%w_]+)%(lua_State%* tolua_S%)\n{\n.-\n}\n)"

-- Values returned by value and made by constructors become copies held in their userdata
-- (tolua_engine_pushvalue): no heap copy, no collector registration. tolua++ writes the copy
-- for C++ and for C; only the C++ form is compiled, and both become the one call.
local function pushValuesInPlace(s)
    s = string.gsub(s,
        "\n#ifdef __cplusplus\n%s*void%* tolua_obj = Mtolua_new%(%(([%w_:]+)%)%(tolua_ret%)%);\n"
        .. "%s*tolua_pushusertype%(tolua_S,tolua_obj,\"([^\"]+)\"%);\n%s*tolua_register_gc%(tolua_S,lua_gettop%(tolua_S%)%);\n"
        .. "#else\n.-\n#endif\n",
        "\n    tolua_engine_pushvalue(tolua_S,(%1)(tolua_ret),\"%2\");\n")
    -- Constructors: new (and its Lua-owned form new_local) of a value type.
    s = string.gsub(s,
        "([%w_:]+)%* tolua_ret = %([%w_:]+%*%)%s*Mtolua_new%(%(([%w_:]+)%)(%b())%);\n"
        .. "(%s*)tolua_pushusertype%(tolua_S,%(void%*%)tolua_ret,\"([^\"]+)\"%);\n"
        .. "%s*tolua_register_gc%(tolua_S,lua_gettop%(tolua_S%)%);\n",
        "tolua_engine_pushvalue(tolua_S,%2%3,\"%5\");\n")
    s = string.gsub(s,
        "([%w_:]+)%* tolua_ret = %([%w_:]+%*%)%s*Mtolua_new%(%(([%w_:]+)%)(%b())%);\n"
        .. "(%s*)tolua_pushusertype%(tolua_S,%(void%*%)tolua_ret,\"([^\"]+)\"%);\n",
        "tolua_engine_pushvalue(tolua_S,%2%3,\"%5\");\n")
    return s
end

-- Number members of a class as fields its __index and __newindex reach in place (used by
-- value types; tolua_engine_field ignores other classes). The member is read off the getter.
local function registerFields(s)
    local members = {}
    for stub, fn in string.gmatch(s, STUB) do
        if string.find(fn, "^tolua_get_") then
            local class = string.match(stub, "\n  ([%w_:]+)%* self = ")
            local member = string.match(stub, "\n  tolua_pushnumber%(tolua_S,%(lua_Number%)self%->([%w_]+)%);\n")
            if class and member then members[fn] = class .. "::" .. member end
        end
    end
    return (string.gsub(s, '(\n(%s*)tolua_variable%(tolua_S,("[^"]+"),(tolua_get_[%w_]+),[%w_]+%);)',
        function(line, indent, name, getter)
            if not members[getter] then return line end
            return line .. "\n" .. indent .. "tolua_engine_field<&" .. members[getter] .. ">(tolua_S," .. name .. ");"
        end))
end
local function guardCalls(s)
    -- The Lua name of every stub: its own mismatch text, or, for the later form of an
    -- overload (which hands a mismatch to the earlier form), the earlier form's.
    local names, fallbacks = {}, {}
    for stub, fn in string.gmatch(s, STUB) do
        names[fn] = string.match(stub, "#ferror in function '([^']+)'")
        fallbacks[fn] = string.match(stub, "\ntolua_lerror:\n return (tolua_[%w_]+)%(tolua_S%);\n}\n$")
    end
    local function nameOf(fn)
        for _ = 1, 16 do
            if not fn or names[fn] then return fn and names[fn] end
            fn = fallbacks[fn]
        end
    end
    return (string.gsub(s, STUB, function(stub, fn)
        stub = nullTexts(nameArguments(stub))
        local name = nameOf(fn)
        if not name or string.match(stub, "^static int tolua_collect_") then return stub end
        return guardCall(stub, name)
    end))
end

-- A function registered with the value type its stub returns finds that type's metatable as
-- its fourth upvalue (tolua_engine_function, tolua_engine_pushvalue<true>). The stub may run
-- the code of the forms it falls back to, so the type is given only when every form on the way
-- returns that one type; a closure without it looks the type up.
local function cacheValueMetatables(s)
    local pushed, fallbacks = {}, {}
    for stub, fn in string.gmatch(s, STUB) do
        local types = {}
        for t in string.gmatch(stub, 'tolua_engine_pushvalue%(tolua_S,[^\n]-,"([^"]+)"%);') do types[t] = true end
        pushed[fn] = types
        fallbacks[fn] = string.match(stub, "\ntolua_lerror:\n return (tolua_[%w_]+)%(tolua_S%);\n}\n$")
    end
    local function typeOf(fn)
        local found
        for _ = 1, 16 do
            if not fn then break end
            for t in pairs(pushed[fn] or {}) do
                if found and found ~= t then return nil end
                found = t
            end
            fn = fallbacks[fn]
        end
        return found
    end
    s = string.gsub(s, "tolua_engine_pushvalue%(tolua_S,", "tolua_engine_pushvalue<true>(tolua_S,")
    return (string.gsub(s, '(tolua_engine_function%(tolua_S,"[^"]+",)(tolua_[%w_]+)%);', function(head, fn)
        local t = typeOf(fn)
        if not t then return nil end
        return head .. fn .. ',"' .. t .. '");'
    end))
end

local rewrites = {
    -- checks
    { 'tolua_isusertype%(tolua_S,1,"([^"]+)",0,&tolua_err%)', 'tolua_engine_isself(tolua_S,"%1",&tolua_err,tolua_args)' },
    { 'tolua_isusertable%(tolua_S,1,"([^"]+)",0,&tolua_err%)', 'tolua_engine_isclass(tolua_S,"%1",&tolua_err)' },
    { '!tolua_isusertype%(tolua_S,(%-?%d+),"LUA_FUNCTION",', '!tolua_engine_isfunction(tolua_S,%1,"LUA_FUNCTION",' },
    { 'tolua_isnumber%(tolua_S,', 'tolua_engine_isnumber(tolua_args,tolua_S,' },
    { 'tolua_isstring%(tolua_S,', 'tolua_engine_isstring(tolua_S,' },
    { 'tolua_isboolean%(tolua_S,', 'tolua_engine_isboolean(tolua_S,' },
    { 'tolua_isnoobj%(tolua_S,', 'tolua_engine_isnoobj(tolua_S,' },
    { 'tolua_error%(tolua_S,"#', 'tolua_engine_error(tolua_S,"#' },
    -- conversions
    { '%*%(%(LUA_FUNCTION%*%)%s*tolua_tousertype%(tolua_S,(%-?%d+),0%)%)', 'tolua_engine_ref_function(tolua_S,%1)' },
    { 'self = %(([^)]*)%)%s*tolua_tousertype%(tolua_S,1,0%)', 'self = (%1) tolua_engine_toself(tolua_S,tolua_args)' },
    { 'tolua_tousertype%(tolua_S,', 'tolua_engine_touser(tolua_S,' },
    { 'tolua_tostring%(tolua_S,', 'tolua_engine_tostring(tolua_S,' },
    { 'tolua_tocppstring%(tolua_S,', 'tolua_engine_tocppstring(tolua_S,' },
    { 'tolua_toboolean%(tolua_S,', 'tolua_engine_toboolean(tolua_S,' },
    { '%(([%w_ ]+)%)%s*tolua_tonumber%(tolua_S,', 'tolua_engine_tonumber<%1>(tolua_args,tolua_S,' },
    { 'tolua_tonumber%(tolua_S,', 'tolua_engine_tonumber<lua_Number>(tolua_args,tolua_S,' },
    -- pushes
    { 'tolua_pushcppstring%(tolua_S,%(const char%*%)', 'tolua_engine_pushstring(tolua_S,' },
    { 'tolua_pushusertype%(tolua_S,%(void%*%)(.-),%s*"([^"]+)"%)', 'tolua_engine_push(tolua_S,%1,"%2")' },
    -- registration
    { '\n *tolua_function%(tolua_S,"delete",[%w_]+%);', '' },
    { 'tolua_function%(tolua_S,"new",([%w_]+)%);', 'tolua_function(tolua_S,"new",%1_local);' },
    { 'tolua_function%(tolua_S,', 'tolua_engine_function(tolua_S,' },
    { 'tolua_cclass%(tolua_S,("[^"]*"),"([^"]*)",', 'tolua_engine_cclass<%2>(tolua_S,%1,"%2",' },
    { '(TOLUA_API int tolua_[%w_]+_open %(lua_State%* tolua_S%)\n{.-)\n return 1;\n}\n', '%1\n tolua_engine_finish(tolua_S);\n return 1;\n}\n' },
    -- What the checks learn for the conversions, in every function of the glue.
    { '\n(static int tolua_[%w_]+ ?%(lua_State%* tolua_S%)\n{\n)', '\n%1 [[maybe_unused]] tolua_engine_args tolua_args;\n' },
    -- Stubs left unbound ("delete", the non-local "new") and collectors a module only
    -- declares: keep the compiler quiet about them.
    { '\nstatic int tolua_', '\n[[maybe_unused]] static int tolua_' },
}

function post_output_hook(package)
    write = realWrite
    local s = table.concat(buffer)
    buffer = nil

    s = checkFieldSelf(s)
    s = pushValuesInPlace(s)
    s = registerFields(s)
    s = guardCalls(s)
    for _, r in ipairs(rewrites) do
        s = string.gsub(s, r[1], r[2])
    end
    s = cacheValueMetatables(s)
    s = orderTypes(s, package.name)

    write(s)
end
