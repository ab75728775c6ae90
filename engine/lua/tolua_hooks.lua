-- tolua++ generator hooks for the engine's binding and every module built on it.
-- The generated text is post-processed here (tolua++ has no replace hook, so the output is
-- buffered between pre_output_hook and post_output_hook):
--   * "LUA_FUNCTION" arguments are checked as Lua functions and become script handlers;
--   * typed pushes go through tolua_engine_push, which tracks engine objects;
--   * numbers are converted with saturation instead of plain casts;
--   * each module declares its user types in a fixed order.
-- The generator rewrites "...)" while loading this file: vararg functions use arg.n/arg[i].

-- Reproducible output: no generation date in the glue.
function date() return "" end

-- Types each module declares first, in this order (engine types by their Lua names).
local declaredTypes = {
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

local buffer, realWrite

function pre_output_hook(package)
    realWrite = write
    buffer = {}
    write = function(...)
        for i = 1, arg.n do
            buffer[#buffer + 1] = tostring(arg[i])
        end
    end
end

-- Rewrites the body of tolua_reg_types: the module's fixed list first, then the rest in the
-- generator's order.
local function orderTypes(text, name)
    local fixed = declaredTypes[name]
    if not fixed then return text end
    return (string.gsub(text, "(static void tolua_reg_types %(lua_State%* tolua_S%)\n{\n)(.-)(\n}\n)",
        function(head, body, tail)
            local seen, lines = {}, {}
            for _, t in ipairs(fixed) do
                seen[t] = true
                lines[#lines + 1] = ' tolua_usertype(tolua_S,"' .. t .. '");'
            end
            for t in string.gmatch(body, 'tolua_usertype%(tolua_S,"([^"]+)"%);') do
                if not seen[t] then
                    seen[t] = true
                    lines[#lines + 1] = ' tolua_usertype(tolua_S,"' .. t .. '");'
                end
            end
            return head .. table.concat(lines, "\n") .. tail
        end, 1))
end

function post_output_hook(package)
    write = realWrite
    local s = table.concat(buffer)
    buffer = nil

    s = string.gsub(s, '!tolua_isusertype%(tolua_S,(%-?%d+),"LUA_FUNCTION",', '!tolua_engine_isfunction(tolua_S,%1,"LUA_FUNCTION",')
    s = string.gsub(s, '%*%(%(LUA_FUNCTION%*%)%s*tolua_tousertype%(tolua_S,(%-?%d+),0%)%)', 'tolua_engine_ref_function(tolua_S,%1)')
    s = string.gsub(s, 'tolua_pushusertype%(tolua_S,%(void%*%)(.-),%s*"([^"]+)"%)', 'tolua_engine_push(tolua_S,%1,"%2")')
    s = string.gsub(s, '%(([%w_ ]+)%)%s*tolua_tonumber%(tolua_S,', 'tolua_engine_tonumber<%1>(tolua_S,')
    -- A module that only returns copies of another module's value type never registers its
    -- collector (the owning module's is used): keep the compiler quiet about it.
    s = string.gsub(s, '\nstatic int tolua_collect_', '\n[[maybe_unused]] static int tolua_collect_')
    s = orderTypes(s, package.name)

    write(s)
end
