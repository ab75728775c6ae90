// The social kit as scripts use it: the Tarnwick module in a fresh Lua engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/jni/HostSettings.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Image.h"
#include "support/LuaTestSupport.h"
#include "platform/DarureSocialKit.h"

#include "app/LuaModules.h"

namespace {

// Runs each test with the module's bindings opened in the base fixture's Lua engine. The kit
// behind sharedKit() is shared by the whole process, so what a script registers or a callback
// stores there is not undone by a new Lua engine. The tests call the internal callback functions
// directly, in place of the platform's answers, and let Lua check what arrives.
class SocialKitLua : public LuaTest {
protected:
    // The base SetUp goes first because it provides L. The settop drops whatever opening the
    // module left on the stack.
    void SetUp() override {
        LuaTest::SetUp();
        tolua_Tarnwick_open(L);
        lua_settop(L, 0);
        // A details answer fetches the user's picture: never from the public host here.
        engine::HostSettings::set(DarureSocialKit::kPictureHostSetting, "http://127.0.0.1:1");
    }
    // The kit outlives the Lua engine, so the script's handler is unregistered before the base
    // class tears the engine down. Clearing the settings removes the picture host set in SetUp.
    void TearDown() override {
        DarureSocialKit::sharedKit()->unregisterScriptDelegateHandler();
        engine::HostSettings::clear();
        LuaTest::TearDown();
    }
};

// The nil checks need a kit that has had no details answer in this process. The calls that follow
// must neither raise an error nor reach the handler, so heard stays 0.
TEST_F(SocialKitLua, ConstantsGettersAndTheInertPlatform) {
    lua(R"(
        assert(DarureSocialKitLuaDelegateTypeFBLogin == 0)
        assert(DarureSocialKitLuaDelegateTypeFBLogout == 1)
        assert(DarureSocialKitLuaDelegateTypeFBFetchUserDetails == 2)
        assert(DarureSocialKitLuaDelegateTypeFBGetUserPhoto == 3)
        assert(DarureSocialKitLuaDelegateTypeFBSendGifts == 4)
        assert(DarureSocialKitLuaDelegateTypeFBFetchFriends == 5)
        assert(DarureSocialKitLuaDelegateTypeFBFeed == 6)
        local kit = DarureSocialKit:sharedKit()
        assert(tolua.type(kit) == "DarureSocialKit" and kit == DarureSocialKit:sharedKit())
        assert(kit:getFBCurProfileID() == nil and kit:getFBAccessToken() == nil)
        assert(kit:getFBCurLoginUserName() == nil and kit:getFBCurLoginUserPhotoPath() == nil)
        assert(kit:didLogin() == false)
        local heard = 0
        kit:registerScriptDelegateHandler(function() heard = heard + 1 end)
        kit:loginViaFacebook()
        kit:logoutFromFacebook()
        kit:fetchFBUserDetails()
        kit:openFacebookPage()
        kit:feedFB("m", "n", "c", "d", "l")
        kit:fetchFBUserFriends(0)
        local ids, data = Array:create(), Dictionary:create()
        ids:addObject(String:create("11"))
        data:setObject(String:create("coins"), "kind")
        kit:sendGiftsToFBFriends(ids, data, "a gift")
        assert(heard == 0)
    )");
    // One JSON object fills the getters that were nil above.
    internalFBUserDetailCallBack(R"({"username":"u","id":"9009","first_name":"F","last_name":"L","token":"T"})");
    // A token and a profile do not count as a login: didLogin() still answers false after the
    // details have arrived.
    lua(R"(
        local kit = DarureSocialKit:sharedKit()
        assert(kit:getFBCurLoginUserName() == "u" and kit:getFBCurProfileID() == "9009")
        assert(kit:getFBCurLoginUserFirstName() == "F" and kit:getFBCurLoginUserLastName() == "L")
        assert(kit:getFBAccessToken() == "T")
        assert(kit:didLogin() == false)
    )");
}

TEST_F(SocialKitLua, CachedPictureAndFriendsReachTheDelegate) {
    // The cache name is the user id, the width and the height: 8008 at 75 by 75 gives
    // 8008_75_75.jpg. The file has to exist before the script asks for the picture.
    const std::string file = engine::FileUtils::getInstance()->getWritablePath() + "8008_75_75.jpg";
    // Four bytes for each pixel of a 4 by 4 image, 64 in all. The checks look at the path, not at
    // the picture.
    std::vector<unsigned char> px(4 * 4 * 4, 9);
    engine::Image img;
    ASSERT_TRUE(img.initWithRawData(px.data(), 4, 4));
    ASSERT_TRUE(img.saveToFile(file));
    // The writable path is known at run time, so it goes to the script as a global.
    lua_pushstring(L, file.c_str());
    lua_setglobal(L, "expectedPath");
    // Counting right after the call shows that a cached picture is delivered before the call
    // returns. The global result is the same table the handler appends to, so the answers posted
    // after this chunk land at indexes 3 and 4.
    lua(R"(
        local kit = DarureSocialKit:sharedKit()
        local got = {}
        kit:registerScriptDelegateHandler(function(event, payload)
            got[#got + 1] = {event = event, payload = payload}
        end)
        kit:fetchFBUserPhoto("8008")
        assert(#got == 1, "the cached picture was not delivered inside the call")
        assert(got[1].event == DarureSocialKitLuaDelegateTypeFBGetUserPhoto)
        assert(tolua.type(got[1].payload) == "Dictionary")
        assert(got[1].payload:valueForKey("facebookID") == "8008")
        assert(got[1].payload:valueForKey("photoPath") == expectedPath)
        kit:getProfilePicForID("8008", 75, 75, false)
        assert(#got == 2 and got[2].payload:valueForKey("photoPath") == expectedPath)
        result = got
    )");
    internalFriendsCallback(R"([{"id":"1","name":"A"},{"id":"2","name":"B"}])");
    internalFBMessageCallback(7);
    // Indexes in Array start at 0, so objectAtIndex(1) is the second friend. A friend's name keeps
    // its JSON quotes, hence '"B"', while resultCode is the plain text "1". The 7 given to the
    // feed callback does not reach the script, whose payload is nil.
    lua(R"(
        local f = result[3]
        assert(f.event == DarureSocialKitLuaDelegateTypeFBFetchFriends)
        assert(f.payload:valueForKey("resultCode") == "1")
        local friends = tolua.cast(f.payload:objectForKey("friends"), "Array")
        assert(friends:count() == 2)
        local second = tolua.cast(friends:objectAtIndex(1), "Dictionary")
        assert(second:valueForKey("name") == '"B"')
        assert(result[4].event == DarureSocialKitLuaDelegateTypeFBFeed and result[4].payload == nil)
        result = nil
    )");
    std::filesystem::remove(file);
}

TEST_F(SocialKitLua, ArgumentErrors) {
    // Each pair is a script and the text its error must contain. The cases cover a dot in place of
    // the colon, which leaves out self, as well as missing, surplus and wrongly typed arguments.
    const std::pair<const char*, const char*> cases[] = {
        {"DarureSocialKit.sharedKit()", "error in function 'sharedKit'."},
        {"DarureSocialKit:sharedKit():getProfilePicForID('1', 75, 75)", "error in function 'getProfilePicForID'."},
        {"DarureSocialKit:sharedKit():getProfilePicForID('1', 'w', 75, false)", "error in function 'getProfilePicForID'."},
        {"DarureSocialKit:sharedKit():fetchFBUserFriends('all')", "error in function 'fetchFBUserFriends'."},
        {"DarureSocialKit:sharedKit():feedFB('a', 'b', 'c', 'd')", "error in function 'feedFB'."},
        {"DarureSocialKit:sharedKit():sendGiftsToFBFriends(Array:create(), 'x', 'm')",
         "error in function 'sendGiftsToFBFriends'."},
        {"DarureSocialKit:sharedKit():fetchFBUserPhoto({})", "error in function 'fetchFBUserPhoto'."},
        {"DarureSocialKit:sharedKit():didLogin(true)", "error in function 'didLogin'."},
    };
    for (const auto& c : cases) {
        const std::string err = luaError(c.first);
        EXPECT_NE(err.find(c.second), std::string::npos) << c.first << " -> " << err;
    }
}

} // namespace
