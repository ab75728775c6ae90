#pragma once
// The platform's Facebook integration, as the social kit asks it. On this platform it is
// inert: no request calls back and the session is never active. A working layer must call
// each completion function on the engine's thread with the values the kit's entry points
// document (see DarureSocialKit.h).

namespace FBUSER {
// The picture kinds of the by-kind address; any other value asks for the square one.
enum PROFILE_PIC_TYPE {
    PROFILE_PIC_SQUARE = 0,
    PROFILE_PIC_SMALL = 1,
    PROFILE_PIC_NORMAL = 2,
    PROFILE_PIC_LARGE = 3,
};
} // namespace FBUSER

namespace FB_FRIEND_SEARCH {
enum TYPE {
    ALL_FRIENDS = 0,
    APP_USERS = 1,
    NON_APP_USERS = 2,
};
} // namespace FB_FRIEND_SEARCH

namespace FB_REQUEST {
enum TYPE {
    GIFT = 0,
    INVITE = 1,
    CHALLENGE = 2,
};
} // namespace FB_REQUEST

// "Wraper" is the platform layer's own name, kept as the interface spells it.
namespace DarureSocialKitWraperNS {

typedef void (*SessionCallback)(int sessionState);
typedef void (*UserDetailCallback)(const char* userJson);
typedef void (*MessageCallback)(int resultCode);
typedef void (*FriendsCallback)(const char* friendsJson);
typedef void (*RequestSendCallback)(int resultCode, const char* requestedIdsJson);
typedef void (*RequestReceivedCallback)(int requestType, const char* senderId, const char* message,
                                        const char* dataJson);

void loginWithFacebook(SessionCallback callback);
void logoutFromFacebook(SessionCallback callback);
void fetchUserDetails(UserDetailCallback callback);
void postMessage(MessageCallback callback, const char* message, const char* name, const char* caption,
                 const char* description, const char* link);
void fetchFriends(FriendsCallback callback, int searchType);
void sendRequest(RequestSendCallback callback, int requestType, const char* message, const char* dataJson,
                 const char* friendIdsJson);
void setRequestRecievedCallback(RequestReceivedCallback callback);
bool isFacebookSessionActive();

} // namespace DarureSocialKitWraperNS
