/*
 * Holds the strips as one vector of names per reel, plus one result index per reel. Scripts fill a
 * strip first and set its result index afterwards, because the index is checked against the
 * strip's current length. Symbol sprites then read names through wrapPosition() and
 * spriteNameAt(). The script-facing calls convert 1-based reel numbers with listOf(), whose -1 for
 * a bad number fails validList().
 */
#include "reels/SymbolSpriteHelper.h"

#include <iostream>

SymbolSpriteHelper* SymbolSpriteHelper::self_ = nullptr;

// Created on first use and without a lock, so that first call must not race with another thread.
SymbolSpriteHelper* SymbolSpriteHelper::singleton() {
    if (!self_) {
        self_ = new SymbolSpriteHelper();
        self_->initialize();
    }
    return self_;
}

bool SymbolSpriteHelper::initialize() { return true; }

void SymbolSpriteHelper::clearSpriteNames(int reelNumber) {
    if (!validList(listOf(reelNumber))) {
        std::cout << "[ERROR] SymbolSpriteHelper::clearSpriteNames() Invalid iReelIndex: " << reelNumber << std::endl;
        return;
    }
    // Only the names go; the stored result index stays and is wrapped into whatever strip is
    // filled in next.
    names_[listOf(reelNumber)].clear();
}

// Appends, so the order of the calls is the order of the strip. Repeated names are kept, each as a
// place of its own.
bool SymbolSpriteHelper::pushBackSpriteName(int reelNumber, int, const char* name) {
    if (!validList(listOf(reelNumber))) {
        std::cout << "[ERROR] SymbolSpriteHelper::pushBackSpriteName() Invalid iReelIndex: " << reelNumber << std::endl;
        return false;
    }
    if (!name) {
        std::cout << "[ERROR] SymbolSpriteHelper::pushBackSpriteName() Invalid iName: NULL" << std::endl;
        return false;
    }
    names_[listOf(reelNumber)].emplace_back(name);
    return true;
}

bool SymbolSpriteHelper::setIndexOfResult(int reelNumber, int resultIndex) {
    const int r = listOf(reelNumber);
    // Fetched before the reel is checked, which works because an invalid list counts as 0 symbols.
    // An empty strip thus refuses every index.
    const int length = getCountOfSymbols(r);
    // Storing a position outside the strip would only move the fault to the landing.
    if (!validList(r) || resultIndex < 0 || resultIndex >= length) {
        std::cout << "[ERROR] setIndexOfResult(iReelIndex=" << static_cast<long long>(reelNumber) - 1
                  << ", iResultIndex=" << resultIndex
                  << ") out of range(" << length << ")!" << std::endl;
        // The index stored earlier stays in force after a refusal.
        return true;
    }
    resultIndexes_[r] = resultIndex;
    return true;
}

bool SymbolSpriteHelper::changeSpriteName(int reelNumber, int symbolNumber, const char* name) {
    if (!validList(listOf(reelNumber))) {
        std::cout << "[ERROR] SymbolSpriteHelper::changeSpriteName() Invalid iReelIndex: " << reelNumber << std::endl;
        return false;
    }
    std::vector<std::string>& strip = names_[listOf(reelNumber)];
    // Testing for less than 1 first keeps a negative number from turning into a huge size_t in the
    // cast.
    if (symbolNumber < 1 || static_cast<size_t>(symbolNumber) > strip.size()) {
        std::cout << "[ERROR] SymbolSpriteHelper::changeSpriteName() Invalid iSymbolIndex: " << symbolNumber
                  << " ,size of reel" << strip.size() << std::endl;
        return false;
    }
    if (!name) {
        std::cout << "[ERROR] SymbolSpriteHelper::changeSpriteName() Invalid iName: NULL" << std::endl;
        return false;
    }
    // Replaces the name in place, so the strip's length and the result index keep their meaning.
    // Sprites already showing the old picture keep it until their next switch.
    strip[symbolNumber - 1] = name;
    return true;
}

const std::string* SymbolSpriteHelper::spriteNameAt(int listIndex, int position) const {
    if (!validList(listIndex) || position < 0 || static_cast<size_t>(position) >= names_[listIndex].size())
        return nullptr;
    // Points into the strip itself: use it at once, because adding, clearing or changing names can
    // invalidate it or alter its text.
    return &names_[listIndex][position];
}

bool SymbolSpriteHelper::getSpriteName(int listIndex, int position, std::string& out) const {
    const std::string* name = spriteNameAt(listIndex, position);
    if (!name) return false;
    out = *name;
    return true;
}

int SymbolSpriteHelper::getCountOfSymbols(int listIndex) const {
    return validList(listIndex) ? static_cast<int>(names_[listIndex].size()) : 0;
}

int SymbolSpriteHelper::wrapPosition(int listIndex, long long position) const {
    const int length = getCountOfSymbols(listIndex);
    if (length == 0) return -1;
    // Within one length past the end this is the single subtraction the strip is made for;
    // the remainder also brings strips shorter than the step and negative steps into range.
    return static_cast<int>(((position % length) + length) % length);
}

bool SymbolSpriteHelper::getIndexOfResult(int listIndex, int row, int& out) const {
    if (!validList(listIndex)) return false;
    // Result index 9 on a strip of 10 puts rows 0, 1 and 2 at positions 9, 0 and 1. If the strip
    // has since shrunk to 4, row 0 shows position 1.
    const int position = wrapPosition(listIndex, static_cast<long long>(resultIndexes_[listIndex]) + row);
    if (position < 0) return false;
    out = position;
    return true;
}
