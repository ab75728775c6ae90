-- A 100-row table whose cells the script fills on demand, scrolled with host.touch; taps report
-- the touched row's index. Also the record's answers and the create forms.
local scene = assert(Director:sharedDirector():getRunningScene())
local H = 640
local function touch(phase, id, x, y) host.touch(phase, id, x, H - y) end
local ROW, ROWS, VIEW_H = 40, 100, 400

local events, touched, selections = {}, {}, {}
local creating, seenTable, made, offeredNil = true, nil, 0, 0
local function label(cell) return tolua.cast(cell:getChildByTag(1), "Label") end

local function delegate(event, record)
    assert(tolua.type(record) == "DarureTableViewLuaDelegateObject")
    events[#events + 1] = event
    if event == DarureTableViewLuaDelegateTypeCellSizeForTable then
        if creating then
            assert(record:getIndex() == 4294967295, "no index before the first row is asked")
            seenTable = record:getTableView()
        end
        record:setTableViewCellSize(SizeMake(300, ROW))
    elseif event == DarureTableViewLuaDelegateTypeNumberOfCellsInTableView then
        record:setNumberOfCells(ROWS + 0.9) -- truncated
    elseif event == DarureTableViewLuaDelegateTypeTableCellAtIndex then
        local cell = record:getTableViewCell()
        if not cell then
            offeredNil = offeredNil + 1
            cell = TableViewCell:create()
            local text = Label:create("", "Arial", 20)
            text:setTag(1)
            cell:addChild(text)
            record:setTableViewCell(cell)
            made = made + 1
        end
        label(cell):setString("Row " .. record:getIndex())
    elseif event == DarureTableViewLuaDelegateTypeTableCellTouched then
        local index = record:getIndex()
        assert(label(record:getTableViewCell()):getString() == "Row " .. index, "the touched cell shows its row")
        touched[#touched + 1] = index
    elseif event == DarureTableViewLuaDelegateTypeTableCellSelected then
        selections[#selections + 1] = record:getTableViewCellSelected()
    end
end

local tv = DarureTableView:create(delegate, SizeMake(300, VIEW_H), 77)
creating = false
assert(tv, "created")
assert(tv:getTag() == 77, "the tag of the three-argument form")
assert(seenTable == tv, "the record knew the table view during create")
assert(events[1] == 1 and events[2] == 3, "size and count first")
assert(tv:getNumberOfCells() == ROWS)
assert(made == VIEW_H / ROW and offeredNil == made, "one new cell per visible row, none to reuse yet")
tv:setPosition(ccp(100, 100))
scene:addChild(tv)

-- The top row spans world y 460..500.
touch("began", 1, 200, 480)
touch("ended", 1, 200, 480)
assert(#touched == 1 and touched[1] == 0, "row 0 touched")
assert(#selections == 2 and selections[1] == true and selections[2] == false)

-- Drag the list up by 200 points in 20-point steps; it flings on after the release.
touch("began", 2, 200, 150)
for y = 170, 350, 20 do touch("moved", 2, 200, y) end
touch("ended", 2, 200, 350)
assert(#touched == 1, "a drag touches no row")
host.step(240)
local oy = tv:getContentOffset().y
assert(oy > -3600 + 200 and oy <= 0, "scrolled down the list: " .. oy)
assert(made <= VIEW_H / ROW + 2, "cells are reused, made " .. made)

local expected = math.floor((ROW * ROWS - (-oy + 380)) / ROW)
touch("began", 3, 200, 480)
touch("ended", 3, 200, 480)
assert(touched[2] == expected, "touched row " .. tostring(touched[2]) .. ", expected " .. expected)

-- The two-argument form, a record made by hand, and the argument checks.
local plain = DarureTableView:create(function() end, SizeMake(100, 100))
assert(plain and plain:getTag() == -1 and plain:getNumberOfCells() == 0)
local record = DarureTableViewLuaDelegateObject:create(tv, nil, 5)
assert(record:getIndex() == 5 and record:getTableViewCell() == nil and record:getTableView() == tv)
assert(record:getNumberOfCells() == 0 and record:getTableViewCellSelected() == false)
record:setNumberOfCells(-3)
assert(record:getNumberOfCells() == 0)
local size = record:getTableViewCellSize()
size.width = 5
assert(record:getTableViewCellSize().width == 0, "a copy")
local ok, err = pcall(DarureTableView.create, DarureTableView, "not a function", SizeMake(1, 1))
assert(not ok and err:find("create", 1, true))
ok, err = pcall(DarureTableView.create, DarureTableView, function() end)
assert(not ok and err:find("create", 1, true))
ok, err = pcall(record.setNumberOfCells, record, "many")
assert(not ok and err:find("setNumberOfCells", 1, true))
