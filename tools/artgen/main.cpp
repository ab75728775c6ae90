// tarnwick-artgen: draws the sample's art and writes the machine's rules for its scripts.
//
//   tarnwick-artgen [--content DIR] [--assets DIR] [--font FILE.ttf]
//
// --content: the update repository's generated files: the sprite sheet (sheet.png and
//            sheet.json), the single pictures, and rules.out (the Lua table SampleRules).
// --assets:  the app package's pictures: the update screen's splash, bar and button.
// Output is the same byte for byte on every run, so the repository's digests stay put.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "Art.h"
#include "GameRules.h"
#include "ToolOptions.h"

namespace {

// Tried in order, and only when no --font was given; the first that loads is used.
const char* const kFonts[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/TTF/DejaVuSans-Bold.ttf",
};

// Makes the missing parent folders first. An error there is dropped, because the write that
// follows then fails and reports the path.
bool save(const artgen::Canvas& c, const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (!c.savePng(path.string())) {
        std::fprintf(stderr, "tarnwick-artgen: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// Binary mode keeps the line ends exactly as they are in the text. Unlike save, this makes no
// folders, so the target folder must exist by now.
bool writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) std::fprintf(stderr, "tarnwick-artgen: cannot write %s\n", path.c_str());
    return static_cast<bool>(out);
}

// Shelf-packs the frames into one texture; frame rectangles are [x, y, w, h] in pixels from
// the texture's top-left corner.
bool writeSheet(const std::vector<artgen::Picture>& frames, const std::filesystem::path& dir) {
    const int width = 512, pad = 2;
    struct Place {
        int x, y;
    };
    // Filled in frame order, so places[i] belongs to frames[i] in the second loop.
    std::vector<Place> places;
    int x = pad, y = pad, rowHeight = 0;
    for (const artgen::Picture& f : frames) {
        // A frame that would pass the right edge starts a new row below the tallest frame of the
        // current one. With frames of 200x100, 200x120 and 150x80, the first two go to (2, 2) and
        // (204, 2). The third would need 406 + 150 + 2 = 558 pixels, so it goes to (2, 124), and
        // the sheet becomes 124 + 80 + 2 = 206 high. A frame can be at most 508 wide to fit
        // between the pads.
        if (x + f.canvas.width() + pad > width) {
            x = pad;
            y += rowHeight + pad;
            rowHeight = 0;
        }
        places.push_back({x, y});
        x += f.canvas.width() + pad;
        rowHeight = std::max(rowHeight, f.canvas.height());
    }
    // The height is known only once every frame has its place, hence the two passes.
    artgen::Canvas sheet(width, y + rowHeight + pad);
    std::string json = "{\n  \"texture\": \"sheet.png\",\n  \"frames\": {\n";
    for (size_t i = 0; i < frames.size(); ++i) {
        sheet.draw(frames[i].canvas, places[i].x, places[i].y);
        // Names go in unescaped, so they must hold no quotes or backslashes. The last entry gets
        // no comma, which JSON forbids there.
        json += "    \"" + frames[i].name + "\": [" + std::to_string(places[i].x) + ", " + std::to_string(places[i].y) + ", " +
                std::to_string(frames[i].canvas.width()) + ", " + std::to_string(frames[i].canvas.height()) + "]" +
                (i + 1 < frames.size() ? ",\n" : "\n");
    }
    json += "  }\n}\n";
    // The JSON is written only after the texture was saved.
    return save(sheet, dir / "sheet.png") && writeText(dir / "sheet.json", json);
}

const char* const kUsage =
    "usage: tarnwick-artgen [--content DIR] [--assets DIR] [--font FILE.ttf]\n"
    "Draws the sample's art; the same bytes on every run.\n"
    "  --content DIR    the update repository's files: sheet.png and sheet.json, the single\n"
    "                   pictures, and rules.out (the Lua table SampleRules)\n"
    "  --assets DIR     the app package's pictures: the update screen's splash, bar and button\n"
    "  --font FILE.ttf  the TrueType font for text (default DejaVu Sans Bold)\n"
    "  --help, -h       this text\n"
    "  --version        this program's version\n"
    "Options take their value as --name VALUE or --name=VALUE.\n"
    "At least one of --content and --assets. Exit code: 0, 1 when a file cannot be written,\n"
    "2 for bad usage.\n";

} // namespace

int main(int argc, char** argv) {
    std::string content, assets, font;
    tools::OptionParser options("tarnwick-artgen", kUsage);
    options.value("--content", content);
    options.value("--assets", assets);
    options.value("--font", font);
    if (int rc = options.parse(argc, argv); rc >= 0) return rc;
    if (!options.arguments().empty()) return options.mistake("unexpected argument " + options.arguments()[0]);
    if (content.empty() && assets.empty()) return options.mistake("nothing to draw: give --content, --assets or both");

    bool fontOk = !font.empty() && artgen::Canvas::loadFont(font);
    for (const char* f : kFonts)
        if (!fontOk && font.empty()) fontOk = artgen::Canvas::loadFont(f);
    if (!fontOk)
        std::fprintf(stderr, "tarnwick-artgen: no TrueType font (fonts-dejavu-core), using the built-in one\n");

    bool ok = true;
    if (!content.empty()) {
        const devserver::GameRules& rules = devserver::GameRules::sample();
        // Each symbol once, though several machines show it.
        std::vector<std::pair<std::string, std::string>> symbols;
        for (const devserver::MachineRules& m : rules.machines)
            for (const devserver::SymbolRule& s : m.symbols)
                if (std::find(symbols.begin(), symbols.end(), std::make_pair(s.name, s.picture)) == symbols.end())
                    symbols.emplace_back(s.name, s.picture);
        const std::filesystem::path dir(content);
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        ok = writeSheet(artgen::sheetPictures(symbols), dir) && ok;
        // A lobby card shows a machine's top symbol between the next two.
        std::vector<artgen::MachineArt> machines;
        for (const devserver::MachineRules& m : rules.machines) {
            const size_t n = m.symbols.size();
            machines.push_back({m.art, m.title, m.symbols[n >= 2 ? n - 2 : 0].name, m.symbols[n - 1].name,
                                m.symbols[n >= 3 ? n - 3 : 0].name});
        }
        for (const artgen::Picture& p : artgen::contentPictures(machines)) ok = save(p.canvas, dir / p.name) && ok;
        ok = writeText(dir / "rules.out", rules.toLua()) && ok;
    }
    if (!assets.empty())
        for (const artgen::Picture& p : artgen::assetPictures()) ok = save(p.canvas, std::filesystem::path(assets) / p.name) && ok;
    return ok ? 0 : 1;
}
