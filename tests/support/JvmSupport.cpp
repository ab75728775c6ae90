/*
 * Creates the process's JVM, loads the native library through a Java class and offers typed static
 * calls into Java. startJvm has to run first, because the other calls use the env it stores.
 * callVoid and its siblings look up their target through Call and finish in failOnException, which
 * turns a Java exception into a test failure. inNativeFrame passes a C++ function through g_body
 * to Java, which comes back in at runNativeBody; the reference count returns through g_bodyLeft.
 * What the VM prints gathers in g_out under a lock.
 */
#include "support/JvmSupport.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "engine/jni/JniHelper.h"

namespace jvmtest {

namespace {

JavaVM* g_vm = nullptr;
JNIEnv* g_env = nullptr;
std::mutex g_outLock;
std::string g_out;
// Points at the caller's function without owning it; it is set only between inNativeFrame and the
// native method that picks it up.
const std::function<void(JNIEnv*)>* g_body = nullptr;
long g_bodyLeft = 0;

// Stands in for the VM's vfprintf: it keeps a copy of the text for the tests and still prints it.
// A message longer than the buffer is cut to 8191 characters, while the return value is the full
// length, as vfprintf's callers expect. The lock is there because VM threads can print at the same
// time as the test.
jint JNICALL captureVmOutput(FILE* fp, const char* format, va_list ap) {
    char buf[8192];
    int n = vsnprintf(buf, sizeof buf, format, ap);
    {
        std::lock_guard<std::mutex> hold(g_outLock);
        g_out += buf;
    }
    fputs(buf, fp);
    return n;
}

void JNICALL runNativeBody(JNIEnv* env, jclass) {
    const std::function<void(JNIEnv*)>* body = g_body;
    // Cleared before the body runs, since the body may call inNativeFrame itself and set g_body
    // anew.
    g_body = nullptr;
    localRefFrameBegins();
    if (body) (*body)(env);
    // Written after the body returns, so an inner frame's count, already handed to its own caller,
    // is replaced by the count for this frame.
    g_bodyLeft = localRefsHeld();
}

void failOnException(JNIEnv* e, const char* what) {
    if (e->ExceptionCheck()) {
        e->ExceptionDescribe();
        // Most JNI calls are not allowed while an exception is pending, so it is cleared and the
        // test can go on after the recorded failure.
        e->ExceptionClear();
        ADD_FAILURE() << "Java exception in " << what;
    }
}

jclass findClass(const char* name) {
    jclass c = g_env->FindClass(name);
    failOnException(g_env, name);
    return c;
}

} // namespace

JNIEnv* startJvm(const std::string& classPath) {
    // A process can't create a second VM this way, so later calls get the first one and their
    // class path is ignored.
    if (g_env) return g_env;
    std::string cp = "-Djava.class.path=" + classPath;
    JavaVMOption opts[4] = {};
    opts[0].optionString = const_cast<char*>("-Xcheck:jni");
    opts[1].optionString = const_cast<char*>(cp.c_str());
    opts[2].optionString = const_cast<char*>("vfprintf");
    // With the option named "vfprintf", JNI takes the function from extraInfo, which is how the
    // -Xcheck:jni warnings reach g_out.
    opts[2].extraInfo = reinterpret_cast<void*>(&captureVmOutput);
    opts[3].optionString = const_cast<char*>("-Xss8m");
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_8;
    args.nOptions = 4;
    args.options = opts;
    // An option the VM doesn't know makes creation fail instead of being skipped silently.
    args.ignoreUnrecognized = JNI_FALSE;
    if (JNI_CreateJavaVM(&g_vm, reinterpret_cast<void**>(&g_env), &args) != JNI_OK) {
        ADD_FAILURE() << "cannot create the JVM";
        return nullptr;
    }
    // Before the library loads: every reference it makes is counted.
    const std::string why = installLocalRefCounter(g_vm);
    if (!why.empty()) ADD_FAILURE() << "cannot count local references: " << why;

    jstring lib = g_env->NewStringUTF(TARNWICK_LIBRARY_PATH);
    callVoid("com/brevo/tarnwick/test/NativeFrame", "load", "(Ljava/lang/String;)V", lib);
    g_env->DeleteLocalRef(lib);

    jclass frame = findClass("com/brevo/tarnwick/test/NativeFrame");
    // Binds the Java native method body() to runNativeBody; inNativeFrame depends on this.
    JNINativeMethod m{const_cast<char*>("body"), const_cast<char*>("()V"), reinterpret_cast<void*>(&runNativeBody)};
    g_env->RegisterNatives(frame, &m, 1);
    failOnException(g_env, "RegisterNatives");
    g_env->DeleteLocalRef(frame);
    return g_env;
}

// Null before startJvm. A JNIEnv belongs to its thread, so this one is for the thread that created
// the VM.
JNIEnv* env() { return g_env; }

std::string vmOutput() {
    std::lock_guard<std::mutex> hold(g_outLock);
    return g_out;
}

void clearVmOutput() {
    std::lock_guard<std::mutex> hold(g_outLock);
    g_out.clear();
}

bool vmWarned() {
    std::string out = vmOutput();
    // Uppercasing a copy lets "Warning" and "WARNING" both count. The cast to unsigned char is
    // needed because toupper is undefined for negative values.
    for (char& c : out) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return out.find("WARNING") != std::string::npos;
}

long inNativeFrame(const std::function<void(JNIEnv*)>& body) {
    g_body = &body;
    // Reset first, so a call that fails before reaching the body returns 0 and not the count of an
    // earlier run.
    g_bodyLeft = 0;
    callVoid("com/brevo/tarnwick/test/NativeFrame", "enter", "()V");
    g_body = nullptr;
    return g_bodyLeft;
}

namespace {
// Looks up a static method and holds the class reference for the length of one call. If the class
// or method is missing, id is null and a failure is recorded, and the call functions return a
// default value without calling.
struct Call {
    jclass cls;
    jmethodID id;
    Call(const char* c, const char* m, const char* sig) {
        cls = findClass(c);
        id = cls ? g_env->GetStaticMethodID(cls, m, sig) : nullptr;
        failOnException(g_env, m);
        if (!id) ADD_FAILURE() << "no method " << c << "." << m << sig;
    }
    ~Call() {
        if (cls) g_env->DeleteLocalRef(cls);
    }
};
} // namespace

// The variable arguments go to JNI unchecked, so their types must match the signature: a jstring
// for Ljava/lang/String;, an int for I.
void callVoid(const char* c, const char* m, const char* sig, ...) {
    Call call(c, m, sig);
    if (!call.id) return;
    va_list ap;
    va_start(ap, sig);
    g_env->CallStaticVoidMethodV(call.cls, call.id, ap);
    va_end(ap);
    failOnException(g_env, m);
}

bool callBool(const char* c, const char* m, const char* sig, ...) {
    Call call(c, m, sig);
    if (!call.id) return false;
    va_list ap;
    va_start(ap, sig);
    jboolean r = g_env->CallStaticBooleanMethodV(call.cls, call.id, ap);
    va_end(ap);
    failOnException(g_env, m);
    return r == JNI_TRUE;
}

int callInt(const char* c, const char* m, const char* sig, ...) {
    Call call(c, m, sig);
    if (!call.id) return 0;
    va_list ap;
    va_start(ap, sig);
    jint r = g_env->CallStaticIntMethodV(call.cls, call.id, ap);
    va_end(ap);
    failOnException(g_env, m);
    return r;
}

std::string callString(const char* c, const char* m, const char* sig, ...) {
    Call call(c, m, sig);
    if (!call.id) return "";
    va_list ap;
    va_start(ap, sig);
    auto r = static_cast<jstring>(g_env->CallStaticObjectMethodV(call.cls, call.id, ap));
    va_end(ap);
    failOnException(g_env, m);
    // The text is copied out before the local reference is dropped. A null result becomes
    // "<null>", while a method that wasn't found gives "".
    std::string s = str(r);
    if (r) g_env->DeleteLocalRef(r);
    return s;
}

jstring jstr(const char* text) { return text ? g_env->NewStringUTF(text) : nullptr; }

std::string str(jstring s) {
    if (!s) return "<null>";
    return engine::JniHelper::jstring2string(g_env, s);
}

std::vector<std::string> takeRecords() {
    std::string all = callString("com/brevo/tarnwick/test/JniTestSupport", "takeRecords", "()Ljava/lang/String;");
    std::vector<std::string> out;
    size_t start = 0;
    while (start < all.size()) {
        size_t nl = all.find('\n', start);
        // The last record needs no newline: "a\nb" and "a\nb\n" both give a and b. An empty line
        // between two records is kept as an empty string.
        if (nl == std::string::npos) nl = all.size();
        out.push_back(all.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

} // namespace jvmtest

// Sanitizer builds: the JVM catches SIGSEGV on purpose (null checks, safepoints) and keeps
// memory until exit; neither is a fault of the code under test.
extern "C" const char* __asan_default_options() { return "handle_segv=0:allow_user_segv_handler=1:detect_leaks=0"; }
