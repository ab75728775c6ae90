-- An action running on a child but started again on its parent held the parent's last
-- reference: removing the child stopped the action and freed the parent in mid-removal.
local parent = MenuItemSprite:create(Sprite:create(), Sprite:create())
local child = Sprite:create()
parent:addChild(child)
local move = MoveBy:create(1, ccp(1, 1))
child:runAction(move)
move:startWithTarget(parent)
host.step(1) -- the pool lets go of parent; the action holds it
child:removeFromParent()
host.step(1)
