#pragma once
// Calls from the native core into the app's Java part (class com/brevo/tarnwick/JavaJniLibs).
// Plain C linkage, so other native code can reach them by name. A missing Java method never
// fails the caller: void calls do nothing, texts come back null, queries give their default.
//
// Returned texts belong to an autoreleased engine string: valid until the end of the frame.

#ifdef __cplusplus
extern "C" {
#endif

void jniCpp2Java(const char* text);
void fetchAllProductsJNI(const char* productIdsJson);
void purchaseProductJNI(const char* productId, const char* extra);
void copyAssetResJNI(void);
void showProgressDialogJNI(void);
void hideProgressDialogJNI(void);
bool getIsProcessDialogShowJni(void);
void openURLJNI(const char* url);
void jniReportActivateEvent(const char* a, const char* b, const char* c, const char* d, const char* e);
void jniReportLoginEvent(const char* a, const char* b, const char* c, const char* d);
bool isStringMatchedByRegexJNI(const char* str, const char* pattern);
bool getBooleanValueInSharePreferencesForKeyJNI(const char* key);
void setBooleanValueInSharedPreferencesJNI(bool value, const char* key);
void removeValueInSharedPreferencesForKeyJNI(const char* key);

// App and device information read straight from Java (the same facts also arrive through
// the Java side's start-up pushes).
const char* getAppVersionNameJNI(void);
int getAppVersionCodeJNI(void);
const char* getUUIDJNI(void);
const char* getMacJNI(void);
const char* getAppIdJNI(void);
const char* getDeviceVersionJNI(void);
const char* getDeviceTypeJNI(void);
const char* getDetailDeviceTypeJNI(void);
const char* getSDKVersionJNI(void);
const char* getAppFValueJNI(void);
const char* number2StringWithCommaJNI(double value);

#ifdef __cplusplus
}
#endif

// The Java class every call goes to, and the log tag of the bridge.
#define TARNWICK_JAVA_CLASS "com/brevo/tarnwick/JavaJniLibs"
#define TARNWICK_JNI_LOG_TAG "jniinterface"
