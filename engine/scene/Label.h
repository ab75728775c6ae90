#pragma once
// A text label: text, font name, font size and an optional box. The size of a label without a
// box is estimated from its text, since nothing is rasterised off-device. In a box the text
// wraps at word boundaries, is aligned across the box and centred down it; what does not fit
// is cut.
#include <string>

#include "engine/scene/Node.h"

namespace engine {

// Fixed underlying type: scripts hand in any number, and every int is a value of the type.
enum TextAlignment : int { kTextAlignmentLeft = 0, kTextAlignmentCenter = 1, kTextAlignmentRight = 2 };

class Label : public Node {
public:
    static Label* create(const std::string& text, const std::string& fontName, float fontSize);
    static Label* create(const std::string& text, const std::string& fontName, float fontSize, const Size& box,
                         TextAlignment alignment);
    bool initWithString(const std::string& text, const std::string& fontName, float fontSize, const Size& box,
                        TextAlignment alignment);

    void setString(const std::string& text);
    const std::string& getString() const { return text_; }
    const std::string& getFontName() const { return fontName_; }
    // An unknown name is said once in the log and drawn in the default font.
    void setFontName(const std::string& f);
    // The TrueType file the font name stands for (engine/platform/FontNames.h).
    const std::string& getFontFile() const { return fontFile_; }
    float getFontSize() const { return fontSize_; }
    void setFontSize(float s);
    const Size& getDimensions() const { return box_; }
    void setDimensions(const Size& box);
    TextAlignment getHorizontalAlignment() const { return alignment_; }
    // A value that is no alignment is left.
    void setHorizontalAlignment(TextAlignment a) { alignment_ = knownAlignment(a); }

    void draw() override;

private:
    Label() = default;
    void updateSize();
    std::string text_;
    std::string fontName_;
    std::string fontFile_;
    float fontSize_ = 12;
    Size box_;
    static TextAlignment knownAlignment(TextAlignment a) {
        return a == kTextAlignmentCenter || a == kTextAlignmentRight ? a : kTextAlignmentLeft;
    }
    TextAlignment alignment_ = kTextAlignmentLeft;
};

} // namespace engine
