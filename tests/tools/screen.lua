-- A script author's screen test: draw, look, and hear about what is missing.
local scene = Director:sharedDirector():getRunningScene()
local layer = LayerColor:create(ccc4(20, 40, 200, 255), 960, 640)
scene:addChild(layer)
local missing = Sprite:create("no_such.png")
assert(missing == nil)
layer:addChild(missing) -- nothing added, and said
Sprite:create("no_such.png") -- said once only
SpriteFrameCache:sharedSpriteFrameCache():addSpriteFramesWithFile("no_such_sheet.json")
SimpleAudioEngine:sharedEngine():playEffect("no_such.wav")
local label = Label:create("hello", "No Such Font", 20)
layer:addChild(label)
host.step(2)
assert(takeScreenshot(arg[1] or "shot.png"), "takeScreenshot")
if arg[2] then assert(takeScreenshot(arg[2]), "absolute path") end
if arg[3] then assert(not takeScreenshot(arg[3]), "a path outside the app's folders") end
