#pragma once
// A text label: text, font name, font size and an optional box. The size of a label without a
// box is estimated from its text, since nothing is rasterised off-device. In a box the text
// wraps at word boundaries, is aligned across the box and centred down it; what does not fit
// is cut.
#include <string>

#include "engine/scene/Node.h"

namespace engine {

enum TextAlignment { kTextAlignmentLeft = 0, kTextAlignmentCenter = 1, kTextAlignmentRight = 2 };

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
    void setHorizontalAlignment(TextAlignment a) { alignment_ = a; }

    void draw() override;

private:
    Label() = default;
    void updateSize();
    std::string text_;
    std::string fontName_;
    std::string fontFile_;
    float fontSize_ = 12;
    Size box_;
    TextAlignment alignment_ = kTextAlignmentLeft;
};

} // namespace engine
