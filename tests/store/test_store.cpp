// The store kit without Java: the bridge's answers are posted as the bridge posts them, and
// the frame loop is stepped by hand, so the deferral, the parsing and the events are seen
// exactly as a script would see them.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "support/ScriptEventRecorder.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/director/Director.h"
#include "engine/platform/Log.h"
#include "engine/platform/MessageBox.h"
#include "engine/platform/NotificationCenter.h"
#include "platform/DarureStoreKit.h"
#include "platform/DarureStoreProduct.h"

using engine::Array;
using engine::String;
using testsupport::ScriptEventRecorder;

namespace {

// These names choose the kit's handler. A products answer leads to one event 1 for each product
// built and then event 2, a purchase to event 4 and a transaction to event 3.
const char* const kProducts = "NotificationFetchProductsDataCompleted";
const char* const kPurchase = "NotificationPurchaseProductCompleted";
const char* const kTransaction = "NotificationTransactionCompleted";
// A number of the tests' own choosing; the recorder gives it back as the handler of an event.
constexpr int kHandler = 41;

// Holds borrowed pointers, so the texts must outlive it; the constants below use string literals.
struct Product {
    const char *id, *type, *price, *title, *desc;
};

// The products text as the Java side sends it: an array of strings, each one product object.
std::string productsText(const std::vector<Product>& products) {
    // The text is JSON inside JSON: each object is printed first and the result is stored as a
    // string element. One product gives ["{\"productId\":\"coins1\",...}"], so a reader has to
    // parse twice.
    cJSON* arr = cJSON_CreateArray();
    for (const Product& p : products) {
        cJSON* o = cJSON_CreateObject();
        cJSON_AddStringToObject(o, "productId", p.id);
        cJSON_AddStringToObject(o, "type", p.type);
        cJSON_AddStringToObject(o, "price", p.price);
        cJSON_AddStringToObject(o, "title", p.title);
        cJSON_AddStringToObject(o, "description", p.desc);
        char* inner = cJSON_PrintUnformatted(o);
        // cJSON_CreateString copies its text and the array takes over the new item. That is why
        // inner and o can be freed here, while the strings go with arr.
        cJSON_AddItemToArray(arr, cJSON_CreateString(inner));
        cJSON_free(inner);
        cJSON_Delete(o);
    }
    char* text = cJSON_PrintUnformatted(arr);
    // The copy has to be made before the printed buffer is freed.
    std::string out = text;
    cJSON_free(text);
    cJSON_Delete(arr);
    return out;
}

// The prices differ in currency sign, its position and the decimal mark, so a kit that reformatted
// them would be noticed. In kCoins3 the literal is split because a hex escape takes in as many hex
// digits as follow: without the break, the 600 would become part of the escape.
const Product kCoins1{"coins1", "inapp", "$0.99", "Pile of Coins", "20,000 coins"};
const Product kCoins2{"coins2", "inapp", "4,99 \xE2\x82\xAC", "Bag of Coins", "120,000 coins"};
const Product kCoins3{"coins3", "inapp", "\xC2\xA5" "600", "Chest of Coins", "600,000 coins"};

// Connects the shared kit to a recorder and drives both by hand: post() delivers an answer,
// frames() lets the deferred handler run, and rec then holds the events. The kit keeps its
// products and texts from one test to the next, so a test that relies on earlier contents posts
// them itself.
class StoreKit : public ::testing::Test {
protected:
    void SetUp() override {
        kit = DarureStoreKit::sharedStoreKit();
        kit->registerScriptDelegateHandler(kHandler);
        // Some tests expect no box or exactly one, so boxes recorded earlier must be gone.
        engine::clearRecordedMessageBoxes();
    }
    void TearDown() override {
        // The delegate goes first, so that answers still waiting run out during the next ten
        // frames, one second in all, without reaching a handler.
        kit->unregisterScriptDelegateHandler();
        frames(10, 0.1f); // nothing left pending for the next test
        rec.clear();
    }

    static void post(const char* name, const std::string& text) {
        engine::NotificationCenter::getInstance()->postNotification(name, String::create(text));
    }
    // A notification with no object at all. The kit treats it differently from one with an empty
    // text, which post(name, "") sends.
    static void postNone(const char* name) { engine::NotificationCenter::getInstance()->postNotification(name); }
    // At the default step, the 12 frames of settle() make 0.2 s, twice the deferral.
    static void frames(int n, float dt = 1.0f / 60) {
        for (int i = 0; i < n; ++i) engine::Director::getInstance()->stepFrame(dt);
    }
    // Enough frames for the 0.1 s deferral.
    static void settle() { frames(12); }

