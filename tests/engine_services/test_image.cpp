// Image decoding and saving.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/TempDir.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Image.h"
#include "engine/platform/Log.h"

using namespace engine;
using testsupport::TempDir;

namespace {

// Four quadrants of flat colour, so JPEG's losses stay small away from the edges.
std::vector<unsigned char> quadrants(int w, int h, unsigned char alpha) {
    // The width is widened to size_t before the multiplications, so the byte count, four per
    // pixel, is not worked out in int.
    std::vector<unsigned char> px(static_cast<size_t>(w) * h * 4);
    const unsigned char colours[4][3] = {{250, 10, 10}, {10, 250, 10}, {10, 10, 250}, {240, 240, 20}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Quadrants number 0 and 1 across the top, 2 and 3 across the bottom. In a 32x16
            // picture the pixel x=20, y=3 gives 0 + 1 = 1, the second colour.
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
    TempDir tmp;
};

TEST_F(ImageTest, PngRoundTripKeepsEveryPixelAndAlpha) {
    std::vector<unsigned char> px;
    // The values wrap modulo 256 and differ between neighbouring channels. Alpha starts at 3 * 61
    // = 183 and is never 255 in these 15 pixels, so a lost alpha channel cannot go unnoticed.
    // Unequal sides of 5 and 3 would show swapped dimensions.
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
    // This has to be fatal: the comparison below reads px.size() bytes from the decoded buffer and
    // would run past its end if that were shorter.
    ASSERT_EQ(back.getDataLen(), px.size());
    EXPECT_TRUE(std::equal(px.begin(), px.end(), back.getData()));

    // Saved as RGB, the alpha channel reads back opaque.
    ASSERT_TRUE(src.saveToFile(tmp.file("rgb.PNG"), true));
    ASSERT_TRUE(back.initWithImageFile(tmp.file("rgb.PNG")));
    EXPECT_FALSE(back.hasAlpha());
    // The source alpha here is 183, so 255 can only come from the reload. Pixels still take four
    // bytes in memory although the file holds three channels.
    EXPECT_EQ(back.getData()[3], 255);
    EXPECT_EQ(back.getData()[0], px[0]);
}

TEST_F(ImageTest, JpegRoundTripIsRgbAndCloseToTheSource) {
    const int w = 32, h = 16;
    const auto px = quadrants(w, h, 128);
    Image src;
    ASSERT_TRUE(src.initWithRawData(px.data(), w, h));
    for (const char* name : {"photo.jpg", "photo.JPEG"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(src.saveToFile(tmp.file(name)));
        const std::string bytes = TempDir::read(tmp.file(name));
        // The format is judged from the bytes alone; no file name is passed in.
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
            // For 32x16 the sample points are x = 8 or 24 and y = 4 or 12, so quadrant 1 is read
            // at (24, 4), four rows away from the nearest colour edge.
            const int x = (q % 2) ? 3 * w / 4 : w / 4, y = (q / 2) ? 3 * h / 4 : h / 4;
            const unsigned char* a = &px[(static_cast<size_t>(y) * w + x) * 4];
            const unsigned char* b = back.getData() + (static_cast<size_t>(y) * w + x) * 4;
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(a[c], b[c], 12) << "quadrant " << q << " channel " << c;
            EXPECT_EQ(b[3], 255);
        }
    }
}

// Builds the first 33 bytes of a PNG: 8 of signature, 4 of length, 4 of chunk name, 13 of data and
// 4 of CRC. It lets a case claim a huge picture without storing one.
std::string tinyPngHeader(uint32_t w, uint32_t h) {
    std::string s("\x89PNG\r\n\x1a\n", 8);
    auto be32 = [&](uint32_t v) {
        // Highest byte first, as PNG wants: 20000 is 0x4E20 and goes out as 00 00 4E 20.
        for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    be32(13);
    s += "IHDR";
    be32(w);
    be32(h);
    // The explicit length keeps the zero bytes; without it the string would end after the second
    // byte.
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
    // A fixed seed makes the noise repeat from run to run with the same C library.
    srand(7);
    for (int i = 0; i < 4096; ++i) noise += static_cast<char>(rand() & 0xff);
    // An uncompressed 2x2 TGA: the codec library would decode it, though it is no PNG or JPEG.
    std::string tga("\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x02\x00\x20\x00", 18);
    tga += std::string(16, '\x7f');

    struct Case {
        const char* name;
        std::string bytes;
    };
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
    ScopedLogCapture quiet;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image img;
        // The image is filled first, so the checks below prove that a failed decode drops the old
        // pixels instead of keeping them.
        ASSERT_TRUE(img.initWithRawData(px.data(), 8, 8));
        EXPECT_FALSE(img.initWithImageData(c.bytes));
        EXPECT_TRUE(img.isEmpty());
        EXPECT_EQ(img.getWidth(), 0);
        EXPECT_EQ(img.getData(), nullptr);
        EXPECT_FALSE(img.saveToFile(tmp.file("never.png")));
    }
    // The loop reuses one file name, so a single check covers the refused saves of all the cases.
    EXPECT_FALSE(std::filesystem::exists(tmp.file("never.png")));
    EXPECT_TRUE(quiet.contains("too large"));

    Image missing;
    EXPECT_FALSE(missing.initWithImageFile(tmp.file("missing.png")));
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
    EXPECT_FALSE(img.saveToFile(tmp.file("no/such/dir/pic.png")));
    EXPECT_FALSE(std::filesystem::exists(tmp.file("pic.bmp")));
    // Name and place are good this time, which leaves the missing pixels as the reason for
    // refusal.
    EXPECT_FALSE(Image().saveToFile(tmp.file("empty.png")));
}

TEST_F(ImageTest, FileNamesGoThroughTheResourceLookUp) {
    Image img;
    const auto px = quadrants(4, 2, 255);
    ASSERT_TRUE(img.initWithRawData(px.data(), 4, 2));
    std::filesystem::create_directories(tmp.file("res/Android"));
    ASSERT_TRUE(img.saveToFile(tmp.file("res/Android/icon.png")));
    // The bare name below is looked up as root, then directory, then name, which leads to
    // res/Android/icon.png.
    FileUtils::getInstance()->setResourceRoot(tmp.file("res"));
    FileUtils::getInstance()->setResourceDirectory("Android");
    Image back;
    EXPECT_TRUE(back.initWithImageFile("icon.png"));
    EXPECT_EQ(back.getWidth(), 4);
    // FileUtils is one shared instance, so the root and directory set above would carry over into
    // later tests. The checks before this are non-fatal, so a failed load still reaches these two
    // calls.
    FileUtils::getInstance()->setResourceRoot("");
    FileUtils::getInstance()->setResourceDirectory("");
}

} // namespace
