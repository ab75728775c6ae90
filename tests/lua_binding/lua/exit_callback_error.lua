-- A scheduled function that fails every frame and a touch handler that fails once: the frames
-- go on, each error is reported once with its place (the repeats as a count), and the run
-- fails at its end.
local scheduler = Director:sharedDirector():getScheduler()
local frames = 0
scheduler:scheduleScriptFunc(function() frames = frames + 1; error("scheduled failure") end, 0, false)
host.step(10)
assert(frames == 10, "the frames went on")
local layer = Layer:create()
layer:registerScriptTouchHandler(function() error("touch failure") end)
layer:setTouchEnabled(true)
Director:sharedDirector():getRunningScene():addChild(layer)
host.touch("began", 1, 10, 10)
assert(host.callbackErrors() == 11)
