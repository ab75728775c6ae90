#include "support/LocalRefCounter.h"

#include <jvmti.h>

#include <cstdarg>
#include <numeric>
#include <vector>

namespace jvmtest {

namespace {

jvmtiEnv* g_jvmti = nullptr;
JNINativeInterface_ g_original; // the table the VM had: -Xcheck:jni's checking functions
JNINativeInterface_ g_counting;

// A native frame is known by the number of Java frames on the thread's stack (a native method
// counts as one). Frames deeper than the current one have returned, and the VM freed what they
// held, so the JDK's own natives, called from Java inside a frame under test, count for
// themselves. PushLocalFrame and PopLocalFrame nest inside a native frame.
struct NativeFrame {
    jint depth;
    std::vector<long> localFrames;
};
thread_local std::vector<NativeFrame> t_frames;

NativeFrame& current() {
    jint depth = 0;
    if (g_jvmti->GetFrameCount(nullptr, &depth) != JVMTI_ERROR_NONE) depth = 0;
    while (!t_frames.empty() && t_frames.back().depth > depth) t_frames.pop_back();
    if (t_frames.empty() || t_frames.back().depth < depth) t_frames.push_back({depth, {0}});
    return t_frames.back();
}

template <class Ref>
Ref made(Ref ref) {
    if (ref) ++current().localFrames.back();
    return ref;
}

// One counting function per table slot that returns a new local reference.
template <auto Slot>
struct Counted;
template <class R, class... A, R(JNICALL* JNINativeInterface_::*Slot)(JNIEnv*, A...)>
struct Counted<Slot> {
    static R JNICALL call(JNIEnv* env, A... args) { return made((g_original.*Slot)(env, args...)); }
};

// The variadic ones pass their arguments on to the va_list form.
jobject JNICALL newObject(JNIEnv* env, jclass cls, jmethodID id, ...) {
    va_list ap;
    va_start(ap, id);
    jobject r = g_original.NewObjectV(env, cls, id, ap);
    va_end(ap);
    return made(r);
}
jobject JNICALL callObjectMethod(JNIEnv* env, jobject obj, jmethodID id, ...) {
    va_list ap;
    va_start(ap, id);
    jobject r = g_original.CallObjectMethodV(env, obj, id, ap);
    va_end(ap);
    return made(r);
}
jobject JNICALL callNonvirtualObjectMethod(JNIEnv* env, jobject obj, jclass cls, jmethodID id, ...) {
    va_list ap;
    va_start(ap, id);
    jobject r = g_original.CallNonvirtualObjectMethodV(env, obj, cls, id, ap);
    va_end(ap);
    return made(r);
}
jobject JNICALL callStaticObjectMethod(JNIEnv* env, jclass cls, jmethodID id, ...) {
    va_list ap;
    va_start(ap, id);
    jobject r = g_original.CallStaticObjectMethodV(env, cls, id, ap);
    va_end(ap);
    return made(r);
}

void JNICALL deleteLocalRef(JNIEnv* env, jobject ref) {
    if (ref) --current().localFrames.back();
    g_original.DeleteLocalRef(env, ref);
}

jint JNICALL pushLocalFrame(JNIEnv* env, jint capacity) {
    jint r = g_original.PushLocalFrame(env, capacity);
    if (r == JNI_OK) current().localFrames.push_back(0);
    return r;
}

jobject JNICALL popLocalFrame(JNIEnv* env, jobject result) {
    jobject r = g_original.PopLocalFrame(env, result);
    NativeFrame& f = current();
    if (f.localFrames.size() > 1) f.localFrames.pop_back();
    if (r) ++f.localFrames.back(); // the result, now a reference of the outer frame
    return r;
}

} // namespace

std::string installLocalRefCounter(JavaVM* vm) {
    if (vm->GetEnv(reinterpret_cast<void**>(&g_jvmti), JVMTI_VERSION_1_2) != JNI_OK || !g_jvmti)
        return "the VM offers no JVMTI environment";
    jniNativeInterface* table = nullptr;
    if (g_jvmti->GetJNIFunctionTable(&table) != JVMTI_ERROR_NONE) return "GetJNIFunctionTable failed";
    g_original = *table;
    g_jvmti->Deallocate(reinterpret_cast<unsigned char*>(table));

    g_counting = g_original;
#define COUNTED(name) g_counting.name = Counted<&JNINativeInterface_::name>::call
    COUNTED(DefineClass);
    COUNTED(FindClass);
    COUNTED(ToReflectedMethod);
    COUNTED(GetSuperclass);
    COUNTED(ToReflectedField);
    COUNTED(ExceptionOccurred);
    COUNTED(NewLocalRef);
    COUNTED(AllocObject);
    COUNTED(NewObjectV);
    COUNTED(NewObjectA);
    COUNTED(GetObjectClass);
    COUNTED(CallObjectMethodV);
    COUNTED(CallObjectMethodA);
    COUNTED(CallNonvirtualObjectMethodV);
    COUNTED(CallNonvirtualObjectMethodA);
    COUNTED(GetObjectField);
    COUNTED(CallStaticObjectMethodV);
    COUNTED(CallStaticObjectMethodA);
    COUNTED(GetStaticObjectField);
    COUNTED(NewString);
    COUNTED(NewStringUTF);
    COUNTED(NewObjectArray);
    COUNTED(GetObjectArrayElement);
    COUNTED(NewBooleanArray);
    COUNTED(NewByteArray);
    COUNTED(NewCharArray);
    COUNTED(NewShortArray);
    COUNTED(NewIntArray);
    COUNTED(NewLongArray);
    COUNTED(NewFloatArray);
    COUNTED(NewDoubleArray);
    COUNTED(NewDirectByteBuffer);
    COUNTED(GetModule);
#undef COUNTED
    g_counting.NewObject = newObject;
    g_counting.CallObjectMethod = callObjectMethod;
    g_counting.CallNonvirtualObjectMethod = callNonvirtualObjectMethod;
    g_counting.CallStaticObjectMethod = callStaticObjectMethod;
    g_counting.DeleteLocalRef = deleteLocalRef;
    g_counting.PushLocalFrame = pushLocalFrame;
    g_counting.PopLocalFrame = popLocalFrame;
    if (g_jvmti->SetJNIFunctionTable(&g_counting) != JVMTI_ERROR_NONE) return "SetJNIFunctionTable failed";

    // Some VM could keep handing out another table (its checking one, say): then nothing counts.
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_8) != JNI_OK || !env ||
        env->functions->NewStringUTF != g_counting.NewStringUTF || env->functions->DeleteLocalRef != deleteLocalRef)
        return "the VM does not call through the counting table";
    return "";
}

long localRefsHeld() {
    const std::vector<long>& f = current().localFrames;
    return std::accumulate(f.begin(), f.end(), 0L);
}

void localRefFrameBegins() { current().localFrames.assign(1, 0); }

} // namespace jvmtest
