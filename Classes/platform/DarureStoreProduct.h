#pragma once
// One product of the platform store, as the store kit hands it to the scripts.
#include "engine/base/Containers.h"
#include "engine/base/Ref.h"

class DarureStoreProduct : public engine::Ref {
public:
    // Autoreleased, with no texts and both numbers 0.
    static DarureStoreProduct* create();
    ~DarureStoreProduct() override;

    // Each setter keeps its own copy of the text; null leaves the field without a text.
    void setLocalizeDescription(const char* text);
    void setLocalizedTitle(const char* text);
    void setProductID(const char* text);
    void setFormattedPriceString(const char* text);
    void setPrice(double price) { price_ = price; }
    void setCoins(double coins) { coins_ = coins; }

    // Null while the field has no text.
    const char* getLocalizedDescription() const { return text(localizedDescription_); }
    const char* getLocalizedTitle() const { return text(localizedTitle_); }
    const char* getProductID() const { return text(productID_); }
    const char* getFormattedPriceString() const { return text(formattedPriceString_); }
    double getPrice() const { return price_; }
    double getCoins() const { return coins_; }

    // The record, one engine log line per field.
    void print() const;

private:
    DarureStoreProduct() = default;
    static const char* text(const engine::String* s) { return s ? s->getCString() : nullptr; }
    static void replace(engine::String*& slot, const char* text);

    engine::String* localizedDescription_ = nullptr;
    engine::String* localizedTitle_ = nullptr;
    double price_ = 0;
    double coins_ = 0;
    engine::String* productID_ = nullptr;
    engine::String* formattedPriceString_ = nullptr;
};
