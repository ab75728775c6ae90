// Every outgoing bridge call 10,000 times inside one native frame of a JVM run with
// -Xcheck:jni: no local reference left after any call or in the frame (counted, whatever the
// JDK reports), and no checked-JNI warning (no call with an exception pending, no wrong type).
#include <gtest/gtest.h>

#include <string>

#include "support/BridgeTestUtil.h"
#include "support/JvmSupport.h"
#include "engine/base/AutoreleasePool.h"
#include "platform/JniInterface.h"

using namespace jvmtest;

namespace {

const char* kSupport = "com/brevo/tarnwick/test/JniTestSupport";
// Far beyond the 16 local references JNI guarantees a native frame, so even one reference left per
// call would pile up well past that.
constexpr int kCalls = 10000;

// A plain function pointer is enough because the lambdas in the table capture nothing; the index
// passed in lets an entry vary its arguments from call to call.
struct Call {
    const char* name;
    void (*call)(int i);
};

// Entries that test i % 2 switch between two inputs, mostly a real text for odd i and null for
// even i, so each path runs 5,000 times. The report calls add null arguments and a byte that is
// not valid UTF-8, and the number entry formats a different value each time, from 1000000 to
// 1009999.
const Call kCallsOfEachKind[] = {
    {"jniCpp2Java", [](int) { jniCpp2Java("7090"); }},
    {"fetchAllProductsJNI", [](int) { fetchAllProductsJNI("[\"coins_100\"]"); }},
    {"purchaseProductJNI", [](int) { purchaseProductJNI("coins_100", "payload"); }},
    {"copyAssetResJNI", [](int) { copyAssetResJNI(); }},
    {"showProgressDialogJNI", [](int) { showProgressDialogJNI(); }},
    {"hideProgressDialogJNI", [](int) { hideProgressDialogJNI(); }},
    {"getIsProcessDialogShowJni", [](int) { getIsProcessDialogShowJni(); }},
    {"openURLJNI", [](int i) { openURLJNI(i % 2 ? "http://127.0.0.1/store" : nullptr); }},
    {"jniReportActivateEvent", [](int) { jniReportActivateEvent("a", "b", nullptr, "d", "\xff bytes"); }},
    {"jniReportLoginEvent", [](int) { jniReportLoginEvent("a", nullptr, "c", "d"); }},
    {"isStringMatchedByRegexJNI", [](int i) { isStringMatchedByRegexJNI(i % 2 ? "abc" : nullptr, "a.c"); }},
    {"getBooleanValueInSharePreferencesForKeyJNI", [](int) { getBooleanValueInSharePreferencesForKeyJNI("k"); }},
    {"setBooleanValueInSharedPreferencesJNI", [](int i) { setBooleanValueInSharedPreferencesJNI(i % 2, "k"); }},
    {"removeValueInSharedPreferencesForKeyJNI", [](int) { removeValueInSharedPreferencesForKeyJNI("absent"); }},
    {"getAppVersionNameJNI", [](int) { getAppVersionNameJNI(); }},
    {"getAppVersionCodeJNI", [](int) { getAppVersionCodeJNI(); }},
    {"getUUIDJNI", [](int) { getUUIDJNI(); }},
    {"getMacJNI", [](int) { getMacJNI(); }},
    {"getAppIdJNI", [](int) { getAppIdJNI(); }},
    {"getDeviceVersionJNI", [](int) { getDeviceVersionJNI(); }},
    {"getDeviceTypeJNI", [](int) { getDeviceTypeJNI(); }},
    {"getDetailDeviceTypeJNI", [](int) { getDetailDeviceTypeJNI(); }},
    {"getSDKVersionJNI", [](int) { getSDKVersionJNI(); }},
    {"getAppFValueJNI", [](int) { getAppFValueJNI(); }},
    {"number2StringWithCommaJNI", [](int i) { number2StringWithCommaJNI(1e6 + i); }},
};

class JniCheck : public ::testing::TestWithParam<Call> {
protected:
    // Runs once for each suite built on this fixture. The plain test and the instantiated ones
    // form two suites, JniCheck and Bridge/JniCheck, so starting the VM must also work when it is
    // already running.
    static void SetUpTestSuite() {
        ASSERT_NE(startJvm(TARNWICK_TEST_CLASSPATH), nullptr);
        const std::string writable = makeTempDir(), assets = makeTempDir();
        jstring w = env()->NewStringUTF(writable.c_str()), a = env()->NewStringUTF(assets.c_str()),
                s = env()->NewStringUTF("");
        callVoid(kSupport, "configure", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V", w, a, s);
        env()->DeleteLocalRef(w), env()->DeleteLocalRef(a), env()->DeleteLocalRef(s);
        callVoid(kSupport, "setEcho", "(Z)V", JNI_FALSE);
    }
    void SetUp() override { clearVmOutput(); }
    void TearDown() override {
        // Answers the Java side queued (products, purchases, asset copies) run outside the frame.
        callInt(kSupport, "runPending", "()I");
        // The second pass picks up work that was queued while the first one ran, so nothing is
        // carried into the next test.
        callInt(kSupport, "runPending", "()I");
        takeRecords();
    }
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Call;
// without it, parameters would be printed as raw bytes.
void PrintTo(const Call& c, std::ostream* os) { *os << c.name; }

TEST_P(JniCheck, TenThousandCallsInOneNativeFrameWithoutAWarning) {
    AndroidLogCapture quiet;
    const Call& c = GetParam();
    // Declared outside the inner block because it is checked only after the pool there has closed.
    long left;
    {
        engine::ScopedAutoreleasePool frame; // texts handed back live until the frame ends
        // An ASSERT inside the lambda leaves the lambda, not the test, so after a failure the
        // remaining count and the VM output are still checked.
        left = inNativeFrame([&c](JNIEnv* e) {
            for (int i = 0; i < kCalls; ++i) {
                c.call(i);
                // Checked before the references are counted, and after each call, so a failure
                // names the first index that caused it.
                ASSERT_FALSE(e->ExceptionCheck()) << "exception pending after call " << i;
                ASSERT_EQ(localRefsHeld(), 0) << "local references left by call " << i;
            }
        });
    }
    EXPECT_EQ(left, 0);
    EXPECT_FALSE(vmWarned()) << vmOutput();
}

// The count these checks rest on works in this VM.
TEST_F(JniCheck, ALeakInTheFrameIsCounted) {
    // Two strings are created and their references dropped on purpose; a count of 2 shows that the
    // zero expected elsewhere is a real measurement.
    EXPECT_EQ(inNativeFrame([](JNIEnv* e) {
                  for (int i = 0; i < 2; ++i) e->NewStringUTF("leak");
              }),
              2);
}

// The entry name becomes part of the test name, so names in the table must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Bridge, JniCheck, ::testing::ValuesIn(kCallsOfEachKind),
                         [](const ::testing::TestParamInfo<Call>& i) { return std::string(i.param.name); });

} // namespace
