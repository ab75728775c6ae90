// The store kit's answers from the Java side, any text: the products text builds only
// products with all five texts, and the purchase and result texts are logged masked.
#include "FuzzSupport.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/Containers.h"
#include "engine/platform/Log.h"
#include "platform/DarureStoreKit.h"
#include "platform/DarureStoreProduct.h"

TARNWICK_FUZZ_TARGET(store_products) {
    static bool quiet = (engine::setLogSink([](const std::string&) {}), true);
    (void)quiet;
    engine::ScopedAutoreleasePool pool;
    fuzz::ByteReader in(data, size);
    const uint8_t which = in.byte();
    const std::string text = in.rest();
    DarureStoreKit* kit = DarureStoreKit::sharedStoreKit();
    engine::String* payload = engine::String::create(text);
    switch (which % 3) {
    case 0: {
        kit->schedule_fetchProductsDataCompleted(payload);
        kit->fetchProductsDataCompleted(0.1f);
        engine::Array* products = kit->getProducts();
        if (products) {
            for (size_t i = 0; i < products->count(); ++i) {
                auto* p = dynamic_cast<DarureStoreProduct*>(products->objectAtIndex(i));
                FUZZ_CHECK(p);
                FUZZ_CHECK(p->getLocalizedDescription() && p->getLocalizedTitle());
            }
            // Every product comes from one element of the text.
            FUZZ_CHECK(products->count() <= text.size());
        }
        break;
    }
    case 1:
        kit->schedule_purchaseProductCompleted(payload);
        kit->purchaseProductCompleted(0.1f);
        break;
    default:
        kit->schedule_transactionCompleted(payload);
        kit->transactionCompleted(0.1f);
        break;
    }
    DarureStoreKit::maskedForLog(text);
    return 0;
}
