// The store kit as scripts use it: the Tarnwick module in a fresh Lua engine, answers posted
// as the bridge posts them, and the script's delegate function hearing the events.
#include <gtest/gtest.h>

#include "engine/director/Director.h"
#include "engine/platform/NotificationCenter.h"
#include "support/LuaTestSupport.h"
#include "platform/DarureStoreKit.h"
#include "platform/DarureStoreProduct.h"

#include "app/LuaModules.h"

namespace {

// Plays the bridge for a script: post() sends an answer, settle() runs the frames that the kit's
// deferral needs, and the script's function hears the event. The kit is shared by the whole
// process while the Lua engine belongs to one test, so the handler has to be removed each time.
// Results pass between Lua chunks through globals.
class StoreKitLua : public LuaTest {
protected:
    // L comes from the base SetUp, so the module can be opened only after it. The stack is then
    // emptied for the test.
    void SetUp() override {
        LuaTest::SetUp();
        tolua_Tarnwick_open(L);
        lua_settop(L, 0);
    }
    // The order matters: with the handler gone, settle() lets waiting answers run out without
    // calling into Lua, and the engine is taken down last.
    void TearDown() override {
        DarureStoreKit::sharedStoreKit()->unregisterScriptDelegateHandler();
        settle();
        LuaTest::TearDown();
    }
    static void post(const char* name, const char* text) {
        engine::NotificationCenter::getInstance()->postNotification(name, engine::String::create(text));
    }
    // Twelve frames of 1/60 s make 0.2 s, more than the tenth of a second an answer waits.
    static void settle() {
        for (int i = 0; i < 12; ++i) engine::Director::getInstance()->stepFrame(1.0f / 60);
    }
};

TEST_F(StoreKitLua, ConstantsAndPlainOperations) {
    // COMPELETD is how the bound names are spelled, and scripts must use them that way. The
    // purchase call has no result to check; it must simply not raise an error.
    lua(R"(
        assert(DARURE_STORE_KIT_FETCHED_A_PRODUCT_DATA == 1)
        assert(DARURE_STORE_KIT_FETCH_PRODUCTS_DATA_COMPELETD == 2)
        assert(DARURE_STORE_KIT_TRANSACTION_COMPELETD == 3)
        assert(DARURE_STORE_KIT_PURCHASE_PRODUCT_COMPLETED == 4)
        local kit = DarureStoreKit:sharedStoreKit()
        assert(tolua.type(kit) == "DarureStoreKit")
        assert(kit == DarureStoreKit:sharedStoreKit())
        assert(kit:isPurchaseEnabled() == false)
        kit:purgeCache()
        local ids = Array:create()
        ids:addObject(String:create("coins1"))
        kit:fetchAllProductDatasWithIDs(ids)
        kit:purchaseProductWithID("coins1", "extra")
    )");
    EXPECT_TRUE(log_.contains("jsonProductsID = [\"coins1\"]"));
}

TEST_F(StoreKitLua, ScriptBuysCoins) {
    // heard is a global because the last chunk reads it. The coins are set before the line is put
    // together, so the entry already shows 20000.
    lua(R"(
        heard = {}
        DarureStoreKit:sharedStoreKit():registerScriptDelegateHandler(function(event, payload)
            if event == DARURE_STORE_KIT_FETCHED_A_PRODUCT_DATA then
                assert(tolua.type(payload) == "DarureStoreProduct")
                payload:setCoins(20000)
                heard[#heard + 1] = table.concat({event, payload:getProductID(), payload:getFormattedPriceString(),
                    payload:getLocalizedTitle(), payload:getLocalizedDescription(), payload:getPrice(),
                    payload:getCoins()}, "|")
            elseif event == DARURE_STORE_KIT_FETCH_PRODUCTS_DATA_COMPELETD then
                assert(payload == nil)
                heard[#heard + 1] = "2"
            else
                assert(tolua.type(payload) == "String")
                heard[#heard + 1] = event .. "|" .. payload:getCString()
            end
        end)
    )");
    // The array's one element is itself JSON text, which is why its quotes are escaped even inside
    // a raw string.
    post("NotificationFetchProductsDataCompleted",
         R"(["{\"productId\":\"coins1\",\"type\":\"inapp\",\"price\":\"$0.99\",\"title\":\"Pile\",\"description\":\"20,000 coins\"}"])");
    // Settling after each answer keeps the three runs apart and fixes the order of the entries in
    // heard.
    settle();
    post("NotificationPurchaseProductCompleted", R"({"orderId":"GPA.1"})");
    settle();
    post("NotificationTransactionCompleted", R"({"result":"consumed"})");
    settle();
    // The first entry reads event 1, id, price text, title, description, then the number 0 and the
    // coins 20000. The 0 shows that the price number is not taken from "$0.99". With the
    // completion, the purchase and the transaction there are four entries.
    lua(R"(
        assert(#heard == 4, #heard)
        assert(heard[1] == "1|coins1|$0.99|Pile|20,000 coins|0|20000", heard[1])
        assert(heard[2] == "2")
        assert(heard[3] == '4|{"orderId":"GPA.1"}', heard[3])
        assert(heard[4] == '3|{"result":"consumed"}', heard[4])
    )");
    // The script worked on the object in the kit's list, so the coins it set are visible from C++.
    auto* p = static_cast<DarureStoreProduct*>(DarureStoreKit::sharedStoreKit()->getProducts()->objectAtIndex(0));
    EXPECT_EQ(p->getCoins(), 20000.0);
}

TEST_F(StoreKitLua, ArgumentErrors) {
    // The dot calls leave out self, and the other cases pass too few, too many or wrongly typed
    // arguments. The error must name the function called.
    const std::pair<const char*, const char*> cases[] = {
        {"DarureStoreKit.sharedStoreKit()", "error in function 'sharedStoreKit'."},
        {"DarureStoreKit:sharedStoreKit():purchaseProductWithID('coins1')", "error in function 'purchaseProductWithID'."},
        {"DarureStoreKit:sharedStoreKit():purchaseProductWithID({}, 'x')", "error in function 'purchaseProductWithID'."},
        {"DarureStoreKit:sharedStoreKit():fetchAllProductDatasWithIDs('coins1')",
         "error in function 'fetchAllProductDatasWithIDs'."},
        {"DarureStoreKit:sharedStoreKit():isPurchaseEnabled(1)", "error in function 'isPurchaseEnabled'."},
        {"DarureStoreKit:sharedStoreKit().purgeCache()", "error in function 'purgeCache'."},
    };
    for (const auto& c : cases) {
        const std::string err = luaError(c.first);
        EXPECT_NE(err.find(c.second), std::string::npos) << c.first << " -> " << err;
    }
    // A product's setter checks its number before touching the product.
    post("NotificationFetchProductsDataCompleted",
         R"(["{\"productId\":\"c\",\"type\":\"inapp\",\"price\":\"1\",\"title\":\"t\",\"description\":\"d\"}"])");
    // The test for event 1 matters: the completion follows with a nil payload and would otherwise
    // overwrite product.
    lua(R"(DarureStoreKit:sharedStoreKit():registerScriptDelegateHandler(function(e, p) if e == 1 then product = p end end))");
    settle();
    const std::string err = luaError("product:setCoins('many')");
    EXPECT_NE(err.find("error in function 'setCoins'."), std::string::npos) << err;
    // The rejected call must leave the coins at their starting value of 0.
    lua("assert(product:getCoins() == 0)");
}

} // namespace
