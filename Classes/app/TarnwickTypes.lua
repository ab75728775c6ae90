-- The order in which each of the game's binding modules declares its user types (engine
-- types by their Lua names); the generator hooks put these first, then the rest.
return {
    Tarnwick = {
        "Point", "Layer", "Touch", "Menu", "DarureTableViewLuaDelegateObject",
        "ScrollView", "Node", "Dictionary", "Event", "ZtScrollView", "DarureTableView",
        "DarureStoreProduct", "LUA_FUNCTION", "Object", "FileMan", "TableView",
        "DarureSocialKit", "MachineSprite", "RadioStandardMenu", "Size", "GalleryScrollLayer",
        "Action", "Array", "IntegratePlaynomics", "Color4B", "MenuItemImage", "Utilities",
        "DarureStoreKit", "TouchDelegate", "ReelRoller", "SymbolSprite", "SymbolSpriteHelper",
        "Sprite", "MachineMenu", "SpriteFrame", "MachineMenuItem", "TableViewCell",
    },
    OstrelGamesKit = { "OstrelGamesKitUtil" },
}
