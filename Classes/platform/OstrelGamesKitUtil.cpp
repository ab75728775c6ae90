/*
 * Keeps the device and build facts in one process-wide record and forwards the platform services
 * to the JNI bridge. The setters copy texts into that record and the getters hand out pointers
 * into it, so a getter called before its setter gives an empty text, not null. Progress display,
 * URLs, regular expressions, boolean preferences and event reports hold no state here: each call
 * goes straight to its bridge function. A few calls have no effect on this platform and just
 * accept their arguments.
 */
#include "platform/OstrelGamesKitUtil.h"

#include "platform/JniInterface.h"

namespace {

// Function-local so the texts exist before any static initialiser of another unit asks.
struct DeviceFacts {
    std::string uuid, mac, appId, deviceType, detailDeviceType, deviceVersion, appVersion, sdkVersion, fValue;
    int iapType = OstrelGamesKitUtil::IAPTypeIOS;
};

// Built on the first call, from a getter or a setter, and shared by all of them. Building it is
// thread-safe in C++, but later reads and writes take no lock.
DeviceFacts& facts() {
    static DeviceFacts f;
    return f;
}

} // namespace

// The pointer looks into the stored string, so copy the text if it must outlive the next
// setUUID(). The other text getters work the same way.
const char* OstrelGamesKitUtil::getUUID() { return facts().uuid.c_str(); }
const char* OstrelGamesKitUtil::getMAC() { return facts().mac.c_str(); }
const char* OstrelGamesKitUtil::getAppID() { return facts().appId.c_str(); }
const char* OstrelGamesKitUtil::getDeviceType() { return facts().deviceType.c_str(); }
const char* OstrelGamesKitUtil::getDetailDeviceType() { return facts().detailDeviceType.c_str(); }
const char* OstrelGamesKitUtil::getDeviceVersion() { return facts().deviceVersion.c_str(); }
const char* OstrelGamesKitUtil::getAppVersion() { return facts().appVersion.c_str(); }
const char* OstrelGamesKitUtil::getSDKVersion() { return facts().sdkVersion.c_str(); }
const char* OstrelGamesKitUtil::getFValue() { return facts().fValue.c_str(); }

// Assigning may move the string's buffer, which is what ends the life of pointers handed out
// earlier.
void OstrelGamesKitUtil::setUUID(const std::string& value) { facts().uuid = value; }
void OstrelGamesKitUtil::setMAC(const std::string& value) { facts().mac = value; }
void OstrelGamesKitUtil::setAppID(const std::string& value) { facts().appId = value; }
void OstrelGamesKitUtil::setDeviceType(const std::string& value) { facts().deviceType = value; }
void OstrelGamesKitUtil::setDetailDeviceType(const std::string& value) { facts().detailDeviceType = value; }
void OstrelGamesKitUtil::setDeviceVersion(const std::string& value) { facts().deviceVersion = value; }
void OstrelGamesKitUtil::setAppVersion(const std::string& value) { facts().appVersion = value; }
void OstrelGamesKitUtil::setSDKVersion(const std::string& value) { facts().sdkVersion = value; }
void OstrelGamesKitUtil::setFValue(const std::string& value) { facts().fValue = value; }

// Stored without a range check. ContentUpdateMD5 reads it in its constructor and fills its server
// addresses only for 1 or 2, so the channel must be set before that object is made.
void OstrelGamesKitUtil::setIapType(int type) { facts().iapType = type; }
int OstrelGamesKitUtil::getIapType() { return facts().iapType; }
int OstrelGamesKitUtil::getClientType() { return ClientTypeAndroid; }

// The casts only silence unused-parameter warnings; callers must initialise both variables before
// the call.
void OstrelGamesKitUtil::getMemUsage(int64_t& used, int64_t& total) {
    (void)used;
    (void)total;
}

void OstrelGamesKitUtil::showProgressHUD() { showProgressDialogJNI(); }
void OstrelGamesKitUtil::hideProgressHUD() { hideProgressDialogJNI(); }
// Asks Java on every call instead of keeping a flag here, so there is no second copy to fall out
// of step.
bool OstrelGamesKitUtil::isProgressHUDShow() { return getIsProcessDialogShowJni(); }

void OstrelGamesKitUtil::setWindowUserInteractionEnabled(bool enabled) { (void)enabled; }

void OstrelGamesKitUtil::openURL(const char* url) {
    // A null address is dropped here and never reaches the bridge.
    if (url) openURLJNI(url);
}

bool OstrelGamesKitUtil::isStringMatchedByRegex(const char* str, const char* pattern) {
    return isStringMatchedByRegexJNI(str, pattern);
}

bool OstrelGamesKitUtil::getBoolValueInUserDefaultsForKey(const char* key) {
    // A null key reads as false, the same answer as a stored false.
    if (!key) return false;
    return getBooleanValueInSharePreferencesForKeyJNI(key);
}

void OstrelGamesKitUtil::setBoolValueInUserDefaults(bool value, const char* key) {
    setBooleanValueInSharedPreferencesJNI(value, key);
}

void OstrelGamesKitUtil::removeValueInUserDefaultsForKey(const char* key) { removeValueInSharedPreferencesForKeyJNI(key); }

void OstrelGamesKitUtil::scheduleLocalNotification(double seconds, const char* title, const char* body,
                                                   const char* action, int badge) {
    (void)seconds, (void)title, (void)body, (void)action, (void)badge;
}

void OstrelGamesKitUtil::reportActivateEvent(const char* a, const char* b, const char* c, const char* d,
                                             const char* e) {
    jniReportActivateEvent(a, b, c, d, e);
}

void OstrelGamesKitUtil::reportLoginEvent(const char* a, const char* b, const char* c, const char* d) {
    jniReportLoginEvent(a, b, c, d);
}
