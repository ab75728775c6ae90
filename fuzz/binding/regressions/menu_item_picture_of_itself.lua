-- A menu item given itself (or an ancestor) as a picture once recursed until the stack ran out.
local item = MenuItemSprite:create(Sprite:create(), Sprite:create())
local menu = Menu:createWithItem(item)
item:setNormalImage(item)
item:setSelectedImage(menu)
item:setColor(ccc3(1, 2, 3))
item:selected()
item:unselected()
assert(item:getNormalImage() ~= item and item:getSelectedImage() ~= menu)
