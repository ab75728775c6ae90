-- A lobby row: twenty machine buttons in a paging scroll view, dragged with host.touch. After
-- the fling and the snap the machine in the middle is lit and its handler hears (tag, 2).
-- Runs under tarnwick-lua (960 x 640 window) or the lobby's Lua test.
local scene = assert(Director:sharedDirector():getRunningScene(), "a running scene")
local H = 640
local function touch(phase, id, x, y) host.touch(phase, id, x, H - y) end -- GL points

local heard = {}
local items = Array:create()
for i = 0, 19 do
    local item = MachineMenuItem:create()
    item:setContentSize(SizeMake(200, 200))
    item:setAnchorPoint(ccp(0.5, 0.5))
    item:setPosition(ccp(120 + 240 * i, 320))
    item:setTag(i)
    item:registerScriptTapHandler(function(tag, event) heard[#heard + 1] = { tag, event } end)
    items:addObject(item)
end
local menu = MachineMenu:createWithArray(items)
menu:setItemPerScreen(4)
menu:setItemZoomScale(0.5)

local view = ZtScrollView:create(SizeMake(960, 640), menu)
assert(view:getContainer() == menu, "the menu is the container")
view:setDirection(kZtScrollViewDirectionHorizontal)
view:setContentSize(SizeMake(240 * 20, 640))
view:setDragDelegate(menu)
local events = {}
view:registerScriptDelegateHandler(function(event, page)
    events[#events + 1] = event
end)
scene:addChild(view)

-- One 20-point step to the left, released: 45 frames of fling, then the 0.2 s snap.
touch("began", 1, 500, 300)
touch("moved", 1, 480, 300)
touch("ended", 1, 480, 300)
host.step(60)
local x = view:getContentOffset().x
assert(x == -360, "snapped to slot 3, not " .. x)
assert(#heard == 1, "one handler call, got " .. #heard)
assert(heard[1][1] == 3 and heard[1][2] == 2, "tag 3 told it came to rest")
local lit = menu:getChildByTag(3):getColor()
assert(lit.r == 255 and lit.g == 255 and lit.b == 255, "the middle machine is lit")
local side = menu:getChildByTag(1):getColor()
assert(side.r == 80, "a machine at the edge stays dark")
-- Styled on the last moving frame: the middle machine is the largest, near twice the zoom scale.
local middle = menu:getChildByTag(3):getScale()
assert(middle > 0.95 and middle > menu:getChildByTag(2):getScale() and middle > menu:getChildByTag(4):getScale())
for _, e in ipairs(events) do assert(e == ZtScrollViewDelegateTypeDidScroll) end
assert(#events > 45, "scroll events on every moving frame")

-- A tap on the lit machine presses it.
touch("began", 2, 480, 320)
touch("ended", 2, 480, 320)
assert(#heard == 2 and heard[2][1] == 3 and heard[2][2] == 1, "pressed: (3, 1)")

-- Rapid paging: each quick swipe turns one page and reports it.
local pages = {}
view:registerScriptDelegateHandler(function(event, page)
    if event == ZtScrollViewDelegateTypeDidChangePage then pages[#pages + 1] = page:getValue() end
end)
view:setContentOffset(ccp(0, 0), false)
view:setPagingEnabled(true)
view:setRapidPaging(true)
touch("began", 3, 500, 300)
touch("moved", 3, 490, 300)
touch("ended", 3, 490, 300)
host.step(15)
assert(#pages == 1 and pages[1] == 1 and view:getCurPage() == 1, "page 1")
assert(view:getContentOffset().x == -960, "one view width per page")
touch("began", 4, 500, 300)
touch("moved", 4, 510, 300)
touch("ended", 4, 510, 300)
host.step(15)
assert(pages[2] == 0 and view:getContentOffset().x == 0, "back to page 0")
