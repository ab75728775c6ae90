/*
 * Implements the reference-counted values and containers. The create functions hand each new
 * object to the current autorelease pool, so a caller that wants to keep one past the drain must
 * retain it. Containers take one reference per stored slot and give it back on removal,
 * replacement or destruction. A dictionary pairs each map with a key list that holds the order,
 * and both must change together.
 */
#include "engine/base/Containers.h"

#include <algorithm>
#include <cstdlib>

namespace engine {

String* String::create(const std::string& text) {
    auto* s = new String(text);
    s->autorelease();
    return s;
}
// Parsing stops at the first character that does not fit: "12abc" gives 12 and "abc" gives 0.
int String::intValue() const { return std::atoi(text_.c_str()); }
double String::doubleValue() const { return std::atof(text_.c_str()); }

Integer* Integer::create(int value) {
    auto* i = new Integer(value);
    i->autorelease();
    return i;
}

Array* Array::create() {
    auto* a = new Array();
    a->autorelease();
    return a;
}

Array* Array::createWithCapacity(size_t capacity) {
    Array* a = create();
    // Only a hint: a script's 2^31 must not reserve gigabytes up front.
    constexpr size_t kMostReserved = 4096;
    a->items_.reserve(capacity < kMostReserved ? capacity : kMostReserved);
    return a;
}

Array::~Array() { removeAllObjects(); }

void Array::addObject(Ref* obj) {
    if (!obj) return;
    obj->retain();
    items_.push_back(obj);
}

void Array::insertObject(Ref* obj, size_t index) {
    if (!obj) return;
    obj->retain();
    // An index past the end appends: with 3 items, index 10 is clamped to 3.
    items_.insert(items_.begin() + std::min(index, items_.size()), obj);
}

// Removes the first occurrence only; an object added twice stays in the array once. A pointer that
// is not found is never dereferenced.
void Array::removeObject(Ref* obj) {
    auto it = std::find(items_.begin(), items_.end(), obj);
    if (it == items_.end()) return;
    items_.erase(it);
    obj->release();
}

void Array::removeObjectAtIndex(size_t i) {
    if (i >= items_.size()) return;
    Ref* obj = items_[i];
    items_.erase(items_.begin() + i);
    obj->release();
}

void Array::removeAllObjects() {
    // Destructors run by the releases see an already empty array, not one that is being walked.
    std::vector<Ref*> old;
    old.swap(items_);
    for (Ref* obj : old) obj->release();
}

bool Array::containsObject(const Ref* obj) const { return indexOfObject(obj) >= 0; }

long Array::indexOfObject(const Ref* obj) const {
    auto it = std::find(items_.begin(), items_.end(), obj);
    return it == items_.end() ? -1 : static_cast<long>(it - items_.begin());
}

Dictionary* Dictionary::create() {
    auto* d = new Dictionary();
    d->autorelease();
    return d;
}

Dictionary::~Dictionary() { removeAllObjects(); }

void Dictionary::setObject(Ref* obj, const std::string& key) {
    if (!obj) return;
    // Retained before the old value is released, so storing the same object under its key again
    // cannot destroy it.
    obj->retain();
    auto it = textMap_.find(key);
    if (it != textMap_.end()) {
        it->second->release();
        it->second = obj;
        return;
    }
    textMap_.emplace(key, obj);
    // Reached for new keys only; replacing a value keeps the key's place in the order.
    textKeys_.push_back(key);
}

void Dictionary::setObject(Ref* obj, long key) {
    if (!obj) return;
    obj->retain();
    auto it = intMap_.find(key);
    if (it != intMap_.end()) {
        it->second->release();
        it->second = obj;
        return;
    }
    intMap_.emplace(key, obj);
    intKeys_.push_back(key);
}

Ref* Dictionary::objectForKey(const std::string& key) const {
    auto it = textMap_.find(key);
    return it == textMap_.end() ? nullptr : it->second;
}

Ref* Dictionary::objectForKey(long key) const {
    auto it = intMap_.find(key);
    return it == intMap_.end() ? nullptr : it->second;
}

void Dictionary::removeObjectForKey(const std::string& key) {
    auto it = textMap_.find(key);
    if (it == textMap_.end()) return;
    Ref* obj = it->second;
    textMap_.erase(it);
    // The search is linear but always finds the key, since every map entry has exactly one list
    // entry.
    textKeys_.erase(std::find(textKeys_.begin(), textKeys_.end(), key));
    obj->release();
}

void Dictionary::removeObjectForKey(long key) {
    auto it = intMap_.find(key);
    if (it == intMap_.end()) return;
    Ref* obj = it->second;
    intMap_.erase(it);
    intKeys_.erase(std::find(intKeys_.begin(), intKeys_.end(), key));
    obj->release();
}

void Dictionary::removeAllObjects() {
    auto textMap = std::move(textMap_);
    auto intMap = std::move(intMap_);
    // A moved-from map has unspecified contents, so it is cleared explicitly before any release
    // can run a destructor.
    textMap_.clear();
    intMap_.clear();
    textKeys_.clear();
    intKeys_.clear();
    for (auto& kv : textMap) kv.second->release();
    for (auto& kv : intMap) kv.second->release();
}

std::string Dictionary::valueForKey(const std::string& key) const {
    Ref* obj = objectForKey(key);
    // A missing key gives null, which fails both casts and ends in the empty text; an Integer of
    // 42 gives "42".
    if (auto* s = dynamic_cast<String*>(obj)) return s->getString();
    if (auto* i = dynamic_cast<Integer*>(obj)) return std::to_string(i->getValue());
    return std::string();
}

} // namespace engine
