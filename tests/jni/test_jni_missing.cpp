// The bridge against a Java part that lacks its methods: nothing fails, every call gives its
// documented default, and a Java exception never leaks back into native code.
#include <gtest/gtest.h>

#include <string>

#include "support/BridgeTestUtil.h"
#include "support/JvmSupport.h"
#include "engine/base/AutoreleasePool.h"
#include "platform/JniInterface.h"
#include "platform/OstrelGamesKitUtil.h"

using namespace jvmtest;

namespace {

// Setup empties the VM output and teardown looks for a pending exception or a VM warning, so a
// bridge call that leaves either behind fails its test even if every check in the body passed.
class MissingJava : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_NE(startJvm(TARNWICK_TEST_CLASSPATH), nullptr); }
    void SetUp() override { clearVmOutput(); }
    void TearDown() override {
        EXPECT_FALSE(env()->ExceptionCheck());
        EXPECT_FALSE(vmWarned()) << vmOutput();
    }
    // As a fixture member the pool opens before SetUp and closes after TearDown, so texts the
    // bridge hands back stay valid for the checks in a test body.
    engine::ScopedAutoreleasePool pool_;
};

TEST_F(MissingJava, VoidCallsDoNothingAndTheFourLoggedOnesSaySo) {
    // The capture has to exist before the first bridge call, or the earliest lines would be
    // missing from the comparison below.
    AndroidLogCapture log;
    inNativeFrame([](JNIEnv*) {
        jniCpp2Java("7090");
        fetchAllProductsJNI("[]");
        purchaseProductJNI("p", "x");
        copyAssetResJNI();
        showProgressDialogJNI();
        hideProgressDialogJNI();
        jniReportActivateEvent("a", "b", "c", "d", "e");
        jniReportLoginEvent("a", "b", "c", "d");
        setBooleanValueInSharedPreferencesJNI(true, "k");
        removeValueInSharedPreferencesForKeyJNI("k");
    });
    // The whole list is compared, so order and number count: jniCpp2Java logs its failure only,
    // the next three calls log an entry line and a failure line, which makes 1 + 3 x 2 = 7. The
    // six remaining calls must stay silent, as one extra line breaks the equality.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "jniinterface: jniCpp2Java failed in JniInterface",
                               "jniinterface: >>>JNI<<< fetchAllProductsJNI!",
                               "jniinterface: fetchAllProductsJNI failed in JniInterface",
                               "jniinterface: >>>JNI<<< purchaseProductJNI!",
                               "jniinterface: purchaseProductJNI failed in JniInterface",
                               "jniinterface: >>>JNI<<< copyAssetResJNI!",
                               "jniinterface: copyAssetResJNI failed in JniInterface",
                           }));
}

TEST_F(MissingJava, QueriesGiveTheirDefaults) {
    EXPECT_TRUE(getIsProcessDialogShowJni()) << "a dialog nobody can hide counts as shown";
    EXPECT_TRUE(OstrelGamesKitUtil::isProgressHUDShow());
    EXPECT_FALSE(isStringMatchedByRegexJNI("a", "a"));
    EXPECT_FALSE(getBooleanValueInSharePreferencesForKeyJNI("k"));
    EXPECT_EQ(getAppVersionCodeJNI(), 0);
    // The loop deduces one type from the braces, so these getters must keep the same signature;
    // changing the return type of one stops the test from compiling.
    for (auto get : {getAppVersionNameJNI, getMacJNI, getAppIdJNI, getDeviceVersionJNI, getDeviceTypeJNI,
                     getDetailDeviceTypeJNI, getSDKVersionJNI, getAppFValueJNI})
        EXPECT_EQ(get(), nullptr);
    EXPECT_EQ(number2StringWithCommaJNI(1.0), nullptr);
}

TEST_F(MissingJava, NullFromJavaIsTheEmptyText) {
    const char* uuid = getUUIDJNI();
    // Unlike the getters in the loop above, which give a null pointer, this one must give a real,
    // empty string.
    ASSERT_NE(uuid, nullptr);
    EXPECT_STREQ(uuid, "");
}

TEST_F(MissingJava, AnEscapedExceptionIsClearedAndTheNextCallWorks) {
    inNativeFrame([](JNIEnv* e) {
        openURLJNI("http://127.0.0.1/");
        EXPECT_FALSE(e->ExceptionCheck());
        // The second call shows that the first left the environment usable, since JNI allows only
        // a few functions while an exception is pending.
        openURLJNI("http://127.0.0.1/again");
        EXPECT_FALSE(e->ExceptionCheck());
    });
    jclass c = env()->FindClass("com/brevo/tarnwick/JavaJniLibs");
    jfieldID f = env()->GetStaticFieldID(c, "calls", "I");
    // The counter is static in Java and may already have been raised, so the check is a lower
    // bound: two opens must have added at least two.
    EXPECT_GE(env()->GetStaticIntField(c, f), 2);
    env()->DeleteLocalRef(c);
}

} // namespace

#include "platform/IntegratePlaynomics.h"

namespace {

TEST(DeviceKit, EmptyUntilJavaPushes) {
    // The stand-in here never pushes anything.
    EXPECT_STREQ(OstrelGamesKitUtil::getAppID(), "");
    EXPECT_STREQ(OstrelGamesKitUtil::getUUID(), "");
    EXPECT_EQ(OstrelGamesKitUtil::getIapType(), OstrelGamesKitUtil::IAPTypeIOS);
    EXPECT_EQ(OstrelGamesKitUtil::getClientType(), OstrelGamesKitUtil::ClientTypeAndroid);
    // Two different non-zero seeds show that the call leaves its outputs alone; zeroed or swapped
    // values would fail.
    int64_t used = 7, total = 9;
    OstrelGamesKitUtil::getMemUsage(used, total);
    EXPECT_EQ(used, 7);
    EXPECT_EQ(total, 9);
    // From here the calls have no result to check; they only have to return, also for a null URL
    // and, further down, a null delegate.
    OstrelGamesKitUtil::openURL(nullptr);
    OstrelGamesKitUtil::setWindowUserInteractionEnabled(false);
    OstrelGamesKitUtil::scheduleLocalNotification(1.0, "a", "b", "c", 1);
    IntegratePlaynomics* p = IntegratePlaynomics::instance();
    EXPECT_EQ(p, IntegratePlaynomics::instance());
    p->init();
    p->initFrames();
    p->showFrame("lobby");
    p->showFrameWithDelegate(nullptr);
    p->milestone(3);
    // The setter comes last because the value is static: set any earlier, it would spoil the check
    // for an empty ID at the top.
    OstrelGamesKitUtil::setAppID("x");
    EXPECT_STREQ(OstrelGamesKitUtil::getAppID(), "x");
}

} // namespace
