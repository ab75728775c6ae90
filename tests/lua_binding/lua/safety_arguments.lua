-- One rule for the whole surface: a wrong argument raises a Lua error naming the function and
-- the argument, whatever the class; nil is none only for objects and optional arguments.
local function raises(name, f, ...)
    local ok, err = pcall(f, ...)
    err = tostring(err)
    assert(not ok, name .. " raised nothing")
    assert(err:find("error in function '" .. name .. "'", 1, true) and err:find("argument #%d"), err)
    return err
end

local ud = UserDefault:sharedUserDefault()
local files = FileUtils:sharedFileUtils()
local audio = SimpleAudioEngine:sharedEngine()
local frames = SpriteFrameCache:sharedSpriteFrameCache()
local center = NotificationCenter:sharedNotificationCenter()
local label = Label:create("text", "Helvetica", 12)
local dict = Dictionary:create()

-- A nil where a text is expected: each once ended the process.
local cache = TextureCache:sharedTextureCache()
local nilTexts = {
    { "create", function() return Sprite:create(nil) end },
    { "create", function() return Label:create(nil, "Helvetica", 12) end },
    { "create", function() return MenuItemImage:create(nil, "b.png") end },
    { "playEffect", function() return audio:playEffect(nil) end },
    { "getStringForKey", function() return ud:getStringForKey(nil) end },
    { "getIntegerForKey", function() return ud:getIntegerForKey(nil) end },
    { "setStringForKey", function() return ud:setStringForKey(nil, "value") end },
    { "setStringForKey", function() return ud:setStringForKey("key", nil) end },
    { "hasKey", function() return ud:hasKey(nil) end },
    { "create", function() return String:create(nil) end },
    { "setString", function() return label:setString(nil) end },
    { "isFileExist", function() return files:isFileExist(nil) end },
    { "writeFile", function() return files:writeFile(nil, "data") end },
    { "isDirectoryExist", function() return files:isDirectoryExist(nil) end },
    { "addImage", function() return cache:addImage(nil) end },
    { "objectForKey", function() return dict:objectForKey(nil) end },
    { "valueForKey", function() return dict:valueForKey(nil) end },
    { "setObject", function() return dict:setObject(String:create("v"), nil) end },
    { "addSpriteFramesWithFile", function() return frames:addSpriteFramesWithFile(nil) end },
    { "createWithSpriteFrameName", function() return Sprite:createWithSpriteFrameName(nil) end },
    { "spriteFrameByName", function() return frames:spriteFrameByName(nil) end },
    { "postNotification", function() return center:postNotification(nil) end },
    { "create", function() return Scale9Sprite:create(nil) end },
    { "dump2file", function() return dump2file(nil) end },
    { "getFileNamesInPath", function() return FileMan:sharedFileMan():getFileNamesInPath(nil) end },
    { "scheduleLocalNotification", function() return OstrelGamesKitUtil:scheduleLocalNotification(1, nil, "b", "c", 0) end },
}
for _, c in ipairs(nilTexts) do raises(c[1], c[2]) end
-- Numbers are texts, as in Lua.
label:setString(42)
assert(label:getString() == "42")

-- Where a function gives a missing text a meaning, nil is that text.
local fileMan, kit = FileMan:sharedFileMan(), OstrelGamesKitUtil
assert(fileMan:isFileExist(nil) == false and fileMan:checkDirectory(nil) == 1 and fileMan:deleteFile(nil) == 1)
assert(kit:getBoolValueInUserDefaultsForKey(nil) == false)
assert(kit:isStringMatchedByRegex(nil, "a") == false and kit:isStringMatchedByRegex("a", nil) == false)
kit:openURL(nil)
kit:setBoolValueInUserDefaults(true, nil)
kit:removeValueInUserDefaultsForKey(nil)
kit:reportLoginEvent(nil, "b", nil, "d")
kit:reportActivateEvent("a", nil, "c", nil, "e")
upload_dump_file(nil)
upload_dump_file(nil, 100)
ReelRoller:instantiate():setStopSound(nil)
local helper = SymbolSpriteHelper:singleton()
helper:clearSpriteNames(1)
-- Left out, such a text is still a missing argument.
raises("isFileExist", function() return fileMan:isFileExist() end)
raises("upload_dump_file", upload_dump_file)
for _ = 1, 4 do helper:pushBackSpriteName(1, 0, "res/tile.png") end
assert(helper:changeSpriteName(1, 1, nil) == false)
assert(SymbolSprite:instantiate(1, 1):switchTextureByName(nil) == false)
helper:clearSpriteNames(1)

