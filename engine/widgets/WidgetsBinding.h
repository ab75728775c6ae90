#pragma once
// Lua names of the engine's widget types (and the menus the lobby's classes build on), for
// binding code: the same scheme as engine/lua/EngineBinding.h, where repeating one is harmless.
#include "engine/lua/EngineBinding.h"
#include "engine/scene/Menu.h"
#include "engine/scene/MenuItem.h"
#include "engine/widgets/ScrollView.h"
#include "engine/widgets/TableView.h"

typedef engine::Menu Menu;
typedef engine::MenuItem MenuItem;
typedef engine::MenuItemSprite MenuItemSprite;
typedef engine::MenuItemImage MenuItemImage;
typedef engine::ScrollView ScrollView;
typedef engine::TableView TableView;
typedef engine::TableViewCell TableViewCell;

constexpr int TW_kScrollViewDirectionNone = engine::kScrollViewDirectionNone;
constexpr int TW_kScrollViewDirectionHorizontal = engine::kScrollViewDirectionHorizontal;
constexpr int TW_kScrollViewDirectionVertical = engine::kScrollViewDirectionVertical;
constexpr int TW_kScrollViewDirectionBoth = engine::kScrollViewDirectionBoth;
constexpr int TW_kTableViewFillTopDown = engine::kTableViewFillTopDown;
constexpr int TW_kTableViewFillBottomUp = engine::kTableViewFillBottomUp;

// Lua takes the fill order as a number.
inline void tw_setVerticalFillOrder(engine::TableView* t, int order) {
    t->setVerticalFillOrder(order == engine::kTableViewFillTopDown ? engine::kTableViewFillTopDown
                                                                   : engine::kTableViewFillBottomUp);
}
inline int tw_getVerticalFillOrder(engine::TableView* t) { return t->getVerticalFillOrder(); }
