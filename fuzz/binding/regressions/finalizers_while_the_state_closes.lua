-- __gc finalizers run while the Lua state closes, after the scripts' retains were given back:
-- a view that only the script's retain kept was freed then, and its Lua value, not cut loose
-- (the host had already taken the script engine away), was used by the finalizer. What a
-- finalizer retains then is given back too.
local view = ScrollView:create()
view:retain()
local node = Node:create()
local proxy = newproxy(true)
getmetatable(proxy).__gc = function()
    pcall(view.setTouchEnabled, view, true)
    pcall(view.getContainer, view)
    Node:create():retain()
    pcall(node.getTag, node)
end
kept = proxy -- a global: it lives until the state closes
