-- Coroutines and the native side: handlers registered from a coroutine outlive it, and a
-- callback fired while a coroutine runs leaves the stacks below it (the resume's, holding the
-- coroutine) alone. Each case once freed a running or a stored coroutine.
local scheduler = Director:sharedDirector():getScheduler()
local center = NotificationCenter:sharedNotificationCenter()
local function fullCollect()
    collectgarbage("collect")
    collectgarbage("collect")
end
-- A coroutine no Lua variable holds: from a call that returned, so no register of this chunk
-- keeps it either. `alive` tells whether the collector has taken it (the Lua library is not
-- instrumented, so a freed coroutine that runs on is seen there, not by the sanitizer).
local alive = setmetatable({}, { __mode = "k" })
local function fresh(f)
    local co = coroutine.create(f)
    alive[co] = true
    return co
end
local function stillHere(step) assert(alive[coroutine.running()], "the running coroutine was collected " .. step) end

-- Handlers registered from coroutines that are gone by the time the handlers run.
local ticks, told, entry = 0, {}, nil
local target = Node:create()
target:retain()
assert(coroutine.resume(fresh(function()
    entry = scheduler:scheduleScriptFunc(function() ticks = ticks + 1 end, 0, false)
    center:registerScriptObserver(target, function(name) told[#told + 1] = name end, "from a coroutine")
end)))
fullCollect()
host.step(3)
assert(ticks == 3, ticks)
center:postNotification("from a coroutine")
assert(told[1] == "from a coroutine", tostring(told[1]))
-- Unregistering works from any coroutine of the state, and from the main one.
assert(coroutine.resume(fresh(function()
    scheduler:unscheduleScriptEntry(entry)
    center:unregisterScriptObserver(target, "from a coroutine")
end)))
fullCollect()
host.step(2)
center:postNotification("from a coroutine")
assert(ticks == 3 and #told == 1, ticks .. " " .. #told)

-- Callbacks fired inside coroutine.resume, each collecting everything it can: an observer
-- (a notification posted), a menu item's tap handler (activated), a call-function action
-- (stepped) and a scheduled function (frames run from the coroutine).
center:registerScriptObserver(target, function() fullCollect() end, "collect now")
local item = MenuItem:create()
item:retain()
item:registerScriptTapHandler(function() fullCollect() end)
local actor = Node:create()
actor:retain()
Director:sharedDirector():getRunningScene():addChild(actor)
local collector = scheduler:scheduleScriptFunc(function() fullCollect() end, 0, false)

local function churn()
    local t = {}
    for i = 1, 200 do t[i] = { i } end
    return #t
end
for round = 1, 3 do
    -- The running resume is the coroutine's only reference.
    local ok, a, b = coroutine.resume(fresh(function(x, y)
        center:postNotification("collect now")
        stillHere("by an observer")
        churn()
        item:activate()
        stillHere("by a tap handler")
        churn()
        actor:runAction(CallFunc:create(function() fullCollect() end))
        host.step(1)
        stillHere("by an action or a scheduled function")
        churn()
        local back = coroutine.yield(x + y)
        return back * 2
    end), round, 10)
    assert(ok and a == round + 10 and b == nil, tostring(a))
end
-- A wrapped coroutine resumed from a callback of another coroutine.
local inner = coroutine.wrap(function()
    center:postNotification("collect now")
    coroutine.yield("inner")
end)
center:registerScriptObserver(actor, function() assert(inner() == "inner") end, "resume another")
assert(coroutine.resume(fresh(function() center:postNotification("resume another") end)))

-- Yielding from inside a callback is refused, and the callback's error is the callback's.
center:registerScriptObserver(item, function() coroutine.yield() end, "yield inside")
local ok, result = coroutine.resume(fresh(function()
    center:postNotification("yield inside")
    return "went on"
end))
assert(ok and result == "went on", tostring(result))
host.forgiveCallbackErrors()

scheduler:unscheduleScriptEntry(collector)
center:unregisterScriptObserver(target, "collect now")
center:unregisterScriptObserver(actor, "resume another")
center:unregisterScriptObserver(item, "yield inside")
item:unregisterScriptTapHandler()
target:release()
item:release()
actor:stopAllActions()
actor:removeFromParent()
actor:release()
fullCollect()
