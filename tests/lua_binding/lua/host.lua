-- The runner's host table: frames, touches as a device sends them.
local director = Director:sharedDirector()
local scene = director:getRunningScene()
local layer = Layer:create()
local seen = {}
layer:registerScriptTouchHandler(function(phase, x, y)
    seen[#seen + 1] = string.format("%s %d %d", phase, x, y)
    return true
end)
layer:setTouchEnabled(true)
scene:addChild(layer)
host.step(1)
-- Window pixels from the top-left; the layer sees points from the bottom-left.
host.touch("began", 1, 100, 40)
host.touch("moved", 1, 110, 50)
host.touch("ended", 1, 110, 50)
host.touch("began", 2, 0, 0)
host.touch("cancelled", 2, 0, 0)
assert(table.concat(seen, ",") == "began 100 600,moved 110 590,ended 110 590,began 0 640,cancelled 0 640",
    table.concat(seen, ","))
assert(not pcall(host.touch, "pressed", 1, 0, 0), "unknown phase")

local frames = director:getTotalFrames()
host.step(5)
host.step(0)
assert(director:getTotalFrames() == frames + 5)
local dts = {}
local entry = director:getScheduler():scheduleScriptFunc(function(dt) dts[#dts + 1] = dt end, 0, false)
host.step(1)
host.step(2, 0.5)
director:getScheduler():unscheduleScriptEntry(entry)
assert(#dts == 3 and math.abs(dts[1] - 1 / 60) < 1e-6 and dts[2] == 0.5 and dts[3] == 0.5)
assert(not pcall(host.step, -1))
assert(#host.messageBoxes() == 0 and #host.sounds() == 0)
