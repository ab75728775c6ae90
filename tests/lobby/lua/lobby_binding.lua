-- The binding frame of the lobby's scroll view and machine classes: overloads, argument checks,
-- conversions, copies and identities.
local function fails(pattern, f, ...)
    local ok, err = pcall(f, ...)
    assert(not ok, "expected an error mentioning " .. pattern)
    assert(string.find(err, pattern, 1, true), "error text: " .. tostring(err))
end

assert(kZtScrollViewDirectionNone == -1 and kZtScrollViewDirectionBoth == 2)
assert(ZtScrollViewDelegateTypeDidScroll == 0 and ZtScrollViewDelegateTypeDidChangePage == 2)
assert(MoveDirectionLeft == 1 and MoveDirectionDown == 4)

-- Both create forms; a size alone fits neither.
local plain = ZtScrollView:create()
assert(plain:getViewSize().width == 200 and plain:getViewSize().height == 200)
local node = Node:create()
local view = ZtScrollView:create(SizeMake(300, 200), node)
assert(view:getContainer() == node, "the node set is the node returned")
fails("create", ZtScrollView.create, ZtScrollView, SizeMake(300, 200))
fails("create", ZtScrollView.create) -- no class table

-- A returned point is the script's own copy.
local p = view:getContentOffset()
p.x = 99
assert(view:getContentOffset().x == 0)
local s = view:getViewSize()
s.width = 1
assert(view:getViewSize().width == 300)

-- Integers are truncated toward zero; nothing is changed when any argument is wrong.
view:setFieldScreen(3.9)
assert(view:getFieldScreen() == 3)
view:setFieldScreen(-2.7)
assert(view:getFieldScreen() == -2)
fails("setFieldScreen", view.setFieldScreen, view, "four")
fails("setFieldScreen", view.setFieldScreen, view, 5, 6)
assert(view:getFieldScreen() == -2)
fails("setContentOffset", view.setContentOffset, view, ccp(1, 1)) -- the flag is required
fails("setContentOffset", view.setContentOffset, view, nil, false)

-- setZoomScale: number and flag first, then number alone.
view:setZoomScale(2.5)
view:setZoomScale(2.5, true)
view:setZoomScale(2.5, false)
assert(view:getZoomScale() == 1)
fails("setZoomScale", view.setZoomScale, view, "big")

-- Reads and writes of the plain fields.
view:setDeaccelDist(3.5)
view:setDeaccelRate(0.5)
view:setOffsetDuration(0.4)
assert(view:getDeaccelDist() == 3.5 and view:getDeaccelRate() == 0.5)
assert(math.abs(view:getOffsetDuration() - 0.4) < 1e-6)
view:setBounceable(false)
assert(view:isBounceable() == false and view:isDragging() == false and view:isTouchMoved() == false)
view:setDirection(kZtScrollViewDirectionVertical)
assert(view:getDirection() == 1)
view:setViewSize(SizeMake(50, 60))
assert(view:getViewSize().height == 60)
assert(view:isNodeVisible(node) == true)
view:pause(view)
view:resume(view)
view:initContainerPos(ccp(-5, -6))
assert(view:getContentOffset().y == -6)
local mn, mx = view:minContainerOffset(), view:maxContainerOffset()
-- An empty container: the view size minus nothing.
assert(mx.x == 0 and mx.y == 0 and mn.x == 50 and mn.y == 60)

-- A machine menu is a menu and a node, and is what the drag delegate takes.
local menu = MachineMenu:createWithArray(Array:create())
view:setDragDelegate(menu)
fails("setDragDelegate", view.setDragDelegate, view, node)
menu:setItemPerScreen(4.7)
menu:setItemZoomScale(0.75)
view:setContainer(menu)
assert(view:getContainer() == menu)

local item = MachineMenuItem:create()
item:initLockSprite(ccp(10, 20), ccc4(0, 0, 0, 128))
item:setUnlockLevel(3)
item:setEnabled(false)
fails("initLockSprite", item.initLockSprite, item, ccp(0, 0))
fails("setUnlockLevel", item.setUnlockLevel, item, "three")

-- A method reached through the class with no instance names itself.
fails("invalid 'self' in function 'getFieldScreen'", ZtScrollView.getFieldScreen, nil)
fails("invalid 'self' in function 'setItemPerScreen'", MachineMenu.setItemPerScreen, nil, 3)
