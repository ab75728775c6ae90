#include "platform/DarureStoreProduct.h"

#include "engine/platform/Log.h"

using engine::String;

DarureStoreProduct* DarureStoreProduct::create() {
    auto* p = new DarureStoreProduct();
    // The caller does not own the result: it must retain it, or hand it to an owner, before the
    // pool drains.
    p->autorelease();
    return p;
}

DarureStoreProduct::~DarureStoreProduct() {
    engine::safeRelease(localizedDescription_);
    engine::safeRelease(localizedTitle_);
    engine::safeRelease(productID_);
    engine::safeRelease(formattedPriceString_);
    price_ = 0;
    coins_ = 0;
}

// The copy is made before the old text goes, so a field may be set from its own getter.
void DarureStoreProduct::replace(String*& slot, const char* text) {
    // A null text empties the slot, so getters return null and print() shows "(null)".
    engine::safeAssign(slot, text ? String::create(text) : nullptr);
}

void DarureStoreProduct::setLocalizeDescription(const char* text) { replace(localizedDescription_, text); }
void DarureStoreProduct::setLocalizedTitle(const char* text) { replace(localizedTitle_, text); }
void DarureStoreProduct::setProductID(const char* text) { replace(productID_, text); }
void DarureStoreProduct::setFormattedPriceString(const char* text) { replace(formattedPriceString_, text); }

void DarureStoreProduct::print() const {
    auto show = [](const String* s) { return s ? s->getCString() : "(null)"; };
    engine::logDebug(">>DarureProduct Info<<");
    engine::logDebug("localizedDescription = %s", show(localizedDescription_));
    engine::logDebug("localizedTitle = %s", show(localizedTitle_));
    engine::logDebug("formattedPriceString = %s", show(formattedPriceString_));
    engine::logDebug("productID = %s", show(productID_));
    // The record's number, 0 for a store that prices in text: the text is the line above.
    engine::logDebug("price = %f", price_);
    engine::logDebug("coins = %f", coins_);
    engine::logDebug(">>DarureProduct Info end<<");
}
