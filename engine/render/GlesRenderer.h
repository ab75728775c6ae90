#pragma once
// Draws the scene with OpenGL ES 2.0 into the current context's framebuffer, at the GL view's
// frame size in pixels, through its view port and resolution policy: a 960x640 design on a
// 1920x1080 screen is drawn at 1920x1080, text rasterised at that size.
//
// The picture is the software renderer's: straight alpha blended "over" (textures are
// uploaded premultiplied, so stretched pictures are weighed by alpha as the software renderer
// weighs them), pictures drawn texel for pixel land exactly on their texels, sprite-sheet
// frames never sample their neighbours, clips and the GL view's scissor cut with the GL
// scissor. Quads are batched into one vertex buffer per frame and drawn with one call per run
// of the same texture and clip; solid rectangles and text share the text atlas, so a bar of
// labels is one call.
//
// Textures: each Texture2D is uploaded once (its GL name lives in the texture and is deleted
// at the next frame after the texture dies); once uploaded, its CPU pixels are dropped when
// it can have them again (a file, a maker). Labels' texts are laid out by the same rasteriser
// as the software renderer's, each glyph kept in an atlas texture: a text drawn again, or
// another made of glyphs already drawn, uploads nothing.
//
// Lost context: contextLost() forgets every GL name (none is deleted: they belong to a
// context that no longer exists); the next frame makes the program, buffers, atlas and
// textures again from what it needs, decoding pictures again from their files.
//
// Game thread only, with the GL context current while frames are drawn and read back. The
// constructor and contextLost() make no GL call.
#include <GLES2/gl2.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/render/FontRasterizer.h"
#include "engine/render/FrameRenderer.h"
#include "engine/render/GlState.h"

namespace engine {

class TextMasks;

class GlesRenderer : public FrameRenderer {
public:
    GlesRenderer();
    ~GlesRenderer() override;

    // A process-wide renderer, created on first call and installed in the director.
    static GlesRenderer* install();

    // The context its names lived in is gone; a new one (current by the next frame) gets
    // everything made again.
    void contextLost() override;
    // Deletes, in the current context, what this renderer made there (before the host
    // destroys a context it keeps using, e.g. at exit); the next frame makes it again.
    void releaseGraphics();

    void beginFrame(const Size& designSize) override;
    void endFrame() override;
    void drawTexture(Texture2D* texture, const Rect& source, const Size& size, const AffineTransform& world,
                     const Color4B& tint) override;
    void drawSolidRect(const Size& size, const AffineTransform& world, const Color4B& color) override;
    void drawText(const char* text, float fontSize, const Size& box, const AffineTransform& world,
                  const Color4B& color) override;
    void drawTextInBox(const char* text, float fontSize, const Size& box, const AffineTransform& world,
                       const Color4B& color, int alignment, bool clipToBox, const char* fontFile = nullptr) override;
    void pushClip(const Rect& worldRect) override;
    void popClip() override;

    // The frame read back from the framebuffer (once per frame, when first asked for).
    int getWidth() const override { return width_; }
    int getHeight() const override { return height_; }
    const unsigned char* getPixels() const override;

    // Pictures go up in bands of rows through one scratch buffer of this size (a band is one
    // row at least, and even a 32768-pixel row takes 128 KiB): beside the picture's own pixels
    // an upload takes no more. 1 MiB: a 16384-pixel square goes up in 1024 calls, a sample's
    // backdrop in one.
    static constexpr size_t kUploadBandBytes = size_t(1) << 20;
    // Textures' CPU pixels dropped once uploaded (on by default).
    void setDropPixels(bool on) { dropPixels_ = on; }
    // The text font for every label (see SoftwareRenderer::setFontPath).
    void setFontPath(const std::string& path);

    struct Counts {
        unsigned drawCalls = 0;      // glDrawElements
        unsigned textureUploads = 0; // pictures (in however many bands) and atlas pieces sent up
        unsigned quads = 0;
    };
    const Counts& countsOfLastFrame() const { return last_; }
    // Uploads since the renderer was made, frames or not.
    unsigned long totalUploads() const { return totalUploads_; }
    // Texture names made for Texture2Ds in the current context and not yet deleted.
    unsigned liveTextureNames() const { return static_cast<unsigned>(names_.size()); }
    // The serial textures' names are tagged with; a new one after every lost context.
    unsigned contextSerial() const { return serial_; }
    const GlState& state() const { return gl_; }

protected:
    void finishFrame() override;
    bool hasFrame() const override { return hasFrame_; }
    void pointToPixel(float x, float y, int& px, int& py) const override;

private:
    struct Vertex {
        float x, y;                    // frame pixels, y up
        float u, v;                    // texture coordinates
        float cu0, cv0, cu1, cv1;      // texel centres the sample is kept within
        uint8_t r, g, b, a;            // straight tint
    };
    struct Batch {
        GLuint texture;
        bool mask;
        bool scissorOn;
        GlState::Box scissor;
        uint32_t firstQuad, quads;
    };
    struct AtlasEntry {
        int x, y;
    };

    bool ensureGraphics();
    bool upload(Texture2D* texture);
    void deleteDoomed();
    void forgetNames();
    // Appends the quad (0,0)-(size) under `world` showing texels `source` of a tw x th texture.
    void addQuad(GLuint texture, bool mask, int tw, int th, const Rect& source, const Size& size,
                 const AffineTransform& world, const Color4B& tint);
    void currentScissor(bool& on, GlState::Box& box) const;
    void flush();
    bool atlasPlace(const FontRasterizer::PlacedGlyph& glyph, AtlasEntry& out);
    void atlasReset();
    static void releaseTextureName(unsigned name, unsigned context);

    GlState gl_;
    unsigned serial_ = 0;
    bool ready_ = false, broken_ = false;
    GLuint program_ = 0, vbo_ = 0, ibo_ = 0, atlas_ = 0;
    GLint uFrame_ = -1, uMask_ = -1, uTexture_ = -1;
    float maskUniform_ = -1;
    GLint maxTextureSize_ = 0;

    int width_ = 0, height_ = 0;      // frame pixels
    float vpX_ = 0, vpY_ = 0, sx_ = 1, sy_ = 1; // design point -> frame pixel
    bool hasFrame_ = false;
    mutable bool readBack_ = false;
    mutable std::vector<unsigned char> pixels_;

    std::vector<Vertex> vertices_;
    std::vector<Batch> batches_;
    std::vector<GlState::Box> clips_; // frame pixels, y up
    std::vector<unsigned char> scratch_;

    std::unique_ptr<TextMasks> text_;
    int atlasSize_ = 0, shelfX_ = 0, shelfY_ = 0, shelfH_ = 0;
    std::unordered_map<FontRasterizer::GlyphKey, AtlasEntry, FontRasterizer::GlyphKeyHash> atlasEntries_;
    bool warnedBigText_ = false;

    bool dropPixels_ = true;
    Counts counts_, last_;
    unsigned long totalUploads_ = 0;
    std::unordered_set<GLuint> names_; // of Texture2Ds, in the current context
    std::vector<GLuint> doomed_; // names of textures that died, deleted at the next frame
};

} // namespace engine
