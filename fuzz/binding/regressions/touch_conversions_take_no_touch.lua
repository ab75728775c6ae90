-- A nil touch is none: the conversions give the window origin's place, they do not crash.
local node = Node:create()
node:setPosition(ccp(10, 20))
local p = node:convertTouchToNodeSpace(nil)
local q = node:convertTouchToNodeSpaceAR(nil)
assert(p.x == -10 and p.y == -20 and q.x == -10 and q.y == -20)
