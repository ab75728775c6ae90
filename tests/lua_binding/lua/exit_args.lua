-- Arguments arrive in `arg` and as the chunk's varargs; the window and dt options apply.
local a, b = ...
assert(a == "one" and b == "two", "varargs")
assert(arg[0]:match("exit_args.lua$") and arg[1] == "one" and arg[2] == "two" and #arg == 2)
local size = Director:sharedDirector():getWinSize()
assert(size.width == 320 and size.height == 200, "window")
local ticks = 0
Director:sharedDirector():getScheduler():scheduleScriptFunc(function(dt)
    ticks = ticks + 1
    assert(dt == 0.5, "dt " .. dt)
end, 0, false)
host.step(1)
assert(ticks == 1)
