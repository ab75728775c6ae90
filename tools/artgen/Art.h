#pragma once
// The sample's pictures, drawn from code.
#include <string>
#include <vector>

#include "Canvas.h"

namespace artgen {

struct Picture {
    std::string name;  // file or frame name, e.g. "sym_bell.png"
    Canvas canvas;
};

// Draws a reel symbol ("cherries", "bell", ...) centred on (cx, cy) in a square of `size`.
// False for an unknown name.
bool drawSymbol(Canvas& c, const std::string& symbol, float cx, float cy, float size);

// What a machine's pictures show: its art stem ("machine_1"), its title and three of its symbols
// for the lobby card (the centre one also below the reels).
struct MachineArt {
    std::string stem, title;
    std::string left, centre, right;
};

// Frames of the content's sprite sheet: the reel symbols, the lock badge, the coin.
std::vector<Picture> sheetPictures(const std::vector<std::pair<std::string, std::string>>& symbols);
// The content's single pictures: backgrounds, each machine's card, backdrop, title and reel
// frame, promotions, buttons, dialogs, the store's packs and the pieces of a winning line.
std::vector<Picture> contentPictures(const std::vector<MachineArt>& machines);
// Each promotion card's sparkles, title and subtitle alone ("promo_1-sparkles", ...), on
// clear canvases of the card's size, so a test can see that they do not meet.
std::vector<Picture> promotionLayers();
// The app package's pictures: the update screen.
std::vector<Picture> assetPictures();

} // namespace artgen
