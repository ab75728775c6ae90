-- A sample session without the player, for checking the scripts quickly:
--
--   build/bin/tarnwick-devserver --root build/examples/content --port 8080 --dump-dir /tmp/dumps &
--   build/bin/tarnwick-lua examples/headless-session.lua build/examples/content http://127.0.0.1:8080/game
--
-- It does what the update scene does after a successful update (globals, the dynamic resource
-- folder, the scripts in their order), then plays: flicks the lobby's row, opens a machine and
-- its pay table, steps the bet to its ends, spins, goes back, and in the store cancels one
-- purchase, has the store complete nothing for another and buys a third. The store's Java
-- answers are posted as the bridge would.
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

-- A quick drag of `dx` pixels in four moves, one a frame: the row moves one machine on.
local function flick(x0, dx, y)
    host.touch("began", 1, x0, y)
    for i = 1, 4 do
        host.step(1)
        host.touch("moved", 1, x0 + dx * i / 4, y)
    end
    host.touch("ended", 1, x0 + dx, y)
    host.step(90)
end

local function count(pattern)
    local n = 0
    for _, line in ipairs(seen) do if line:find(pattern) then n = n + 1 end end
    return n
end

local function post(name, text)
    NotificationCenter:sharedNotificationCenter():postNotification(name, String:create(text))
end

-- Positions: window pixels from the top-left (docs/sample.md).
local SPIN, MINUS, PLUS, LOBBY, PAYS = {845, 560}, {545, 560}, {685, 560}, {90, 42}, {870, 42}
local CLOSE_PAYS, BUY_LOBBY, FIRST_PRICE = {892, 56}, {862, 36}, {700, 220}
local CONFIRM, CANCEL, OK = {385, 384}, {575, 384}, {480, 384}

waitFor("^sample: lobby shown")
waitFor("^sample: leaderboard")
tap(560, 530)                             -- reel speed: fast
waitFor("^sample: reel speed fast")
flick(700, -340, 258)                     -- a quick drag moves the row one machine on
waitFor("^sample: machine 3 .* in the middle")
tap(480, 258)                             -- locked: its tip shows
waitFor("^sample: machine 3 .* locked until level 2")
flick(260, 340, 258)                      -- and back
waitFor("^sample: machine 2 .* in the middle")
tap(480, 258)                             -- the machine in the middle
waitFor("^sample: machine 2 .* opened")
tap(PAYS[1], PAYS[2])
waitFor("^sample: pay table of machine 2")
tap(CLOSE_PAYS[1], CLOSE_PAYS[2])
-- The bet's steps stop at the ends: 25 down to 10 and 5, up to 100, then nothing more.
for _ = 1, 3 do tap(MINUS[1], MINUS[2]) end
for _ = 1, 6 do tap(PLUS[1], PLUS[2]) end
if count("^sample: bet 5$") ~= 1 or count("^sample: bet 100$") ~= 1 then
    io.stderr:write("headless-session: the bet passed an end\n")
    os.exit(1)
end
for _ = 1, 2 do tap(MINUS[1], MINUS[2]) end
waitFor("^sample: bet 25$")
for n = 1, 4 do
    tap(SPIN[1], SPIN[2])
    waitFor("^sample: spin " .. n .. " ")
    host.step(30)
end
tap(LOBBY[1], LOBBY[2])
waitFor("^sample: lobby shown", 5)
waitFor("^sample: balance")
waitFor("^sample: dump upload")

-- The store: the bridge's answers, as the desktop Java part gives them.
tap(BUY_LOBBY[1], BUY_LOBBY[2])
waitFor("^sample: store shown")
host.step(2)
post("NotificationFetchProductsDataCompleted",
    '["{\\"productId\\":\\"com.brevo.tarnwick.coins1\\",\\"type\\":\\"inapp\\",\\"price\\":\\"$0.99\\",' ..
    '\\"title\\":\\"Pile of Coins\\",\\"description\\":\\"20,000 coins\\"}",' ..
    '"{\\"productId\\":\\"com.brevo.tarnwick.coins2\\",\\"type\\":\\"inapp\\",\\"price\\":\\"$4.99\\",' ..
    '\\"title\\":\\"Bag of Coins\\",\\"description\\":\\"120,000 coins\\"}"]')
waitFor("^sample: store products 2")
-- Cancelled at the confirmation.
tap(FIRST_PRICE[1], FIRST_PRICE[2])
waitFor("^sample: purchase .* asks to confirm")
tap(CANCEL[1], CANCEL[2])
waitFor("^sample: purchase com.brevo.tarnwick.coins1 cancelled")
-- Confirmed, then the store completes nothing (the player cancelled in the store).
tap(FIRST_PRICE[1], FIRST_PRICE[2])
tap(CONFIRM[1], CONFIRM[2])
waitFor("^sample: purchase .* started")
post("NotificationPurchaseProductCompleted", "")
waitFor("^sample: purchase com.brevo.tarnwick.coins1 failed")
tap(OK[1], OK[2])
-- Confirmed and bought.
tap(FIRST_PRICE[1], FIRST_PRICE[2])
tap(CONFIRM[1], CONFIRM[2])
local started = count("^sample: purchase .* started")
if started ~= 2 then
    io.stderr:write("headless-session: the second purchase did not start\n")
    os.exit(1)
end
local player, order = Sample.player.id, "GPA.headless-" .. os.time()
post("NotificationPurchaseProductCompleted",
    '{"orderId":"' .. order .. '","packageName":"com.brevo.tarnwick","productId":"com.brevo.tarnwick.coins1",' ..
    '"purchaseTime":1,"purchaseState":0,"developerPayload":"' .. player .. '","purchaseToken":"t"}')
waitFor("^sample: purchase .* credited")
post("NotificationTransactionCompleted", '{"productId":"com.brevo.tarnwick.coins1","orderId":"' .. order .. '","result":"consumed"}')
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
