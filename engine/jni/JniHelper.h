#pragma once
// The engine's door to the Java side: the VM kept from library load, the calling thread's
// environment, static method look-up and text conversion between Java and native strings.
#include <jni.h>

#include <string>

namespace engine {

// What a static method look-up hands back. `classID` is a local reference the caller deletes.
struct JniMethodInfo {
    JNIEnv* env = nullptr;
    jclass classID = nullptr;
    jmethodID methodID = nullptr;
};

class JniHelper {
public:
    static void setJavaVM(JavaVM* vm);
    static JavaVM* getJavaVM();

    // The calling thread's environment; a thread the VM does not know yet is attached (and
    // detached again when it ends). Null without a VM.
    static JNIEnv* getEnv();

    // Finds `className` (slash form) and its static method. On failure nothing is left behind:
    // the look-up's exception is cleared and no reference is kept.
    static bool getStaticMethodInfo(JniMethodInfo& info, const char* className, const char* methodName,
                                    const char* signature);

    // Java string to UTF-8; null gives "". Unpaired surrogates become U+FFFD.
    static std::string jstring2string(JNIEnv* env, jstring str);
    // UTF-8 to a new local Java string (null for a null text). Bytes that are not UTF-8 become
    // U+FFFD instead of reaching the VM, which would abort on them.
    static jstring newString(JNIEnv* env, const char* text);

    // Clears an exception the Java side let escape, after writing it to stderr. True if one was
    // pending. Calling on with a pending exception is undefined in JNI.
    static bool clearPendingException(JNIEnv* env);

    // Plain converters, exposed for tests.
    static std::u16string utf8ToUtf16(const char* text, size_t length);
    static std::string utf16ToUtf8(const char16_t* text, size_t length);
};

} // namespace engine
