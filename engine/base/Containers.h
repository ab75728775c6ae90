#pragma once
// Engine value objects: text, integer, array, dictionary. Containers retain what they hold.
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/base/Ref.h"

namespace engine {

class String : public Ref {
public:
    static String* create(const std::string& text);
    const std::string& getString() const { return text_; }
    const char* getCString() const { return text_.c_str(); }
    size_t length() const { return text_.size(); }
    int intValue() const;
    double doubleValue() const;

private:
    explicit String(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

class Integer : public Ref {
public:
    static Integer* create(int value);
    int getValue() const { return value_; }

private:
    explicit Integer(int v) : value_(v) {}
    int value_;
};

class Array : public Ref {
public:
    static Array* create();
    static Array* createWithCapacity(size_t capacity);
    ~Array() override;

    size_t count() const { return items_.size(); }
    Ref* objectAtIndex(size_t i) const { return i < items_.size() ? items_[i] : nullptr; }
    Ref* lastObject() const { return items_.empty() ? nullptr : items_.back(); }
    void addObject(Ref* obj);
    void insertObject(Ref* obj, size_t index);
    void removeObject(Ref* obj);
    void removeObjectAtIndex(size_t i);
    void removeAllObjects();
    bool containsObject(const Ref* obj) const;
    long indexOfObject(const Ref* obj) const; // -1 when absent
    const std::vector<Ref*>& data() const { return items_; }
    std::vector<Ref*>::const_iterator begin() const { return items_.begin(); }
    std::vector<Ref*>::const_iterator end() const { return items_.end(); }

private:
    Array() = default;
    std::vector<Ref*> items_;
};

// Keys are either all integers or all texts; text keys keep insertion order.
class Dictionary : public Ref {
public:
    static Dictionary* create();
    ~Dictionary() override;

    void setObject(Ref* obj, const std::string& key);
    void setObject(Ref* obj, long key);
    Ref* objectForKey(const std::string& key) const;
    Ref* objectForKey(long key) const;
    void removeObjectForKey(const std::string& key);
    void removeObjectForKey(long key);
    void removeAllObjects();
    size_t count() const { return textKeys_.size() + intKeys_.size(); }
    // Insertion order for text keys; integer keys in insertion order too.
    const std::vector<std::string>& allTextKeys() const { return textKeys_; }
    const std::vector<long>& allIntKeys() const { return intKeys_; }
    // Convenience for payloads of notifications.
    std::string valueForKey(const std::string& key) const; // text of a String or Integer, "" otherwise

private:
    Dictionary() = default;
    std::vector<std::string> textKeys_;
    std::unordered_map<std::string, Ref*> textMap_;
    std::vector<long> intKeys_;
    std::unordered_map<long, Ref*> intMap_;
};

} // namespace engine
