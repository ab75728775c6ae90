#pragma once
// The reel strips of the machine on screen: one circular list of picture names per reel and
// the strip position each reel shows in its bottom result row when it lands.
//
// Scripts number reels 1 … 10; the read operations used inside the system take the 0-based
// list index. Every read wraps positions into the strip, so a landing never reads a name
// outside its reel's list, whatever the scripts changed after storing the result index.
#include <string>
#include <vector>

class SymbolSpriteHelper {
public:
    static constexpr int kMaxReels = 10;

    static SymbolSpriteHelper* singleton();
    bool initialize();

    // Script-facing, 1-based reel numbers.
    void clearSpriteNames(int reelNumber);
    // The second number is accepted for the scripts' sake and ignored.
    bool pushBackSpriteName(int reelNumber, int ignored, const char* name);
    // Always true; an index outside the strip is reported on stdout and not stored.
    bool setIndexOfResult(int reelNumber, int resultIndex);
    // 1-based symbol number; false with an error line on bad input.
    bool changeSpriteName(int reelNumber, int symbolNumber, const char* name);

    // Internal, 0-based list index. False (out untouched) when there is no such name.
    bool getSpriteName(int listIndex, int position, std::string& out) const;
    int getCountOfSymbols(int listIndex) const;
    // Strip position of result row `row`; false when the strip is empty.
    bool getIndexOfResult(int listIndex, int row, int& out) const;

    // The name itself, for callers on the per-frame path that must not copy; null when none.
    const std::string* spriteNameAt(int listIndex, int position) const;
    // `position` brought into 0 … length − 1 of the strip; -1 for an empty or unknown strip.
    int wrapPosition(int listIndex, long long position) const;

private:
    SymbolSpriteHelper() = default;
    static bool validList(int listIndex) { return listIndex >= 0 && listIndex < kMaxReels; }
    // The list index of a 1-based reel number, -1 outside 1 … kMaxReels (no overflow at INT_MIN).
    static int listOf(int reelNumber) { return reelNumber >= 1 && reelNumber <= kMaxReels ? reelNumber - 1 : -1; }

    static SymbolSpriteHelper* self_;
    std::vector<std::string> names_[kMaxReels];
    int resultIndexes_[kMaxReels] = {};
};
