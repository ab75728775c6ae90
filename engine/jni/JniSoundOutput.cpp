/*
 * Forwards sound calls to static Java methods through a class reference and method ids looked up
 * once in create(). Each later call fetches the environment of its own thread, passes its
 * arguments and clears whatever exception Java threw, so a failing sound does not disturb the
 * engine's next JNI call.
 */
#include "engine/jni/JniSoundOutput.h"

#include <cstdio>

#include "engine/jni/JniHelper.h"

namespace engine {

namespace {
constexpr char kClass[] = "com/brevo/tarnwick/TarnwickSound";
}

// The caller owns the returned object. Nothing is allocated until both methods are found.
JniSoundOutput* JniSoundOutput::create() {
    JNIEnv* env = JniHelper::getEnv();
    if (!env) return nullptr;
    jclass local = env->FindClass(kClass);
    if (!local) {
        env->ExceptionClear();
        std::fprintf(stderr, "JniSoundOutput: %s not found, sounds stay silent\n", kClass);
        return nullptr;
    }
    // The signature must match the arguments perform() passes in order and type, since the
    // variadic JNI call does not check them.
    jmethodID perform = env->GetStaticMethodID(local, "perform", "(Ljava/lang/String;Ljava/lang/String;IF)V");
    // A failed first look-up leaves an exception pending, so the second is skipped.
    jmethodID playing = perform ? env->GetStaticMethodID(local, "isMusicPlaying", "()Z") : nullptr;
    if (!perform || !playing) {
        env->ExceptionClear();
        env->DeleteLocalRef(local);
        std::fprintf(stderr, "JniSoundOutput: %s lacks perform or isMusicPlaying, sounds stay silent\n", kClass);
        return nullptr;
    }
    auto* out = new JniSoundOutput();
    // The local reference is valid only on this thread; the global one works on any thread and
    // keeps the class loaded, which keeps the method ids valid.
    out->class_ = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    out->perform_ = perform;
    out->playing_ = playing;
    return out;
}

JniSoundOutput::~JniSoundOutput() {
    if (JNIEnv* env = JniHelper::getEnv()) env->DeleteGlobalRef(class_);
}

void JniSoundOutput::perform(const SoundCall& call, const std::string& path) {
    JNIEnv* env = JniHelper::getEnv();
    if (!env) return;
    jstring op = JniHelper::newString(env, call.operation.c_str());
    jstring file = JniHelper::newString(env, path.c_str());
    if (!op || !file) {  // out of memory in the VM: this sound is lost
        JniHelper::clearPendingException(env);
        if (op) env->DeleteLocalRef(op);
        if (file) env->DeleteLocalRef(file);
        return;
    }
    // Effect ids travel as the same 32 bits; Java reads them as int.
    env->CallStaticVoidMethod(class_, perform_, op, file, static_cast<jint>(call.id), static_cast<jfloat>(call.value));
    JniHelper::clearPendingException(env);
    // A natively attached thread has no return to Java that would free local references, so they
    // would pile up with every sound.
    env->DeleteLocalRef(op);
    env->DeleteLocalRef(file);
}

bool JniSoundOutput::isMusicPlaying() {
    JNIEnv* env = JniHelper::getEnv();
    if (!env) return false;
    const jboolean on = env->CallStaticBooleanMethod(class_, playing_);
    // After an exception the returned value means nothing, so the answer is false.
    if (JniHelper::clearPendingException(env)) return false;
    return on == JNI_TRUE;
}

} // namespace engine
