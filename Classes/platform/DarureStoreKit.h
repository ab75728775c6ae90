#pragma once
// Sells the game's coins through the platform store. Requests go out through the Java
// bridge; its answers arrive as notifications, are kept, and are handed to the kit's Lua
// delegate function 0.1 s later on the frame loop, as numbered events.
#include <string>

#include "engine/base/Containers.h"
#include "engine/scene/Node.h"

// Events of the kit's delegate function (same numbers as the Lua constants). Scripts know
// two of them as "...COMPELETD": the spelling stays.
enum {
    DARURE_STORE_KIT_FETCHED_A_PRODUCT_DATA = 1,        // payload: one DarureStoreProduct
    DARURE_STORE_KIT_FETCH_PRODUCTS_DATA_COMPELETD = 2, // payload: nil
    DARURE_STORE_KIT_TRANSACTION_COMPELETD = 3,         // payload: the consumption result text
    DARURE_STORE_KIT_PURCHASE_PRODUCT_COMPLETED = 4,    // payload: the purchase record text
};

class DarureStoreKit : public engine::Node {
public:
    // The one kit; the first call starts observing the bridge's three answers.
    static DarureStoreKit* sharedStoreKit();
    ~DarureStoreKit() override;

    // `ids`: engine strings with the product identifiers. Answers: events 1 and 2.
    void fetchAllProductDatasWithIDs(engine::Array* ids);
    // Both texts go to the Java side unchanged. Answers: events 4 and 3.
    void purchaseProductWithID(const char* productId, const char* extra);
    bool isPurchaseEnabled() const { return false; }
    void purgeCache() {}

    // Observers of the bridge's notifications: keep the text, run the handler 0.1 s later.
    void schedule_fetchProductsDataCompleted(engine::Ref* payload);
    void schedule_purchaseProductCompleted(engine::Ref* payload);
    void schedule_transactionCompleted(engine::Ref* payload);
    // The deferred handlers; each runs once per scheduling.
    void fetchProductsDataCompleted(float dt);
    void purchaseProductCompleted(float dt);
    void transactionCompleted(float dt);

    // The products of the last products answer, in its order; null before the first one.
    engine::Array* getProducts() const { return m_pToluaProductDatas; }
    const std::string& getJsonProducts() const { return jsonProducts; }
    const std::string& getJsonPurchaseInfo() const { return theJsonPurchaseInfo; }
    const std::string& getJsonResult() const { return jsonResult; }

    // The text as it may be logged: members whose names look like secrets (tokens,
    // signatures) are masked; a text that is not JSON is logged by its size only.
    static std::string maskedForLog(const std::string& jsonText);

private:
    DarureStoreKit();
    void buildProducts();
    bool hasDelegate() const { return getScriptDelegateHandler() > 0; }

    std::string jsonProducts;
    std::string theJsonPurchaseInfo;
    std::string jsonResult;
    engine::Array* m_pToluaProductDatas = nullptr;
};
