/*
 * Carries store requests to Java through JNI and turns the answers into events for the script's
 * delegate. An answer arrives as a notification, its text is stored in a member, and a timer set
 * for kAnswerDelay later runs the matching completed handler, which works from that stored text.
 * Product answers are also parsed into a retained list of product objects, while purchase and
 * transaction texts go to the script as they came. The observers are added by the first
 * sharedStoreKit call, so the kit has to be obtained before it can receive an answer.
 */
#include "platform/DarureStoreKit.h"

#include <cjson/cJSON.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "engine/director/Director.h"
#include "engine/director/Scheduler.h"
#include "engine/platform/Log.h"
#include "engine/platform/MessageBox.h"
#include "engine/platform/NotificationCenter.h"
#include "platform/DarureStoreProduct.h"
#include "platform/BridgeNotifications.h"
#include "platform/JniInterface.h"

using engine::Array;
using engine::NotificationCenter;
using engine::Ref;
using engine::String;

namespace {

// Timer keys: schedule and unschedule must use the same one, or a handler could not stop its own
// timer.
const char* const kProductsKey = "fetchProductsDataCompleted";
const char* const kPurchaseKey = "purchaseProductCompleted";
const char* const kTransactionKey = "transactionCompleted";

constexpr float kAnswerDelay = 0.1f;

engine::Scheduler* scheduler() { return engine::Director::getInstance()->getScheduler(); }

// The bridge posts an engine string, or no object when Java passed null.
const String* textOf(Ref* payload) { return dynamic_cast<const String*>(payload); }

// Null both for an absent member and for one that is not a string. The text belongs to the cJSON
// tree and dies with it.
const char* stringMember(const cJSON* object, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

// Matches a word anywhere in the name, ignoring case: "purchaseToken" becomes "purchasetoken" and
// contains "token". A null name counts as empty and matches nothing.
bool looksSecret(const char* name) {
    std::string lower;
    // tolower is undefined for negative values, hence the cast through unsigned char.
    for (const char* c = name ? name : ""; *c; ++c) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    for (const char* word : {"token", "signature", "secret", "password"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

// Replaces secret-looking members anywhere in the tree; returns how many.
int maskSecrets(cJSON* node) {
    int masked = 0;
    for (cJSON* child = node ? node->child : nullptr; child;) {
        // Read before the replacement below, which frees child together with its links.
        cJSON* next = child->next;
        // Only object members carry names. A matching member is masked whole, whatever it holds,
        // and counts once; anything else is searched deeper.
        if (cJSON_IsObject(node) && looksSecret(child->string)) {
            // The replacement takes over the member's name; replacing alone would drop it.
            cJSON* mask = cJSON_CreateString("***");
            mask->string = child->string;
            // This flag tells cJSON whether the name may be freed, so it has to move with the
            // pointer. Clearing child's pointer next keeps the name from being freed along with
            // the old member.
            mask->type |= child->type & cJSON_StringIsConst;
            child->string = nullptr;
            cJSON_ReplaceItemViaPointer(node, child, mask);
            ++masked;
        } else {
            masked += maskSecrets(child);
        }
        child = next;
    }
    return masked;
}

} // namespace

DarureStoreKit* DarureStoreKit::sharedStoreKit() {
    // Lives until the process ends, like the notification centre and scheduler it uses.
    static DarureStoreKit* kit = [] {
        auto* k = new DarureStoreKit();
        NotificationCenter* nc = NotificationCenter::getInstance();
        nc->addObserver(k, [k](Ref* p) { k->schedule_fetchProductsDataCompleted(p); },
                        kNotificationFetchProductsDataCompleted);
        nc->addObserver(k, [k](Ref* p) { k->schedule_purchaseProductCompleted(p); },
                        kNotificationPurchaseProductCompleted);
        nc->addObserver(k, [k](Ref* p) { k->schedule_transactionCompleted(p); },
                        kNotificationTransactionCompleted);
        return k;
    }();
    return kit;
}

DarureStoreKit::DarureStoreKit() = default;

DarureStoreKit::~DarureStoreKit() {
    // The observers capture the raw kit pointer, so they must be gone before the object is.
    NotificationCenter::getInstance()->removeAllObservers(this);
    if (m_pToluaProductDatas) m_pToluaProductDatas->removeAllObjects();
    engine::safeRelease(m_pToluaProductDatas);
}

// Sends the ids as a JSON array of strings. A null or empty array still makes a request, with an
// empty list.
void DarureStoreKit::fetchAllProductDatasWithIDs(Array* ids) {
    engine::logDebug(">>>C++<<< fetchAllProductDatasWithIDs!");
    cJSON* list = cJSON_CreateArray();
    if (ids) {
        for (Ref* obj : *ids) {
            const String* id = dynamic_cast<const String*>(obj);
            if (!id) {
                engine::log("product identifier is not a string, left out");
                continue;
            }
            engine::logDebug("%s", id->getCString());
            cJSON_AddItemToArray(list, cJSON_CreateString(id->getCString()));
        }
    }
    char* text = cJSON_Print(list);
    engine::logDebug("jsonProductsID = %s", text ? text : "");
    fetchAllProductsJNI(text ? text : "[]");
    // Printed text is a separate allocation from the tree, so each is freed on its own, and only
    // after the JNI call has used the text.
    cJSON_free(text);
    cJSON_Delete(list);
}

void DarureStoreKit::purchaseProductWithID(const char* productId, const char* extra) {
    purchaseProductJNI(productId, extra);
}

// ---- answers from Java ----------------------------------------------------------------------

void DarureStoreKit::schedule_fetchProductsDataCompleted(Ref* payload) {
    const String* text = textOf(payload);
    // A payload without text drops the answer: the stored text stays and no timer starts.
    if (!text) return;
    jsonProducts = text->getString();
    scheduler()->schedule([this](float dt) { fetchProductsDataCompleted(dt); }, this, kAnswerDelay, false, kProductsKey);
}

void DarureStoreKit::schedule_purchaseProductCompleted(Ref* payload) {
    const String* text = textOf(payload);
    if (!text) return;
    theJsonPurchaseInfo = text->getString();
    scheduler()->schedule([this](float dt) { purchaseProductCompleted(dt); }, this, kAnswerDelay, false, kPurchaseKey);
}

void DarureStoreKit::schedule_transactionCompleted(Ref* payload) {
    // Without a text the previous result is reported again.
    if (const String* text = textOf(payload)) jsonResult = text->getString();
    scheduler()->schedule([this](float dt) { transactionCompleted(dt); }, this, kAnswerDelay, false,
                          kTransactionKey);
}

void DarureStoreKit::fetchProductsDataCompleted(float) {
    engine::logDebug(">>>C++<<< fetchProductsDataCompleted!");
    // Unscheduling first makes the timer fire once per answer.
    scheduler()->unschedule(kProductsKey, this);
    if (jsonProducts.empty()) engine::reportAssert(__FILE__, "fetchProductsDataCompleted", 124);
    engine::logDebug("jsonProducts = %s", jsonProducts.c_str());
    // Runs before the delegate check, so the list is renewed even when no script is listening.
    buildProducts();
    if (!hasDelegate()) return;

    // The list stays alive through the script calls even if a handler makes the kit drop it.
    Array* products = m_pToluaProductDatas;
    products->retain();
    for (Ref* obj : products->data()) {
        // buildProducts has just refilled the list with DarureStoreProduct objects only, which is
        // what the cast relies on.
        auto* product = static_cast<DarureStoreProduct*>(obj);
        const char* desc = product->getLocalizedDescription();
        engine::logDebug("product = %s", desc ? desc : "");
        raiseScriptEvent(DARURE_STORE_KIT_FETCHED_A_PRODUCT_DATA, product, "DarureStoreProduct");
    }
    products->release();
    // Comes after the product events, and also for an empty list: two products give three events.
    raiseScriptEvent(DARURE_STORE_KIT_FETCH_PRODUCTS_DATA_COMPELETD, nullptr, nullptr);
}

// An element that is not a string, not a JSON object, or lacks one of the five string members
// yields no product; the others are built in the order of the text.
void DarureStoreKit::buildProducts() {
    if (m_pToluaProductDatas) {
        m_pToluaProductDatas->removeAllObjects();
        engine::safeRelease(m_pToluaProductDatas);
    }
    cJSON* root = cJSON_Parse(jsonProducts.c_str());
    if (!cJSON_IsArray(root)) engine::log("products text is not a JSON array; no product built");
    // Unparsable text leaves root null, which is not an array either, so n is 0 and the kit still
    // gets an empty list rather than none.
    const int n = cJSON_IsArray(root) ? cJSON_GetArraySize(root) : 0;
    engine::logDebug("cJSON_GetArraySize: %d", n);
    m_pToluaProductDatas = Array::createWithCapacity(static_cast<size_t>(n));
    // The created array is autoreleased; this reference is the one released at the next rebuild or
    // in the destructor.
    m_pToluaProductDatas->retain();

    int i = 0;
    // i also advances past skipped elements, so the logged number is the position in Java's array.
    for (const cJSON* el = cJSON_IsArray(root) ? root->child : nullptr; el; el = el->next, ++i) {
        if (!cJSON_IsString(el)) {
            engine::log("product %d is not a string; skipped", i);
            continue;
        }
        engine::logDebug("subItemString = %s", el->valuestring);
        // Each element is itself JSON text inside a string, such as "{\"productId\":\"a\"}", and
        // needs a second parse.
        cJSON* item = cJSON_Parse(el->valuestring);
        const char* sku = nullptr;
        const char* type = nullptr;
        const char* price = nullptr;
        const char* title = nullptr;
        const char* desc = nullptr;
        const char* missing = nullptr;
        if (!cJSON_IsObject(item)) {
            engine::log("product %d is not a JSON object; skipped", i);
            cJSON_Delete(item);
            continue;
        }
        struct Field {
            const char* key;
            const char* logFormat;
            const char** out;
        } fields[] = {{"productId", "sku = %s", &sku},   {"type", "type = %s", &type},
                      {"price", "price = %s", &price},   {"title", "title = %s", &title},
                      {"description", "desc = %s", &desc}};
        // Goes through all five fields even after a gap, so the present ones are logged; missing
        // keeps the first gap. Without price and title, the log names "price".
        for (Field& f : fields) {
            *f.out = stringMember(item, f.key);
            if (*f.out)
                engine::logDebug(f.logFormat, *f.out);
            else if (!missing)
                missing = f.key;
        }
        if (missing) {
            engine::log("product %d has no text \"%s\"; skipped", i, missing);
            cJSON_Delete(item);
            continue;
        }
        DarureStoreProduct* product = DarureStoreProduct::create();
        product->setLocalizeDescription(desc);
        product->setLocalizedTitle(title);
        product->setProductID(sku);
        product->setFormattedPriceString(price);
        // The price text goes into the formatted string alone; the numeric price and the coins are
        // set to 0. The type is required above but not stored in the product.
        product->setCoins(0);
        product->setPrice(0);
        engine::logDebug("m_pToluaProductDatas.count = %d", static_cast<int>(m_pToluaProductDatas->count()));
        m_pToluaProductDatas->addObject(product);
        product->print();
        // The field pointers point into item, so it is deleted only after their last use.
        cJSON_Delete(item);
    }
    cJSON_Delete(root);
}

void DarureStoreKit::purchaseProductCompleted(float) {
    scheduler()->unschedule(kPurchaseKey, this);
    engine::logDebug(">>>C++<<< checkPurchase!");
    engine::logDebug("theJsonPurchaseInfo = %s", maskedForLog(theJsonPurchaseInfo).c_str());
    // An empty purchase text raises no event.
    if (!hasDelegate() || theJsonPurchaseInfo.empty()) return;
    // Masking applies to the log only; the script receives the full text.
    raiseScriptEvent(DARURE_STORE_KIT_PURCHASE_PRODUCT_COMPLETED, String::create(theJsonPurchaseInfo), "String");
}

void DarureStoreKit::transactionCompleted(float) {
    scheduler()->unschedule(kTransactionKey, this);
    engine::logDebug("transactionCompleted!");
    engine::logDebug("jsonResult = %s", maskedForLog(jsonResult).c_str());
    // Unlike a purchase, an empty result is still passed on, as an empty string.
    raiseScriptEvent(DARURE_STORE_KIT_TRANSACTION_COMPELETD, String::create(jsonResult), "String");
}

// JSON without secrets comes back unchanged; with secrets it is reprinted compactly, so {"id":
// "7", "token": "abc"} becomes {"id":"7","token":"***"}. Text that does not parse cannot be
// masked, so only its size is given.
std::string DarureStoreKit::maskedForLog(const std::string& jsonText) {
    if (jsonText.empty()) return jsonText;
    cJSON* root = cJSON_Parse(jsonText.c_str());
    if (!root) return "(" + std::to_string(jsonText.size()) + " bytes, not JSON)";
    std::string out = jsonText;
    if (maskSecrets(root) > 0) {
        char* printed = cJSON_PrintUnformatted(root);
        // If printing fails the log gets an empty text, not the unmasked original.
        out = printed ? printed : "";
        cJSON_free(printed);
    }
    cJSON_Delete(root);
    return out;
}
