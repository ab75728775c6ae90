-- Handlers that remove the widget calling them, and objects kept for later that Lua or the
-- scene graph lets go of: each once read freed memory. Under ASan a wrong answer is a report.
local scene = assert(Director:sharedDirector():getRunningScene())
local H = 640
local function touch(phase, id, x, y) host.touch(phase, id, x, H - y) end
local function tap(id, x, y)
    touch("began", id, x, y)
    touch("ended", id, x, y)
end
local function item(tag, x, y, handler)
    local it = MenuItemImage:create()
    it:setContentSize(SizeMake(100, 100))
    it:setPosition(ccp(x, y)) -- a menu's origin is the window's middle
    it:setTag(tag)
    it:registerScriptTapHandler(handler)
    return it
end

local cases = {}

-- "Tap an option, close the dialog": the option's handler removes the radio menu.
cases[#cases + 1] = function()
    local closed = false
    local items = Array:create()
    local menu
    items:addObject(item(1, 0, 0, function()
        menu:removeFromParent()
        closed = true
    end))
    menu = RadioStandardMenu:createWithArray(items)
    scene:addChild(menu)
    host.step(1) -- from now on only the scene holds it
    tap(1, 480, 320)
    host.step(1) -- the frame's pool lets go of it too
    assert(closed and tostring(menu) == "RadioStandardMenu (destroyed)")
end

-- The same with a plain menu and a machine menu item.
cases[#cases + 1] = function()
    local menu
    local it = item(2, 0, 0, function() menu:removeFromParent() end)
    menu = Menu:createWithItem(it)
    scene:addChild(menu)
    host.step(1)
    tap(2, 480, 320)
    host.step(1)
    assert(tostring(menu) == "Menu (destroyed)")
end

-- A scroll view whose delegate function removes it during a drag.
cases[#cases + 1] = function()
    local view = ZtScrollView:create(SizeMake(960, 640), Node:create())
    view:getContainer():setContentSize(SizeMake(4000, 640))
    local events = 0
    view:registerScriptDelegateHandler(function()
        events = events + 1
        view:removeFromParent()
    end)
    scene:addChild(view)
    host.step(1)
    touch("began", 3, 500, 300)
    touch("moved", 3, 400, 300)
    touch("moved", 3, 300, 300)
    touch("ended", 3, 300, 300)
    host.step(10)
    assert(events > 0 and tostring(view) == "ZtScrollView (destroyed)")
end

-- A table view whose function removes the table while it asks for a cell.
cases[#cases + 1] = function()
    local tableView
    local removed = false
    tableView = DarureTableView:create(function(event, record)
        if event == DarureTableViewLuaDelegateTypeNumberOfCellsInTableView then
            record:setNumberOfCells(5)
        elseif event == DarureTableViewLuaDelegateTypeCellSizeForTable then
            record:setTableViewCellSize(SizeMake(100, 50))
        elseif event == DarureTableViewLuaDelegateTypeTableCellAtIndex and tableView then
            tableView:removeFromParent()
            removed = true
            record:setTableViewCell(TableViewCell:create())
        end
    end, SizeMake(100, 200))
    scene:addChild(tableView)
    host.step(1)
    tableView:reloadData()
    host.step(1)
    assert(removed and tostring(tableView) == "DarureTableView (destroyed)")
end

-- A machine sprite whose tap handler removes it; a call-function action that removes its
-- target; a scheduled function that unschedules itself and removes a node.
cases[#cases + 1] = function()
    local machine = MachineSprite:create(Sprite:create("res/tile.png"))
    machine:setPosition(ccp(430, 270))
    machine:setContentSize(SizeMake(100, 100))
    local holder = Node:create()
    holder:addChild(machine)
    scene:addChild(holder)
    machine:registerScriptTapHandler(function() holder:removeFromParent() end)
    host.step(1)
    tap(4, 480, 320)

    local target = Node:create()
    scene:addChild(target)
    target:runAction(Sequence:create(DelayTime:create(0.01), CallFunc:create(function(node) node:removeFromParent() end)))
    host.step(3)
    assert(tostring(target) == "Node (destroyed)")

    local scheduler = Director:sharedDirector():getScheduler()
    local victim = Node:create()
    scene:addChild(victim)
    local id
    id = scheduler:scheduleScriptFunc(function()
        scheduler:unscheduleScriptEntry(id)
        victim:removeFromParent()
    end, 0, false)
    host.step(2)
    assert(tostring(victim) == "Node (destroyed)")
end

-- A reel symbol removed from its reel while the roller spins: the roller keeps it.
cases[#cases + 1] = function()
    local reel = Node:create()
    scene:addChild(reel)
    local roller = ReelRoller:instantiate()
    local symbols = {}
    for i = 1, 4 do
        local s = Sprite:create()
        s:setContentSize(SizeMake(100, 100))
        s:setPosition(ccp(0, (i - 1) * 100))
        reel:addChild(s)
        roller:addSymbol(s)
        symbols[i] = s
    end
    roller:setSpeed(3000)
    reel:runAction(roller)
    host.step(2)
    symbols[2]:removeFromParent()
    reel:removeChild(symbols[3], true)
    host.step(30)
    roller:readyToStop()
    host.step(120)
end

-- The table view record outlives its table: it answers nil, not freed memory.
cases[#cases + 1] = function()
    local record
    local t = DarureTableView:create(function(_, r)
        if not record then
            record = r
            record:retain()
        end
    end, SizeMake(100, 100))
    assert(record and rawequal(record:getTableView(), t))
    t = nil
    host.step(1) -- the table goes with the frame's pool
    assert(record:getTableView() == nil)
    record:release()
end

-- An action started by hand on a sprite nobody else keeps, stepped by hand: the action holds
-- its target while it runs; the original target is only remembered.
cases[#cases + 1] = function()
    local move = MoveBy:create(1, ccp(10, 0))
    move:retain()
    move:startWithTarget(Sprite:create())
    host.step(1)
    move:step(0.5)
    assert(move:getTarget() ~= nil and move:getOriginalTarget() ~= nil)
    move:stop()
    host.step(1)
    assert(move:getTarget() == nil and move:getOriginalTarget() == nil)
    move:step(0.5)
    move:release()
end

for i, c in ipairs(cases) do
    local ok, err = pcall(c)
    assert(ok, "case " .. i .. ": " .. tostring(err))
    host.step(1)
end
