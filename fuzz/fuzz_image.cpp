// Picture files, damaged any way: refused, or decoded to exactly width x height RGBA pixels
// within the size limits, the size the header claims; every pixel is read (so a decoder's
// uninitialised byte shows under valgrind).
#include <string>

#include "FuzzSupport.h"
#include "engine/platform/Image.h"
#include "engine/platform/Log.h"

TARNWICK_FUZZ_TARGET(image) {
    static bool quiet = (engine::setLogSink([](const std::string&) {}), true);
    (void)quiet;
    engine::Image img;
    int hw = 0, hh = 0;
    const bool header = engine::Image::readSize(data, size, hw, hh);
    // A tiny file may claim up to 8192x8192: the decoder then takes over half a GiB for it, and
    // a few such inputs in a row pass the fuzzer's memory limit. The decoding code is the same
    // at any size, so the fuzzer stays below 4096x4096; pictures past the limits are still fed
    // in (they are refused before any memory is taken), and the picture tests cover the largest.
    const long claimed = static_cast<long>(hw) * hh;
    if (header && claimed > 4096L * 4096L && hw <= engine::Image::kMaxSide && hh <= engine::Image::kMaxSide &&
        claimed <= engine::Image::kMaxPixels)
        return 0;
    if (!img.initWithImageData(data, size)) {
        FUZZ_CHECK(img.isEmpty() && img.getWidth() == 0 && img.getData() == nullptr);
        return 0;
    }
    const long w = img.getWidth(), h = img.getHeight();
    FUZZ_CHECK(header && hw == w && hh == h);
    FUZZ_CHECK(w > 0 && h > 0 && w <= engine::Image::kMaxSide && h <= engine::Image::kMaxSide);
    FUZZ_CHECK(w * h <= engine::Image::kMaxPixels);
    FUZZ_CHECK(img.getDataLen() == static_cast<size_t>(w) * h * 4);
    // A branch on every byte: valgrind reports one the decoder never wrote.
    uint64_t sum = 0;
    for (size_t i = 0; i < img.getDataLen(); ++i) sum += img.getData()[i];
    FUZZ_CHECK(sum <= 255u * static_cast<uint64_t>(img.getDataLen()));
    // Opaque formats decode opaque.
    if (!img.hasAlpha())
        for (size_t i = 3; i < img.getDataLen(); i += 4) FUZZ_CHECK(img.getData()[i] == 255);
    return 0;
}
