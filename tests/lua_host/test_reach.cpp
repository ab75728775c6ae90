// What a script reaches beyond its state: files of the app's folders only (decided on the
// resolved path, so neither "..", nor a link, nor an absolute path leads out), no native
// library, no command. Each refusal is Lua's own kind of failure for the function.
#include <lua.hpp>
#include <unistd.h>

#include <string>

#include "engine/platform/FileUtils.h"
#include "support/LuaTestSupport.h"
#include "support/TempDir.h"

namespace {

using engine::FileUtils;

// app/ is the writable folder, pkg/ the package folder (read only); outside/ is neither.
class ReachTest : public LuaTest {
protected:
    // FileUtils is one shared instance, so both old paths are saved here before the test folders
    // replace them; TearDown puts them back. Without that, later tests in the process would look
    // for their files in a folder that is gone.
    void SetUp() override {
        LuaTest::SetUp();
        FileUtils* files = FileUtils::getInstance();
        writable_ = files->getWritablePath();
        package_ = files->getPackagePath();
        app_ = root_ / "app";
        files->setWritablePath(app_);
        files->setPackagePath(root_ / "pkg");
        // The files are written before the links are made because symlink() fails when the folder
        // that is to hold the link does not exist.
        root_.write("app/data.txt", "one\ntwo\n");
        root_.write("app/keep.txt", "kept");
        root_.write("pkg/asset.txt", "asset");
        // Both pkg/ and outside/ hold a mod.lua. This one returns a string and the outside one
        // sets the global pwned, so the result of require('mod') and that global together tell
        // which of the two ran.
        root_.write("pkg/mod.lua", "return 'from the package'");
        root_.write("outside/secret.txt", "secret");
        root_.write("outside/mod.lua", "pwned = true return {}");
        root_.write("outside/native.so", "not a library, and never opened");
        // A relative link target is resolved from the folder the link sits in, so "../outside"
        // seen from app/ is root_/outside. If a link cannot be made, the ASSERT ends SetUp and
        // gtest skips the test body, but TearDown still runs.
        ASSERT_EQ(symlink("../outside", (app_ + "/out_dir").c_str()), 0);
        ASSERT_EQ(symlink("../outside/secret.txt", (app_ + "/out_file").c_str()), 0);
        // The target does not exist, which symlink() permits. Opening the link with 'w' would
        // create outside/made.txt, so a check that looked at existing targets alone would miss
        // this way out.
        ASSERT_EQ(symlink("../outside/made.txt", (app_ + "/dangling").c_str()), 0);
        // The counterpart of the links above: its target lies in app/ itself, so opening it must
        // succeed. It shows that links are judged by where they lead and not refused for being
        // links.
        ASSERT_EQ(symlink("data.txt", (app_ + "/in_link").c_str()), 0);
        // The Lua chunks build their absolute paths from this global, because the temporary
        // folder's name is not known until the test runs.
        lua_pushstring(L, root_.path().c_str());
        lua_setglobal(L, "root");
    }
    void TearDown() override {
        // The shared paths go back before the base class tears down, so nothing after this test
        // sees app/ or pkg/ as the app's folders.
        FileUtils::getInstance()->setWritablePath(writable_);
        FileUtils::getInstance()->setPackagePath(package_);
        LuaTest::TearDown();
    }
    // This folder holds app/, pkg/ and outside/ side by side, which is why a single ".." from app/
    // is enough to reach outside/.
    testsupport::TempDir root_;
    std::string app_, writable_, package_;
};

// A refusal has to look like a failed open in Lua: nil, then "path: reason" with the path as the
// script wrote it, then code 13, where a missing file gives 2. A rename is refused in the name of
// whichever of its two paths lies outside, so "rename out" names taken.txt and "rename in" names
// secret.txt.
TEST_F(ReachTest, FilesOutsideTheAppsFoldersAreRefusedAsFilesThatCannotBeOpened) {
    // The calls in the cases table run while the table is being built, in order, before the first
    // assert. keep.txt must therefore survive the refused rename, as it is moved to moved.txt and
    // removed further down. refused() and opens() return two values and stand last in their
    // entries, so the second value lands in c[3] and explains a failure.
    lua(R"lua(
        local app, pkg, out = root .. '/app/', root .. '/pkg/', root .. '/outside/'
        local outside = "outside the app's folders"
        local function refused(path, ...)
            local r = {...}
            return r[1] == nil and r[2] == path .. ': ' .. outside and r[3] == 13, tostring(r[2])
        end
        local function opens(...) local f, err = ... if f then f:close() end return f ~= nil, tostring(err) end
        local cases = {
            {'a file of the writable folder', opens(io.open(app .. 'data.txt'))},
            {'a link that stays inside', opens(io.open(app .. 'in_link'))},
            {'a new file of the writable folder', opens(io.open(app .. 'new.txt', 'w'))},
            {'the package folder, to read', opens(io.open(pkg .. 'asset.txt', 'rb'))},
            {'an absolute path elsewhere', refused(out .. 'secret.txt', io.open(out .. 'secret.txt'))},
            {'dot-dot out of the folder', refused(app .. '../outside/secret.txt', io.open(app .. '../outside/secret.txt'))},
            {'a link to a file outside', refused(app .. 'out_file', io.open(app .. 'out_file'))},
            {'a link to a folder outside', refused(app .. 'out_dir/secret.txt', io.open(app .. 'out_dir/secret.txt'))},
            {'a link to nothing, written', refused(app .. 'dangling', io.open(app .. 'dangling', 'w'))},
            {'the package folder, written', refused(pkg .. 'asset.txt', io.open(pkg .. 'asset.txt', 'w'))},
            {'the package folder, appended', refused(pkg .. 'asset.txt', io.open(pkg .. 'asset.txt', 'a'))},
            {'the package folder, updated', refused(pkg .. 'asset.txt', io.open(pkg .. 'asset.txt', 'r+'))},
            {'a relative path out', refused('../../../../../../etc/passwd', io.open('../../../../../../etc/passwd'))},
            {'remove outside', refused(out .. 'secret.txt', os.remove(out .. 'secret.txt'))},
            {'remove the writable folder itself', refused(app, os.remove(app))},
            {'remove through a link', refused(app .. 'out_dir/secret.txt', os.remove(app .. 'out_dir/secret.txt'))},
            {'rename out', refused(out .. 'taken.txt', os.rename(app .. 'keep.txt', out .. 'taken.txt'))},
            {'rename in', refused(out .. 'secret.txt', os.rename(out .. 'secret.txt', app .. 'got.txt'))},
            {'loadfile outside', loadfile(out .. 'mod.lua') == nil},
        }
        for _, c in ipairs(cases) do assert(c[2], c[1] .. ': ' .. tostring(c[3])) end

        -- What fails inside the folders fails as before, naming the path the script gave.
        local f, err = io.open(app .. 'nodir/x.txt')
        assert(f == nil and err == app .. 'nodir/x.txt: No such file or directory', err)
        local ok, why, code = os.remove(app .. 'gone.txt')
        assert(ok == nil and why == app .. 'gone.txt: No such file or directory' and code == 2, why)
        assert(os.rename(app .. 'keep.txt', app .. 'moved.txt') == true)
        assert(os.remove(app .. 'moved.txt') == true)

        -- Functions that raise when a file cannot be opened raise the same way.
        for _, c in ipairs { {'lines', function(p) return io.lines(p) end}, {'input', function(p) return io.input(p) end},
                             {'output', function(p) return io.output(p) end} } do
            local ok, err = pcall(c[2], out .. 'secret.txt')
            assert(not ok and err:find("bad argument #1 to '" .. c[1] .. "' (" .. out .. 'secret.txt: ' .. outside .. ')', 1, true), err)
        end
        local lines = {}
        for line in io.lines(app .. 'data.txt') do lines[#lines + 1] = line end
        assert(#lines == 2 and lines[2] == 'two')
        io.input(app .. 'data.txt')
        assert(io.read() == 'one')
        io.input(io.stdin)
        io.output(app .. 'written.txt') io.write('by io.write') io.close() io.output(io.stdout)
        assert(io.open(app .. 'written.txt'):read('*a') == 'by io.write')

        -- The loaders: refused as a file they cannot open.
        local f, err = loadfile(out .. 'mod.lua')
        assert(f == nil and err == 'cannot open ' .. out .. 'mod.lua: ' .. outside, err)
        ok, err = pcall(dofile, app .. 'out_dir/mod.lua')
        assert(not ok and err:find(outside, 1, true), err)
        package.path = out .. '?.lua;' .. pkg .. '?.lua'
        assert(require('mod') == 'from the package')
        package.loaded.mod, package.path = nil, out .. '?.lua'
        ok, err = pcall(require, 'mod')
        assert(not ok and err:find("no file '" .. out .. "mod.lua' (" .. outside .. ')', 1, true), err)
        assert(pwned == nil, 'nothing of outside/ ran')

        -- Temporary files are made in the writable folder.
        local name = os.tmpname()
        assert(name:sub(1, #app + 4) == app .. 'tmp/', name)
        assert(io.open(name, 'w')):close()
        assert(os.remove(name))
        local t = assert(io.tmpfile())
        t:write('scratch') t:seek('set')
        assert(t:read('*a') == 'scratch')
        t:close()
    )lua");
    // The files are read again from C++, since a refusal reported to Lua does not prove that
    // nothing happened. The refused removes and renames would have taken secret.txt away.
    EXPECT_EQ(testsupport::TempDir::read(root_ / "outside/secret.txt"), "secret");
    // Opening with 'w' empties a file at once, even if nothing is then written, so the unchanged
    // text shows that the refusal came before the open.
    EXPECT_EQ(testsupport::TempDir::read(root_ / "pkg/asset.txt"), "asset");
    // access() returns 0 for a path that exists. Here the file must be gone, which proves that
    // rename and remove inside the writable folder really acted.
    EXPECT_NE(access((root_ / "app/keep.txt").c_str(), F_OK), 0) << "moved, then removed";
    EXPECT_NE(access((root_ / "outside/made.txt").c_str(), F_OK), 0) << "nothing written through the link";
    // The refused rename must not have made its target either; otherwise keep.txt would have left
    // the app's folder.
    EXPECT_NE(access((root_ / "outside/taken.txt").c_str(), F_OK), 0);
}

// Unlike the refused opens, these functions raise, so they are called through pcall and their
// message is searched as plain text. os.execute is also called with no argument, which in standard
// Lua merely asks whether a shell exists; it raises here all the same.
TEST_F(ReachTest, NoNativeLibraryAndNoCommand) {
    // package.path is emptied so that no Lua file can satisfy require and the search has to reach
    // the native loaders. 'native.sub' covers the loader that looks for a submodule in its root's
    // library, 'native'. The last step works because require looks in package.loaded before it
    // searches.
    lua(R"lua(
        local function raises(what, f, ...)
            local ok, err = pcall(f, ...)
            assert(not ok and err:find(what .. ' is not available', 1, true), what .. ': ' .. tostring(err))
        end
        raises('package.loadlib', package.loadlib, root .. '/outside/native.so', 'free')
        raises('package.loadlib', package.loadlib, 'liblua5.1.so.0', '*')
        raises('os.execute', os.execute, 'touch ' .. root .. '/outside/ran')
        raises('os.execute', os.execute)
        raises('io.popen', io.popen, 'touch ' .. root .. '/outside/ran')

        -- require finds no C module, by package.cpath or as a submodule's root.
        package.path, package.cpath = '', root .. '/outside/?.so'
        for _, name in ipairs { 'native', 'native.sub' } do
            local ok, err = pcall(require, name)
            assert(not ok and err:find("module '" .. name .. "' not found", 1, true)
                   and err:find("no native module '" .. name .. "' (scripts cannot load native libraries)", 1, true), err)
        end
        -- What is already loaded still is.
        package.loaded.native = { fine = true }
        assert(require('native').fine)
    )lua");
    // Both touch commands name this file, so its absence shows that neither os.execute nor
    // io.popen started its command before raising.
    EXPECT_NE(access((root_ / "outside/ran").c_str(), F_OK), 0);
}

} // namespace
