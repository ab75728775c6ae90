#include "engine/scene/Label.h"

#include <algorithm>

#include "engine/director/Director.h"
#include "engine/director/Renderer.h"
#include "engine/platform/FontNames.h"

namespace engine {

// Average glyph advance of a proportional font, as a share of its size.
static constexpr float kGlyphAdvance = 0.6f;

Label* Label::create(const std::string& text, const std::string& fontName, float fontSize) {
    return create(text, fontName, fontSize, Size(), kTextAlignmentLeft);
}

Label* Label::create(const std::string& text, const std::string& fontName, float fontSize, const Size& box,
                     TextAlignment alignment) {
    auto* l = new Label();
    l->initWithString(text, fontName, fontSize, box, alignment);
    l->autorelease();
    return l;
}

bool Label::initWithString(const std::string& text, const std::string& fontName, float fontSize, const Size& box,
                           TextAlignment alignment) {
    setAnchorPoint(Point(0.5f, 0.5f));
    text_ = text;
    setFontName(fontName);
    fontSize_ = fontSize;
    box_ = box;
    alignment_ = knownAlignment(alignment);
    updateSize();
    return true;
}

void Label::setFontName(const std::string& f) {
    fontName_ = f;
    fontFile_ = fontFileForName(f);
}

void Label::setString(const std::string& text) {
    text_ = text;
    updateSize();
}

void Label::setFontSize(float s) {
    fontSize_ = s;
    updateSize();
}

void Label::setDimensions(const Size& box) {
    box_ = box;
    updateSize();
}

void Label::updateSize() {
    if (box_.width > 0 && box_.height > 0) {
        setContentSize(box_);
        return;
    }
    size_t longest = 0, lines = 1, current = 0;
    for (unsigned char ch : text_) {
        if (ch == '\n') {
            ++lines;
            longest = std::max(longest, current);
            current = 0;
        } else if ((ch & 0xC0) != 0x80) { // count code points, not bytes
            ++current;
        }
    }
    longest = std::max(longest, current);
    setContentSize(Size(longest * fontSize_ * kGlyphAdvance, lines * fontSize_));
}

void Label::draw() {
    Director* d = Director::getInstance();
    const Color3B& c = getColor();
    const bool boxed = box_.width > 0 && box_.height > 0;
    // Without a box the size is only an estimate: the text is placed by the anchor instead,
    // so a centred label is centred on its position whatever the font's real widths.
    int alignment = alignment_;
    if (!boxed) {
        alignment = kTextAlignmentCenter;
        if (anchorPoint_.x < 0.25f) alignment = kTextAlignmentLeft;
        if (anchorPoint_.x > 0.75f) alignment = kTextAlignmentRight;
    }
    d->getRenderer()->drawTextInBox(text_.c_str(), fontSize_, contentSize_, d->currentTransform(),
                                    Color4B(c.r, c.g, c.b, d->currentOpacity()), alignment, boxed, fontFile_.c_str());
}

} // namespace engine
