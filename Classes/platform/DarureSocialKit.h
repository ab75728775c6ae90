#pragma once
// The player's Facebook identity for the scripts: login, the logged-in user's details,
// profile pictures (fetched over HTTP and cached in the writable folder), friends, gift
// requests and feed posts. Every answer reaches the kit's Lua delegate function as a
// numbered event. The platform layer (DarureSocialKitWraperNS) is inert here, so only the
// picture requests answer on this platform; the answer handlers below say what scripts are
// told once a platform layer does answer.
#include <string>

#include "engine/base/Containers.h"
#include "engine/base/Ref.h"
#include "platform/DarureSocialKitWraperNS.h"

namespace engine {
class HttpClient;
class HttpResponse;
} // namespace engine

// Events of the kit's delegate function (same numbers as the Lua constants).
enum {
    DarureSocialKitLuaDelegateTypeFBLogin = 0,           // String "1" logged in, "0" failed
    DarureSocialKitLuaDelegateTypeFBLogout = 1,          // String "1"
    DarureSocialKitLuaDelegateTypeFBFetchUserDetails = 2, // String "1" stored, "0" not
    DarureSocialKitLuaDelegateTypeFBGetUserPhoto = 3,    // Dictionary facebookID, photoPath
    DarureSocialKitLuaDelegateTypeFBSendGifts = 4,       // Dictionary resultCode[, requestedFriendIDs]
    DarureSocialKitLuaDelegateTypeFBFetchFriends = 5,    // Dictionary resultCode[, friends, data]
    DarureSocialKitLuaDelegateTypeFBFeed = 6,            // String "1", "0", or nil
};

class DarureSocialKit : public engine::Ref {
public:
    static DarureSocialKit* sharedKit();

    // Where the profile pictures come from: the host setting of this name, else the Graph
    // API's public host. Read at every request, so a test or the player may point it at a
    // local server.
    static constexpr const char* kPictureHostSetting = "facebook-graph-host";
    static constexpr const char* kDefaultPictureHost = "http://graph.facebook.com";
    static std::string pictureHost();

    // ---- scripts ----
    void loginViaFacebook();
    void logoutFromFacebook();
    void fetchFBUserDetails();
    void feedFB(const char* message, const char* name, const char* caption, const char* description,
                const char* link);
    // Ids: engine strings. Data: string keys with engine-string values.
    void sendGiftsToFBFriends(engine::Array* friendIds, engine::Dictionary* data, const char* message);
    // The 75 x 75 picture, from the cache when it is there.
    void fetchFBUserPhoto(const char* userId);
    void fetchFBUserFriends(int searchType);
    void openFacebookPage() {}
    // Null while nothing is stored.
    const char* getFBCurLoginUserName() const { return text(userName_); }
    const char* getFBCurLoginUserFirstName() const { return text(firstName_); }
    const char* getFBCurLoginUserLastName() const { return text(lastName_); }
    // Kept in memory only; never logged.
    const char* getFBAccessToken() const { return text(accessToken_); }
    const char* getFBCurProfileID() const { return text(profileId_); }
    const char* getFBCurLoginUserPhotoPath() const { return text(photoPath_); }
    bool didLogin() const;

    // Picture requests: square, by kind ("small", "normal", "large", else "square"), by size.
    // Without `force` a cached file is delivered at once, inside the call.
    void getProfilePicForID(const char* userId, bool force = false);
    void getProfilePicForID(const char* userId, FBUSER::PROFILE_PIC_TYPE kind, bool force);
    void getProfilePicForID(const char* userId, int width, int height, bool force);
    // The logged-in user's picture, or a details request when no user is known yet.
    void fetchFBCurLoginUserPhoto();
    void challengeFBFriends() {}
    void inviteFBFriends() {}
    void downloadPhoto(const std::string& userId, const std::string& url, const std::string& cacheFileName,
                       bool force);
    void sendRequestToFriends(int requestType, const char* message, engine::Array* friendIds,
                              engine::Dictionary* data);

    // ---- answers (from the platform layer or the picture download) ----
    // 1: logged in, 2: login failed, 3: logged out; anything else is not reported.
    void fbSessionCallback(int state);
    // Null: no usable details. An "error" member is shown to the player.
    void fbUserDetailCallback(engine::Dictionary* details);
    // 6: posted, 4 or 5: failed or cancelled, others: reported with no payload.
    void fbMessageCallback(int result);
    // 7 or 8: failed, 9: sent to `ids`; others are not reported.
    void fbSendRequestCallback(int result, engine::Array* ids);
    void fbFriendsCallback(engine::Array* friends, const char* friendsJson);
    void fbUserPhotoCallback(const std::string& userId, const std::string& path);
    void onHttpRequestCompleted(engine::HttpClient* client, engine::HttpResponse* response,
                                const std::string& userId);

    // A new autoreleased dictionary with the object's string members as engine strings;
    // null when the text is not a JSON object.
    static engine::Dictionary* dictFromJSONString(const char* json);
    // The texts a gift request hands the platform layer: the ids as a JSON array of strings
    // (other elements left out), the data as a JSON object of strings, both formatted.
    static std::string friendIdsJSON(engine::Array* friendIds);
    static std::string dataJSON(engine::Dictionary* data);
    // A cache file name that stays inside the writable folder; false for ids that would not.
    static bool isSafeFileNamePart(const std::string& userId);

private:
    DarureSocialKit();
    static const char* text(const engine::String* s) { return s ? s->getCString() : nullptr; }
    void sendEvent(int event, engine::Ref* payload, const char* typeName);

    engine::String* userName_ = nullptr;
    engine::String* lastName_ = nullptr;
    engine::String* firstName_ = nullptr;
    engine::String* profileId_ = nullptr;
    engine::String* accessToken_ = nullptr;
    engine::String* photoPath_ = nullptr;
    engine::String* writablePath_ = nullptr;
};

// Completion functions handed to the platform layer; each forwards to the kit.
void internalFBSessionCallback(int state);
void internalFBMessageCallback(int result);
void internalFBUserDetailCallBack(const char* userJson);
void internalFriendsCallback(const char* friendsJson);
void internalRequestSendCallback(int result, const char* requestedIdsJson);
void internalUserPhotoCallback(const char* userId, const char* path);
// The kit has nothing to do with these answers.
void internalFBPageLikeCallback(int result);
void internalFBHighScoreCallBack(const char* json);
void internalMailCallBack(int result);
void internalRequestRecieveCallback(int requestType, const char* senderId, const char* message,
                                    const char* dataJson);
