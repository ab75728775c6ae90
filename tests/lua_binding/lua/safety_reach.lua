-- What a script run by tarnwick-lua reaches beyond its state: its own folder to read, the
-- writable folder to read and write, no other file; no command and no native library. The
-- modules the host opened are found where scripts look for them.
local here = arg[0]:match("^(.*/)")
local writable = host.writablePath()
local outside = "outside the app's folders"

local function opens(path, mode)
    local f, err = io.open(path, mode)
    if f then f:close() end
    return f ~= nil, err
end
local function refused(path, mode)
    local f, err = io.open(path, mode)
    return f == nil and err == path .. ": " .. outside, err
end
local cases = {
    { "its own folder, to read", opens(here .. "res/sheet.json") },
    { "the writable folder, to write", opens(writable .. "note.txt", "w") },
    { "the writable folder, to read", opens(writable .. "note.txt") },
    { "its own folder, to write", refused(here .. "res/new.txt", "w") },
    { "above its own folder", refused(here .. "../../../CMakeLists.txt") },
    { "an absolute path elsewhere", refused("/etc/passwd") },
    { "the current folder", refused("relative.txt", "w") },
}
for _, c in ipairs(cases) do assert(c[2], c[1] .. ": " .. tostring(c[3])) end

-- A module of the writable folder loads; one above the script's folder does not.
local f = assert(io.open(writable .. "made_here.lua", "w"))
f:write("return { answer = 42 }")
f:close()
package.path = writable .. "?.lua;" .. here .. "../../../?.lua;" .. package.path
assert(require("made_here").answer == 42)
assert(dofile(writable .. "made_here.lua").answer == 42)
local ok, err = pcall(dofile, here .. "../CMakeLists.txt")
assert(not ok and err:find(outside, 1, true), err)

-- Commands and native libraries: none.
for _, call in ipairs { { os.execute, "true" }, { io.popen, "true" }, { package.loadlib, "libc.so.6", "free" } } do
    local ok, err = pcall(unpack(call))
    assert(not ok and err:find("is not available", 1, true), tostring(err))
end
ok, err = pcall(require, "lfs")
assert(not ok and err:find("no native module 'lfs'", 1, true), err)

-- LuaSocket's core, opened by the host, is where LuaSocket 2.0's scripts find it.
assert(require("socket.core") == socket and type(socket.gettime()) == "number")

-- Screenshots go where the app's files may.
assert(takeScreenshot(writable .. "shot.png"))
assert(not takeScreenshot(here .. "shot.png"), "not into the script's folder")
assert(not takeScreenshot("/tmp/../etc/shot.png"))

-- The engine's file calls keep to the same folders.
local files = FileUtils:sharedFileUtils()
assert(files:writeFile(writable .. "kept.txt", "kept") and files:getFileData(writable .. "kept.txt") == "kept")
assert(files:getFileData(here .. "res/sheet.json") ~= "")
assert(files:getFileData("/etc/passwd") == "", "nothing read outside")
assert(not files:writeFile(here .. "res/written.txt", "x"), "the script's folder is read only")
assert(not files:writeFile("/tmp/../tmp/tw-outside.txt", "x"))
assert(not files:removeFile(here .. "res/sheet.json") and files:isFileExist(here .. "res/sheet.json"))
assert(files:removeFile(writable .. "kept.txt"))
