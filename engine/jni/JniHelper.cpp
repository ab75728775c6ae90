/*
 * Keeps one process-wide VM pointer and gives whichever thread asks a JNIEnv of its own, attaching
 * the thread first if the VM does not know it. setJavaVM has to run before the rest: until then
 * getEnv yields null and getStaticMethodInfo reports failure. Text crosses the border as UTF-16,
 * converted here by hand, because JNI's own UTF calls use a modified UTF-8 that differs for U+0000
 * and for characters above U+FFFF.
 */
#include "engine/jni/JniHelper.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

namespace engine {

namespace {

std::atomic<JavaVM*> g_vm{nullptr};
// Holds a per-thread marker whose only job is to make detachThread run at thread exit.
pthread_key_t g_detachKey;
pthread_once_t g_detachOnce = PTHREAD_ONCE_INIT;

// Runs when a thread we attached ends; a thread must not die attached.
void detachThread(void*) {
    if (JavaVM* vm = g_vm.load()) vm->DetachCurrentThread();
}

void makeDetachKey() { pthread_key_create(&g_detachKey, detachThread); }

constexpr char16_t kReplacement = 0xFFFD;

} // namespace

void JniHelper::setJavaVM(JavaVM* vm) {
    // The key is created before the VM is published, so a thread that reads a non-null VM in
    // getEnv can already set it.
    pthread_once(&g_detachOnce, makeDetachKey);
    g_vm.store(vm);
}

JavaVM* JniHelper::getJavaVM() { return g_vm.load(); }

JNIEnv* JniHelper::getEnv() {
    JavaVM* vm = g_vm.load();
    if (!vm) return nullptr;
    JNIEnv* env = nullptr;
    jint rc = vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4);
    // Threads the VM already knows leave here without the marker, so detachThread never detaches a
    // thread that was attached elsewhere.
    if (rc == JNI_OK) return env;
    if (rc != JNI_EDETACHED) {
        fprintf(stderr, "JniHelper: GetEnv failed (%d)\n", static_cast<int>(rc));
        return nullptr;
    }
#ifdef __ANDROID__
    jint attached = vm->AttachCurrentThread(&env, nullptr);
#else
    jint attached = vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr);
#endif
    if (attached != JNI_OK) {
        fprintf(stderr, "JniHelper: AttachCurrentThread failed\n");
        return nullptr;
    }
    // pthread runs a key's destructor only when the thread's value is non-null; without this line
    // the thread would end still attached.
    pthread_setspecific(g_detachKey, env);
    return env;
}

bool JniHelper::getStaticMethodInfo(JniMethodInfo& info, const char* className, const char* methodName,
                                    const char* signature) {
    info = JniMethodInfo{};
    if (!className || !methodName || !signature) return false;
    JNIEnv* env = getEnv();
    if (!env) return false;
    // On a thread that getEnv attached there is no Java caller, so FindClass searches the system
    // class loader and may miss the application's own classes.
    jclass cls = env->FindClass(className);
    if (!cls) {
        env->ExceptionClear();
        return false;
    }
    jmethodID id = env->GetStaticMethodID(cls, methodName, signature);
    if (!id) {
        env->ExceptionClear();
        env->DeleteLocalRef(cls);
        return false;
    }
    // env and the local reference in classID belong to this thread, so a filled info must not be
    // handed to another one.
    info.env = env;
    info.classID = cls;
    info.methodID = id;
    return true;
}

std::string JniHelper::jstring2string(JNIEnv* env, jstring str) {
    if (!env || !str) return std::string();
    jsize len = env->GetStringLength(str);
    if (len == 0) return std::string();
    std::vector<jchar> buf(static_cast<size_t>(len));
    env->GetStringRegion(str, 0, len, buf.data());
    static_assert(sizeof(jchar) == sizeof(char16_t), "jchar is UTF-16");
    return utf16ToUtf8(reinterpret_cast<const char16_t*>(buf.data()), buf.size());
}

jstring JniHelper::newString(JNIEnv* env, const char* text) {
    if (!env || !text) return nullptr;
    // strlen ends the text at the first zero byte. If NewString runs out of memory it returns null
    // with an exception pending, which the caller has to clear.
    std::u16string u = utf8ToUtf16(text, strlen(text));
    return env->NewString(reinterpret_cast<const jchar*>(u.data()), static_cast<jsize>(u.size()));
}

bool JniHelper::clearPendingException(JNIEnv* env) {
    if (!env || !env->ExceptionCheck()) return false;
    env->ExceptionDescribe(); // prints and clears
    env->ExceptionClear();
    return true;
}

// Decodes strictly, one sequence at a time. Each step uses up at least as many bytes as it emits
// units, so reserving length is enough.
std::u16string JniHelper::utf8ToUtf16(const char* text, size_t length) {
    std::u16string out;
    out.reserve(length);
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length) {
        unsigned char c = s[i];
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        }
        int extra;
        // min is the smallest code point that needs this many bytes. It exposes overlong forms: C0
        // 80 decodes to 0, below 0x80, and is refused.
        char32_t cp, min;
        if ((c & 0xE0) == 0xC0) {
            extra = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, cp = c & 0x07, min = 0x10000;
        } else {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        bool ok = true;
        int k = 1;
        for (; ok && k <= extra; ++k) {
            if (i + k >= length || (s[i + k] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(kReplacement);
            // A broken sequence skips only the k bytes that fitted, so the offending byte is read
            // again as a start: E2 82 41 gives U+FFFD, then "A". A complete but forbidden sequence
            // is skipped whole and gives one U+FFFD.
            i += ok ? static_cast<size_t>(extra) + 1 : static_cast<size_t>(k);
            continue;
        }
        if (cp >= 0x10000) {
            // Splits into a surrogate pair: U+1F600 leaves 0xF600, whose upper bits 0x3D give D83D
            // and lower ten bits 0x200 give DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

std::string JniHelper::utf16ToUtf8(const char16_t* text, size_t length) {
    std::string out;
    // Only a starting size: a single unit can take three bytes, so the string may still grow.
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        char32_t cp = text[i];
        // Joins a high surrogate with the low one after it, D83D DE00 giving U+1F600, and the
        // extra ++i uses up the second unit. A high surrogate in last place fails the length test
        // and is replaced below.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

} // namespace engine