    // The cast is unchecked: the list must not be null and must hold nothing but
    // DarureStoreProduct objects.
    static std::vector<std::string> ids(const Array* products) {
        std::vector<std::string> out;
        for (engine::Ref* o : *products) out.push_back(static_cast<DarureStoreProduct*>(o)->getProductID());
        return out;
    }

    ScriptEventRecorder rec;
    DarureStoreKit* kit = nullptr;
    // As the last member it is built last and destroyed first, after TearDown has run.
    engine::ScopedAutoreleasePool pool;
};

TEST_F(StoreKit, AnswersWaitATenthOfASecondAndRunOnce) {
    for (const char* name : {kProducts, kPurchase, kTransaction}) {
        post(name, name == kProducts ? productsText({kCoins1}) : std::string("{\"n\":1}"));
        EXPECT_TRUE(rec.events.empty()) << name << ": handled inside the notification";
        // Time adds up over the two steps: 0.05 s is still too early, and 0.05 + 0.06 = 0.11 s is
        // past the limit.
        frames(1, 0.05f);
        EXPECT_TRUE(rec.events.empty()) << name << ": handled before 0.1 s";
        frames(1, 0.06f);
        EXPECT_FALSE(rec.events.empty()) << name;
        // A products answer gives two events and the others give one, so the count is remembered
        // instead of being compared with 1. The next 20 frames cover two more seconds.
        const size_t seen = rec.events.size();
        frames(20, 0.1f);
        EXPECT_EQ(rec.events.size(), seen) << name << ": handler ran again";
        rec.clear();
    }
}

TEST_F(StoreKit, TwoProductsAnswersInOneFrameGiveOneRunWithTheSecond) {
    post(kProducts, productsText({kCoins1, kCoins2}));
    post(kProducts, productsText({kCoins3}));
    settle();
    // Two separate runs would have given 1, 1, 2, 1, 2. The second answer replaces the first while
    // it waits, so coins1 and coins2 are not reported.
    ASSERT_EQ(rec.numbers(), (std::vector<int>{1, 2}));
    EXPECT_STREQ(rec.events[0].as<DarureStoreProduct>()->getProductID(), "coins3");
    EXPECT_EQ(ids(kit->getProducts()), (std::vector<std::string>{"coins3"}));

    // The same holds for purchases: one event, the newer record.
    post(kPurchase, "{\"orderId\":\"a\"}");
    post(kPurchase, "{\"orderId\":\"b\"}");
    settle();
    // The recorder was not cleared, so 1 and 2 from the products come first and the purchase is at
    // index 2.
    ASSERT_EQ(rec.numbers(), (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(rec.events[2].text(), "{\"orderId\":\"b\"}");
}

TEST_F(StoreKit, ProductsInTextOrderThenCompletion) {
    // The order is deliberately unsorted, so sorting by id would show up as a failure.
    post(kProducts, productsText({kCoins2, kCoins1, kCoins3}));
    settle();
    ASSERT_EQ(rec.numbers(), (std::vector<int>{1, 1, 1, 2}));
    const Product* expected[] = {&kCoins2, &kCoins1, &kCoins3};
    for (int k = 0; k < 3; ++k) {
        const auto& e = rec.events[k];
        EXPECT_EQ(e.handler, kHandler);
        EXPECT_EQ(e.argCount, 2);
        EXPECT_EQ(e.typeName, "DarureStoreProduct");
        auto* p = e.as<DarureStoreProduct>();
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->getProductID(), expected[k]->id);
        EXPECT_STREQ(p->getLocalizedTitle(), expected[k]->title);
        EXPECT_STREQ(p->getLocalizedDescription(), expected[k]->desc);
        // The store's price text is kept as it is; the number stays 0.
        EXPECT_STREQ(p->getFormattedPriceString(), expected[k]->price);
        EXPECT_EQ(p->getPrice(), 0.0);
        EXPECT_EQ(p->getCoins(), 0.0);
        // The event carries the very object in the kit's list, not a copy, so what a script sets
        // on it is seen through getProducts() as well.
        EXPECT_EQ(p, kit->getProducts()->objectAtIndex(k));
    }
    // The completion is still called with two arguments; the second one is null.
    EXPECT_EQ(rec.events[3].argCount, 2);
    EXPECT_EQ(rec.events[3].payload, nullptr);
}

TEST_F(StoreKit, EmptyArrayGivesOnlyTheCompletion) {
    // Filling the list first makes the later count of 0 meaningful: the empty answer has replaced
    // the old products, and the list is empty rather than null.
    post(kProducts, productsText({kCoins1}));
    settle();
    rec.clear();
    post(kProducts, "[]");
    settle();
    EXPECT_EQ(rec.numbers(), (std::vector<int>{2}));
    ASSERT_NE(kit->getProducts(), nullptr);
    EXPECT_EQ(kit->getProducts()->count(), 0u);
    EXPECT_TRUE(engine::recordedMessageBoxes().empty());
}

// Whatever arrives, the kit builds the products it can and still reports the completion.
TEST_F(StoreKit, HostileProductsTexts) {
    engine::ScopedLogCapture quiet;
    const std::string good = productsText({kCoins1});
    // Cutting off the outer brackets leaves one quoted element that can be placed in other arrays.
    // It shows that a bad neighbour does not stop a good product from being built.
    const std::string goodElement = good.substr(1, good.size() - 2);
    // The brackets are never closed, so this is invalid JSON whatever nesting depth the parser
    // accepts.
    std::string deep(5000, '[');
    // built holds the ids expected in the list, in order; an empty one means that no product could
    // be made from the text.
    const struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> built;
    } cases[] = {
        {"not JSON", "products: none", {}},
        {"an object", "{\"productId\":\"coins1\"}", {}},
        {"a string", "\"[]\"", {}},
        {"too deep", deep, {}},
        {"elements that are not strings", "[1, null, true, {}, [], " + goodElement + "]", {"coins1"}},
        {"a string that is not JSON", "[\"{productId: coins9\", " + goodElement + "]", {"coins1"}},
        {"a string that is not an object", "[\"[1,2]\", \"7\"]", {}},
        {"a member that is not a text",
         "[\"{\\\"productId\\\":5,\\\"type\\\":\\\"inapp\\\",\\\"price\\\":\\\"$1\\\",\\\"title\\\":\\\"t\\\","
         "\\\"description\\\":\\\"d\\\"}\", " + goodElement + "]",
         {"coins1"}},
        {"a missing member",
         "[\"{\\\"productId\\\":\\\"x\\\",\\\"price\\\":\\\"$1\\\",\\\"title\\\":\\\"t\\\","
         "\\\"description\\\":\\\"d\\\"}\"]",
         {}},
        {"keys in the wrong case",
         "[\"{\\\"ProductId\\\":\\\"x\\\",\\\"type\\\":\\\"inapp\\\",\\\"price\\\":\\\"$1\\\",\\\"title\\\":\\\"t\\\","
         "\\\"description\\\":\\\"d\\\"}\"]",
         {}},
        {"a huge text", productsText(std::vector<Product>(2000, kCoins3)), std::vector<std::string>(2000, "coins3")},
    };
    for (const Case& c : cases) {
        post(kProducts, c.text);
        settle();
        // One event 1 for each product and then a single 2. No products gives {2}, one gives {1,
        // 2}, and the huge text gives 2001 events.
        std::vector<int> expected(c.built.size(), 1);
        expected.push_back(2);
        EXPECT_EQ(rec.numbers(), expected) << c.what;
        ASSERT_NE(kit->getProducts(), nullptr) << c.what;
        // The cases share one kit, so this also shows that products from the case before are gone.
        EXPECT_EQ(ids(kit->getProducts()), c.built) << c.what;
        EXPECT_TRUE(engine::recordedMessageBoxes().empty()) << c.what;
        rec.clear();
    }
}

// An empty text is handled apart from a malformed one: it raises a message box, which none of the
// texts in the test above does.
TEST_F(StoreKit, EmptyProductsTextShowsTheAssertBoxAndStillCompletes) {
    post(kProducts, "");
    settle();
    EXPECT_EQ(rec.numbers(), (std::vector<int>{2}));
    const auto boxes = engine::recordedMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Assert error");
    // The function name and line number are part of the text looked for, so a different number in
    // the kit's message fails here.
    EXPECT_NE(boxes[0].text.find("DarureStoreKit.cpp function:fetchProductsDataCompleted line:124"), std::string::npos)
        << boxes[0].text;
}

TEST_F(StoreKit, AnswersWithoutObject) {
    // Gives all three kinds a known value, so that what survives an answer without an object can
    // be told apart from what was never set.
    post(kProducts, productsText({kCoins1}));
    post(kPurchase, "{\"orderId\":\"kept\"}");
    post(kTransaction, "{\"result\":\"first\"}");
    settle();
    rec.clear();

    // Products and purchases without a text are ignored altogether.
    postNone(kProducts);
    postNone(kPurchase);
    settle();
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(ids(kit->getProducts()), (std::vector<std::string>{"coins1"}));
    EXPECT_EQ(kit->getJsonPurchaseInfo(), "{\"orderId\":\"kept\"}");

    // A transaction without a text reports the previous result again.
    postNone(kTransaction);
    settle();
    ASSERT_EQ(rec.numbers(), (std::vector<int>{3}));
    EXPECT_EQ(rec.events[0].typeName, "String");
    EXPECT_EQ(rec.events[0].text(), "{\"result\":\"first\"}");
}

TEST_F(StoreKit, PurchaseAndTransactionEvents) {
    post(kPurchase, "{\"orderId\":\"GPA.1\",\"productId\":\"coins1\"}");
    settle();
    ASSERT_EQ(rec.numbers(), (std::vector<int>{4}));
    EXPECT_EQ(rec.events[0].typeName, "String");
    EXPECT_EQ(rec.events[0].text(), "{\"orderId\":\"GPA.1\",\"productId\":\"coins1\"}");

    // This text is not JSON and still reaches the script unchanged.
    post(kTransaction, "consumed");
    settle();
    ASSERT_EQ(rec.numbers(), (std::vector<int>{4, 3}));
    EXPECT_EQ(rec.events[1].text(), "consumed");

    // Nothing bought: no event 4.
    post(kPurchase, "");
    settle();
    EXPECT_EQ(rec.numbers(), (std::vector<int>{4, 3}));
}

TEST_F(StoreKit, WithoutDelegateNothingIsSentAndNothingReplayed) {
    kit->unregisterScriptDelegateHandler();
    post(kProducts, productsText({kCoins1, kCoins2}));
    post(kPurchase, "{\"orderId\":\"dropped\"}");
    post(kTransaction, "done");
    settle();
    EXPECT_TRUE(rec.events.empty());
    // The missing delegate stops the events but not the work: the products are still parsed and
    // stored.
    EXPECT_EQ(ids(kit->getProducts()), (std::vector<std::string>{"coins1", "coins2"}));

    kit->registerScriptDelegateHandler(kHandler);
    frames(30, 0.1f);
    EXPECT_TRUE(rec.events.empty()) << "a late delegate heard old answers";
}

TEST_F(StoreKit, ProductsOutliveTheListWhileReferenced) {
    post(kProducts, productsText({kCoins1}));
    settle();
    // held adds no reference of its own, so rec is not cleared while the product is in use.
    DarureStoreProduct* held = rec.events.at(0).as<DarureStoreProduct>();
    held->setCoins(20000);
    // The new answer replaces the list. The old product must keep both its id and the coins set on
    // it.
    post(kProducts, productsText({kCoins2}));
    settle();
    EXPECT_STREQ(held->getProductID(), "coins1");
    EXPECT_EQ(held->getCoins(), 20000.0);
    EXPECT_STRNE(static_cast<DarureStoreProduct*>(kit->getProducts()->objectAtIndex(0))->getProductID(), "coins1");
}

TEST_F(StoreKit, FetchRequestLogsTheIdentifiersText) {
    engine::ScopedLogCapture log;
    Array* list = Array::create();
    list->addObject(String::create("coins1"));
    list->addObject(engine::Integer::create(7)); // not a text: left out
    list->addObject(String::create("co\"ins2"));
    kit->fetchAllProductDatasWithIDs(list);
    EXPECT_TRUE(log.contains(">>>C++<<< fetchAllProductDatasWithIDs!"));
    // The quote inside co"ins2 has to come out escaped, or the text would not be valid JSON. The
    // Integer leaves no gap behind.
    EXPECT_TRUE(log.contains("jsonProductsID = [\"coins1\", \"co\\\"ins2\"]")) << testing::PrintToString(log.lines());

    log.clear();
    // A null list is accepted and gives the same text as an empty one.
    kit->fetchAllProductDatasWithIDs(nullptr);
    EXPECT_TRUE(log.contains("jsonProductsID = []"));
    EXPECT_FALSE(kit->isPurchaseEnabled());
    kit->purgeCache();
    EXPECT_FALSE(kit->isPurchaseEnabled());
}

TEST_F(StoreKit, LogLinesOfAProductsAnswer) {
    engine::ScopedLogCapture log;
    post(kProducts, productsText({kCoins1}));
    settle();
    // The two price lines differ: the first is the store's text, the later 0.000000 is the
    // product's number. The count of 0 is logged before the new product is in the list.
    const std::vector<std::string> expected = {
        ">>>C++<<< fetchProductsDataCompleted!",
        "jsonProducts = " + productsText({kCoins1}),
        "cJSON_GetArraySize: 1",
        "sku = coins1",
        "type = inapp",
        "price = $0.99",
        "title = Pile of Coins",
        "desc = 20,000 coins",
        "m_pToluaProductDatas.count = 0",
        ">>DarureProduct Info<<",
        "localizedDescription = 20,000 coins",
        "localizedTitle = Pile of Coins",
        "formattedPriceString = $0.99",
        "productID = coins1",
        "price = 0.000000",
        "coins = 0.000000",
        ">>DarureProduct Info end<<",
        "product = 20,000 coins",
    };
    std::vector<std::string> lines = log.lines();
    // at moves on when the next expected line turns up. Other lines may stand between them, but a
    // missing or misplaced line leaves at short of the end.
    size_t at = 0;
    for (const std::string& l : lines)
        if (at < expected.size() && l == expected[at]) ++at;
    EXPECT_EQ(at, expected.size()) << "missing or out of order: " << (at < expected.size() ? expected[at] : "")
                                   << "\n" << testing::PrintToString(lines);
}

TEST_F(StoreKit, PurchaseLogMasksTokensButScriptsGetTheWholeRecord) {
    // The secrets sit at three depths, at the top, in an inner object and in an object within an
    // array, and under three different keys, so masking must walk the whole record.
    const std::string record =
        "{\"orderId\":\"GPA.7\",\"purchaseToken\":\"tok-SECRET-1\",\"inner\":{\"signature\":\"sig-SECRET-2\"},"
        "\"list\":[{\"access_token\":\"tok-SECRET-3\"}]}";
    engine::ScopedLogCapture log;
    post(kPurchase, record);
    post(kTransaction, "{\"purchaseToken\":\"tok-SECRET-4\",\"result\":\"consumed\"}");
    settle();
    for (const std::string& l : log.lines()) EXPECT_EQ(l.find("SECRET"), std::string::npos) << l;
    EXPECT_TRUE(log.contains("theJsonPurchaseInfo = {\"orderId\":\"GPA.7\",\"purchaseToken\":\"***\","
                             "\"inner\":{\"signature\":\"***\"},\"list\":[{\"access_token\":\"***\"}]}"))
        << testing::PrintToString(log.lines());
    EXPECT_TRUE(log.contains("jsonResult = {\"purchaseToken\":\"***\",\"result\":\"consumed\"}"));
    ASSERT_EQ(rec.numbers(), (std::vector<int>{4, 3}));
    // Masking applies to the log; the script gets the record byte for byte.
    EXPECT_EQ(rec.events[0].text(), record);

    // A text that cannot be parsed cannot be masked by key, so its length is logged instead:
    // token=abc has 9 bytes. An empty text stays empty.
    EXPECT_EQ(DarureStoreKit::maskedForLog("token=abc"), "(9 bytes, not JSON)");
    EXPECT_EQ(DarureStoreKit::maskedForLog("{\"a\":1}"), "{\"a\":1}");
    EXPECT_EQ(DarureStoreKit::maskedForLog(""), "");
}

TEST(StoreProduct, TextsAreCopiesAndNullClears) {
    engine::ScopedAutoreleasePool pool;
    DarureStoreProduct* p = DarureStoreProduct::create();
    EXPECT_EQ(p->getProductID(), nullptr);
    EXPECT_EQ(p->getPrice(), 0.0);
    std::string id = "coins1";
    p->setProductID(id.c_str());
    // Changing the caller's buffer must not reach the product, which shows that the setter made a
    // copy.
    id[0] = 'X';
    EXPECT_STREQ(p->getProductID(), "coins1");
    // The argument points into the product's own storage here, so the setter must not release the
    // old text before it has copied the new one.
    p->setProductID(p->getProductID()); // from its own text
    EXPECT_STREQ(p->getProductID(), "coins1");
    p->setLocalizedTitle("t");
    p->setLocalizedTitle(nullptr);
    EXPECT_EQ(p->getLocalizedTitle(), nullptr);
    p->setPrice(1.5);
    p->setCoins(-2);
    EXPECT_EQ(p->getPrice(), 1.5);
    EXPECT_EQ(p->getCoins(), -2.0);
}

} // namespace
