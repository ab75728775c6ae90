-- The runner loads the transfer library at the first transfer. Here the first is a download on
-- the HTTP client's worker thread (while the main thread serves it between frames); then the
-- easy interface from Lua: escapes, options of every kind, a failure and its information.
local dir = host.writablePath()
local body = "first line\n" .. string.rep("0123456789", 1000) .. "\0end"
local f = assert(io.open(dir .. "source.bin", "wb"))
f:write(body)
f:close()

-- A one-answer HTTP server on 127.0.0.1, run between frames by this script.
local server = assert(socket.tcp())
assert(server:bind("127.0.0.1", 0))
assert(server:listen(1))
server:settimeout(0.01)
local _, port = server:getsockname()
local done
FileMan:sharedFileMan():downloadFile(function(result, path) done = { result, path } end,
    dir .. "copy.bin", "http://127.0.0.1:" .. port .. "/source.bin", true)
for _ = 1, 1000 do -- 10 ms apart: 10 s at most
    local client = server:accept()
    if client then
        client:settimeout(5)
        repeat local line = client:receive("*l") until not line or line == ""
        client:send("HTTP/1.0 200 OK\r\nContent-Length: " .. #body .. "\r\n\r\n" .. body)
        client:close()
    end
    host.step(1)
    if done then break end
end
server:close()
assert(done and done[1] == 0 and done[2] == dir .. "copy.bin", done and done[1])
assert(FileUtils:sharedFileUtils():getFileData(dir .. "copy.bin") == body)

assert(curl.escape("a b/ü") == "a%20b%2F%C3%BC" and curl.unescape("a%20b%00c") == "a b\0c")

-- The easy interface, against the server's port now closed: options of every kind, the
-- failure, information about it.
local c = assert(curl.new())
local wrote = 0
assert(c:setopt(curl.OPT_URL, "http://127.0.0.1:" .. port .. "/closed"))
assert(c:setopt(curl.OPT_CONNECTTIMEOUT, 10))            -- a long
assert(c:setopt(curl.OPT_HTTPHEADER, "A: 1", "B: 2"))    -- a list
assert(c:setopt(curl.OPT_WRITEFUNCTION, function(_, chunk) wrote = wrote + #chunk return #chunk end))
local ok, text, code = c:perform()
assert(ok == nil and type(text) == "string" and code == curl.COULDNT_CONNECT, tostring(code))
assert(c:getinfo(curl.INFO_RESPONSE_CODE) == 0 and wrote == 0)
c:close()
print("runner transfers: ok")
