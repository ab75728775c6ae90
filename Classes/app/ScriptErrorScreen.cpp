#include "app/ScriptErrorScreen.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/director/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/FontNames.h"
#include "engine/platform/SoundEngine.h"
#include "engine/scene/Label.h"
#include "engine/scene/Layer.h"
#include "engine/scene/Scene.h"
#include "engine/touch/TouchDispatcher.h"

using namespace engine;

namespace {

bool gEnabled = false;
unsigned gShownAt = 0;

// Layout in design points; the design is 640 high on both display profiles. The sizes stay
// readable in a window of half the design (7.5 pixels for a traceback line), and leave room
// for about 15 traceback lines under a message of 5.
constexpr float kMargin = 32;
constexpr float kTitleBand = 64;
constexpr float kFooterBand = 48;
constexpr float kTitleSize = 26;
constexpr float kMessageSize = 19;
constexpr size_t kMessageLines = 5;  // more of a long message is cut
constexpr float kFrameSize = 15;
constexpr float kLineGap = 1.3f;     // line pitch as a share of the font size
// DejaVu Sans Mono advances 0.602 of its size per character; a little over it, so a wrapped
// line never reaches the box's edge (where the renderer would wrap it again).
constexpr float kMonoAdvance = 0.62f;

const Color3B kTitleColour(255, 255, 255);
const Color3B kPlaceColour(255, 200, 120);
const Color3B kMessageColour(255, 236, 160);
const Color3B kFrameColour(205, 205, 215);
const Color3B kQuietColour(150, 150, 165);

std::string monoFont() {
    const std::string mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
    return FileUtils::getInstance()->isFileExist(mono) ? mono : defaultFontFile();
}

size_t codePoints(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// Byte offset of code point `n` in `s` (its size when `s` is shorter).
size_t offsetOf(const std::string& s, size_t n) {
    size_t i = 0;
    for (; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && n-- == 0) break;
    return i;
}

// Lines of at most `width` characters: broken at a space where there is one, else cut.
std::vector<std::string> wrap(std::string text, size_t width) {
    std::replace(text.begin(), text.end(), '\t', ' ');
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t nl = text.find('\n', start);
        std::string para = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        do {
            if (codePoints(para) <= width) {
                out.push_back(para);
                break;
            }
            size_t cut = offsetOf(para, width);
            const size_t space = para.rfind(' ', cut);
            if (space != std::string::npos && space > cut / 2) cut = space;
            out.push_back(para.substr(0, cut));
            para = para.substr(cut + (cut < para.size() && para[cut] == ' ' ? 1 : 0));
        } while (!para.empty());
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return out;
}

// Lines around `line` (1-based) of a script, numbered, the failing one marked; empty when
// the file cannot be read (a string chunk, a file gone).
std::vector<std::pair<std::string, bool>> excerpt(const std::string& file, int line, size_t width) {
    std::vector<std::pair<std::string, bool>> out;
    if (file.empty() || line <= 0) return out;
    FileUtils* files = FileUtils::getInstance();
    std::string text;
    if (!files->getFileData(files->fullPathForFilename(file), text)) return out;
    const size_t digits = std::to_string(line + 1).size();
    int n = 1;
    size_t b = 0;
    while (b <= text.size() && n <= line + 1) {
        const size_t e = std::min(text.find('\n', b), text.size());
        if (n >= line - 1) {
            std::string l = text.substr(b, e - b);
            if (!l.empty() && l.back() == '\r') l.pop_back();
            std::replace(l.begin(), l.end(), '\t', ' ');
            std::string number = std::to_string(n);
            number.insert(0, digits - number.size(), ' ');
            std::string numbered = (n == line ? "> " : "  ") + number + " | " + l;
            if (codePoints(numbered) > width) numbered = numbered.substr(0, offsetOf(numbered, width));
            out.emplace_back(numbered, n == line);
        }
        ++n;
        b = e + 1;
    }
    return out;
}

// One line of text whose box's bottom-left corner is at (x, y).
void addLine(Node* parent, const std::string& text, const std::string& font, float size, float x, float y, float w,
             const Color3B& colour) {
    Label* l = Label::create(text, font, size, Size(w, size * kLineGap), kTextAlignmentLeft);
    l->setAnchorPoint(Point(0, 0));
    l->setPosition(Point(x, y));
    l->setColor(colour);
    parent->addChild(l);
}

} // namespace

void ScriptErrorScreen::setEnabled(bool on) { gEnabled = on; }
bool ScriptErrorScreen::isEnabled() { return gEnabled; }
bool ScriptErrorScreen::isShown() { return gShownAt != 0; }
unsigned ScriptErrorScreen::shownAtFrame() { return gShownAt; }

void ScriptErrorScreen::reset() {
    gEnabled = false;
    gShownAt = 0;
}

Scene* ScriptErrorScreen::createScene(const ScriptFailures& failures, const Size& win) {
    Scene* scene = Scene::create();
    const ScriptFailures::Report& r = failures.first();
    const std::string mono = monoFont();
    const float textW = win.width - 2 * kMargin;
    auto chars = [&](float size) { return static_cast<size_t>(std::max(20.0f, textW / (size * kMonoAdvance))); };

    scene->addChild(LayerColor::create(Color4B(24, 20, 30, 255), win.width, win.height));
    LayerColor* band = LayerColor::create(Color4B(150, 30, 40, 255), win.width, kTitleBand);
    band->setPosition(Point(0, win.height - kTitleBand));
    scene->addChild(band);
    const std::vector<std::string> lines = failures.describe();
    addLine(band, lines.empty() ? "Script error" : lines[0], "Helvetica-Bold", kTitleSize, kMargin,
            (kTitleBand - kTitleSize * kLineGap) / 2, textW, kTitleColour);

    float y = win.height - kTitleBand - 14;
    auto put = [&](const std::string& text, float size, const Color3B& colour) {
        y -= size * kLineGap;
        addLine(scene, text, mono, size, kMargin, y, textW, colour);
    };
    // What the head line does not say: a callback's place, or the script that was running.
    if (r.kind == ScriptFailures::Kind::Callback || (!r.script.empty() && r.file != r.script))
        for (const std::string& l : wrap(lines.size() > 1 ? lines[1] : "", chars(kFrameSize)))
            put(l, kFrameSize, kPlaceColour);
    y -= 6;
    std::vector<std::string> message = wrap(r.message, chars(kMessageSize));
    if (message.size() > kMessageLines) {
        message.resize(kMessageLines);
        message.back() += " ...";
    }
    for (const std::string& l : message) put(l, kMessageSize, kMessageColour);
    // The script's own lines where it failed.
    const auto source = excerpt(r.file, r.line, chars(kFrameSize));
    if (!source.empty()) y -= 8;
    for (const auto& l : source) put(l.first, kFrameSize, l.second ? kTitleColour : kQuietColour);

    // The traceback fills what is left above the footer, the rest said in one line.
    y -= 12;
    const float bottom = kFooterBand + 10;
    std::vector<std::string> frames;
    for (const std::string& f : r.traceback)
        for (const std::string& l : wrap(f, chars(kFrameSize) - 2)) frames.push_back("  " + l);
    if (!frames.empty() && y - 2 * kFrameSize * kLineGap > bottom) {
        put("stack traceback:", kFrameSize, kQuietColour);
        const size_t room = static_cast<size_t>((y - bottom) / (kFrameSize * kLineGap));
        const bool cut = frames.size() > room;
        const size_t shown = cut ? room - 1 : frames.size();
        for (size_t i = 0; i < shown; ++i) put(frames[i], kFrameSize, kFrameColour);
        if (cut) put("  ... " + std::to_string(frames.size() - shown) + " more lines in the log", kFrameSize, kQuietColour);
    }

    LayerColor* footer = LayerColor::create(Color4B(46, 42, 56, 255), win.width, kFooterBand);
    scene->addChild(footer);
    std::string hint = "Fix the script and save it, then press F5 to reload.   Esc quits.";
    if (failures.later() > 0)
        hint += "   (" + std::to_string(failures.later()) + " more error" + (failures.later() == 1 ? "" : "s") +
                " in the log)";
    addLine(footer, hint, mono, kFrameSize + 1, kMargin, (kFooterBand - (kFrameSize + 1) * kLineGap) / 2, textW,
            kTitleColour);
    return scene;
}

bool ScriptErrorScreen::presentIfFailed() {
    if (gShownAt) return true;
    ScriptFailures& failures = ScriptFailures::get();
    if (!gEnabled || !failures.failed()) return false;
    Director* d = Director::getInstance();
    d->replaceScene(createScene(failures, d->getWinSize()));
    // The game stops where it failed: no more frames of its scripts, touches or sounds.
    d->pause();
    d->getTouchDispatcher()->setDispatchEvents(false);
    SoundEngine::getInstance()->stopAllEffects();
    SoundEngine::getInstance()->stopBackgroundMusic();
    gShownAt = d->getTotalFrames() + 1; // the next frame drawn shows it
    return true;
}
