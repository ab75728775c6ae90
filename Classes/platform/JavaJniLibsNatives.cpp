// Calls from the Java class com.brevo.tarnwick.JavaJniLibs into the native core: answers to
// the asynchronous requests (as notifications) and the start-up pushes of app and device facts.
// Java delivers them on the engine's thread.
#include <jni.h>

#include <string>

#include "app/Utilities.h"
#include "engine/base/Containers.h"
#include "engine/jni/AndroidLog.h"
#include "engine/jni/JniHelper.h"
#include "engine/platform/NotificationCenter.h"
#include "platform/BridgeNotifications.h"
#include "platform/JniInterface.h"
#include "platform/OstrelGamesKitUtil.h"


// The name is passed as an argument to %s and not as the format itself.
#define JNI_ENTRY(name) engine::androidLogPrint(ANDROID_LOG_DEBUG, TARNWICK_JNI_LOG_TAG, ">>>JNI<<< %s!", name)

namespace {

// A null Java string posts the notification without an object.
void postText(JNIEnv* env, jstring text, const char* notification) {
    // Testing for null before the conversion keeps a null Java string apart from an empty one,
    // which posts a string object. The store kit depends on this: without an object it drops a
    // products or purchase answer, but reports the previous transaction result again.
    engine::Ref* payload = nullptr;
    if (text) payload = engine::String::create(engine::JniHelper::jstring2string(env, text));
    engine::NotificationCenter::getInstance()->postNotification(notification, payload);
}

// Copies the Java text into a std::string, so the setters below never handle a JNI reference.
std::string text(JNIEnv* env, jstring s) { return engine::JniHelper::jstring2string(env, s); }

} // namespace

// The JVM finds a native method by this symbol name, built from package, class and method.
// NATIVE(nativeSetMAC) becomes Java_com_brevo_tarnwick_JavaJniLibs_nativeSetMAC; renaming either
// side alone breaks the call when Java makes it. The extern "C" block keeps C++ from mangling the
// name.
#define NATIVE(suffix) JNIEXPORT void JNICALL Java_com_brevo_tarnwick_JavaJniLibs_##suffix
// Gives the same name as a string literal, used for logging only.
#define NAME(suffix) "Java_com_brevo_tarnwick_JavaJniLibs_" #suffix

extern "C" {

NATIVE(nativeCopyAssetResCompleted)(JNIEnv*, jobject) {
    // The logged name lacks the "native" prefix that the symbol has.
    JNI_ENTRY(NAME(copyAssetResCompleted));
    // Java sends no text here, yet observers get a string object and not null.
    engine::NotificationCenter::getInstance()->postNotification(kNotificationCopyAssetResCompleted,
                                                                engine::String::create(""));
}

NATIVE(nativeFetchAllProductsCompleted)(JNIEnv* env, jobject, jstring json) {
    JNI_ENTRY(NAME(nativeFetchAllProductsCompleted));
    // Answers fetchAllProductsJNI; the store kit's observer takes the text from here.
    postText(env, json, kNotificationFetchProductsDataCompleted);
}

NATIVE(nativePurchaseProductCompleted)(JNIEnv* env, jobject, jstring record) {
    JNI_ENTRY(NAME(nativePurchaseProductCompleted));
    postText(env, record, kNotificationPurchaseProductCompleted);
}

NATIVE(nativeConsumeProductCompleted)(JNIEnv* env, jobject, jstring result) {
    JNI_ENTRY(NAME(nativeConsumeProductCompleted));
    // A consumption result travels under the transaction notification and reaches scripts as the
    // store kit's event 3.
    postText(env, result, kNotificationTransactionCompleted);
}

NATIVE(nativeSetBundleVersion)(JNIEnv* env, jobject, jstring value) {
    JNI_ENTRY(NAME(nativeSetBundleVersion));
    // Bundle version and name are kept by the Utilities singleton; the remaining pushes go to
    // static setters of OstrelGamesKitUtil.
    Utilities::getSingleton()->setBundleVersion(text(env, value));
}

NATIVE(nativeSetBundleName)(JNIEnv* env, jobject, jstring value) {
    JNI_ENTRY(NAME(nativeSetBundleName));
    Utilities::getSingleton()->setBundleName(text(env, value));
}

NATIVE(nativeSetUUID)(JNIEnv* env, jobject, jstring value) {
    JNI_ENTRY(NAME(nativeSetUUID));
    OstrelGamesKitUtil::setUUID(text(env, value));
}

NATIVE(nativeSetDeviceVersion)(JNIEnv* env, jobject, jstring value) {
    JNI_ENTRY(NAME(nativeSetDeviceVersion));
    OstrelGamesKitUtil::setDeviceVersion(text(env, value));
}

NATIVE(nativeSetDeviceType)(JNIEnv* env, jobject, jstring value) {
    JNI_ENTRY(NAME(nativeSetDeviceType));
    OstrelGamesKitUtil::setDeviceType(text(env, value));
}

NATIVE(nativeSetAppVersion)(JNIEnv* env, jobject, jstring value) {
    JNI_ENTRY(NAME(nativeSetAppVersion));
    OstrelGamesKitUtil::setAppVersion(text(env, value));
}

NATIVE(nativeSetMAC)(JNIEnv* env, jobject, jstring value) {
    JNI_ENTRY(NAME(nativeSetMAC));
    OstrelGamesKitUtil::setMAC(text(env, value));
}

NATIVE(nativeSetAppID)(JNIEnv* env, jobject, jstring value) {
    JNI_ENTRY(NAME(nativeSetAppID));
    OstrelGamesKitUtil::setAppID(text(env, value));
}

NATIVE(nativeSetFValue)(JNIEnv* env, jobject, jstring value) {
    JNI_ENTRY(NAME(nativeSetFValue));
    OstrelGamesKitUtil::setFValue(text(env, value));
}

NATIVE(nativeSetDetailDeviceType)(JNIEnv* env, jobject, jstring value) {
    JNI_ENTRY(NAME(nativeSetDetailDeviceType));
    OstrelGamesKitUtil::setDetailDeviceType(text(env, value));
}

NATIVE(nativeSetSDKVersion)(JNIEnv* env, jobject, jstring value) {
    JNI_ENTRY(NAME(nativeSetSDKVersion));
    OstrelGamesKitUtil::setSDKVersion(text(env, value));
}

NATIVE(nativeSetIapType)(JNIEnv*, jobject, jint type) {
    JNI_ENTRY(NAME(nativeSetIapType));
    // A jint arrives by value, so neither a conversion nor the JNI environment is needed.
    OstrelGamesKitUtil::setIapType(type);
}

} // extern "C"
