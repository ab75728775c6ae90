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

// Frames of the content's sprite sheet: the reel symbols, the lock badge, the coin.
std::vector<Picture> sheetPictures(const std::vector<std::pair<std::string, std::string>>& symbols);
// The content's single pictures: backgrounds, machines, promotions, buttons, frames.
std::vector<Picture> contentPictures();
// Each promotion card's sparkles, title and subtitle alone ("promo_1-sparkles", ...), on
// clear canvases of the card's size, so a test can see that they do not meet.
std::vector<Picture> promotionLayers();
// The app package's pictures: the update screen.
std::vector<Picture> assetPictures();

} // namespace artgen
