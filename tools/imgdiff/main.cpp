// tarnwick-imgdiff REFERENCE.png OTHER.png: whether two renderings of one scene agree within
// the bound the renderers are held to (ImageDiff.h). Exit code 0 when they do, 1 when not, 2
// when a picture cannot be read.
#include <cstdio>
#include <cstring>

#include "ImageDiff.h"
#include "engine/platform/Image.h"

int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(stderr, "usage: tarnwick-imgdiff REFERENCE.png OTHER.png\n");
        return 2;
    }
    engine::Image a, b;
    if (!a.initWithImageFile(argv[1]) || !b.initWithImageFile(argv[2])) {
        std::fprintf(stderr, "tarnwick-imgdiff: cannot read %s\n", a.isEmpty() ? argv[1] : argv[2]);
        return 2;
    }
    imgdiff::Result r;
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        r.sizeMismatch = true;
    else
        r = imgdiff::compare(a.getData(), b.getData(), a.getWidth(), a.getHeight());
    std::printf("%s: %s: %s\n", argv[2], r.ok ? "same picture" : "DIFFERENT", r.describe().c_str());
    return r.ok ? 0 : 1;
}
