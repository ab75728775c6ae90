// Image decoding and saving.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "PictureFiles.h"
#include "support/TempDir.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Image.h"
#include "engine/platform/Log.h"

using namespace engine;
using testsupport::TempDir;

namespace {

// Four quadrants of flat colour, so JPEG's losses stay small away from the edges.
std::vector<unsigned char> quadrants(int w, int h, unsigned char alpha) {
    // The width is widened to size_t before multiplying, so the byte count is worked out in size_t
    // and not in int. Pixels are stored row by row, four bytes each.
    std::vector<unsigned char> px(static_cast<size_t>(w) * h * 4);
    const unsigned char colours[4][3] = {{250, 10, 10}, {10, 250, 10}, {10, 10, 250}, {240, 240, 20}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Bit 1 of `q` is the lower half and bit 0 the right half. In an 8 x 8 picture, x = 5
            // and y = 2 give 0 + 1 = 1, the green quadrant. The tests undo this with `q % 2` for
            // the column and `q / 2` for the row.
            const int q = (y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1);
            unsigned char* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = colours[q][0];
            p[1] = colours[q][1];
            p[2] = colours[q][2];
            p[3] = alpha;
        }
    return px;
}

class ImageTest : public ::testing::Test {
protected:
    // gtest builds a new fixture object for each test, so this directory belongs to one test and
    // goes with it.
    TempDir tmp;
};

TEST_F(ImageTest, PngRoundTripKeepsEveryPixelAndAlpha) {
    std::vector<unsigned char> px;
    // Every byte of a pixel differs, and alpha varies from pixel to pixel. Values past 255 wrap:
    // pixel 14, channel 3 gives 238 + 183 = 421, stored as 165. Alpha is mostly below 255, so a
    // save or load that multiplied colour by alpha would fail the comparison.
    for (int i = 0; i < 5 * 3; ++i)
        for (int c = 0; c < 4; ++c) px.push_back(static_cast<unsigned char>(i * 17 + c * 61));
    Image src;
    ASSERT_TRUE(src.initWithRawData(px.data(), 5, 3));
    const std::string path = tmp.file("pic.png");
    ASSERT_TRUE(src.saveToFile(path));

    Image back;
    ASSERT_TRUE(back.initWithImageFile(path));
    EXPECT_EQ(back.getFormat(), Image::Format::Png);
    EXPECT_EQ(back.getWidth(), 5);
    EXPECT_EQ(back.getHeight(), 3);
    EXPECT_TRUE(back.hasAlpha());
    // This has to stop the test, because std::equal below reads px.size() bytes from the image
    // whatever its real length is.
    ASSERT_EQ(back.getDataLen(), px.size());
    EXPECT_TRUE(std::equal(px.begin(), px.end(), back.getData()));

    // Saved as RGB, the alpha channel reads back opaque.
    ASSERT_TRUE(src.saveToFile(tmp.file("rgb.PNG"), true));
    // The same object decodes a second file. hasAlpha was true after the first one, so a flag left
    // over from it would fail the next check. The upper-case extension also shows that saving
    // ignores case.
    ASSERT_TRUE(back.initWithImageFile(tmp.file("rgb.PNG")));
    EXPECT_FALSE(back.hasAlpha());
    EXPECT_EQ(back.getData()[3], 255);
    EXPECT_EQ(back.getData()[0], px[0]);
}

TEST_F(ImageTest, JpegRoundTripIsRgbAndCloseToTheSource) {
    const int w = 32, h = 16;
    // Alpha is 128 and not 255, so the opaque alpha expected further down can only come from JPEG
    // dropping the channel.
    const auto px = quadrants(w, h, 128);
    Image src;
    ASSERT_TRUE(src.initWithRawData(px.data(), w, h));
    for (const char* name : {"photo.jpg", "photo.JPEG"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(src.saveToFile(tmp.file(name)));
        // The format is judged from the saved bytes, not from the name, so a file written in
        // another format under a .jpg name would fail here.
        const std::string bytes = TempDir::read(tmp.file(name));
        EXPECT_EQ(Image::detectFormat(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
                  Image::Format::Jpeg);

        Image back;
        ASSERT_TRUE(back.initWithImageData(bytes));
        EXPECT_EQ(back.getFormat(), Image::Format::Jpeg);
        EXPECT_EQ(back.getWidth(), w);
        EXPECT_EQ(back.getHeight(), h);
        EXPECT_FALSE(back.hasAlpha());
        // Centres of the quadrants.
        for (int q = 0; q < 4; ++q) {
            // For 32 x 16 the centres are (8, 4), (24, 4), (8, 12) and (24, 12), away from the
            // colour edges where JPEG's losses are largest.
            const int x = (q % 2) ? 3 * w / 4 : w / 4, y = (q / 2) ? 3 * h / 4 : h / 4;
            const unsigned char* a = &px[(static_cast<size_t>(y) * w + x) * 4];
            const unsigned char* b = back.getData() + (static_cast<size_t>(y) * w + x) * 4;
            // Colours may be off by up to 12 of 255 because JPEG is lossy; alpha is not stored in
            // the file, so it must be exactly 255.
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(a[c], b[c], 12) << "quadrant " << q << " channel " << c;
            EXPECT_EQ(b[3], 255);
        }
    }
}

// Builds only the signature and the IHDR chunk, 8 + 4 + 4 + 13 + 4 = 33 bytes, claiming any size
// without pixels to back it. A size limit can thus be tested without creating a huge picture.
std::string tinyPngHeader(uint32_t w, uint32_t h) {
    std::string s("\x89PNG\r\n\x1a\n", 8);
    auto be32 = [&](uint32_t v) {
        // PNG numbers go highest byte first: 20000 is 0x4E20 and is written as 00 00 4E 20.
        for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    be32(13);
    s += "IHDR";
    be32(w);
    be32(h);
    // Bit depth 8, colour type 6 (RGBA), then compression, filter and interlace methods, all 0.
    // The length must be given, since a string made from the pointer alone would end after two
    // bytes at the first zero.
    s += std::string("\x08\x06\x00\x00\x00", 5);
    be32(0);  // CRC, not checked by the decoder
    return s;
}

TEST_F(ImageTest, BadBytesAreRefusedAndLeaveTheImageEmpty) {
    Image good;
    const auto px = quadrants(8, 8, 255);
    ASSERT_TRUE(good.initWithRawData(px.data(), 8, 8));
    ASSERT_TRUE(good.saveToFile(tmp.file("ok.png")));
    const std::string png = TempDir::read(tmp.file("ok.png"));

    std::string noise;
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    srand(7);
    for (int i = 0; i < 4096; ++i) noise += static_cast<char>(rand() & 0xff);
    // An uncompressed 2x2 TGA: the codec library would decode it, though it is no PNG or JPEG.
    std::string tga("\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x02\x00\x20\x00", 18);
    // The pixels of the picture: 2 x 2 at 32 bits each is 16 bytes.
    tga += std::string(16, '\x7f');

    struct Case {
        const char* name;
        std::string bytes;
    };
    // The 33 bytes kept of the real PNG are its signature and complete IHDR chunk, so that case
    // fails for want of pixel data. The made headers are followed by noise so that they do not
    // simply end there. 16000 x 16000 is 256 million pixels, over a billion bytes as RGBA.
    const Case cases[] = {
        {"empty", ""},
        {"noise", noise},
        {"text", "<html>404 Not Found</html>"},
        {"png signature then noise", std::string("\x89PNG\r\n\x1a\n", 8) + noise},
        {"jpeg markers then noise", "\xff\xd8\xff" + noise},
        {"truncated png", png.substr(0, png.size() / 2)},
        {"png header only", png.substr(0, 33)},
        {"tga", tga},
        {"huge png dimensions", tinyPngHeader(20000, 20000) + noise},
        {"too many pixels", tinyPngHeader(16000, 16000) + noise},
        {"zero width", tinyPngHeader(0, 10) + noise},
    };
    // It must outlive the loop, because the message about the size is looked for after all cases
    // have run.
    ScopedLogCapture quiet;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image img;
        // The image starts with a valid 8 x 8 picture. A failed decode must clear it, not leave
        // the old pixels in place.
        ASSERT_TRUE(img.initWithRawData(px.data(), 8, 8));
        EXPECT_FALSE(img.initWithImageData(c.bytes));
        EXPECT_TRUE(img.isEmpty());
        EXPECT_EQ(img.getWidth(), 0);
        EXPECT_EQ(img.getData(), nullptr);
        EXPECT_FALSE(img.saveToFile(tmp.file("never.png")));
    }
    // All cases try to save under this one name, so a single check at the end covers them all.
    EXPECT_FALSE(std::filesystem::exists(tmp.file("never.png")));
    EXPECT_TRUE(quiet.contains("too large"));

    Image missing;
    EXPECT_FALSE(missing.initWithImageFile(tmp.file("missing.png")));
}

// Adam7's passes: first column and row, column and row steps.
const int kAdam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// Scanlines of 8-bit RGB `px` (w x h), interlaced, each reduced row with filter byte 0.
std::string adam7Rgb(const std::vector<unsigned char>& px, int w, int h) {
    std::string raw;
    // In a 3 x 3 picture, pass 1 takes only (0, 0), passes 2 and 3 start outside it, pass 4 takes
    // (2, 0), pass 5 takes two pixels of row 2, pass 6 column 1 of rows 0 and 2, and pass 7 the
    // whole of row 1. That is 6 filter bytes and 27 colour bytes.
    for (const auto& p : kAdam7)
        for (int y = p[1]; y < h; y += p[3]) {
            // A pass with no columns at this width has no rows in the file at all. Adding a filter
            // byte for it would shift everything after it by one.
            if (p[0] >= w) break;
            raw += '\0';
            for (int x = p[0]; x < w; x += p[2]) raw.append(reinterpret_cast<const char*>(&px[(y * w + x) * 3]), 3);
        }
    return raw;
}

// Takes ints so that values above 127 need no cast, and keeps zero bytes, at which a plain string
// literal would be cut off.
std::string bytes(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s += static_cast<char>(b);
    return s;
}

TEST_F(ImageTest, EveryPngKindComesOutAsRgbaAndPaletteIndicesPastThePaletteAreBlack) {
    using namespace picturefiles;
    std::vector<unsigned char> rgb3x3;
    // The 27 values run from 1 to 235 without wrapping and are all different, so a pixel put in
    // the wrong place by the interlacing shows.
    for (int i = 0; i < 27; ++i) rgb3x3.push_back(static_cast<unsigned char>(i * 9 + 1));
    std::vector<unsigned char> rgba3x3;
    for (int i = 0; i < 9; ++i) rgba3x3.insert(rgba3x3.end(), {rgb3x3[i * 3], rgb3x3[i * 3 + 1], rgb3x3[i * 3 + 2], 255});
    const std::string pal3 = chunk("PLTE", bytes({10, 20, 30, 40, 50, 60, 70, 80, 90}));
    struct Case {
        const char* name;
        // The first byte of each scanline is its filter type, 0. After it, 0xA0 at 1 bit per pixel
        // is 1010 0000, so white, black, white and then five black. At 4 bits, 0x01 0x23 0xF0
        // holds the indices 0, 1, 2, 3 and 15, and the last half byte is padding.
        std::string file;
        int w, h;
        bool alpha;
        // 16-bit samples keep their high byte, so 0x1234 becomes 0x12. A tRNS chunk shorter than
        // the palette leaves the remaining entries opaque.
        std::vector<unsigned char> rgba;
    } cases[] = {
        {"grey, 1 bit", png(8, 1, 1, 0, bytes({0, 0xA0})), 8, 1, false,
         {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255,
          0, 0, 0, 255}},
        {"grey with a transparent value", png(2, 1, 8, 0, bytes({0, 0x80, 0x40}), chunk("tRNS", bytes({0, 0x80}))), 2, 1,
         true, {128, 128, 128, 0, 64, 64, 64, 255}},
        {"grey and alpha, 16 bits", png(1, 1, 16, 4, bytes({0, 0x12, 0x34, 0xAB, 0xCD})), 1, 1, true,
         {0x12, 0x12, 0x12, 0xAB}},
        {"RGB, 16 bits", png(1, 1, 16, 2, bytes({0, 1, 2, 3, 4, 5, 6})), 1, 1, false, {1, 3, 5, 255}},
        {"RGB interlaced", png(3, 3, 8, 2, adam7Rgb(rgb3x3, 3, 3), "", 1), 3, 3, false, rgba3x3},
        // Three colours, the first half transparent; indices 3 and 15 are past the palette.
        {"palette, 4 bits, short", png(5, 1, 4, 3, bytes({0, 0x01, 0x23, 0xF0}), pal3 + chunk("tRNS", bytes({128}))), 5,
         1, true, {10, 20, 30, 128, 40, 50, 60, 255, 70, 80, 90, 255, 0, 0, 0, 255, 0, 0, 0, 255}},
        {"palette, 8 bits, index 255 of 3", png(2, 1, 8, 3, bytes({0, 2, 255}), pal3), 2, 1, false,
         {70, 80, 90, 255, 0, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image img;
        ASSERT_TRUE(img.initWithImageData(c.file));
        EXPECT_EQ(img.getWidth(), c.w);
        EXPECT_EQ(img.getHeight(), c.h);
        EXPECT_EQ(img.hasAlpha(), c.alpha);
        ASSERT_EQ(img.getDataLen(), c.rgba.size());
        EXPECT_EQ(std::vector<unsigned char>(img.getData(), img.getData() + img.getDataLen()), c.rgba);
    }
}

TEST_F(ImageTest, MalformedPicturesAreRefusedOrGiveDefinedPixels) {
    using namespace picturefiles;
    // One scanline of a picture one pixel wide: filter byte 0, then the colour 200, 100, 50. Two
    // of them make the 1 x 2 picture the cases share.
    const std::string row = bytes({0, 200, 100, 50});
    // 64 MiB of comment text that compresses to 64 KB, before the pixels.
    const std::string bomb = chunk("zTXt", std::string("Comment\0\0", 9) + zlibOf(std::string(64u << 20, 'a')));
    std::string idat = zlibOf(row + row);
    // A valid start for a 1 x 2 picture of 8-bit RGB. Cases that need a broken or missing chunk
    // add their own after it.
    const std::string head = signature() + ihdr(1, 2, 8, 2);
    struct Case {
        const char* name;
        std::string file;
        bool decodes;
    } cases[] = {
        {"a 64 MiB comment", png(1, 2, 8, 2, row + row, bomb), true},
        {"10,000 text chunks", png(1, 2, 8, 2, row + row, [] {
             // The length 3 is given because the keyword and the text are separated by a zero
             // byte.
             std::string t;
             for (int i = 0; i < 10000; ++i) t += chunk("tEXt", std::string("k\0v", 3));
             return t;
         }()), true},
        {"pixel data with a bad CRC", head + chunk("IDAT", idat, true) + chunk("IEND", ""), false},
        {"pixel data cut short", head + chunk("IDAT", idat.substr(0, idat.size() / 2)) + chunk("IEND", ""), false},
        {"one row of two", head + chunk("IDAT", zlibOf(row)) + chunk("IEND", ""), false},
        {"no pixel data", head + chunk("IEND", ""), false},
        {"bit depth 3", signature() + ihdr(1, 1, 3, 0) + chunk("IDAT", zlibOf(bytes({0, 0}))) + chunk("IEND", ""), false},
        {"palette kind without a palette", png(1, 1, 8, 3, bytes({0, 0})), false},
        // The decoder would take the claimed 2 GB before reading the 4 bytes there are.
        {"a text claiming 2 GB", head + std::string("\x7a\x00\x00\x03tEXtk\0v!", 13) + chunk("IDAT", idat) +
                                     chunk("IEND", ""), false},
    };
    ScopedLogCapture quiet;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image img;
        EXPECT_EQ(img.initWithImageData(c.file), c.decodes);
        // Extra text, however much, must not change the pixels: two rows of one RGBA pixel, 8
        // bytes.
        if (c.decodes) {
            ASSERT_EQ(img.getDataLen(), 8u);
            EXPECT_EQ(std::vector<unsigned char>(img.getData(), img.getData() + 8),
                      (std::vector<unsigned char>{200, 100, 50, 255, 200, 100, 50, 255}));
        }
    }

    // A JPEG cut in half still decodes: the top as it was, the rest a defined fill.
    const int w = 64, h = 64;
    std::vector<unsigned char> samples;
    // Green varies from 10 to 16, so the picture is not quite flat, yet stays within the tolerance
    // used below.
    for (int i = 0; i < w * h; ++i) samples.insert(samples.end(), {250, static_cast<unsigned char>(10 + i % 7), 10});
    const std::string photo = jpeg(w, h, 3, samples);
    // 0xFF 0xDA marks the start of the scan. Cutting halfway between it and the end keeps the
    // headers and tables whole and loses only coded pixels.
    const size_t scan = photo.find("\xff\xda");
    ASSERT_NE(scan, std::string::npos);
    Image cut;
    ASSERT_TRUE(cut.initWithImageData(photo.substr(0, scan + (photo.size() - scan) / 2)));
    ASSERT_EQ(cut.getWidth(), w);
    EXPECT_NEAR(cut.getData()[0], 250, 12);
    EXPECT_NEAR(cut.getData()[1], 10, 12);
    // The last byte is the alpha of the bottom right pixel, which lies in the missing part. The
    // colour of the fill is left open.
    EXPECT_EQ(cut.getData()[cut.getDataLen() - 1], 255);

    // The size in the frame header is checked before anything is decoded.
    std::string huge = photo;
    // 0xFF 0xC0 starts the frame header: two marker bytes, two of length, one of precision, then
    // height and width. The size is therefore at offsets 5 to 8, and 0x7F7F is 32639.
    const size_t sof = huge.find("\xff\xc0");
    ASSERT_NE(sof, std::string::npos);
    huge[sof + 5] = huge[sof + 6] = huge[sof + 7] = huge[sof + 8] = '\x7f'; // 32639 x 32639
    Image big;
    EXPECT_FALSE(big.initWithImageData(huge));
    EXPECT_TRUE(quiet.contains("image of 32639 x 32639 refused: too large"));
    int bw = 0, bh = 0;
    // readSize only reports what the header says and applies no limit, so it succeeds on the same
    // bytes that decoding refuses.
    EXPECT_TRUE(Image::readSize(reinterpret_cast<const unsigned char*>(huge.data()), huge.size(), bw, bh));
    EXPECT_EQ(bw, 32639);
}

TEST_F(ImageTest, AdobeCmykJpegComesOutAsRgb) {
    // Adobe stores CMYK inverted: 255 is no ink. Red, green, blue and white quadrants.
    const int w = 16, h = 16;
    // The order is cyan, magenta, yellow, black. The first entry has no cyan, full magenta and
    // yellow and no black, which makes red.
    const unsigned char inks[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
    const unsigned char want[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    std::vector<unsigned char> samples;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int q = (y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1);
            samples.insert(samples.end(), inks[q], inks[q] + 4);
        }
    Image img;
    ASSERT_TRUE(img.initWithImageData(picturefiles::jpeg(w, h, 4, samples)));
    EXPECT_FALSE(img.hasAlpha());
    for (int q = 0; q < 4; ++q) {
        const int x = (q % 2) ? 3 * w / 4 : w / 4, y = (q / 2) ? 3 * h / 4 : h / 4;
        const unsigned char* p = img.getData() + (static_cast<size_t>(y) * w + x) * 4;
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], want[q][c], 8) << "quadrant " << q << " channel " << c;
        EXPECT_EQ(p[3], 255);
    }
}

TEST_F(ImageTest, SavingNeedsAKnownExtensionAndAWritablePlace) {
    Image img;
    const auto px = quadrants(4, 4, 255);
    ASSERT_TRUE(img.initWithRawData(px.data(), 4, 4));
    ScopedLogCapture quiet;
    EXPECT_FALSE(img.saveToFile(tmp.file("pic.bmp")));
    EXPECT_FALSE(img.saveToFile(tmp.file("noext")));
    // The dot belongs to the directory here; the file name itself has no extension.
    EXPECT_FALSE(img.saveToFile(tmp.file("dir.png/pic")));
    // The extension is fine but the directory is absent: saving does not create directories.
    EXPECT_FALSE(img.saveToFile(tmp.file("no/such/dir/pic.png")));
    EXPECT_FALSE(std::filesystem::exists(tmp.file("pic.bmp")));
    EXPECT_FALSE(Image().saveToFile(tmp.file("empty.png")));
}

TEST_F(ImageTest, FileNamesGoThroughTheResourceLookUp) {
    Image img;
    const auto px = quadrants(4, 2, 255);
    ASSERT_TRUE(img.initWithRawData(px.data(), 4, 2));
    // Both levels have to be made first, since saving does not create them.
    std::filesystem::create_directories(tmp.file("res/Android"));
    ASSERT_TRUE(img.saveToFile(tmp.file("res/Android/icon.png")));
    FileUtils::getInstance()->setResourceRoot(tmp.file("res"));
    FileUtils::getInstance()->setResourceDirectory("Android");
    Image back;
    // EXPECT and not ASSERT, so that a failure still reaches the lines that reset FileUtils. The
    // bare name is found as res/Android/icon.png through the root and directory set above.
    EXPECT_TRUE(back.initWithImageFile("icon.png"));
    EXPECT_EQ(back.getWidth(), 4);
    // FileUtils is one shared object, so these settings would otherwise stay for later tests and
    // point into a deleted directory.
    FileUtils::getInstance()->setResourceRoot("");
    FileUtils::getInstance()->setResourceDirectory("");
}

} // namespace
