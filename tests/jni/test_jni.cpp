// The Java bridge in a real JVM with the desktop Java part: every outgoing call's contract,
// the incoming calls, text conversion, and no local reference or checked-JNI warning left.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <lua.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "support/BridgeTestUtil.h"
#include "support/JvmSupport.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/Containers.h"
#include "engine/jni/JniHelper.h"
#include "engine/platform/Log.h"
#include "platform/JniInterface.h"
#include "platform/OstrelGamesKitUtil.h"

#include "app/Utilities.h"

#include "app/LuaModules.h"

using namespace jvmtest;
using Records = std::vector<std::string>;

namespace {

// The tests drive the bridge from both ends. Outgoing calls are judged by the records the Java
// side keeps, fetched with takeRecords. Incoming calls are made by invoking the methods of kLibs
// through JNI, so they enter C++ the way Java enters it. kSupport steers the Java side: its
// folders, its pending answers and its echo. JNI class names use slashes, not dots.
const char* kLibs = "com/brevo/tarnwick/JavaJniLibs";
const char* kSupport = "com/brevo/tarnwick/test/JniTestSupport";

class Bridge : public ::testing::Test {
protected:
    // Static because SetUpTestSuite fills them before any fixture object exists. File names are
    // appended directly, as in writable + "store.json", so both must end in a slash.
    static std::string writable, assets;

