-- Run with --set lua_memory_limit=24M. A scheduled handler, and then a chunk the app runs,
-- grow a table forever: each is refused with "not enough memory", logged, and the run goes on;
-- once they let go, the memory serves again.
local scheduler = Director:sharedDirector():getScheduler()
local id = scheduler:scheduleScriptFunc(function()
    held = held or {}
    while true do held[#held + 1] = {} end
end, 0, false)
host.step(2)
scheduler:unscheduleScriptEntry(id)
assert(host.callbackErrors() == 2, host.callbackErrors())
host.forgiveCallbackErrors()
assert(#held > 100000, #held)
held = nil
local t = {}
for i = 1, 200000 do t[i] = { i } end
t = nil

local chunk = host.writablePath() .. "grow.lua"
local f = assert(io.open(chunk, "w"))
f:write("grown = {} while true do grown[#grown + 1] = {} end")
f:close()
Utilities:getSingleton():executeLua(chunk)
assert(#grown > 100000, #grown)
grown = nil
local s = {}
for i = 1, 200000 do s[i] = tostring(i) end
host.step(1)
print("went on")
