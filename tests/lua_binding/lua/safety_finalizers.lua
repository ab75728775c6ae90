-- __gc finalizers that run in the middle of a bound call. With the collector set to finish a
-- whole cycle at every allocation, a finalizer runs at the first allocation after its proxy
-- became garbage: inside the call, while it converts a number to a text, stores a handler, or
-- makes the Lua value of its result. Each finalizer here drops the last reference to an object
-- the call holds (the holder's; a frame has run, so no autorelease pool keeps it). Every such
-- object once was used after it was freed.
local holder = Node:create()
holder:retain()

-- A proxy whose finalizer runs fn, dropped at once (made in a call that returns, so no
-- register of the caller keeps it).
local function armFinalizer(fn)
    local p = newproxy(true)
    getmetatable(p).__gc = fn
end
local function dropChildren() holder:removeAllChildren() end
local function held(object, tag)
    holder:addChild(object, 0, tag)
    host.step(1)
    collectgarbage("collect") -- the Lua value made by the creator is gone too
end
local function destroyed(object, what)
    collectgarbage("collect")
    assert(object == nil or tostring(object) == what .. " (destroyed)", tostring(object))
end

collectgarbage("setpause", 0)
collectgarbage("setstepmul", 1000000)

for round = 1, 50 do
    -- The result: its Lua value is made (an allocation) after the native call returned it.
    held(Node:create(), 7)
    armFinalizer(dropChildren)
    destroyed(holder:getChildByTag(7), "Node")

    -- Self: a number converted to the text argument.
    local label, number = Label:create("text", "Helvetica", 12), round * 1000003
    held(label, 8)
    armFinalizer(dropChildren)
    label:setString(number)
    destroyed(label, "Label")

    -- Self: a handler stored (the handler table grows now and then; the other rounds the
    -- finalizer runs at the next allocation after the call).
    local item, tap = MenuItem:create(), function() end
    held(item, 9)
    armFinalizer(dropChildren)
    item:registerScriptTapHandler(tap)
    destroyed(item, "MenuItem")
end

-- Finalizers that call into the binding while a call of another object is under way.
local sprite = Sprite:create()
sprite:retain()
for round = 1, 50 do
    armFinalizer(function()
        sprite:setPosition(ccp(round, round))
        holder:addChild(Node:create(), 0, 100 + round)
    end)
    assert(type(sprite:getPosition().x) == "number")
end
holder:removeAllChildren()

-- Finalizers that run while objects die (cutting a Lua value loose allocates, and any
-- allocation may run one) and use them: a parent whose destruction releases its child, and
-- the child. A finalizer that re-arms itself runs at every allocation until both are gone;
-- each finds them alive or destroyed, never half torn down.
local dying = {}
local function useDying()
    local left = false
    for _, v in ipairs(dying) do
        if not tostring(v):find("(destroyed)", 1, true) then
            left = true
            pcall(function() v:addChild(Node:create()) end)
        end
    end
    if left then armFinalizer(useDying) end
end
for round = 1, 20 do
    local parent, child = Node:create(), Node:create()
    parent:addChild(child)
    dying = { child, parent }
    armFinalizer(useDying)
    host.step(1) -- the frame's pool drains the parent
    collectgarbage("collect")
    assert(tostring(child) == "Node (destroyed)" and tostring(parent) == "Node (destroyed)", tostring(parent))
end

collectgarbage("setpause", 200)
collectgarbage("setstepmul", 200)
collectgarbage("collect")
sprite:release()
holder:release()

-- A proxy's metatable is the script's table, and its events act as in Lua; the finalizer runs
-- protected (what it raises is logged, never thrown into whatever allocated).
local mt
local p = newproxy(true)
mt = getmetatable(p)
local store = {}
mt.__index = function(_, k) return "got " .. k end
mt.__newindex = store
mt.__call = function(_, a, b) return a + b, "second" end
mt.__add = function(a, b) return "add" end
mt.__concat = function(a, b) return "cat" end
mt.__len = function() return 7 end
mt.__unm = function() return "neg" end
mt.__tostring = function() return "a proxy" end
mt.__lt = function() return true end
mt.__eq = function() return true end
local twin = newproxy(p)
p.key = 5
local r1, r2 = p(2, 3)
assert(p.x == "got x" and store.key == 5 and r1 == 5 and r2 == "second")
assert(p + 1 == "add" and 1 + p == "add" and p .. "s" == "cat" and "s" .. p == "cat")
assert(#p == 7 and -p == "neg" and tostring(p) == "a proxy" and p < twin and not (p <= twin) and p == twin)
assert(getmetatable(twin) == mt and getmetatable(newproxy(true)) ~= mt and getmetatable(newproxy()) == nil)
mt.__metatable = "locked"
assert(getmetatable(p) == "locked" and debug.getmetatable(p) == "locked")
local plain = newproxy(true)
assert(tostring(plain):find("^userdata: ") and not pcall(function() return plain.x end))
assert(not pcall(function() return plain < newproxy(plain) end))
assert(select(2, pcall(newproxy, "x")):find("boolean or proxy expected", 1, true))
local failures = host.callbackErrors()
local doomed = newproxy(true)
getmetatable(doomed).__gc = function() error("finalizer boom") end
doomed = nil
collectgarbage("collect")
assert(host.callbackErrors() == failures + 1, "the finalizer's error is counted")
host.forgiveCallbackErrors()

-- Other userdata metatables (a file's, a destroyed object's) are seen through a view that
-- reads them and refuses metamethods: no script function becomes their finalizer.
local fileMt = getmetatable(io.stdout)
assert(fileMt == getmetatable(io.stderr) and type(fileMt.__index.write) == "function")
assert(select(2, pcall(function() fileMt.__gc = print end)):find("cannot set '__gc'", 1, true))
fileMt.describe = function() return "a file" end
assert(io.stdout:describe() == "a file")
local gone = Node:create()
host.step(1)
assert(tostring(gone) == "Node (destroyed)")
assert(not pcall(function() getmetatable(gone).__gc = print end))
