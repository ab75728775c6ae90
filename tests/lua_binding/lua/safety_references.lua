-- Reference counting from Lua, the binding's internals, casts, and Lua fields of objects.
local function raises(pattern, f, ...)
    local ok, err = pcall(f, ...)
    assert(not ok, "no error: " .. pattern)
    assert(tostring(err):find(pattern, 1, true), tostring(err))
end

-- Scripts give back only what they took.
local node = Node:create()
raises("error in function 'release': the script holds no retain", node.release, node)
raises("error in function 'autorelease': the script holds no retain", node.autorelease, node)
node:retain()
node:release()
raises("no retain", node.release, node)
node:retain()
node:autorelease() -- the retain handed to the pool instead
raises("no retain", node.autorelease, node)
host.step(1) -- both pool entries drain: the creator's and the script's
raises("attempt to use a destroyed Node (object used after release)", function() return node:getTag() end)
assert(tostring(node) == "Node (destroyed)")

-- Retains live with the state that took them: what is kept past frames survives them.
local kept = Sprite:create()
kept:retain()
host.step(3)
assert(kept:retainCount() == 1 and kept:getTag() == -1)
kept:release()

-- tolua++'s collectors, getters, identity table and delete are not reachable.
local p = ccp(1, 2)
for _, key in ipairs { ".collector", ".get", ".set", ".call", "tolua_ubox", "__gc", "__index", "delete" } do
    assert(Point[key] == nil and p[key] == nil and rawget(Point, key) == nil and Node[key] == nil, key)
end
assert(getmetatable(p) == Point and getmetatable(Sprite) == Node and getmetatable(Node:create()) == Node)
raises("cannot set '__index' on class Node", function() Node.__index = {} end)
assert(Point:new(3, 4).y == 4, "new is the Lua-owned form")
for _ = 1, 2000 do Point:new(1, 1) end
collectgarbage("collect")

-- The debug library keeps out of the binding's internals.
assert(debug.getregistry == nil and debug.getmetatable(p) == Point)
raises("only tables may be given a metatable", debug.setmetatable, Node:create(), {})
raises("upvalues of C functions", debug.getupvalue, Node.setTag, 1)
raises("upvalues of C functions", debug.setupvalue, Node.setTag, 1, Sprite)
-- An object's environment is the registry until it has fields of its own (whose collectors,
-- called by hand, freed twice); a C function's holds its library's state (io's files).
for _, v in ipairs { Node:create(), p, Node.setTag, io.write, print, io.stdout } do
    raises("environments of userdata and C functions", debug.getfenv, v)
    raises("environments of userdata and C functions", debug.setfenv, v, {})
end
local function luaFunction() return x end
assert(debug.getfenv(luaFunction) == _G and debug.setfenv(luaFunction, { x = 3 }) == luaFunction)
assert(luaFunction() == 3 and debug.getfenv(coroutine.create(luaFunction)) == _G)

-- tolua.cast: to what the object is, else an error. A machine sprite's badge is a sprite that
-- Lua first meets as a plain Object (an array's element).
local machine = MachineSprite:create(Sprite:create("res/tile.png"))
local badge = machine:getChildren():objectAtIndex(0)
assert(tolua.type(badge) == "Object")
local sprite = tolua.cast(badge, "Sprite")
assert(rawequal(sprite, badge) and tolua.type(badge) == "Sprite")
assert(rawequal(tolua.cast(sprite, "Node"), sprite))
raises("the object is a 'Node', not a 'Sprite'", tolua.cast, Node:create(), "Sprite")
raises("not a 'Label'", tolua.cast, sprite, "Label")
raises("no type named 'NoSuchType'", tolua.cast, sprite, "NoSuchType")
raises("a bound object expected", tolua.cast, 5, "Node")
local layer = Layer:create()
assert(tolua.type(tolua.cast(layer, "TouchDelegate")) == "TouchDelegate")
raises("is not available", tolua.takeownership, sprite)
raises("is not available", tolua.releaseownership, p)
raises("a table or nil expected", tolua.setpeer, sprite, 5)
raises("tolua.setpeer: argument #1", tolua.setpeer)
raises("argument #1", tolua.type)

-- Lua fields of an object, also one named like a method, come first; the class still serves
-- everything else, and a field written into a class reaches every object of it and below.
local roller = ReelRoller:instantiate()
local other = ReelRoller:instantiate()
local told
roller.setSpeed = function(self, v) told = v end
roller.note = "mine"
roller:setSpeed(12)
assert(told == 12 and roller.note == "mine" and other.note == nil)
other:setSpeed(5)
assert(told == 12, "the other roller has no such field")
roller:setTag(4)
assert(roller:getTag() == 4)
function Action:describe() return tolua.type(self) .. " " .. self:getTag() end
assert(roller:describe() == "ReelRoller 4" and MoveBy:create(1, ccp(0, 0)):describe() == "MoveBy -1")
Action.describe = nil
assert(other.describe == nil)
tolua.setpeer(roller, nil)
assert(roller.note == nil)
roller:setSpeed(7) -- the roller's own setSpeed again
assert(told == 12)
tolua.setpeer(other, { extra = 1 })
assert(other.extra == 1 and tolua.getpeer(other).extra == 1)
-- Keys are told apart by their Lua type: a text that reads as a number is a name like any
-- other, and a number is never a method's name.
local keyed = ReelRoller:instantiate()
assert(keyed[1] == nil and keyed["1"] == nil)
keyed["1"] = "text"
keyed[1] = "number"
assert(keyed["1"] == "text" and keyed[1] == "number" and keyed[2] == nil and keyed["2"] == nil)
assert(keyed:getTag() == -1 and ReelRoller:instantiate()[1] == nil)
local q = ccp(3, 4)
assert(q["x"] == 3 and q[1] == nil and q["1"] == nil)
-- A field survives its object coming back as a more derived type.
local tip = MachineSprite:create(Sprite:create("res/tile.png")):getChildren():objectAtIndex(1)
tip.mark = true
assert(tolua.type(tip) == "Object" and tolua.cast(tip, "LayerColor").mark == true and tip:getTag() == -1)
