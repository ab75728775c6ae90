-- Patterns whose matching recurses once per capture and per quantified item: a long one
-- overflowed the thread's stack inside string.find. Such a pattern is refused; every pattern a
-- script writes by hand, and plain finds of any text, work as in Lua.
local long = ("a"):rep(300000)
local deep = {
    { string.find, long, ("a?"):rep(300000) },
    { string.match, long, ("a*"):rep(100000) },
    { string.gsub, long, ("(a)"):rep(1000), "" },
    { string.gmatch, long, ("[%a]-"):rep(50000) },
    { string.find, long, ("a"):rep(300) .. ("()"):rep(200) },
}
for i, case in ipairs(deep) do
    local ok, err = pcall(unpack(case))
    assert(not ok and err:find("pattern too complex", 1, true), i .. ": " .. tostring(err))
end
assert(not pcall(function() return long:find(("a?"):rep(300000)) end))

-- The limit is far beyond what hand-written patterns take, and what is not a quantifier
-- inside a set, an escape or a balance does not count.
local fine = {
    { { string.find, "key = value", "^(%w+)%s*=%s*(%w+)$" }, { 1, 11, "key", "value" } },
    { { string.match, ("ab"):rep(150), ("a?b"):rep(150) }, { ("ab"):rep(150) } },
    { { string.find, ("a?"):rep(5000), ("a?"):rep(5000), 1, true }, { 1, 10000 } },
    { { string.match, ("-?*+"):rep(75), ("[%-?*+]"):rep(300) }, { ("-?*+"):rep(75) } },
    { { string.match, "(((x)))", ("%("):rep(300) }, { nil } },
    { { string.gsub, "f(a(b)c)", "%b()", "" }, { "f", 1 } },
    { { string.match, "THE (quick) fox", "%f[%a]%a+" }, { "THE" } },
}
for i, case in ipairs(fine) do
    local got = { pcall(unpack(case[1])) }
    assert(got[1], i .. ": " .. tostring(got[2]))
    for j, want in ipairs(case[2]) do assert(got[j + 1] == want, i .. "/" .. j .. ": " .. tostring(got[j + 1])) end
end
local words = {}
for w in ("one two three"):gmatch("%a+") do words[#words + 1] = w end
assert(table.concat(words, ",") == "one,two,three")
-- Malformed patterns are Lua's to refuse, as before.
assert(select(2, pcall(string.find, "x", "[a")):find("malformed pattern", 1, true))
assert(select(2, pcall(string.find, "x", "%")):find("malformed pattern", 1, true))
