-- Every constant of both modules.
local expected = {
    DARURE_STORE_KIT_FETCHED_A_PRODUCT_DATA = 1, DARURE_STORE_KIT_FETCH_PRODUCTS_DATA_COMPELETD = 2,
    DARURE_STORE_KIT_TRANSACTION_COMPELETD = 3, DARURE_STORE_KIT_PURCHASE_PRODUCT_COMPLETED = 4,
    DarureTableViewLuaDelegateTypeTableCellTouched = 0, DarureTableViewLuaDelegateTypeCellSizeForTable = 1,
    DarureTableViewLuaDelegateTypeTableCellAtIndex = 2, DarureTableViewLuaDelegateTypeNumberOfCellsInTableView = 3,
    DarureTableViewLuaDelegateTypeTableCellSelected = 4,
    DarureSocialKitLuaDelegateTypeFBLogin = 0, DarureSocialKitLuaDelegateTypeFBLogout = 1,
    DarureSocialKitLuaDelegateTypeFBFetchUserDetails = 2, DarureSocialKitLuaDelegateTypeFBGetUserPhoto = 3,
    DarureSocialKitLuaDelegateTypeFBSendGifts = 4, DarureSocialKitLuaDelegateTypeFBFetchFriends = 5,
    DarureSocialKitLuaDelegateTypeFBFeed = 6,
    MoveDirectionLeft = 1, MoveDirectionRight = 2, MoveDirectionUp = 3, MoveDirectionDown = 4,
    kZtScrollViewDirectionNone = -1, kZtScrollViewDirectionHorizontal = 0, kZtScrollViewDirectionVertical = 1,
    kZtScrollViewDirectionBoth = 2,
    ZtScrollViewDelegateTypeDidScroll = 0, ZtScrollViewDelegateTypeDidZoom = 1,
    ZtScrollViewDelegateTypeDidChangePage = 2,
}
for name, value in pairs(expected) do
    assert(_G[name] == value, name .. " is " .. tostring(_G[name]))
end
local kit = {ClientTypeiOS = 1, ClientTypeAndroid = 2, IAPTypeIOS = 0, IAPTypeAndroidGooglePlay = 1,
    IAPTypeAndroidAmazon = 2}
for name, value in pairs(kit) do
    assert(OstrelGamesKitUtil[name] == value, "OstrelGamesKitUtil." .. name)
    assert(_G[name] == nil, name .. " stays in its table")
end
