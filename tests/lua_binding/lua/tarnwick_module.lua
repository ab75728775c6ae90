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
        "error in function 'instantiate'.\n     argument #1 %(the class table%) is '%[no object%]'; 'ReelRoller' expected."))
    assert(errorOf(function() roller:setSpeed("fast") end):match("error in function 'setSpeed'."))
    assert(errorOf(function() roller:setSpeed(2, 3) end):match("argument #3 %(#1 is self%) is 'number'; '%[no object%]' expected."))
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

for _, name in ipairs{"ReelRoller", "SymbolSprite", "MachineSprite", "DarureStoreKit", "DarureStoreProduct",
        "DarureTableViewLuaDelegateObject", "DarureTableView", "DarureSocialKit", "GalleryScrollLayer", "FileMan",
        "MachineMenu", "MachineMenuItem", "ZtScrollView", "RadioStandardMenu"} do
    assert(tolua.type(_G[name]) == "class " .. name, name .. " is bound")
end

-- The same object is the same value whichever class it comes back as.
local parent = Node:create()
local children = {
    MachineSprite:create(Sprite:create("res/tile.png")), ZtScrollView:create(), MachineMenu:createWithArray(Array:create()),
    GalleryScrollLayer:create(Size(10, 10), Node:create()), RadioStandardMenu:createWithArray(Array:create()),
    MachineMenuItem:create(),
}
for i, child in pairs(children) do
    parent:addChild(child, 0, i)
    assert(rawequal(parent:getChildByTag(i), child), tolua.type(child) .. " came back as another value")
end
local roller = ReelRoller:instantiate()
roller:setTag(5)
parent:runAction(roller)
assert(rawequal(parent:getActionByTag(5), roller))
-- Class metatables are internal: no tolua++ field is reachable through a class or an object.
for _, key in ipairs{".collector", ".get", ".set", "tolua_ubox", "__index", "delete"} do
    assert(ReelRoller[key] == nil and roller[key] == nil and Point[key] == nil and ccp(1, 2)[key] == nil, key)
end
assert(getmetatable(roller) == ReelRoller and getmetatable(ReelRoller) == Action)
assert(debug.getregistry == nil and debug.getmetatable(roller) == ReelRoller)
