#pragma once
// What a label's font name stands for on this platform. A phone has its system fonts; here
// the usual family names (Helvetica, Helvetica Neue, Arial, Roboto, sans-serif, ...) are set
// in DejaVu Sans, their bold styles in DejaVu Sans Bold, and a name ending in ".ttf" or
// ".otf" is a font file looked up like any resource.
#include <string>

namespace engine {

// The TrueType file for `fontName`. An unknown name, or a font file that cannot be found,
// is said once in the log (with the script line that asked) and gets the regular face.
std::string fontFileForName(const std::string& fontName);

// The regular and bold faces: $TARNWICK_FONT for both when set, else DejaVu Sans from
// fonts-dejavu-core.
std::string defaultFontFile(bool bold = false);

} // namespace engine
