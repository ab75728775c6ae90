#pragma once
// One real JVM per test process, started with -Xcheck:jni and counting local references,
// with libtarnwick.so loaded into it the way the app loads it (System.load, so JNI_OnLoad runs
// and Java finds the natives).
#include <jni.h>

#include <functional>
#include <string>
#include <vector>

#include "support/LocalRefCounter.h"

namespace jvmtest {

// Starts the VM on first use with the given class path (later calls return the same env).
JNIEnv* startJvm(const std::string& classPath);
JNIEnv* env();

// What the VM printed (its warnings included) since the last clear.
std::string vmOutput();
void clearVmOutput();
// True when the VM printed a checked-JNI warning.
bool vmWarned();

// Runs `body` inside a native method called from Java, so that local references and
// checked-JNI rules apply exactly as in a real native call. Returns the local references the
// body left in that frame. Frames nest: a body may enter another.
long inNativeFrame(const std::function<void(JNIEnv*)>& body);

// Static calls by class (slash form), method and signature; an exception fails the test.
void callVoid(const char* cls, const char* method, const char* sig, ...);
bool callBool(const char* cls, const char* method, const char* sig, ...);
int callInt(const char* cls, const char* method, const char* sig, ...);
std::string callString(const char* cls, const char* method, const char* sig, ...);
// A new local Java string; null for null.
jstring jstr(const char* text);
std::string str(jstring s);

// The records the desktop Java part kept (JavaJniLibs' log), returned and forgotten.
std::vector<std::string> takeRecords();

} // namespace jvmtest
