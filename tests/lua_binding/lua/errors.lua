-- The engine binding's error texts, and the values of destroyed objects.
local function errorOf(f, ...)
    local ok, err = pcall(f, ...)
    assert(not ok, "expected an error")
    return err
end
local node = Node:create()
local text = "errors.lua:9: error in function 'setPosition'.\n     argument #2 (position) is 'string'; 'Point' expected.\n"
local err = errorOf(function() node:setPosition("x") end)
assert(err:sub(-#text) == text, err)
assert(errorOf(function() node:setTag(1, 2) end):match("argument #3 %(#1 is self%) is 'number'; '%[no object%]' expected"))
assert(errorOf(function() node:setContentSize(nil) end):match("argument #2 %(size%) is 'nil'; 'value' expected"))
assert(errorOf(function() Node.setTag(nil, 1) end):match("invalid 'self' in function 'setTag'$"))
assert(errorOf(function() Sprite.create() end):match("error in function 'create'"))
assert(errorOf(function() Sequence:create() end):match("argument #2 %(#1 is the class table%) is '%[no object%]'; 'FiniteTimeAction' expected"))
assert(errorOf(function() Sequence:create(DelayTime:create(1), 5) end):match("argument #3 %(#1 is the class table%) is 'number'"))
local layer = Layer:create()
assert(errorOf(function() layer:registerScriptTouchHandler({}) end):match("'LUA_FUNCTION' expected"))
local scheduler = Director:sharedDirector():getScheduler()
assert(errorOf(function() scheduler:scheduleScriptFunc(print, "soon", false) end):match("argument #3 %(interval%) is 'string'; 'number' expected"))

-- A node that dies leaves a value that refuses use.
local parent = Node:create()
parent:retain()
local child = Sprite:create()
parent:addChild(child)
host.step(1)                     -- the pool lets go; parent holds the child
assert(child:getParent() == parent)
parent:removeChild(child, true)  -- the last reference: the sprite is destroyed
assert(tostring(child) == "Sprite (destroyed)")
assert(errorOf(function() child:getTag() end):match("attempt to use a destroyed Sprite"))
assert(errorOf(function() parent:addChild(child) end):match("argument #2 %(child%) is 'destroyed Sprite'; 'Node' expected"))
assert(parent:getChildrenCount() == 0)
parent:release()
