#include "platform/DarureSocialKitWraperNS.h"

// No Facebook integration on this platform: every request is dropped without an answer.
namespace DarureSocialKitWraperNS {

void loginWithFacebook(SessionCallback) {}
void logoutFromFacebook(SessionCallback) {}
void fetchUserDetails(UserDetailCallback) {}
void postMessage(MessageCallback, const char*, const char*, const char*, const char*, const char*) {}
void fetchFriends(FriendsCallback, int) {}
void sendRequest(RequestSendCallback, int, const char*, const char*, const char*) {}
void setRequestRecievedCallback(RequestReceivedCallback) {}
bool isFacebookSessionActive() { return false; }

} // namespace DarureSocialKitWraperNS
