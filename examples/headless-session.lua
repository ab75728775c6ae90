-- A sample session without the player, for checking the scripts quickly:
--
--   build/bin/tarnwick-devserver --root build/examples/content --port 8080 --dump-dir /tmp/dumps &
--   build/bin/tarnwick-lua examples/headless-session.lua build/examples/content http://127.0.0.1:8080/game
--
-- It does what the update scene does after a successful update (globals, the dynamic resource
-- folder, the scripts in their order), then plays: scrolls the lobby, opens the machine,
-- spins, goes back, buys coins. The store's Java answers are posted as the bridge would.
-- Exits 0 when every step was seen.

local content, gameUrl = arg[1], arg[2]
assert(content and gameUrl, "usage: headless-session.lua CONTENT_DIR GAME_URL")

gQuickLoginAddress = gameUrl
gDynamicResourcePath = content
gGameID, gBundleName = "tarnwick", "tarnwick"
FileUtils:sharedFileUtils():setDynamicResourcePath(content)

-- Everything the scripts log, kept to wait on.
local seen = {}
local realPrint = print
function print(...)
    local line = table.concat({...}, "\t")
    seen[#seen + 1] = line
    realPrint(line)
end

local names = {}
local listing = FileMan:sharedFileMan():getFileNamesInPath(content)
for i = 0, listing:count() - 1 do
    local n = tolua.cast(listing:objectForKey(i), "String"):getCString()
    if n:match("%.out$") then names[#names + 1] = n end
end
table.sort(names)
local last = {"base.out", "core.out", "promotion.out", "game.out"}
local isLast = {}
for _, n in ipairs(last) do isLast[n] = true end
for _, n in ipairs(names) do if not isLast[n] then Utilities:getSingleton():executeLua(content .. "/" .. n) end end
for _, n in ipairs(last) do Utilities:getSingleton():executeLua(content .. "/" .. n) end

local function saw(pattern, from)
    for i = from or 1, #seen do if seen[i]:find(pattern) then return i end end
end

-- Runs frames (sleeping a little, since the server answers in real time) until the pattern
-- has been logged.
local function waitFor(pattern, seconds)
    local deadline = socket.gettime() + (seconds or 20)
    while not saw(pattern) do
        if socket.gettime() > deadline then
            io.stderr:write("headless-session: never saw '" .. pattern .. "'\n")
            os.exit(1)
        end
        host.step(1)
        socket.sleep(0.002)
    end
end

local function tap(x, y)
    host.touch("began", 1, x, y)
    host.step(1)
    host.touch("ended", 1, x, y)
    host.step(1)
end

local function drag(x0, x1, y)
    host.touch("began", 1, x0, y)
    local steps = 12
    for i = 1, steps do
        host.step(1)
        local t = i / steps                 -- slowing down, so the row does not fling far
        host.touch("moved", 1, x0 + (x1 - x0) * (1 - (1 - t) * (1 - t)), y)
    end
    host.touch("ended", 1, x1, y)
    host.step(90)
end

waitFor("^sample: lobby shown")
waitFor("^sample: leaderboard")
tap(560, 506)                             -- reel speed: fast
waitFor("^sample: reel speed fast")
drag(700, 380, 258)                       -- the row moves one machine on
waitFor("^sample: machine 3 .* in the middle")
tap(480, 258)                             -- locked: its tip shows
waitFor("^sample: machine 3 .* locked until level 2")
drag(300, 620, 258)                       -- and back, from between two machines
waitFor("^sample: machine 2 .* in the middle")
tap(480, 258)                             -- the machine in the middle
waitFor("^sample: machine %d+ .* opened")
for n = 1, 4 do
    tap(800, 560)                         -- spin
    waitFor("^sample: spin " .. n .. " ")
    host.step(30)
end
tap(90, 44)                               -- back to the lobby
waitFor("^sample: lobby shown", 5)
waitFor("^sample: balance")
waitFor("^sample: dump upload")

-- The store: the bridge's answers, as the desktop Java part gives them.
tap(860, 44)                              -- buy coins
host.step(2)
NotificationCenter:sharedNotificationCenter():postNotification("NotificationFetchProductsDataCompleted", String:create(
    '["{\\"productId\\":\\"com.brevo.tarnwick.coins1\\",\\"type\\":\\"inapp\\",\\"price\\":\\"$0.99\\",' ..
    '\\"title\\":\\"Pile of Coins\\",\\"description\\":\\"20,000 coins\\"}"]'))
waitFor("^sample: purchase .* started")
local player, order = Sample.player.id, "GPA.headless-" .. os.time()
NotificationCenter:sharedNotificationCenter():postNotification("NotificationPurchaseProductCompleted", String:create(
    '{"orderId":"' .. order .. '","packageName":"com.brevo.tarnwick","productId":"com.brevo.tarnwick.coins1",' ..
    '"purchaseTime":1,"purchaseState":0,"developerPayload":"' .. player .. '","purchaseToken":"t"}'))
waitFor("^sample: purchase .* credited")
NotificationCenter:sharedNotificationCenter():postNotification("NotificationTransactionCompleted", String:create(
    '{"productId":"com.brevo.tarnwick.coins1","orderId":"' .. order .. '","result":"consumed"}'))
waitFor("^sample: purchase consumed")
if saw("^sample: script error") then
    io.stderr:write("headless-session: a script error was logged\n")
    os.exit(1)
end
-- A picture that cannot be found shows an "Assert error" box.
for _, box in ipairs(host.messageBoxes()) do
    io.stderr:write("headless-session: message box " .. box.title .. ": " .. box.text .. "\n")
    os.exit(1)
end
realPrint("headless-session: done")
