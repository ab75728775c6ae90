-- Option buttons: a tap toggles the button's selected look and presses it.
local scene = assert(Director:sharedDirector():getRunningScene())
local H = 640
local function tap(id, x, y, x2, y2)
    host.touch("began", id, x, H - y)
    if x2 then host.touch("moved", id, x2, H - y2) end
    host.touch("ended", id, x2 or x, H - (y2 or y))
end

local presses = {}
local items = Array:create()
for i = 1, 2 do
    local item = MenuItemImage:create()
    item:setContentSize(SizeMake(100, 100))
    item:setAnchorPoint(ccp(0.5, 0.5))
    item:setPosition(ccp(i == 1 and -200 or 200, 0)) -- the menu's origin is the window's middle
    item:setTag(i)
    item:registerScriptTapHandler(function(tag, event)
        assert(event == 1)
        presses[#presses + 1] = tag
    end)
    items:addObject(item)
end
local radio = RadioStandardMenu:createWithArray(items)
scene:addChild(radio)
local first, second = radio:getChildByTag(1), radio:getChildByTag(2)
first = tolua.cast(first, "MenuItem")
second = tolua.cast(second, "MenuItem")

tap(1, 280, 320)
assert(first:isSelected() and #presses == 1 and presses[1] == 1)
tap(2, 280, 320)
assert(not first:isSelected() and #presses == 2)
tap(3, 280, 320, 680, 320) -- ends on the other button
assert(#presses == 2 and not second:isSelected())
tap(4, 680, 320)
assert(second:isSelected() and presses[3] == 2)
local ok, err = pcall(RadioStandardMenu.createWithArray, RadioStandardMenu, "items")
assert(not ok and err:find("createWithArray", 1, true))
