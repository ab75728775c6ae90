/*
 * Holds one product's texts as reference-counted engine strings and its two numbers as plain
 * doubles. Text setters go through replace(), which swaps the owned string, and the destructor
 * gives back whatever is still held.
 */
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
    // Needed because passing a null pointer to %s is undefined.
    auto show = [](const String* s) { return s ? s->getCString() : "(null)"; };
    engine::log(">>DarureProduct Info<<");
    engine::log("localizedDescription = %s", show(localizedDescription_));
    engine::log("localizedTitle = %s", show(localizedTitle_));
    engine::log("formattedPriceString = %s", show(formattedPriceString_));
    engine::log("productID = %s", show(productID_));
    engine::log("price = %f", price_);
    engine::log("coins = %f", coins_);
    engine::log(">>DarureProduct Info end<<");
}
