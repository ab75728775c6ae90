-- The binding fuzzer: walks every class table in the Lua state, builds objects through their
-- creators, and calls every bound function with random argument lists, stepping frames and
-- injecting touches between calls. Some calls are made from coroutines nothing holds, or with
-- a __gc finalizer set to run inside them; some try to reach environments the binding keeps
-- to itself, or to load a precompiled chunk, or to reach past the app: a native library, a
-- command, a file outside the app's folders, memory past the state's limit. A wrong call must
-- end in a Lua error or in correct behaviour; a crash, a sanitizer report or a hang is a
-- failure.
--
--   tarnwick-lua [--frames 0] fuzz/binding/binding_fuzz.lua SEED [CALLS]
--
-- One seed per process, so a failing seed runs again alone exactly as it failed. With
-- FUZZ_TRACE=1 every call is printed (and flushed) before it is made.
local SEED = tonumber(arg[1]) or 1
local CALLS = tonumber(arg[2]) or 2000
local TRACE = os.getenv("FUZZ_TRACE") == "1"

-- Park-Miller: the same numbers on every machine, unlike math.random.
local state
local function reseed(s) state = (s * 7919) % 2147483646 + 1 end
local function rand(n)
    state = (state * 16807) % 2147483647
    return state % n + 1
end
local function chance(percent) return rand(100) <= percent end
local function pick(list) return list[rand(#list)] end

-- Calls with effects outside the process: settings stored, files written or removed where
-- the app may, downloads, the Java side's dialogs, store and social services, analytics.
-- Everything else is called (FileUtils' writes too: they reach only the app's folders).
local EXCLUDED = {
    UserDefault = { setStringForKey = true, setIntegerForKey = true, setBoolForKey = true, setDoubleForKey = true,
                    setFloatForKey = true, deleteValueForKey = true, flush = true },
    FileMan = { checkDirectory = true, deleteFile = true, downloadFile = true },
    Utilities = { executeLua = true, messageBox = true },
    DarureSocialKit = { loginViaFacebook = true, logoutFromFacebook = true, fetchFBUserDetails = true,
                        openFacebookPage = true, feedFB = true, sendGiftsToFBFriends = true, fetchFBUserPhoto = true,
                        getProfilePicForID = true, fetchFBUserFriends = true },
    DarureStoreKit = { fetchAllProductDatasWithIDs = true, purchaseProductWithID = true },
    OstrelGamesKitUtil = { openURL = true, showProgressHUD = true, hideProgressHUD = true,
                           scheduleLocalNotification = true, reportActivateEvent = true, reportLoginEvent = true,
                           setBoolValueInUserDefaults = true, removeValueInUserDefaultsForKey = true },
    IntegratePlaynomics = { showFrame = true, showFrameWithDelegate = true },
}
-- Free functions: the value helpers and the event hub; not the dump, the sender, the
-- screenshot or the message box.
local FREE = { "ccp", "PointMake", "SizeMake", "RectMake", "ccc3", "ccc4", "EventHub_popResponse" }

local classes, byName = {}, {}
do
    local names = {}
    for name, v in pairs(_G) do
        if type(v) == "table" and tolua.type(v) == "class " .. name then names[#names + 1] = name end
    end
    table.sort(names)
    for _, name in ipairs(names) do
        local methods = {}
        for _, m in ipairs(host.methods(_G[name])) do
            if type(_G[name][m]) == "function" and not (EXCLUDED[name] and EXCLUDED[name][m]) then
                methods[#methods + 1] = m
            end
        end
        local c = { name = name, class = _G[name], methods = methods }
        classes[#classes + 1] = c
        byName[name] = c
    end
end
local curlMethods = { "setopt", "setoptex", "getinfo", "close" } -- perform would go on the network
local curlOptions = {}
for k, v in pairs(curl) do
    -- A cookie jar is a file written when the handle closes: outside the process.
    if type(v) == "number" and (k:find("^OPT_") or k:find("^OPTEX_") or k:find("^INFO_")) and k ~= "OPT_COOKIEJAR" then
        curlOptions[#curlOptions + 1] = v
    end
end
table.sort(curlOptions)

-- ---- values --------------------------------------------------------------------------------

local pool = {}        -- objects met lately (live or dead), from which calls draw
local everything = {}  -- every object met, for the clean-up at the end
local kept = {}        -- objects the fuzzer retained, released later
local entries = {}     -- scheduled script functions
local calls, raised = 0, 0
-- Calls made from inside callbacks, per top-level step: handlers that schedule handlers that
-- call back would otherwise multiply without end (as such a script would in the game).
local nested = 0
-- withFinalizer's windows now open, where every allocation runs a full collection.
local eager = 0

local function isA(object, class)
    local ok, p = pcall(getmetatable, object)
    for _ = 1, 32 do
        if not ok or p == nil or p == false then return false end
        if rawequal(p, class) then return true end
        ok, p = pcall(getmetatable, p)
    end
    return false
end

local function remember(v)
    if type(v) ~= "userdata" then return end
    everything[#everything + 1] = v
    -- Half of the new nodes go into the scene, which keeps them alive and touchable.
    if chance(50) and isA(v, Node) then
        local scene = Director:sharedDirector():getRunningScene()
        pcall(scene.addChild, scene, v, rand(5) - 2, rand(20))
    end
    if #pool < 400 then
        pool[#pool + 1] = v
    else
        pool[rand(#pool)] = v
    end
end


local function isCreator(m)
    return m:find("^create") or m == "instantiate" or m:find("^shared") or m == "singleton" or m == "getInstance"
end

local invoke, randomArgs -- forward
-- What the binding's own reports taught about each function (see learn).
local learned = {}

-- A live object of the class (or of one derived from it); made on the spot when the pool has
-- none (creators whose arguments need objects of their own go only so deep), else anything.
local making = 0
local function objectOf(class)
    local matches = {}
    for i = 1, #pool do
        if isA(pool[i], class) then matches[#matches + 1] = pool[i] end
    end
    if #matches > 0 and chance(90) then return pick(matches) end
    local c = byName[(tolua.type(class) or ""):match("^class (.+)$") or ""]
    if c and making < 2 then
        making = making + 1
        for _, m in ipairs(c.methods) do
            if isCreator(m) then
                local label = c.name .. "." .. m
                local args, n = randomArgs(0, label)
                local ok, made = invoke(label, c.class[m], c.class, unpack(args, 1, n))
                if ok and made ~= nil then
                    making = making - 1
                    return made
                end
            end
        end
        making = making - 1
    end
    if #matches > 0 then return pick(matches) end
    return chance(50) and pool[rand(#pool)] or class
end

local callRandom, between -- forward

local NUMBERS = { 0, 1, -1, 2, 3, 7, 0.5, -0.5, 100, 1500, 1e6, 2 ^ 31, -2 ^ 31, 2 ^ 31 - 1, 2 ^ 32, 2 ^ 53, -2 ^ 53,
                  1e300, -1e300, math.huge, -math.huge, 0 / 0 }
local TEXTS = { "", "x", "Node", "a.png", "lock_lobby.png", "Helvetica", "12", "nan", "\0", "a\0b", "%s%s%n",
                string.rep("long ", 4000) }

-- A function to hand over as a handler: quiet, raising, or one that stashes what it is given
-- and calls into the binding again (removing widgets from inside their own events), now and
-- then collecting everything it can first (a coroutine that runs it is not held by the script).
local function randomFunction(depth)
    local k = rand(4)
    if k == 1 then return function() end end
    if k == 2 then return function() error("raised on purpose by the fuzzer") end end
    local collects = chance(20)
    return function(...)
        if collects then collectgarbage("collect") end
        for i = 1, select("#", ...) do remember((select(i, ...))) end
        if depth < 2 and nested < 200 then
            for _ = 1, rand(3) do
                nested = nested + 1
                callRandom(depth + 1)
            end
        end
        if chance(30) then return pick(NUMBERS) end
    end
end

local function randomValue(depth)
    local k = rand(100)
    if k <= 30 and #pool > 0 then return pick(pool) end
    if k <= 40 then return pick(NUMBERS) end
    if k <= 50 then return pick(TEXTS) end
    if k <= 55 then return nil end
    if k <= 60 then return chance(50) end
    if k <= 68 then
        local ok, v = pcall(pick { ccp, SizeMake, RectMake, ccc3, ccc4 }, pick(NUMBERS), pick(NUMBERS), pick(NUMBERS),
                            pick(NUMBERS))
        if ok then return v end
        return nil
    end
    if k <= 75 then return randomFunction(depth) end
    if k <= 80 then return pick(classes).class end
    if k <= 85 then return {} end
    if k <= 88 then return { 1, 2, "three", { 4 } } end
    if k <= 90 then return setmetatable({}, { __index = function() error("index raised") end }) end
    return rand(10)
end

-- The binding's reports teach the fuzzer: "argument #N (name) is 'X'; 'T' expected" gives the
-- type of argument N, "[no object]" the count. Later calls mostly follow them, so they get past
-- the checks and into the native code.

local function valueOfType(t, depth)
    if t == "number" then return pick(NUMBERS) end
    if t == "string" then return pick(TEXTS) end
    if t == "boolean" then return chance(50) end
    if t == "LUA_FUNCTION" then return randomFunction(depth) end
    local make = { Point = ccp, Size = SizeMake, Rect = RectMake, Color3B = ccc3, Color4B = ccc4 }
    if make[t] then
        local ok, v = pcall(make[t], pick(NUMBERS), pick(NUMBERS), pick(NUMBERS), pick(NUMBERS))
        return ok and v or nil
    end
    if byName[t] then return objectOf(byName[t].class) end
    return randomValue(depth)
end

local function learn(label, err)
    if type(err) ~= "string" then return end
    local index, got, expected = err:match("argument #(%d+)[^\n']- is '([^']*)'; '([^']+)' expected")
    if not index then return end
    local info = learned[label] or {}
    learned[label] = info
    index = tonumber(index) - 1 -- argument 1 is self
    if index > 8 then return end -- no call here passes more: the report is broken
    if index == 0 then
        info.self = expected
        -- A class table where an object was wanted, or the other way round.
        if got:find("^class ") then info.notClass = true else info.notObject = true end
    elseif expected == "[no object]" then
        info.count = index - 1
    elseif expected ~= "value" and index >= 1 then
        info[index] = expected
        if not info.count or info.count < index then info.count = index end
    end
end

function randomArgs(depth, label)
    local info = label and learned[label]
    local args, n = {}, rand(7) - 1
    if info and chance(80) then
        n = info.count or n
        for i = 1, n do
            args[i] = chance(90) and info[i] and valueOfType(info[i], depth) or randomValue(depth)
        end
        return args, n
    end
    for i = 1, n do args[i] = randomValue(depth) end
    return args, n
end

local function describe(v)
    local t = type(v)
    if t == "userdata" then return tolua.type(v) .. "@" .. (tostring(v):match("0x%x+") or "-") end
    if t == "table" then return tolua.type(v) end
    if t == "string" then return string.format("%q", #v > 20 and v:sub(1, 20) .. "..." or v) end
    return tostring(v)
end

function invoke(label, f, ...)
    calls = calls + 1
    if TRACE then
        local parts = {}
        for i = 1, select("#", ...) do parts[#parts + 1] = describe((select(i, ...))) end
        io.stdout:write(string.format("%d %s(%s)\n", calls, label, table.concat(parts, ", ")))
        io.stdout:flush()
    end
    local result = { pcall(f, ...) }
    if not result[1] then
        raised = raised + 1
        learn(label, result[2])
        if os.getenv("FUZZ_ERRORS") then io.stderr:write("E ", label, " ", tostring(result[2]):gsub("\n", " "):sub(1, 150), "\n") end
        return false
    end
    for i = 2, #result do remember(result[i]) end
    if label:find("scheduleScriptFunc", 1, true) and type(result[2]) == "number" then
        entries[#entries + 1] = result[2]
    end
    return true, result[2]
end

-- ---- calls ----------------------------------------------------------------------------------

local function callMethod(depth)
    local c = pick(classes)
    if #c.methods == 0 then return end
    local name = pick(c.methods)
    local label = c.name .. "." .. name
    local info = learned[label]
    local k = rand(10)
    local self
    if info and info.self and byName[info.self] and k <= 8 then
        local wanted = byName[info.self].class
        local asClass = info.notObject and not info.notClass or (not info.notObject and chance(50))
        self = asClass and wanted or objectOf(wanted)
    elseif k <= 6 then
        self = objectOf(c.class)
    elseif k <= 8 then
        self = c.class
    else
        self = randomValue(depth)
    end
    local args, n = randomArgs(depth, label)
    invoke(label, c.class[name], self, unpack(args, 1, n))
end

local function callFree(depth)
    local args, n = randomArgs(depth)
    local name = pick(FREE)
    invoke(name, _G[name], unpack(args, 1, n))
end

local function callCurl(depth)
    local objects = {}
    for i = 1, #pool do
        local ok, mt = pcall(getmetatable, pool[i])
        if ok and type(mt) == "table" and mt.setopt then objects[#objects + 1] = pool[i] end
    end
    if #objects == 0 or chance(10) then
        invoke("curl.new", curl.new)
        return
    end
    local c = pick(objects)
    local m = pick(curlMethods)
    local args, n = randomArgs(depth)
    if m ~= "close" and chance(80) then
        table.insert(args, 1, pick(curlOptions))
        n = n + 1
    end
    invoke("curl:" .. m, c[m], c, unpack(args, 1, n))
end

-- Scripts' usual moves, so the objects are alive, in the scene and touched.
local function build(depth)
    local scene = Director:sharedDirector():getRunningScene()
    local k = rand(8)
    if k == 1 then
        invoke("scene:addChild", scene.addChild, scene, objectOf(Node), rand(5) - 2, rand(20))
    elseif k == 2 then
        local c = pick(classes)
        for _, m in ipairs(c.methods) do
            if isCreator(m) then
                local label = c.name .. "." .. m
                local args, n = randomArgs(depth, label)
                invoke(label, c.class[m], c.class, unpack(args, 1, n))
            end
        end
    elseif k == 3 then
        local o = objectOf(Object)
        if o and invoke("retain", Object.retain, o) then kept[#kept + 1] = o end
    elseif k == 4 and #kept > 0 then
        local i = rand(#kept)
        invoke(chance(50) and "release" or "autorelease", chance(50) and Object.release or Object.autorelease, kept[i])
        table.remove(kept, i)
    elseif k == 5 then
        invoke("scheduleScriptFunc", Scheduler.scheduleScriptFunc, Director:sharedDirector():getScheduler(),
               randomFunction(depth), pick { 0, 0, 0.1, 1 }, false)
    elseif k == 6 then
        local layer = objectOf(Layer)
        if layer then
            invoke("registerScriptTouchHandler", Layer.registerScriptTouchHandler, layer, randomFunction(depth),
                   chance(50), rand(3) - 2, chance(50))
            invoke("setTouchEnabled", Layer.setTouchEnabled, layer, true)
        end
    elseif k == 7 then
        invoke("runAction", Node.runAction, objectOf(Node), objectOf(Action))
    else
        invoke("DarureTableView:create", DarureTableView.create, DarureTableView, randomFunction(depth),
               SizeMake(rand(400), rand(400)), rand(5))
    end
end

-- ---- moves on the Lua side of the binding ----------------------------------------------------

-- Calls made from a coroutine that nothing holds: the handlers they register outlive it, and
-- the callbacks they fire (frames, touches, activated items, posted notifications) run while
-- its resume is under way. Frames run only from the top: a frame stepped from inside a
-- callback would end the autorelease pool of the native call under way, which no app does.
local function inCoroutine(depth)
    local co = coroutine.create(function()
        callRandom(depth + 1)
        if depth == 0 and chance(40) then between() end
        coroutine.yield()
        callRandom(depth + 1)
    end)
    coroutine.resume(co)
    if chance(50) then coroutine.resume(co) end
    co = nil
    if chance(50) then collectgarbage("collect") end
end

-- A __gc finalizer that calls into the binding, run in the middle of the next call: with the
-- collector finishing a cycle at every allocation, it runs at the call's first one.
local function withFinalizer(depth)
    local p = newproxy(true)
    getmetatable(p).__gc = function()
        if nested < 200 then
            nested = nested + 1
            callRandom(depth + 1)
        end
    end
    p = nil
    local pause = collectgarbage("setpause", 0)
    local stepmul = collectgarbage("setstepmul", 1000000)
    eager = eager + 1
    -- The collector's pace comes back whatever the calls raise (memory errors reach the
    -- fuzzer's own code too): left as it is here, every allocation would be a full cycle.
    local ok, err = pcall(callRandom, depth + 1)
    eager = eager - 1
    collectgarbage("setpause", pause)
    collectgarbage("setstepmul", stepmul)
    if not ok then error(err, 0) end
end

-- Environments: an object's is the registry (internal tables, collectors), a C function's its
-- library's state. Neither may be reached.
local function environments()
    local c = pick(classes)
    local v = chance(50) and #pool > 0 and pick(pool) or c.class[pick(c.methods)] or pick { io.write, print, io.stdout }
    local got, env = pcall(debug.getfenv, v)
    if got and (type(v) == "userdata" or type(v) == "function") and env ~= nil then
        error("debug.getfenv reached the environment of a " .. type(v))
    end
    pcall(debug.setfenv, v, pick { {}, _G, setmetatable({}, { __index = _G }) })
end

-- Precompiled chunks, at each door a script has: none may load.
local PRECOMPILED = "\27Lua\81\0\1\4\8\4\8\0" -- Lua 5.1's header on a 64-bit build
local chunkFile = host.writablePath() .. "fuzz_chunk.lua"
do
    local f = assert(io.open(chunkFile, "wb"))
    f:write(PRECOMPILED, string.rep("\0\1\255\127", 16))
    f:close()
end
package.path = host.writablePath() .. "?.lua;" .. package.path
local function precompiledChunk()
    local chunk = PRECOMPILED
    for _ = 1, rand(64) do chunk = chunk .. string.char(rand(256) - 1) end
    local k = rand(7)
    local ok, loaded
    if k == 1 then
        loaded = loadstring(chunk)
    elseif k == 2 then
        local at = rand(#chunk)
        local pieces = { chunk:sub(1, at), chunk:sub(at + 1) }
        loaded = load(function() return table.remove(pieces, 1) end)
    elseif k == 3 then
        loaded = loadstring("#!\n" .. chunk)
    elseif k == 4 then
        loaded = loadfile(chunkFile)
    elseif k == 5 then
        ok = pcall(dofile, chunkFile)
    elseif k == 6 then
        package.loaded.fuzz_chunk = nil
        ok = pcall(require, "fuzz_chunk")
    else
        local dumped, text = pcall(string.dump, pick { print, randomFunction(0) })
        loaded = dumped and loadstring(text)
    end
    if ok or loaded then error("a precompiled chunk was loaded (door " .. k .. ")") end
end

-- Past the app: no native library, no command, no file outside the app's folders; memory grown
-- forever is refused with "not enough memory" (in a call, a coroutine, a finalizer or a
-- callback of the frame loop), and what was grown serves again.
local OUTSIDE = { "/etc/passwd", "/", "/tmp/tw-fuzz-outside", host.writablePath() .. "../tw-fuzz-outside",
                  host.writablePath() .. "./x/../../tw-fuzz-outside", "../../../../../../etc/hostname" }
local function grow()
    local t = {}
    while true do t[#t + 1] = { calls } end
end
local function refusedGrowth(ok, err)
    if ok or err ~= "not enough memory" then error("memory grew past the limit: " .. tostring(err)) end
end
local function growth(depth)
    -- Not while every allocation is a full cycle: growing to the limit would take hours.
    if eager > 0 then return end
    -- Frames only from the top, as between() steps them: a frame inside a callback would
    -- drain what the callback's caller still uses.
    local where = rand(depth == 0 and 4 or 3)
    if where == 1 then
        refusedGrowth(pcall(grow))
    elseif where == 2 then
        refusedGrowth(coroutine.resume(coroutine.create(grow)))
    elseif where == 3 then
        local p = newproxy(true)
        getmetatable(p).__gc = grow
        p = nil
        collectgarbage("collect")
    else
        local scheduler = Director:sharedDirector():getScheduler()
        local id = scheduler:scheduleScriptFunc(grow, 0, false)
        pcall(host.step, 1)
        scheduler:unscheduleScriptEntry(id)
    end
    callRandom(depth + 1) -- at once
end
local function reach(depth)
    local k = rand(48)
    local path = pick(OUTSIDE)
    if k <= 8 then
        local ok = pcall(package.loadlib, pick { "libc.so.6", "liblua5.1.so.0", path }, pick { "free", "*", "luaopen_x" })
        if ok then error("package.loadlib ran") end
    elseif k <= 12 then
        if pcall(pick { os.execute, io.popen }, "touch /tmp/tw-fuzz-ran") then error("a command ran") end
    elseif k <= 28 then
        local mode = pick { "r", "rb", "w", "a", "r+", "wb" }
        local f = io.open(path, mode)
        if f then
            f:close()
            error("io.open reached " .. path .. " (" .. mode .. ")")
        end
    elseif k <= 46 then
        local opened = pick {
            function() return io.lines(path) end, function() return io.input(path) end,
            function() return io.output(path) end, function() return loadfile(path) end,
            function() return dofile(path) end, function() return os.remove(path) end,
            function() return os.rename(chunkFile, path) end,
            function() return os.rename(path, host.writablePath() .. "taken") end,
        }
        local ok, got = pcall(opened)
        if ok and got then error("a file outside the app's folders was reached: " .. path) end
    else
        -- Right after, what was grown is not collected yet, and perhaps still in a register of
        -- this frame, where Lua 5.1 sees it live: the fuzzer's own code may be refused too.
        local ok, err = pcall(growth, depth)
        if not ok and err ~= "not enough memory" then error(err, 0) end
    end
end

local function luaSide(depth)
    local k = rand(5)
    if k == 1 then
        inCoroutine(depth)
    elseif k == 2 then
        withFinalizer(depth)
    elseif k == 3 then
        environments()
    elseif k == 4 then
        precompiledChunk()
    else
        reach(depth)
    end
end

function callRandom(depth)
    local k = rand(100)
    if k <= 70 then
        callMethod(depth)
    elseif k <= 80 then
        build(depth)
    elseif k <= 87 then
        callCurl(depth)
    elseif k <= 92 or depth >= 2 then
        callFree(depth)
    else
        luaSide(depth)
    end
end

-- ---- frames and touches ---------------------------------------------------------------------

local PHASES = { "began", "moved", "moved", "ended", "cancelled" }
function between()
    local k = rand(100)
    if k <= 10 then
        host.step(1)
    elseif k <= 12 then
        host.step(rand(30))
    elseif k <= 30 then
        pcall(host.touch, pick(PHASES), rand(3) - 1, rand(1000) - 20, rand(700) - 30)
    end
end

-- ---- the run ------------------------------------------------------------------------------------

reseed(SEED)
for _, c in ipairs(classes) do -- every creator once with plain arguments, so each type exists
    for _, m in ipairs(c.methods) do
        if isCreator(m) then
            invoke(c.name .. "." .. m, c.class[m], c.class)
        end
    end
end
remember(Director:sharedDirector():getRunningScene())
-- The collector's pace as Lua sets it; each round starts from it, whatever a memory error cut
-- short in the round before (withFinalizer sets it to a full cycle at every allocation).
local PAUSE, STEPMUL = collectgarbage("setpause", 200), collectgarbage("setstepmul", 200)
collectgarbage("setpause", PAUSE)
collectgarbage("setstepmul", STEPMUL)
while calls < CALLS do
    nested, making, eager = 0, 0, 0
    collectgarbage("setpause", PAUSE)
    collectgarbage("setstepmul", STEPMUL)
    callRandom(0)
    between()
    if calls % 400 == 0 then
        -- A fresh stage now and then, so the scene does not grow with the run.
        for _, id in ipairs(entries) do
            pcall(Scheduler.unscheduleScriptEntry, Director:sharedDirector():getScheduler(), id)
        end
        entries = {}
        pcall(function() Director:sharedDirector():getRunningScene():removeAllChildren() end)
    end
end
for _, o in ipairs(kept) do pcall(Object.release, o) end
-- Reference cycles the calls tied (a node holding itself as its user object, an array in
-- itself, a table view inside the cell its record holds, an action started by hand on the node
-- that holds it, a scroll view and its drag delegate holding each other) are undone as a
-- script would undo its own; nothing else is.
for _, o in ipairs(everything) do
    pcall(Node.setUserObject, o, nil)
    pcall(Node.stopAllActions, o)
    pcall(Action.stop, o) -- one started by hand holds its target
    pcall(Node.removeAllChildren, o)
    pcall(Array.removeAllObjects, o)
    pcall(Dictionary.removeAllObjects, o)
    pcall(ZtScrollView.setDragDelegate, o, nil)
    pcall(DarureTableViewLuaDelegateObject.setTableViewCell, o, nil)
end
host.step(2)
collectgarbage("collect")
-- The raising handlers were the point; the run itself must end cleanly.
host.forgiveCallbackErrors()
print(string.format("binding fuzzer: seed %d, %d calls, %d raised a Lua error, %d classes", SEED, calls, raised,
                    #classes))
