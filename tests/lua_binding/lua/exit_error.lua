-- A runtime error: exit code 1, the message and a traceback on stderr.
local function fail()
    error("broken on purpose")
end
fail()
