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

constexpr int kCCScrollViewDirectionNone = engine::kScrollViewDirectionNone;
constexpr int kCCScrollViewDirectionHorizontal = engine::kScrollViewDirectionHorizontal;
constexpr int kCCScrollViewDirectionVertical = engine::kScrollViewDirectionVertical;
constexpr int kCCScrollViewDirectionBoth = engine::kScrollViewDirectionBoth;
constexpr int kCCTableViewFillTopDown = engine::kTableViewFillTopDown;
constexpr int kCCTableViewFillBottomUp = engine::kTableViewFillBottomUp;

// Lua takes the fill order as a number.
inline void tw_setVerticalFillOrder(engine::TableView* t, int order) {
    t->setVerticalFillOrder(order == engine::kTableViewFillTopDown ? engine::kTableViewFillTopDown
                                                                   : engine::kTableViewFillBottomUp);
}
inline int tw_getVerticalFillOrder(engine::TableView* t) { return t->getVerticalFillOrder(); }