-- An optional argument given nil is its default.
assert(ud:getStringForKey("no such key", nil) == "" and ud:getIntegerForKey("no such key", nil) == 0)
assert(ud:getBoolForKey("no such key", nil) == false)
local parent, child = Node:create(), Node:create()
parent:addChild(child)
parent:removeChild(child, nil)
assert(child:getParent() == nil)

-- An object argument takes nil as none.
local node = Node:create()
node:retain() -- kept across the frames below
node:setPosition(ccp(10, 20))
assert(node:convertTouchToNodeSpace(nil).x == -10 and node:convertTouchToNodeSpaceAR(nil).y == -20)
node:addChild(nil)
assert(node:getChildrenCount() == 0)
local move = MoveBy:create(1, ccp(5, 5))
move:startWithTarget(nil)
move:step(0.5)
move:stop()
assert(node:runAction(nil) == nil)
local array = Array:create()
array:addObject(nil)
assert(array:count() == 0)

-- The wrong object, a value for an object, a destroyed object.
raises("addChild", node.addChild, node, ccp(1, 2))
raises("addChild", node.addChild, node, Array:create())
raises("runAction", node.runAction, node, Node:create())
local gone = Node:create()
host.step(1) -- the frame's pool lets go of it: no one holds it
assert(raises("addChild", node.addChild, node, gone):find("argument #2 (child) is 'destroyed Node'", 1, true))

-- NaN is no number, for every kind of number; huge numbers saturate; infinities are numbers.
local roller = ReelRoller:instantiate()
for _, c in ipairs {
    { "setCountOfRounds", roller.setCountOfRounds },
    { "setSpeed", roller.setSpeed },
    { "setSpinSound", roller.setSpinSound },
    { "setTag", roller.setTag },
} do
    assert(raises(c[1], c[2], roller, 0 / 0):find("argument #2 %(%w+%) is 'NaN'; 'number' expected%."))
end
raises("setPosition", node.setPosition, node, 0 / 0, 1)
raises("ccp", ccp, 0, 0 / 0)
local p = ccp(1, 2)
local ok, err = pcall(function() p.x = 0 / 0 end)
assert(not ok and err:find("value is 'NaN'; 'number' expected.", 1, true), err)
roller:setCountOfRounds(1e20)
node:setPosition(math.huge, -math.huge)
node:setScale(1e300)

-- Huge counts are no allocation: a capacity is a hint.
local big = Array:createWithCapacity(2 ^ 31)
big:addObject(node)
assert(big:count() == 1)
assert(Array:createWithCapacity(2 ^ 53):count() == 0)

-- Reel numbers at the limits of an int never overflow.
local helper = SymbolSpriteHelper:singleton()
for _, reel in ipairs { -2 ^ 31, 2 ^ 31 - 1, -1, 0, 11 } do
    helper:clearSpriteNames(reel)
    assert(helper:pushBackSpriteName(reel, 0, "a.png") == false)
    assert(helper:changeSpriteName(reel, 1, "a.png") == false)
    assert(helper:setIndexOfResult(reel, -2 ^ 31) == true)
    assert(SymbolSprite:instantiate(reel, -2 ^ 31) == nil)
end
