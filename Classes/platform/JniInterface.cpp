/*
 * Runs static methods of one Java class through JNI and converts arguments and results between C
 * and Java types. A call first resolves its method with lookup() and, when that fails, returns its
 * default without running Java. Otherwise a CallRefs takes over the class reference and the
 * strings made for the call, and the Java method runs. Leaving the scope clears a pending
 * exception and deletes those references. A text result has to outlive that scope, so it is
 * released separately, in keepForFrame(). callVoid() and callText() hold this sequence for methods
 * without arguments.
 */
#include "platform/JniInterface.h"

#include <jni.h>

#include <array>
#include <string>

#include "engine/base/Containers.h"
#include "engine/jni/AndroidLog.h"
#include "engine/jni/JniHelper.h"
#include "engine/platform/Log.h"

using engine::JniHelper;
using engine::JniMethodInfo;

#define LOGD(...) engine::androidLogPrint(ANDROID_LOG_DEBUG, TARNWICK_JNI_LOG_TAG, __VA_ARGS__)

namespace {

// The signature is the JNI descriptor and must match the Java declaration exactly, return type
// included; a mismatch counts as a missing method. Only after true may mi be used to build a
// CallRefs.
bool lookup(JniMethodInfo& mi, const char* method, const char* signature) {
    return JniHelper::getStaticMethodInfo(mi, TARNWICK_JAVA_CLASS, method, signature);
}

// The local references of one call. They go when the call ends, class first and then the
// strings in the order they were made, so a bridge call leaves nothing behind in the caller's
// frame (a frame can run thousands of calls).
class CallRefs {
public:
    // Takes over the class reference found by the lookup, so mi.classID must not be used once this
    // object is gone.
    explicit CallRefs(const JniMethodInfo& mi) : env_(mi.env), cls_(mi.classID) {}
    ~CallRefs() {
        // A Java method must not throw; if one did, the exception stops here: any further
        // JNI call with it pending would be undefined.
        JniHelper::clearPendingException(env_);
        env_->DeleteLocalRef(cls_);
        for (size_t i = 0; i < count_; ++i) env_->DeleteLocalRef(strings_[i]);
    }
    // A copy would delete the same local references a second time.
    CallRefs(const CallRefs&) = delete;
    CallRefs& operator=(const CallRefs&) = delete;

    // A string that could not be made is passed on as null and not recorded, so the first count_
    // entries are all real references.
    jstring text(const char* s) {
        jstring js = JniHelper::newString(env_, s);
        if (js) strings_[count_++] = js;
        return js;
    }

private:
    // A JNIEnv belongs to one thread, so the object must be destroyed on the thread that made the
    // call.
    JNIEnv* env_;
    jclass cls_;
    // Sized for jniReportActivateEvent, the call with the most strings. text() does not check the
    // bound, so a call with six strings needs a larger array first.
    std::array<jstring, 5> strings_{};
    size_t count_ = 0;
};

// Copies a Java string result into an autoreleased engine string, which keeps the text
// readable until the pool drains at the end of the frame.
const char* keepForFrame(JNIEnv* env, jstring result) {
    // The characters are copied out before the Java reference is dropped.
    std::string text = JniHelper::jstring2string(env, result);
    if (result) env->DeleteLocalRef(result);
    return engine::String::create(text)->getCString();
}

// A null failure text makes a missing method pass silently.
void callVoid(const char* method, const char* failure = nullptr) {
    JniMethodInfo mi;
    if (!lookup(mi, method, "()V")) {
        // The text goes in as an argument, so a percent sign in it is not read as a format.
        if (failure) LOGD("%s", failure);
        return;
    }
    CallRefs refs(mi);
    mi.env->CallStaticVoidMethod(mi.classID, mi.methodID);
}

// A failed lookup returns null at once; a null Java result still goes on to keepForFrame().
const char* callText(const char* method) {
    JniMethodInfo mi;
    if (!lookup(mi, method, "()Ljava/lang/String;")) return nullptr;
    jstring result;
    {
        // The inner block ends before the result is read, because converting the string needs
        // further JNI calls and a pending exception has to be cleared first. The result is not
        // among the references deleted here.
        CallRefs refs(mi);
        result = static_cast<jstring>(mi.env->CallStaticObjectMethod(mi.classID, mi.methodID));
    }
    return keepForFrame(mi.env, result);
}

} // namespace

