#pragma once
// Counts local references exactly, whatever the JDK prints: every JNI function that hands out
// a new local reference counts up for the calling thread's current native frame, DeleteLocalRef
// and PopLocalFrame count down. Installed through JVMTI's JNI function table, in front of
// -Xcheck:jni, which still checks every call.
#include <jni.h>

#include <string>

namespace jvmtest {

// Puts the counting functions in the VM's JNI table. Empty on success, else why not.
std::string installLocalRefCounter(JavaVM* vm);

// The local references the calling thread's innermost native frame holds (the native method
// it runs in, or the thread itself outside any Java call), its pushed local frames included.
long localRefsHeld();

// A native method that the test entered: its count starts from zero.
void localRefFrameBegins();

} // namespace jvmtest
