#pragma once
// Included by the generated Tarnwick module: the engine's Lua names and glue helpers, and the
// C++ side of the constants the module publishes.
#include "engine/lua/EngineBinding.h"
#include "engine/lua/LuaGlue.h"

// Named apart from the Lua names, so the classes' own headers may define those freely.
constexpr int TW_LUA_DARURE_STORE_KIT_FETCHED_A_PRODUCT_DATA = 1;
constexpr int TW_LUA_DARURE_STORE_KIT_FETCH_PRODUCTS_DATA_COMPELETD = 2;
constexpr int TW_LUA_DARURE_STORE_KIT_TRANSACTION_COMPELETD = 3;
constexpr int TW_LUA_DARURE_STORE_KIT_PURCHASE_PRODUCT_COMPLETED = 4;
constexpr int TW_LUA_DarureTableViewLuaDelegateTypeTableCellTouched = 0;
constexpr int TW_LUA_DarureTableViewLuaDelegateTypeCellSizeForTable = 1;
constexpr int TW_LUA_DarureTableViewLuaDelegateTypeTableCellAtIndex = 2;
constexpr int TW_LUA_DarureTableViewLuaDelegateTypeNumberOfCellsInTableView = 3;
constexpr int TW_LUA_DarureTableViewLuaDelegateTypeTableCellSelected = 4;
constexpr int TW_LUA_DarureSocialKitLuaDelegateTypeFBLogin = 0;
constexpr int TW_LUA_DarureSocialKitLuaDelegateTypeFBLogout = 1;
constexpr int TW_LUA_DarureSocialKitLuaDelegateTypeFBFetchUserDetails = 2;
constexpr int TW_LUA_DarureSocialKitLuaDelegateTypeFBGetUserPhoto = 3;
constexpr int TW_LUA_DarureSocialKitLuaDelegateTypeFBSendGifts = 4;
constexpr int TW_LUA_DarureSocialKitLuaDelegateTypeFBFetchFriends = 5;
constexpr int TW_LUA_DarureSocialKitLuaDelegateTypeFBFeed = 6;
constexpr int TW_LUA_MoveDirectionLeft = 1;
constexpr int TW_LUA_MoveDirectionRight = 2;
constexpr int TW_LUA_MoveDirectionUp = 3;
constexpr int TW_LUA_MoveDirectionDown = 4;
constexpr int TW_LUA_kZtScrollViewDirectionNone = -1;
constexpr int TW_LUA_kZtScrollViewDirectionHorizontal = 0;
constexpr int TW_LUA_kZtScrollViewDirectionVertical = 1;
constexpr int TW_LUA_kZtScrollViewDirectionBoth = 2;
constexpr int TW_LUA_ZtScrollViewDelegateTypeDidScroll = 0;
constexpr int TW_LUA_ZtScrollViewDelegateTypeDidZoom = 1;
constexpr int TW_LUA_ZtScrollViewDelegateTypeDidChangePage = 2;