extern "C" {

void jniCpp2Java(const char* text) {
    engine::logDebug("jniCpp2Java jni c++");
    JniMethodInfo mi;
    if (!lookup(mi, "jniCpp2Java", "(Ljava/lang/String;)V")) {
        LOGD("jniCpp2Java failed in JniInterface");
        return;
    }
    CallRefs refs(mi);
    mi.env->CallStaticVoidMethod(mi.classID, mi.methodID, refs.text(text));
}

void fetchAllProductsJNI(const char* productIdsJson) {
    LOGD(">>>JNI<<< fetchAllProductsJNI!");
    JniMethodInfo mi;
    if (!lookup(mi, "fetchAllProducts", "(Ljava/lang/String;)V")) {
        LOGD("fetchAllProductsJNI failed in JniInterface");
        return;
    }
    CallRefs refs(mi);
    mi.env->CallStaticVoidMethod(mi.classID, mi.methodID, refs.text(productIdsJson));
}

void purchaseProductJNI(const char* productId, const char* extra) {
    LOGD(">>>JNI<<< purchaseProductJNI!");
    JniMethodInfo mi;
    if (!lookup(mi, "purchaseProduct", "(Ljava/lang/String;Ljava/lang/String;)V")) {
        LOGD("purchaseProductJNI failed in JniInterface");
        return;
    }
    CallRefs refs(mi);
    // Made in separate statements because the evaluation order of call arguments is unspecified;
    // this fixes the order of creation, and so of release.
    jstring id = refs.text(productId);
    jstring second = refs.text(extra);
    mi.env->CallStaticVoidMethod(mi.classID, mi.methodID, id, second);
}

void copyAssetResJNI(void) {
    LOGD(">>>JNI<<< copyAssetResJNI!");
    callVoid("copyAssetRes", "copyAssetResJNI failed in JniInterface");
}

void showProgressDialogJNI(void) { callVoid("showProgressDialog"); }

void hideProgressDialogJNI(void) { callVoid("hideProgressDialog"); }

bool getIsProcessDialogShowJni(void) {
    JniMethodInfo mi;
    // Without the Java side nothing can say the dialog is gone, so it counts as shown.
    if (!lookup(mi, "isProcessDialogShow", "()I")) return true;
    CallRefs refs(mi);
    // Java answers with an int: 0 means hidden, while 1 or any other value means shown. The
    // comparison is finished before refs is destroyed.
    return mi.env->CallStaticIntMethod(mi.classID, mi.methodID) != 0;
}

void openURLJNI(const char* url) {
    JniMethodInfo mi;
    if (!lookup(mi, "openURL", "(Ljava/lang/String;)V")) return;
    // Built before the null check so that the early return also releases the class reference; the
    // other functions with a null check keep the same order.
    CallRefs refs(mi);
    if (!url) return;
    mi.env->CallStaticVoidMethod(mi.classID, mi.methodID, refs.text(url));
}

void jniReportActivateEvent(const char* a, const char* b, const char* c, const char* d, const char* e) {
    JniMethodInfo mi;
    if (!lookup(mi, "reportActivateEvent",
                "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V"))
        return;
    CallRefs refs(mi);
    // Declarators are initialised left to right, so the strings are made from a to e. Null texts
    // are handed to text() as they are, unlike in the login report.
    jstring ja = refs.text(a), jb = refs.text(b), jc = refs.text(c), jd = refs.text(d), je = refs.text(e);
    mi.env->CallStaticVoidMethod(mi.classID, mi.methodID, ja, jb, jc, jd, je);
}

void jniReportLoginEvent(const char* a, const char* b, const char* c, const char* d) {
    JniMethodInfo mi;
    if (!lookup(mi, "reportLoginEvent", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V"))
        return;
    CallRefs refs(mi);
    // A null text reaches Java as an empty string.
    jstring ja = refs.text(a ? a : ""), jb = refs.text(b ? b : ""), jc = refs.text(c ? c : ""),
            jd = refs.text(d ? d : "");
    mi.env->CallStaticVoidMethod(mi.classID, mi.methodID, ja, jb, jc, jd);
}

// False means no match, but also a null argument or a missing Java method; callers cannot tell
// these apart.
bool isStringMatchedByRegexJNI(const char* str, const char* pattern) {
    JniMethodInfo mi;
    if (!lookup(mi, "isStringMatchedByRegex", "(Ljava/lang/String;Ljava/lang/String;)Z")) return false;
    CallRefs refs(mi);
    if (!str || !pattern) return false;
    jstring js = refs.text(str);
    jstring jp = refs.text(pattern);
    return mi.env->CallStaticBooleanMethod(mi.classID, mi.methodID, js, jp) == JNI_TRUE;
}

// A null key or a missing method reads the same as a stored false.
bool getBooleanValueInSharePreferencesForKeyJNI(const char* key) {
    JniMethodInfo mi;
    if (!lookup(mi, "getBooleanValueInSharedPreferencesForKey", "(Ljava/lang/String;)Z")) return false;
    CallRefs refs(mi);
    if (!key) return false;
    return mi.env->CallStaticBooleanMethod(mi.classID, mi.methodID, refs.text(key)) == JNI_TRUE;
}

void setBooleanValueInSharedPreferencesJNI(bool value, const char* key) {
    JniMethodInfo mi;
    if (!lookup(mi, "setBooleanValueInSharedPreferences", "(ZLjava/lang/String;)V")) return;
    CallRefs refs(mi);
    if (!key) return;
    jstring jk = refs.text(key);
    // The arguments are variadic, so the compiler does not check them against the signature: Z
    // needs a jboolean, followed by the key.
    mi.env->CallStaticVoidMethod(mi.classID, mi.methodID, static_cast<jboolean>(value ? JNI_TRUE : JNI_FALSE), jk);
}

void removeValueInSharedPreferencesForKeyJNI(const char* key) {
    JniMethodInfo mi;
    if (!lookup(mi, "removeValueInSharedPreferencesForKey", "(Ljava/lang/String;)V")) return;
    CallRefs refs(mi);
    if (!key) return;
    mi.env->CallStaticVoidMethod(mi.classID, mi.methodID, refs.text(key));
}

const char* getAppVersionNameJNI(void) { return callText("getAppVersionName"); }

// 0 stands for a version code that could not be asked for.
int getAppVersionCodeJNI(void) {
    JniMethodInfo mi;
    if (!lookup(mi, "getAppVersionCode", "()I")) return 0;
    CallRefs refs(mi);
    return mi.env->CallStaticIntMethod(mi.classID, mi.methodID);
}

const char* getUUIDJNI(void) { return callText("getUUID"); }
const char* getMacJNI(void) { return callText("getMac"); }
const char* getAppIdJNI(void) { return callText("getAppId"); }
const char* getDeviceVersionJNI(void) { return callText("getDeviceVersion"); }
const char* getDeviceTypeJNI(void) { return callText("getDeviceType"); }
const char* getDetailDeviceTypeJNI(void) { return callText("getDetailDeviceType"); }
const char* getSDKVersionJNI(void) { return callText("getSDKVersion"); }
const char* getAppFValueJNI(void) { return callText("getAppFValue"); }

const char* number2StringWithCommaJNI(double value) {
    JniMethodInfo mi;
    // The Java method is spelled with three m's: the spelling stays.
    if (!lookup(mi, "number2StringWithCommma", "(D)Ljava/lang/String;")) return nullptr;
    jstring result;
    {
        CallRefs refs(mi);
        // The D in the signature takes the double as it is; a changed parameter type must be
        // changed in both places.
        result = static_cast<jstring>(mi.env->CallStaticObjectMethod(mi.classID, mi.methodID, value));
    }
    return keepForFrame(mi.env, result);
}

} // extern "C"