    // Runs once per suite, and again for the derived DeviceKitLua suite, which then gets folders
    // of its own. Preferences and store settings therefore carry over between the tests of one
    // suite, but the files do not carry over to the next.
    static void SetUpTestSuite() {
        // A failed assertion returns here, so configure never calls into a VM that did not start.
        ASSERT_NE(startJvm(TARNWICK_TEST_CLASSPATH), nullptr);
        writable = makeTempDir();
        assets = makeTempDir();
        configure("");
    }
    // Hands the Java side its writable folder, asset folder and store file. The setting outlives
    // the test that makes it, so a test that passes a store path has to call configure("") at its
    // end.
    static void configure(const std::string& store) {
        jstring w = jstr(writable.c_str()), a = jstr(assets.c_str()), s = jstr(store.c_str());
        // All three parameters are strings, so the descriptor cannot catch a swapped pair; the
        // order must stay writable, assets, store.
        callVoid(kSupport, "configure", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V", w, a, s);
        // No Java call surrounds this code, so nothing frees these references on return; left
        // alone they would stay on the thread.
        env()->DeleteLocalRef(w), env()->DeleteLocalRef(a), env()->DeleteLocalRef(s);
    }
    // Runs the answers the Java side has queued. Work queued while a round runs waits for the next
    // one, which is why a purchase and its consumption need two calls.
    static int runPending() { return callInt(kSupport, "runPending", "()I"); }

    // Empties what an earlier test left: records, queued answers and VM output. The reference
    // count is read last, so anything these calls themselves hold is part of the baseline and not
    // charged to the test.
    void SetUp() override {
        takeRecords();
        runPending();
        clearVmOutput();
        held_ = localRefsHeld();
    }
    void TearDown() override {
        // SetUp emptied this output, so a warning found here was raised during this test.
        EXPECT_FALSE(vmWarned()) << vmOutput();
        // The test runs outside any Java call, as the game thread does: what is left here stays.
        EXPECT_EQ(localRefsHeld(), held_) << "local references left on the test's thread";
    }

    // Keeps the texts returned by the getters alive. As a member it outlasts the test body and
    // TearDown, so their const char* results can be used anywhere in a test.
    engine::ScopedAutoreleasePool pool_;
    // Reference count at the start of the test; TearDown compares against it rather than against
    // zero.
    long held_ = 0;
};
std::string Bridge::writable, Bridge::assets;

TEST_F(Bridge, OutgoingCallsPassTheirTextsInOrder) {
    struct Case {
        const char* what;
        // Lambdas without captures convert to plain function pointers, so each row can carry its
        // own arguments without a std::function.
        void (*call)();
        Records expected;
    };
    // The null rows fix three different contracts: a null URL or key makes no Java call at all,
    // the activate event passes null on and Java prints "null", and the login event turns null
    // into an empty text. The purchase record shows only the product, not the payload.
    const Case cases[] = {
        {"start-up text", [] { jniCpp2Java("7090"); }, {"jniCpp2Java: 7090"}},
        {"url", [] { openURLJNI("http://127.0.0.1:8080/store?id=7"); }, {"openURL: http://127.0.0.1:8080/store?id=7"}},
        {"null url calls nothing", [] { openURLJNI(nullptr); }, {}},
        {"activate", [] { jniReportActivateEvent("a", "b", "c", "d", "e"); }, {"reportActivateEvent: a | b | c | d | e"}},
        {"activate passes null on", [] { jniReportActivateEvent("a", nullptr, "c", "d", "e"); },
         {"reportActivateEvent: a | null | c | d | e"}},
        {"login replaces null by empty", [] { jniReportLoginEvent("a", nullptr, "c", "d"); },
         {"reportLoginEvent: a |  | c | d"}},
        {"login all null", [] { jniReportLoginEvent(nullptr, nullptr, nullptr, nullptr); },
         {"reportLoginEvent:  |  |  | "}},
        {"preference with null key calls nothing", [] { setBooleanValueInSharedPreferencesJNI(true, nullptr); }, {}},
        {"removal with null key calls nothing", [] { removeValueInSharedPreferencesForKeyJNI(nullptr); }, {}},
        {"products", [] { fetchAllProductsJNI("[\"x\"]"); }, {"fetchAllProducts: [\"x\"]"}},
        {"purchase", [] { purchaseProductJNI("x", "payload"); }, {"purchaseProduct: x"}},
        {"asset copy", [] { copyAssetResJNI(); }, {"copyAssetRes"}},
        {"dialog", [] { showProgressDialogJNI(); hideProgressDialogJNI(); }, {"showProgressDialog", "hideProgressDialog"}},
    };
    for (const Case& c : cases) {
        c.call();
        // takeRecords also empties the list, so each row is compared with its own records alone.
        EXPECT_EQ(takeRecords(), c.expected) << c.what;
    }
}

TEST_F(Bridge, EntryAndLogLines) {
    AndroidLogCapture log;
    engine::ScopedLogCapture engineLog;
    fetchAllProductsJNI("[]");
    purchaseProductJNI("x", "");
    copyAssetResJNI();
    jniCpp2Java("7090");
    // The comparison is exact: four calls were made but only three lines are expected, because the
    // text of jniCpp2Java goes to the engine log, checked separately below.
    EXPECT_EQ(log.lines(), (Records{"jniinterface: >>>JNI<<< fetchAllProductsJNI!",
                                    "jniinterface: >>>JNI<<< purchaseProductJNI!",
                                    "jniinterface: >>>JNI<<< copyAssetResJNI!"}));
    EXPECT_TRUE(engineLog.contains("jniCpp2Java jni c++"));
}

TEST_F(Bridge, ProgressDialogState) {
    // The dialog state lives beyond one test, so hiding it first gives a known start. After that
    // the JNI functions and the kit are mixed on purpose, to show that both read and change the
    // same state.
    hideProgressDialogJNI();
    EXPECT_FALSE(getIsProcessDialogShowJni());
    showProgressDialogJNI();
    EXPECT_TRUE(getIsProcessDialogShowJni());
    EXPECT_TRUE(OstrelGamesKitUtil::isProgressHUDShow());
    OstrelGamesKitUtil::hideProgressHUD();
    EXPECT_FALSE(getIsProcessDialogShowJni());
}

TEST_F(Bridge, RegularExpressions) {
    struct Case {
        const char *str, *pattern;
        bool matched;
    } cases[] = {
        {"abc", "a.c", true},         {"abc", "b", false},  // the whole string must match
        {"user@host.com", "[a-z]+@[a-z.]+", true},
        {"x", "[", false},            // a malformed pattern matches nothing
        {nullptr, "a", false},        {"a", nullptr, false},
        {"", "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isStringMatchedByRegexJNI(c.str, c.pattern), c.matched)
            << (c.str ? c.str : "null") << " ~ " << (c.pattern ? c.pattern : "null");
}

TEST_F(Bridge, BooleanPreferencesPersistInTheWritableFolder) {
    // A key that was never set reads as false. This relies on the folder being new for the suite
    // and on no other test here storing this key.
    EXPECT_FALSE(getBooleanValueInSharePreferencesForKeyJNI("sound_on"));
    setBooleanValueInSharedPreferencesJNI(true, "sound_on");
    EXPECT_TRUE(getBooleanValueInSharePreferencesForKeyJNI("sound_on"));
    // Reading the file straight after the setter shows that the value is on disk when the call
    // returns, not merely kept in memory.
    EXPECT_NE(readFile(writable + "shared_prefs.properties").find("sound_on=true"), std::string::npos);
    OstrelGamesKitUtil::setBoolValueInUserDefaults(false, "sound_on");
    EXPECT_FALSE(OstrelGamesKitUtil::getBoolValueInUserDefaultsForKey("sound_on"));
    setBooleanValueInSharedPreferencesJNI(true, "music_on");
    removeValueInSharedPreferencesForKeyJNI("music_on");
    EXPECT_FALSE(getBooleanValueInSharePreferencesForKeyJNI("music_on"));
    // The getter returns false both for a stored false and for a missing key, so only the file can
    // show that the entry was really removed.
    EXPECT_EQ(readFile(writable + "shared_prefs.properties").find("music_on"), std::string::npos);
    EXPECT_FALSE(getBooleanValueInSharePreferencesForKeyJNI(nullptr));
    EXPECT_FALSE(OstrelGamesKitUtil::getBoolValueInUserDefaultsForKey(nullptr));
}

TEST_F(Bridge, GettersReturnJavasTextsValidUntilThePoolDrains) {
    EXPECT_STREQ(getAppIdJNI(), "com.brevo.tarnwick");
    EXPECT_STREQ(getMacJNI(), "02:00:00:00:00:00");
    EXPECT_STREQ(getDeviceTypeJNI(), "desktop");
    EXPECT_STREQ(getAppFValueJNI(), "0");
    EXPECT_STREQ(getAppVersionNameJNI(), "1.0.0");
    EXPECT_EQ(getAppVersionCodeJNI(), 1);
    // Grouping must leave the fraction alone, and the other two rows cover the sign and a number
    // too short for a comma.
    EXPECT_STREQ(number2StringWithCommaJNI(1234567.5), "1,234,567.5");
    EXPECT_STREQ(number2StringWithCommaJNI(-1000), "-1,000");
    EXPECT_STREQ(number2StringWithCommaJNI(0), "0");

    // A nested pool becomes the current one, so the count below concerns only this block and not
    // the texts already held by pool_.
    engine::ScopedAutoreleasePool frame;
    const size_t before = engine::PoolManager::current().size();
    const char* id = getAppIdJNI();
    // One getter call adds exactly one object to the current pool; that object is what keeps the
    // returned pointer valid.
    EXPECT_EQ(engine::PoolManager::current().size(), before + 1);
    // Two hundred more texts and a garbage collection would disturb a pointer into a shared buffer
    // or into Java memory. The first text must still read the same.
    for (int i = 0; i < 200; ++i) getDetailDeviceTypeJNI();
    callVoid("java/lang/System", "gc", "()V");
    EXPECT_STREQ(id, "com.brevo.tarnwick");
}

TEST_F(Bridge, TextsCrossAsUnicode) {
    // U+1F600 takes four bytes in standard UTF-8, but JNI's own modified UTF-8 writes it as two
    // three-byte surrogates. These bytes arrive intact only if the bridge converts them itself, by
    // way of UTF-16.
    jniCpp2Java("\xF0\x9F\x98\x80 caf\xC3\xA9");
    EXPECT_EQ(takeRecords(), Records{"jniCpp2Java: \xF0\x9F\x98\x80 caf\xC3\xA9"});
    // Bytes that are not UTF-8 reach Java as U+FFFD instead of aborting the VM.
    openURLJNI("a\xFF" "b\xC0\x80" "c\xED\xA0\x80");
    // Each bad sequence becomes one replacement character however long it is: one byte FF, two
    // bytes C0 80, three bytes ED A0 80. The literals are split before b and c because those
    // letters are hex digits and would be read as part of the escape.
    EXPECT_EQ(takeRecords(), Records{"openURL: a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD"});
    // The opposite direction: Java builds the character from its code point, and C++ must receive
    // the four-byte form, not two encoded surrogates.
    EXPECT_EQ(callString(kSupport, "makeString", "(I)Ljava/lang/String;", 0x1F3B0), "\xF0\x9F\x8E\xB0");
    EXPECT_EQ(engine::JniHelper::jstring2string(env(), nullptr), "");
}

TEST(JniText, Conversions) {
    using engine::JniHelper;
    // The second argument is a length in bytes: 1 + 2 + 3 + 4 = 10. For U+1F600, subtracting
    // 0x10000 leaves 0xF600; its upper ten bits, 0x3D, give 0xD83D and its lower ten, 0x200, give
    // 0xDE00.
    EXPECT_EQ(JniHelper::utf8ToUtf16("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 10), (std::u16string{u'A', 0xE9, 0x20AC, 0xD83D, 0xDE00}));
    EXPECT_EQ(JniHelper::utf8ToUtf16("\xE2\x82", 2), std::u16string(1, 0xFFFD)); // cut short
    // C1 BF would decode to 0x7F, which fits in one byte, so the longer form is refused. The z
    // after it must survive, which shows that decoding resumes at the right place.
    EXPECT_EQ(JniHelper::utf8ToUtf16("\xC1\xBFz", 3), (std::u16string{0xFFFD, u'z'})); // overlong
    // These four bytes would decode to 0x110000, one past the last code point, and are replaced as
    // a single unit.
    EXPECT_EQ(JniHelper::utf8ToUtf16("\xF4\x90\x80\x80", 4), std::u16string(1, 0xFFFD)); // past U+10FFFF
    // The explicit length carries the zero byte through; stopping at the terminator would give
    // only "a".
    EXPECT_EQ(JniHelper::utf8ToUtf16("a\0b", 3), (std::u16string{u'a', 0, u'b'}));
    // A high surrogate followed by an ordinary letter, and a low one with nothing before it. Each
    // is replaced alone, and the y after the first is not swallowed.
    const char16_t lone[] = {u'x', 0xD800, u'y', 0xDC00};
    EXPECT_EQ(JniHelper::utf16ToUtf8(lone, 4), "x\xEF\xBF\xBDy\xEF\xBF\xBD");
    const char16_t pair[] = {0xD83D, 0xDE00};
    EXPECT_EQ(JniHelper::utf16ToUtf8(pair, 2), "\xF0\x9F\x98\x80");
}

// ---- answers through the engine's thread ----------------------------------------------------

std::vector<std::string> productIds(const std::string& answer) {
    std::vector<std::string> ids;
    cJSON* arr = cJSON_Parse(answer.c_str());
    EXPECT_TRUE(cJSON_IsArray(arr)) << answer;
    cJSON* el;
    cJSON_ArrayForEach(el, arr) {
        EXPECT_TRUE(cJSON_IsString(el));
        // The answer is an array of strings, and each string is itself the JSON text of one
        // product, so every element is parsed a second time.
        cJSON* p = cJSON_Parse(el->valuestring);
        for (const char* key : {"productId", "type", "price", "title", "description"})
            EXPECT_TRUE(cJSON_IsString(cJSON_GetObjectItem(p, key))) << key << " in " << el->valuestring;
        // The text belongs to p, so it is copied into ids before p is deleted.
        ids.push_back(cJSON_GetObjectItem(p, "productId")->valuestring);
        cJSON_Delete(p);
    }
    cJSON_Delete(arr);
    return ids;
}

TEST_F(Bridge, ProductsComeBackLaterInTheOrderAsked) {
    NotificationRecorder rec({"NotificationFetchProductsDataCompleted"});
    // The request is in neither sorted nor store order and has an unknown product in the middle:
    // the answer must keep the order asked and drop the unknown one.
    fetchAllProductsJNI("[\"com.brevo.tarnwick.coins2\", \"unknown\", \"com.brevo.tarnwick.coins1\"]");
    EXPECT_TRUE(rec.posts.empty()) << "answered inside the request";
    runPending();
    ASSERT_EQ(rec.posts.size(), 1u);
    EXPECT_EQ(productIds(rec.posts[0].text), (Records{"com.brevo.tarnwick.coins2", "com.brevo.tarnwick.coins1"}));

    // A request that cannot be parsed is still answered, with an empty array, so a listener
    // waiting for the notification is not left without one.
    fetchAllProductsJNI("not json");
    runPending();
    ASSERT_EQ(rec.posts.size(), 2u);
    EXPECT_EQ(rec.posts[1].text, "[]");
}

TEST_F(Bridge, PurchaseThenConsumptionFromTheStoreFile) {
    const std::string store = writable + "store.json";
    // "gold" has a price with a comma and a non-ASCII sign, to check that text from the file
    // crosses unchanged. "broken" is marked to fail when bought.
    writeFile(store, R"({"products":[{"productId":"gold","type":"inapp","price":"1,99 €","title":"Gold",
                       "description":"d"},{"productId":"broken","price":"$1","fail":true}]})");
    configure(store);
    NotificationRecorder rec({"NotificationPurchaseProductCompleted", "NotificationTransactionCompleted",
                              "NotificationFetchProductsDataCompleted"});
    fetchAllProductsJNI("[\"gold\"]");
    purchaseProductJNI("gold", "order-7");
    runPending();
    // One round delivers both queued answers, the product list first and then the purchase. The
    // consumption is queued by then but must wait for the next round, so listeners hear of the
    // purchase first.
    ASSERT_EQ(rec.posts.size(), 2u);
    EXPECT_NE(rec.posts[0].text.find("1,99 \xE2\x82\xAC"), std::string::npos) << rec.posts[0].text;
    EXPECT_EQ(rec.posts[1].name, "NotificationPurchaseProductCompleted");
    cJSON* record = cJSON_Parse(rec.posts[1].text.c_str());
    ASSERT_NE(record, nullptr) << rec.posts[1].text;
    EXPECT_STREQ(cJSON_GetObjectItem(record, "productId")->valuestring, "gold");
    EXPECT_STREQ(cJSON_GetObjectItem(record, "developerPayload")->valuestring, "order-7");
    cJSON_Delete(record);
    EXPECT_EQ(rec.count("NotificationTransactionCompleted"), 0) << "consumed before the purchase was reported";
    runPending();
    ASSERT_EQ(rec.count("NotificationTransactionCompleted"), 1);
    EXPECT_NE(rec.posts.back().text.find("\"productId\":\"gold\""), std::string::npos);
    // The payload must also reach the purchase file on disk, not only the notification.
    EXPECT_NE(readFile(writable + "desktop_store_purchases.jsonl").find("order-7"), std::string::npos);

    // Nothing bought: an empty record, and nothing to consume.
    for (const char* id : {"broken", "unknown"}) {
        rec.posts.clear();
        purchaseProductJNI(id, "");
        runPending();
        // A second round is run although no consumption is expected: one queued by mistake would
        // show up now and make the count two.
        runPending();
        ASSERT_EQ(rec.posts.size(), 1u) << id;
        // Nothing bought is reported as an empty string object, which differs from a notification
        // with no object at all.
        EXPECT_TRUE(rec.posts[0].hasPayload);
        EXPECT_EQ(rec.posts[0].text, "") << id;
    }
    // Later tests expect the default store, and the setting would otherwise stay.
    configure("");
}

TEST_F(Bridge, AssetCopyFillsTheContentFolderAndReportsOnce) {
    writeFile(assets + "base.out", "print('base')");
    // The length is given because the data holds a zero byte; without it the string would end
    // after "PNG" and the copy of binary content would go untested.
    writeFile(assets + "splash.png", std::string("\x89PNG\0\1", 6));
    // A subfolder among the assets, there to show below that only the files at the top level are
    // copied.
    ASSERT_EQ(system(("mkdir -p " + assets + "Android && touch " + assets + "Android/x.png").c_str()), 0);
    NotificationRecorder rec({"NotificationCopyAssetResCompleted"});
    copyAssetResJNI();
    EXPECT_TRUE(rec.posts.empty());
    runPending();
    // The second round would bring out a repeated report; the count must stay at one.
    runPending();
    ASSERT_EQ(rec.posts.size(), 1u);
    EXPECT_TRUE(rec.posts[0].hasPayload) << "an empty engine string, never no object";
    EXPECT_EQ(rec.posts[0].text, "");
    const std::string content = writable + "Application Support/tarnwick/";
    EXPECT_EQ(readFile(content + "base.out"), "print('base')");
    EXPECT_EQ(readFile(content + "splash.png"), std::string("\x89PNG\0\1", 6));
    EXPECT_FALSE(exists(content + "Android"));
}

// ---- incoming calls -------------------------------------------------------------------------

TEST_F(Bridge, DeviceFactsPushedByJavaReachTheKit) {
    AndroidLogCapture log;
    struct Case {
        const char* method;
        const char* (*get)();
    } cases[] = {
        {"nativeSetUUID", OstrelGamesKitUtil::getUUID},
        {"nativeSetDeviceVersion", OstrelGamesKitUtil::getDeviceVersion},
        {"nativeSetDeviceType", OstrelGamesKitUtil::getDeviceType},
        {"nativeSetAppVersion", OstrelGamesKitUtil::getAppVersion},
        {"nativeSetMAC", OstrelGamesKitUtil::getMAC},
        {"nativeSetAppID", OstrelGamesKitUtil::getAppID},
        {"nativeSetFValue", OstrelGamesKitUtil::getFValue},
        {"nativeSetDetailDeviceType", OstrelGamesKitUtil::getDetailDeviceType},
        {"nativeSetSDKVersion", OstrelGamesKitUtil::getSDKVersion},
    };
    for (const auto& c : cases) {
        // The value contains the method's own name, so two setters that stored into each other's
        // field would be noticed. The accented letter checks the conversion on the way in.
        std::string value = std::string("v-") + c.method + " \xC3\xA9";
        jstring s = jstr(value.c_str());
        callVoid(kLibs, c.method, "(Ljava/lang/String;)V", s);
        env()->DeleteLocalRef(s);
        EXPECT_EQ(c.get(), value);
        EXPECT_TRUE(log.contains(std::string("jniinterface: >>>JNI<<< Java_com_brevo_tarnwick_JavaJniLibs_") + c.method + "!"));
        // A null from Java must clear the value stored just before, not leave it in place.
        callVoid(kLibs, c.method, "(Ljava/lang/String;)V", nullptr);
        EXPECT_STREQ(c.get(), "") << c.method << " with null";
    }
    callVoid(kLibs, "nativeSetIapType", "(I)V", 2);
    EXPECT_EQ(OstrelGamesKitUtil::getIapType(), OstrelGamesKitUtil::IAPTypeAndroidAmazon);
    EXPECT_TRUE(log.contains("jniinterface: >>>JNI<<< Java_com_brevo_tarnwick_JavaJniLibs_nativeSetIapType!"));
    // This 2 is the client type for Android, not the purchase type set above, which happens to
    // have the same number.
    EXPECT_EQ(OstrelGamesKitUtil::getClientType(), 2);

    // The loop left every text empty and the purchase type at 2, so the values read below can only
    // come from this push.
    callVoid(kLibs, "pushStartupInfo", "()V");
    EXPECT_STREQ(OstrelGamesKitUtil::getAppID(), "com.brevo.tarnwick");
    EXPECT_EQ(OstrelGamesKitUtil::getIapType(), OstrelGamesKitUtil::IAPTypeAndroidGooglePlay);
    EXPECT_STREQ(OstrelGamesKitUtil::getAppVersion(), "1.0.0");
    EXPECT_EQ(Utilities::getSingleton()->getBundleVersion(), "1.0.0");
    EXPECT_EQ(Utilities::getSingleton()->getBundleName(), "tarnwick");
}

TEST_F(Bridge, AnswersFromJavaBecomeNotifications) {
    AndroidLogCapture log;
    NotificationRecorder rec({"NotificationCopyAssetResCompleted", "NotificationFetchProductsDataCompleted",
                              "NotificationPurchaseProductCompleted", "NotificationTransactionCompleted"});
    jstring products = jstr("[\"{}\"]"), record = jstr("{\"orderId\":\"1\"}");
    callVoid(kLibs, "nativeCopyAssetResCompleted", "()V");
    callVoid(kLibs, "nativeFetchAllProductsCompleted", "(Ljava/lang/String;)V", products);
    // A null answer still produces a notification, but one without an object. The copy report
    // above takes no argument and yet carries an empty string, so listeners can tell the two
    // apart.
    callVoid(kLibs, "nativeFetchAllProductsCompleted", "(Ljava/lang/String;)V", nullptr);
    callVoid(kLibs, "nativePurchaseProductCompleted", "(Ljava/lang/String;)V", record);
    callVoid(kLibs, "nativePurchaseProductCompleted", "(Ljava/lang/String;)V", nullptr);
    callVoid(kLibs, "nativeConsumeProductCompleted", "(Ljava/lang/String;)V", record);
    callVoid(kLibs, "nativeConsumeProductCompleted", "(Ljava/lang/String;)V", nullptr);
    env()->DeleteLocalRef(products), env()->DeleteLocalRef(record);

    // The loop below indexes seven posts, so a wrong count has to end the test here.
    ASSERT_EQ(rec.posts.size(), 7u);
    const std::pair<bool, std::string> expected[] = {{true, ""},      {true, "[\"{}\"]"},
                                                     {false, "<none>"}, {true, "{\"orderId\":\"1\"}"},
                                                     {false, "<none>"}, {true, "{\"orderId\":\"1\"}"},
                                                     {false, "<none>"}};
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(rec.posts[i].hasPayload, expected[i].first) << i;
        EXPECT_EQ(rec.posts[i].text, expected[i].second) << i;
    }
    // The logged name of this one entry lacks the "native" prefix that the Java method and the
    // other log lines have.
    EXPECT_EQ(log.lines().front(), "jniinterface: >>>JNI<<< Java_com_brevo_tarnwick_JavaJniLibs_copyAssetResCompleted!");
    EXPECT_TRUE(log.contains("jniinterface: >>>JNI<<< Java_com_brevo_tarnwick_JavaJniLibs_nativeConsumeProductCompleted!"));
}

// ---- local references -----------------------------------------------------------------------

void everyCall() {
    jniCpp2Java("7090");
    showProgressDialogJNI();
    hideProgressDialogJNI();
    getIsProcessDialogShowJni();
    openURLJNI("http://127.0.0.1/");
    // Null arguments are mixed in because they take other paths through the bridge, and those must
    // leave no references either.
    openURLJNI(nullptr);
    jniReportActivateEvent("a", "b", "c", "d", "e");
    jniReportLoginEvent("a", nullptr, "c", "d");
    isStringMatchedByRegexJNI("abc", "a.c");
    isStringMatchedByRegexJNI(nullptr, "a.c");
    getBooleanValueInSharePreferencesForKeyJNI("k");
    removeValueInSharedPreferencesForKeyJNI("absent");
    getAppVersionNameJNI();
    getAppVersionCodeJNI();
    getUUIDJNI();
    getMacJNI();
    getAppIdJNI();
    getDeviceVersionJNI();
    getDeviceTypeJNI();
    getDetailDeviceTypeJNI();
    getSDKVersionJNI();
    getAppFValueJNI();
    number2StringWithCommaJNI(1e6);
    fetchAllProductsJNI("[]");
    purchaseProductJNI("unknown", "");
}

TEST_F(Bridge, ThousandsOfCallsInOneNativeFrameLeaveNoLocalReference) {
    AndroidLogCapture quiet;
    // The echo setting outlives the test, so it is switched on again below.
    callVoid(kSupport, "setEcho", "(Z)V", JNI_FALSE);
    long left;
    {
        // Holds the texts of all 2000 rounds and is drained at the closing brace, before the
        // result is checked.
        engine::ScopedAutoreleasePool frame;
        // Runs the body inside a native method called from Java and returns how many local
        // references the body left there. Inside such a frame the count starts at zero.
        left = inNativeFrame([](JNIEnv*) {
            for (int i = 0; i < 2000; ++i) {
                everyCall();
                // Checking every round names the first one that leaks. A failed ASSERT leaves only
                // the lambda, so the queue is still drained and the echo restored afterwards.
                ASSERT_EQ(localRefsHeld(), 0) << "after round " << i;
            }
        });
    }
    EXPECT_EQ(left, 0);
    takeRecords();
    // Every round queued a product request and a purchase; both rounds of answers are run here so
    // that none reach a later test.
    runPending();
    runPending();
    callVoid(kSupport, "setEcho", "(Z)V", JNI_TRUE);
    EXPECT_FALSE(vmWarned()) << vmOutput();
}

TEST_F(Bridge, LeakedReferencesWouldBeSeen) {
    // The checks above are only worth something if the count sees what a frame leaves.
    struct Case {
        const char* what;
        long left;
        void (*body)(JNIEnv*);
    } cases[] = {
        {"made and deleted", 0,
         [](JNIEnv* e) {
             for (int i = 0; i < 40; ++i) e->DeleteLocalRef(e->NewStringUTF("x"));
         }},
        {"one of each kind", 11,
         [](JNIEnv* e) {
             // Eleven calls here return a reference: three for classes, NewLocalRef, the results
             // of valueOf and trim, the object array, its element, the int array, the new string
             // and the static field. Method and field IDs are not references and do not count.
             jclass string = e->FindClass("java/lang/String");
             e->GetSuperclass(string);
             e->GetObjectClass(string);
             e->NewLocalRef(string);
             jmethodID valueOf = e->GetStaticMethodID(string, "valueOf", "(I)Ljava/lang/String;");
             jobject seven = e->CallStaticObjectMethod(string, valueOf, 7);
             ASSERT_FALSE(e->ExceptionCheck());
             jmethodID trim = e->GetMethodID(string, "trim", "()Ljava/lang/String;");
             // Trimming "7" may give back the same Java string, but each returned reference is
             // counted on its own.
             e->CallObjectMethod(seven, trim);
             ASSERT_FALSE(e->ExceptionCheck());
             jobjectArray array = e->NewObjectArray(1, string, seven);
             e->GetObjectArrayElement(array, 0);
             e->NewIntArray(3);
             e->NewString(reinterpret_cast<const jchar*>(u"e"), 1);
             e->GetStaticObjectField(string, e->GetStaticFieldID(string, "CASE_INSENSITIVE_ORDER", "Ljava/util/Comparator;"));
         }},
        {"a local frame popped", 0,
         [](JNIEnv* e) {
             ASSERT_EQ(e->PushLocalFrame(8), JNI_OK);
             for (int i = 0; i < 8; ++i) e->NewStringUTF("x");
             e->PopLocalFrame(nullptr);
         }},
        {"a local frame's result", 1,
         [](JNIEnv* e) {
             ASSERT_EQ(e->PushLocalFrame(4), JNI_OK);
             jstring kept = e->NewStringUTF("kept");
             e->NewStringUTF("x");
             // Popping frees both strings made in the frame and hands back a new reference to the
             // kept one in the outer frame, hence one.
             e->PopLocalFrame(kept);
         }},
        {"a frame called from inside the frame", 1,
         [](JNIEnv* e) {
             // The VM frees what the inner frame leaves when it returns, as it does for the JDK's
             // own natives that run inside a bridge call: only the outer frame's string counts.
             e->NewStringUTF("outer");
             EXPECT_EQ(inNativeFrame([](JNIEnv* inner) {
                           for (int i = 0; i < 5; ++i) inner->NewStringUTF("inner");
                       }),
                       5);
             e->DeleteLocalRef(e->NewStringUTF("outer"));
         }},
        {"an exception", 1,
         [](JNIEnv* e) {
             EXPECT_EQ(e->FindClass("com/brevo/tarnwick/NoSuchClass"), nullptr);
             // ExceptionOccurred returns a local reference to the exception. ExceptionClear ends
             // the pending state but does not free that reference, so one remains.
             EXPECT_NE(e->ExceptionOccurred(), nullptr);
             e->ExceptionClear();
         }},
    };
    for (const Case& c : cases) EXPECT_EQ(inNativeFrame(c.body), c.left) << c.what;
    // Must come before the deliberate leak below, which may itself make the VM print a warning.
    EXPECT_FALSE(vmWarned()) << vmOutput();
    // Leaks past the VM's own capacity check, which some JDKs report and later ones do not.
    EXPECT_EQ(inNativeFrame([](JNIEnv* e) {
                  for (int i = 0; i < 40; ++i) e->NewStringUTF("leak");
              }),
              40);
    // Drops any warning caused by the forty leaked strings, which TearDown would otherwise count
    // as a failure.
    clearVmOutput();
}

// ---- the device-kit module in Lua -----------------------------------------------------------

class DeviceKitLua : public Bridge {
protected:
    void SetUp() override {
        Bridge::SetUp();
        L = luaL_newstate();
        luaL_openlibs(L);
        tolua_OstrelGamesKit_open(L);
        // Read after the module is opened, so whatever opening leaves on the stack belongs to the
        // baseline.
        top = lua_gettop(L);
    }
    void TearDown() override {
        EXPECT_EQ(lua_gettop(L), top);
        // Lua is closed first, so the reference and warning checks in Bridge::TearDown also cover
        // anything closing it does.
        lua_close(L);
        Bridge::TearDown();
    }
    // Returns an empty text on success and otherwise the error message, so a failed assert inside
    // a script appears in the test output. The message is copied before the pop, since Lua may
    // free it afterwards, and the pop keeps the stack level that TearDown checks.
    std::string run(const char* code) {
        if (luaL_dostring(L, code) == 0) return "";
        std::string err = lua_tostring(L, -1);
        lua_pop(L, 1);
        return err;
    }
    lua_State* L = nullptr;
    int top = 0;
};

TEST_F(DeviceKitLua, ConstantsAndFacts) {
    OstrelGamesKitUtil::setAppID("com.brevo.tarnwick");
    OstrelGamesKitUtil::setIapType(1);
    EXPECT_EQ(run(R"(
        local K = OstrelGamesKitUtil
        assert(K.ClientTypeiOS == 1 and K.ClientTypeAndroid == 2)
        assert(K.IAPTypeIOS == 0 and K.IAPTypeAndroidGooglePlay == 1 and K.IAPTypeAndroidAmazon == 2)
        assert(K:getClientType() == 2)
        assert(K:getIapType() == 1)
        assert(K:getAppID() == "com.brevo.tarnwick")
        for _, f in ipairs{"getMAC", "getUUID", "getDeviceVersion", "getDeviceType", "getAppVersion",
                           "getFValue", "getDetailDeviceType", "getSDKVersion"} do
            assert(type(K[f](K)) == "string", f)
        end
    )"), "");
}

TEST_F(DeviceKitLua, ServicesReachJava) {
    EXPECT_EQ(run(R"(
        local K = OstrelGamesKitUtil
        K:showProgressHUD()
        assert(K:isProgressHUDShow() == true)
        K:hideProgressHUD()
        assert(K:isProgressHUDShow() == false)
        K:openURL("http://127.0.0.1/page")
        K:openURL(nil) -- no address: nothing opens
        assert(K:isStringMatchedByRegex("12345", "[0-9]+") == true)
        assert(K:isStringMatchedByRegex("12a45", "[0-9]+") == false)
        assert(K:isStringMatchedByRegex(nil, "[0-9]*") == false and K:isStringMatchedByRegex("1", nil) == false)
        K:setBoolValueInUserDefaults(true, "lua_key")
        assert(K:getBoolValueInUserDefaultsForKey("lua_key") == true)
        K:removeValueInUserDefaultsForKey("lua_key")
        assert(K:getBoolValueInUserDefaultsForKey("lua_key") == false)
        assert(K:getBoolValueInUserDefaultsForKey(nil) == false)
        K:setBoolValueInUserDefaults(true, nil)
        K:removeValueInUserDefaultsForKey(nil)
        K:setWindowUserInteractionEnabled(false)
        K:scheduleLocalNotification(60, "t", "b", "a", 1)
        K:reportActivateEvent("1", "2", "3", "4", "5")
        K:reportLoginEvent("1", "2", "3", "4")
        K:reportLoginEvent("1", nil, "3", "4")
    )"), "");
    // A nil text with a meaning reaches Java only where that meaning is the empty text.
    EXPECT_EQ(takeRecords(), (Records{"showProgressDialog", "hideProgressDialog", "openURL: http://127.0.0.1/page",
                                      "setBooleanValueInSharedPreferences: lua_key = true",
                                      "removeValueInSharedPreferencesForKey: lua_key",
                                      "reportActivateEvent: 1 | 2 | 3 | 4 | 5", "reportLoginEvent: 1 | 2 | 3 | 4",
                                      "reportLoginEvent: 1 |  | 3 | 4"}));
}

TEST_F(DeviceKitLua, ArgumentErrors) {
    // The rows cover a dot call without the object, a surplus argument, a wrong type, missing
    // arguments and a table in place of a text. openURL() is refused although openURL(nil) is
    // accepted: the argument may be nil but must be present.
    const std::pair<const char*, const char*> cases[] = {
        {"OstrelGamesKitUtil.getClientType()", "error in function 'getClientType'."},
        {"OstrelGamesKitUtil:openURL(5, 6)", "error in function 'openURL'."},
        {"OstrelGamesKitUtil:setBoolValueInUserDefaults('yes', 'k')", "error in function 'setBoolValueInUserDefaults'."},
        {"OstrelGamesKitUtil:reportLoginEvent('1', '2', '3')", "error in function 'reportLoginEvent'."},
        {"OstrelGamesKitUtil:openURL()", "error in function 'openURL'."},
        {"OstrelGamesKitUtil:isStringMatchedByRegex({}, 'a')", "error in function 'isStringMatchedByRegex'."},
    };
    for (const auto& c : cases) {
        std::string err = run(c.first);
        // Only part of the message is compared, because Lua and the binding may put further
        // details around it.
        EXPECT_NE(err.find(c.second), std::string::npos) << c.first << " -> " << err;
    }
    // Arguments are checked before the kit function runs, so even a call with just one wrong
    // argument has no effect on the Java side.
    EXPECT_TRUE(takeRecords().empty()) << "a refused call must not reach Java";
}

} // namespace
