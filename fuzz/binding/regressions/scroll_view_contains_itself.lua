-- A scroll view told to hold itself or an ancestor as its container keeps the one it had
-- (it would have held itself alive for ever).
local parent = Node:create()
local view = ScrollView:create()
parent:addChild(view)
local container = view:getContainer()
view:setContainer(view)
view:setContainer(parent)
assert(rawequal(view:getContainer(), container))
