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

collectgarbage("setpause", 200)
collectgarbage("setstepmul", 200)
collectgarbage("collect")
sprite:release()
holder:release()
