// The texture cache's budget for decoded pictures: past it the least recently used pictures
// nobody holds are dropped, and one that still cannot fit is refused, said once.
#include <gtest/gtest.h>

#include "PictureFiles.h"
#include "support/TempDir.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/platform/Log.h"
#include "engine/platform/ResourceWarning.h"
#include "engine/scene/Texture2D.h"

using namespace engine;
using testsupport::TempDir;

namespace {

class PictureBudget : public ::testing::Test {
protected:
    void SetUp() override {
        cache->removeAllTextures();
        resetResourceWarnings();
    }
    void TearDown() override {
        cache->removeAllTextures();
        cache->setBudget(TextureCache::kDefaultBudget);
    }
    // A blank RGBA picture of side x side, written once.
    std::string picture(const std::string& name, uint32_t side) {
        return tmp.write(name + ".png", picturefiles::blankPng(side, side));
    }
    // Loaded and let go at once: in the cache, held by nobody once the pool drains.
    Texture2D* touch(const std::string& path) {
        ScopedAutoreleasePool pool;
        return cache->addImage(path);
    }
    int said(const ScopedLogCapture& logs, const std::string& fragment) {
        int n = 0;
        for (const std::string& l : logs.lines()) n += l.find(fragment) != std::string::npos;
        return n;
    }
    TextureCache* cache = TextureCache::getInstance();
    TempDir tmp;
};

TEST_F(PictureBudget, TheDefaultBudgetHoldsOnePictureOf8192SquaredAtATime) {
    // Each file is a few hundred KB and decodes to 256 MiB: eight of them took 2 GiB.
    EXPECT_EQ(cache->getBudget(), size_t(256) << 20);
    const std::string a = picture("a", 8192), b = tmp.write("b.png", TempDir::read(a)), c = tmp.write("c.png", TempDir::read(a));
    EXPECT_LT(TempDir::read(a).size(), 400u << 10);
    ScopedLogCapture logs;
    Texture2D* held = nullptr;
    {
        ScopedAutoreleasePool pool;
        held = cache->addImage(a);
        ASSERT_NE(held, nullptr);
        held->retain(); // a sprite shows it
    }
    EXPECT_EQ(cache->getCachedBytes(), size_t(256) << 20);
    // No room while the first is shown: refused without decoding, said once however often asked.
    EXPECT_EQ(touch(b), nullptr);
    EXPECT_EQ(touch(b), nullptr);
    EXPECT_EQ(cache->addImageQuietly(b), nullptr);
    EXPECT_EQ(said(logs, "picture \"" + b + "\" of 8192 x 8192 refused"), 1);
    EXPECT_EQ(cache->getCachedBytes(), size_t(256) << 20);
    // Let go: the next picture takes its place.
    held->release();
    EXPECT_NE(touch(b), nullptr);
    EXPECT_EQ(cache->textureForKey(a), nullptr);
    EXPECT_NE(touch(c), nullptr);
    EXPECT_EQ(cache->textureForKey(b), nullptr);
    EXPECT_EQ(cache->getCachedBytes(), size_t(256) << 20);
}

TEST_F(PictureBudget, TheLeastRecentlyUsedUnheldPicturesGoFirst) {
    const size_t each = 64 * 64 * 4;
    cache->setBudget(3 * each);
    const std::string a = picture("a", 64), b = picture("b", 64), c = picture("c", 64), d = picture("d", 64),
                      e = picture("e", 64);
    touch(a), touch(b), touch(c);
    EXPECT_EQ(cache->getCachedBytes(), 3 * each);
    touch(a); // used again: b is now the oldest
    touch(d);
    EXPECT_EQ(cache->textureForKey(b), nullptr);
    for (const std::string& kept : {a, c, d}) EXPECT_NE(cache->textureForKey(kept), nullptr) << kept;
    // c, the oldest, is held: a goes instead.
    Texture2D* shown = cache->textureForKey(c);
    shown->retain();
    touch(e);
    EXPECT_EQ(cache->textureForKey(a), nullptr);
    EXPECT_EQ(cache->textureForKey(c), shown);
    EXPECT_EQ(cache->getCachedBytes(), 3 * each);

    // A picture handed out is kept until its pool drains, even before anyone retains it: making
    // room for the next one in the same frame cannot free it.
    {
        ScopedAutoreleasePool pool;
        Texture2D* first = cache->addImage(b);
        Texture2D* second = cache->addImage(a);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(first->getPixelsWide(), 64); // alive (ASan would see a freed one)
        EXPECT_LE(cache->getCachedBytes(), 3 * each);
    }
    shown->release();
}

TEST_F(PictureBudget, APictureLargerThanTheBudgetIsRefusedAndLoweringItDropsUnheldOnes) {
    const size_t each = 256 * 256 * 4;
    cache->setBudget(2 * each);
    const std::string small1 = picture("s1", 256), small2 = picture("s2", 256), big = picture("big", 1024);
    ScopedLogCapture logs;
    EXPECT_EQ(touch(big), nullptr);
    EXPECT_EQ(said(logs, "of 1024 x 1024 refused: it takes 4 MiB decoded"), 1);
    EXPECT_EQ(cache->getCachedBytes(), 0u);

    Texture2D* held = touch(small1);
    held->retain();
    touch(small2);
    EXPECT_EQ(cache->getCachedBytes(), 2 * each);
    cache->setBudget(each / 2); // below even the held one: it stays, the other goes
    EXPECT_EQ(cache->textureForKey(small2), nullptr);
    EXPECT_EQ(cache->textureForKey(small1), held);
    EXPECT_EQ(cache->getCachedBytes(), each);
    held->release();
    cache->removeUnusedTextures();
    EXPECT_EQ(cache->getCachedBytes(), 0u);
}

} // namespace
