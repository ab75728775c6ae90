#pragma once
// Facts about the device and the app build, pushed in by the Java side at start-up, and the
// small platform services the scripts use (progress indicator, URLs, regular expressions,
// boolean preferences, event reports).
#include <stdint.h>

#include <string>

class OstrelGamesKitUtil {
public:
    enum ClientType {
        ClientTypeiOS = 1,
        ClientTypeAndroid = 2,
    };
    enum IAPType {
        IAPTypeIOS = 0,
        IAPTypeAndroidGooglePlay = 1,
        IAPTypeAndroidAmazon = 2,
    };

    // Each returns the stored text (empty until set); the pointer stays valid until the next
    // set of that item.
    static const char* getUUID();
    static const char* getMAC();
    static const char* getAppID();
    static const char* getDeviceType();
    static const char* getDetailDeviceType();
    static const char* getDeviceVersion();
    static const char* getAppVersion();
    static const char* getSDKVersion();
    static const char* getFValue();

    static void setUUID(const std::string& value);
    static void setMAC(const std::string& value);
    static void setAppID(const std::string& value);
    static void setDeviceType(const std::string& value);
    static void setDetailDeviceType(const std::string& value);
    static void setDeviceVersion(const std::string& value);
    static void setAppVersion(const std::string& value);
    static void setSDKVersion(const std::string& value);
    static void setFValue(const std::string& value);

    // Purchase channel, an IAPType; IAPTypeIOS until the Java side says otherwise.
    static void setIapType(int type);
    static int getIapType();
    static int getClientType();

    // No figures on this platform: both stay as the caller preset them. Byte counts: 64-bit,
    // since a 32-bit ABI's long overflows at 2 GiB.
    static void getMemUsage(int64_t& used, int64_t& total);

    static void showProgressHUD();
    static void hideProgressHUD();
    static bool isProgressHUDShow();
    static void setWindowUserInteractionEnabled(bool enabled);
    static void openURL(const char* url);
    static bool isStringMatchedByRegex(const char* str, const char* pattern);
    static bool getBoolValueInUserDefaultsForKey(const char* key);
    static void setBoolValueInUserDefaults(bool value, const char* key);
    static void removeValueInUserDefaultsForKey(const char* key);
    static void scheduleLocalNotification(double seconds, const char* title, const char* body, const char* action,
                                          int badge);
    static void reportActivateEvent(const char* a, const char* b, const char* c, const char* d, const char* e);
    static void reportLoginEvent(const char* a, const char* b, const char* c, const char* d);
};
