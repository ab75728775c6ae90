/*
 * Maps a label's font name to the path of a font file. Names ending in ".ttf" or ".otf" go through
 * the FileUtils look-up, the others are split into family and style and matched against fixed
 * tables. A name that fails either way is reported through warnMissingResource and falls back to
 * the regular face, so callers get a path in every case.
 */
#include "engine/platform/FontNames.h"

#include <cctype>
#include <cstdlib>

#include "engine/platform/FileUtils.h"
#include "engine/platform/ResourceWarning.h"

namespace engine {

namespace {

constexpr const char* kDejaVuDir = "/usr/share/fonts/truetype/dejavu/";

// Families a script may name, lower case without spaces, dashes or underscores.
const char* const kFamilies[] = {
    "helvetica", "helveticaneue", "arial", "arialmt", "dejavusans", "sans", "sansserif", "roboto",
    "droidsans", "verdana", "tahoma", "trebuchetms", "lucidagrande", "opensans", "system", "systemfont",
};
// Styles after the family; those naming a heavy weight take the bold face.
const char* const kBoldStyles[] = {"bold", "boldmt", "bolditalic", "boldoblique", "black", "heavy", "condensedbold"};
// The empty entry lets a bare family name such as "arial" match as regular.
const char* const kOtherStyles[] = {"", "regular", "italic", "oblique", "light", "thin", "medium",
                                    "ultralight", "condensed", "mt", "italicmt", "lightitalic"};

// Only s is lowered, so tail must be given in lower case.
bool endsWith(const std::string& s, const char* tail) {
    const std::string t(tail);
    if (s.size() < t.size()) return false;
    for (size_t i = 0; i < t.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - t.size() + i])) != t[i]) return false;
    return true;
}

// 0 unknown, 1 regular, 2 bold.
int knownFace(const std::string& name) {
    std::string key;
    for (unsigned char c : name)
        if (c != ' ' && c != '-' && c != '_') key += static_cast<char>(std::tolower(c));
    for (const char* family : kFamilies) {
        const std::string f(family);
        // A family that fits as a prefix is not yet the answer. "Helvetica Neue-Bold" becomes
        // "helveticaneuebold"; "helvetica" leaves "neuebold", which is no style, so the loop goes
        // on to "helveticaneue", which leaves "bold" and returns 2.
        if (key.compare(0, f.size(), f) != 0) continue;
        const std::string style = key.substr(f.size());
        for (const char* b : kBoldStyles)
            if (style == b) return 2;
        for (const char* o : kOtherStyles)
            if (style == o) return 1;
    }
    return 0;
}

} // namespace

std::string defaultFontFile(bool bold) {
    const char* env = std::getenv("TARNWICK_FONT");
    if (env && *env) return env;
    return std::string(kDejaVuDir) + (bold ? "DejaVuSans-Bold.ttf" : "DejaVuSans.ttf");
}

std::string fontFileForName(const std::string& fontName) {
    if (fontName.empty()) return defaultFontFile();
    if (endsWith(fontName, ".ttf") || endsWith(fontName, ".otf")) {
        FileUtils* files = FileUtils::getInstance();
        const std::string path = files->fullPathForFilename(fontName);
        // The look-up returns the name unchanged when it finds nothing, so existence has to be
        // tested separately.
        if (files->isFileExist(path)) return path;
        warnMissingResource("font", fontName, "not found, drawn in the default font");
        return defaultFontFile();
    }
    const int face = knownFace(fontName);
    if (face == 0) {
        warnMissingResource("font", fontName, "is not a font this platform knows, drawn in DejaVu Sans");
        return defaultFontFile();
    }
    return defaultFontFile(face == 2);
}

} // namespace engine
