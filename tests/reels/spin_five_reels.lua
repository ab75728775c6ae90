-- Five reels spun to chosen results, frame by frame at 1/64 s: each handler hears its reel's
-- tag, in landing order, on the frame the arithmetic of the roller says.
-- Run by ctest as: tarnwick-lua spin_five_reels.lua <folder of symbols.json>
local fixtures = assert(arg[1], "fixture folder expected")
local frames = SpriteFrameCache:sharedSpriteFrameCache()
assert(frames:addSpriteFramesWithFile(fixtures .. "/symbols.json") == 11)

local DT = 1 / 64 -- with 1600 points a second: 25 points a frame, a wrap every fourth frame
local H = 100
local helper = SymbolSpriteHelper:singleton()
assert(helper == SymbolSpriteHelper:singleton(), "one helper")

local function name(sprite) return sprite:displayFrame():getName() end

-- Reel r's strip is sym(r-1), sym(r), ... round the ten pictures.
local results = { 9, 3, 0, 5, 7 }
for r = 1, 5 do
    helper:clearSpriteNames(r)
    for i = 0, 9 do
        assert(helper:pushBackSpriteName(r, i, "sym" .. (i + r - 1) % 10) == true)
    end
    assert(helper:setIndexOfResult(r, results[r]) == true)
end

local scene = assert(Director:sharedDirector():getRunningScene(), "the runner runs a scene")

local audio = SimpleAudioEngine:sharedEngine()
local landed, landedAt, frame = {}, {}, 0
local reels = {}
for r = 1, 5 do
    local node = Node:create()
    node:setPosition(ccp(100 * r, 0))
    scene:addChild(node)
    local roller = ReelRoller:instantiate()
    local sprites = {}
    for k = 0, 3 do
        local s = SymbolSprite:instantiate(r, k + 1)
        s:setPosition(ccp(10, H / 2 + H * k))
        node:addChild(s)
        roller:addSymbol(s)
        sprites[#sprites + 1] = s
    end
    roller:setSpeed(1600)
    roller:setCountOfRounds(r == 1 and 8 or 1)
    roller:setTag(10 + r)
    roller:setStopSound("stop" .. r .. ".wav")
    local spinId = audio:playEffect("spin.wav", true)
    roller:setSpinSound(spinId)
    roller:registerScriptHandler(function(tag)
        assert(type(tag) == "number")
        landed[#landed + 1] = tag
        landedAt[tag] = frame
    end)
    node:runAction(roller)
    reels[r] = { roller = roller, sprites = sprites, spinId = spinId }
end
host.sounds() -- forget the spin sounds

-- Reel 1 is stopped first but runs eight rounds; the others one round each, a round apart.
local stopAt = { [10] = 1, [20] = 2, [36] = 3, [52] = 4, [68] = 5 }
local sounds = {}
while frame < 200 do
    frame = frame + 1
    host.step(1, DT)
    for _, c in ipairs(host.sounds()) do
        c.frame = frame
        sounds[#sounds + 1] = c
    end
    if stopAt[frame] then reels[stopAt[frame]].roller:readyToStop() end
    if frame == 100 then assert(reels[1].roller:isDone() == false) end
end

local function list(t) return table.concat(t, ",") end
assert(list(landed) == "12,13,14,15,11", "landing order " .. list(landed))
-- Each landing plays its stop sound and stops that reel's spin sound; the handler is told
-- 21 frames later, once the column has eased to within half a point of rest.
local landing = { [12] = 50, [13] = 66, [14] = 82, [15] = 98, [11] = 146 }
local expected = {}
for _, r in ipairs({ 2, 3, 4, 5, 1 }) do
    local tag = 10 + r
    assert(landedAt[tag] == landing[tag] + 21, "reel " .. tag .. " told at frame " .. tostring(landedAt[tag]))
    expected[#expected + 1] = landing[tag] .. " playEffect stop" .. r .. ".wav"
    expected[#expected + 1] = landing[tag] .. " stopEffect " .. reels[r].spinId
end
local heard = {}
for _, c in ipairs(sounds) do heard[#heard + 1] = c.frame .. " " .. c.op .. " " .. tostring(c.arg) end
assert(list(heard) == list(expected), "sounds " .. list(heard))

-- Finished rollers are gone (the engine removed and released them); their sprites stay.
local ok, err = pcall(function() return reels[2].roller:isDone() end)
assert(not ok and err:find("destroyed", 1, true), err)

-- At rest: the three result rows from the bottom, exactly one height apart from h/2.
for r = 1, 5 do
    local reel = reels[r]
    local byY = {}
    for _, s in ipairs(reel.sprites) do byY[#byY + 1] = s end
    table.sort(byY, function(a, b) return a:getPositionY() < b:getPositionY() end)
    for k = 0, 3 do
        assert(byY[k + 1]:getPositionY() == H / 2 + H * k, "reel " .. r .. " row " .. k .. " at " .. byY[k + 1]:getPositionY())
        assert(byY[k + 1]:getPositionX() == 10)
    end
    for k = 0, 2 do
        local want = "sym" .. (results[r] + k + r - 1) % 10
        assert(name(byY[k + 1]) == want, "reel " .. r .. " row " .. k .. " shows " .. name(byY[k + 1]) .. ", not " .. want)
    end
end
assert(#host.messageBoxes() == 0, "no assert boxes under Lua")

-- Binding frame: class functions need the class table, arguments are checked before use.
local roller = ReelRoller:instantiate()
assert(roller:getTag() == -1)
ok, err = pcall(ReelRoller.instantiate)
assert(not ok and err:find("error in function 'instantiate'", 1, true), err)
ok, err = pcall(roller.setSpeed, roller, "fast")
assert(not ok and err:find("error in function 'setSpeed'", 1, true), err)
ok, err = pcall(roller.setSpeed, roller, 2, 3)
assert(not ok and err:find("error in function 'setSpeed'", 1, true), err)
ok, err = pcall(roller.registerScriptHandler, roller, nil)
assert(not ok and err:find("error in function 'registerScriptHandler'", 1, true), err)

-- Symbol sprites and the tables from Lua.
assert(SymbolSprite:instantiate(0, 1) == nil)
assert(SymbolSprite:instantiate(1, 11) == nil)
local s = SymbolSprite:instantiate(1, 9) -- sym8
assert(name(s) == "sym8")
assert(s:switchTexture(4) == true and name(s) == "sym2")
assert(s:switchTextureByName("small") == true and name(s) == "small")
assert(s:getContentSize().width == 80 and s:getContentSize().height == 100, "content size kept")
assert(s:switchTextureByName("") == false)
assert(helper:changeSpriteName(1, 10, "sym0") == true)
assert(helper:changeSpriteName(1, 11, "sym0") == false)
assert(helper:setIndexOfResult(1, 10) == true) -- reported, kept out
assert(SymbolSprite:instantiate(1, 10):switchTexture(0) == true)
print("5 reels landed in order: " .. list(landed))

-- The caches live as long as the process; emptied, they leave nothing behind.
scene:removeAllChildren()
frames:removeSpriteFrames()
TextureCache:sharedTextureCache():removeAllTextures()
