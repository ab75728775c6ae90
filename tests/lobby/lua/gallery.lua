-- A three-page gallery turns one page per quick swipe and settles on a page after slow drags.
local scene = assert(Director:sharedDirector():getRunningScene())
local H = 640
local function touch(phase, id, x, y) host.touch(phase, id, x, H - y) end
local function swipe(id, from, by, steps)
    touch("began", id, from, 300)
    local x = from
    for _ = 1, steps do
        x = x + by
        touch("moved", id, x, 300)
    end
    touch("ended", id, x, 300)
    host.step(20)
end

local gallery = GalleryScrollLayer:create(SizeMake(960, 400), Node:create())
assert(gallery:getPageMaxMovedDistance() == 30)
gallery:setDirection(kScrollViewDirectionHorizontal)
gallery:setContentSize(SizeMake(3 * 960, 400))
gallery:setPagingEnabled(true)
assert(gallery:getPageCount() == 3)
gallery:setPosition(ccp(0, 100))
scene:addChild(gallery)
local pages = {}
gallery:registerScriptDelegateHandler(function(event, page)
    if event == 2 then pages[#pages + 1] = page:getValue() end
end)
local function x() return gallery:getContentOffset().x end

swipe(1, 600, -40, 1)
assert(gallery:getCurPage() == 1 and x() == -960, "page 1 at " .. x())
swipe(2, 600, -31, 1)
assert(gallery:getCurPage() == 2 and x() == -1920)
swipe(3, 600, -50, 1) -- the last page: nothing turns
assert(gallery:getCurPage() == 2 and x() == -1920)
swipe(4, 300, 45, 1)
assert(gallery:getCurPage() == 1 and x() == -960)
assert(#pages == 3 and pages[1] == 1 and pages[2] == 2 and pages[3] == 1)

-- Many small steps move the pictures but turn no page; the release settles back.
swipe(5, 800, -10, 40)
assert(gallery:getCurPage() == 1 and x() == -960, "settled at " .. x())

gallery:setPageMaxMovedDistance(50.5)
assert(gallery:getPageMaxMovedDistance() == 50.5)
swipe(6, 600, -45, 1) -- below the new distance: no page
assert(gallery:getCurPage() == 1)
assert(type(GalleryScrollLayer.ccTouchMoved) == "function")
local ok, err = pcall(GalleryScrollLayer.create, GalleryScrollLayer, SizeMake(1, 1))
assert(not ok and err:find("create", 1, true))
