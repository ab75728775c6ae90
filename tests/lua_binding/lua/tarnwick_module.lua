-- The assembled Tarnwick module: classes present, the binding frame on real classes.
local function errorOf(f)
    local ok, err = pcall(f)
    assert(not ok, "expected an error")
    return err
end
assert(Utilities and OstrelGamesKitUtil and OstrelGamesKitUtil.ClientTypeAndroid == 2)
assert(kZtScrollViewDirectionNone == -1)

assert(ReelRoller, "ReelRoller is bound")
do
    local roller = ReelRoller:instantiate()
    assert(tolua.type(roller) == "ReelRoller")
    assert(errorOf(function() ReelRoller.instantiate() end):match(
        "error in function 'instantiate'.\n     argument #1 is '%[no object%]'; 'ReelRoller' expected."))
    assert(errorOf(function() roller:setSpeed("fast") end):match("error in function 'setSpeed'."))
    assert(errorOf(function() roller:setSpeed(2, 3) end):match("argument #3 is 'number'; '%[no object%]' expected."))
    assert(errorOf(function() ReelRoller.setSpeed(nil, 2) end):match("invalid 'self' in function 'setSpeed'$"))
end

assert(ZtScrollView, "ZtScrollView is bound")
do
    local view = ZtScrollView:create()
    local node = Node:create()
    local sized = ZtScrollView:create(Size(100, 50), node)
    assert(view and sized and rawequal(sized:getContainer(), node))
    assert(errorOf(function() ZtScrollView:create(Size(1, 1)) end):match("error in function 'create'."))
    local offset = sized:getContentOffset()
    offset.x = offset.x + 123
    assert(sized:getContentOffset().x ~= offset.x, "a returned point is the script's copy")
end

-- Every Ref-derived class shares the engine's identity table, so the same object is the same
-- value whichever class it is pushed as.
local ubox = rawget(Object, "tolua_ubox")
assert(type(ubox) == "table")
for _, name in ipairs{"ReelRoller", "SymbolSprite", "MachineSprite", "DarureStoreKit", "DarureStoreProduct",
        "DarureTableViewLuaDelegateObject", "DarureTableView", "DarureSocialKit", "GalleryScrollLayer", "FileMan",
        "MachineMenu", "MachineMenuItem", "ZtScrollView", "RadioStandardMenu"} do
    assert(_G[name], name .. " is bound")
    assert(rawget(_G[name], "tolua_ubox") == ubox, name .. " has its own identity table")
end
