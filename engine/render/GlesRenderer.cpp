/*
 * Turns the scene's draw calls into batches of textured quads for OpenGL ES 2. beginFrame sizes
 * and clears the frame; the draw methods pass pictures, solid rectangles and glyphs to addQuad,
 * which appends to vertices_ and batches_; flush sends both to GL in the order drawn. A picture is
 * uploaded when first drawn in a context, while glyphs and solid rectangles share one alpha atlas.
 * serial_ stands for the context: a texture carrying another serial is uploaded again.
 */
#include "engine/render/GlesRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "engine/director/Director.h"
#include "engine/director/GLView.h"
#include "engine/platform/Image.h"
#include "engine/platform/Log.h"
#include "engine/render/TextMasks.h"
#include "engine/scene/Texture2D.h"

namespace engine {

namespace {

// Quads per draw: their vertices must be reachable with 16-bit indices.
constexpr uint32_t kMaxQuads = 65536 / 4;
// The text atlas's side: a 1920-pixel-wide line of text fits, at 4 MiB of alpha.
constexpr int kAtlasSide = 2048;
// Texts are kept this far apart in the atlas, so bilinear samples at an edge stay clear.
constexpr int kAtlasGap = 1;
// A 2x2 block of full coverage at the atlas's corner: what solid rectangles sample.
constexpr int kSolidBlock = 2;

// Attribute locations, bound before linking in ensureGraphics. They must stay 0 to 3, because
// flush enables exactly the first four arrays.
constexpr GLuint kPos = 0, kUv = 1, kClamp = 2, kColor = 3;

// u_frame is 2 / frame size, so pixel 0 maps to -1 and the far edge to 1: in a frame 800 wide, x =
// 200 gives 200 * 2 / 800 - 1 = -0.5. The tint arrives with plain colour and is premultiplied here
// to match the textures and the blend.
const char* const kVertexShader = R"(
attribute vec2 a_pos;
attribute vec2 a_uv;
attribute vec4 a_clamp;
attribute vec4 a_color;
uniform vec2 u_frame;
varying vec2 v_uv;
varying vec4 v_clamp;
varying vec4 v_color;
void main() {
    gl_Position = vec4(a_pos * u_frame - 1.0, 0.0, 1.0);
    v_uv = a_uv;
    v_clamp = a_clamp;
    v_color = vec4(a_color.rgb * a_color.a, a_color.a);
}
)";

// Textures hold premultiplied colour; a mask (the text atlas) holds coverage in alpha, which
// stands for premultiplied white. Samples stay inside the source rectangle's texel centres.
const char* const kFragmentShader = R"(
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform sampler2D u_texture;
uniform float u_mask;
varying vec2 v_uv;
varying vec4 v_clamp;
varying vec4 v_color;
void main() {
    vec4 t = texture2D(u_texture, clamp(v_uv, v_clamp.xy, v_clamp.zw));
    gl_FragColor = v_color * mix(t, vec4(t.a), u_mask);
}
)";

// Clamps before the cast, since casting a double outside int's range is undefined. The limit also
// leaves room for widths: 1e8 - (-1e8) still fits in 32 bits.
int toInt(double v) {
    if (!(v > -1e8)) return -100000000; // NaN too
    if (v > 1e8) return 100000000;
    return static_cast<int>(v);
}

// First pixel whose centre is at or past the edge `v`.
int edge(double v) { return toInt(std::ceil(v - 0.5)); }

bool finite(const AffineTransform& m) {
    return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) &&
           std::isfinite(m.tx) && std::isfinite(m.ty);
}

// Boxes that don't meet get size 0, which addQuad takes as nothing to draw: x 0 to 10 against 20
// to 30 gives x0 = 20, x1 = 10, width 0.
GlState::Box intersect(const GlState::Box& a, const GlState::Box& b) {
    const GLint x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const GLint x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

GLuint compile(GLenum kind, const char* source) {
    GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &source, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char info[512] = {0};
        glGetShaderInfoLog(s, sizeof info - 1, nullptr, info);
        log("GL renderer: shader does not compile: %s", info);
        glDeleteShader(s);
        return 0;
    }
    return s;
}

// Renderers whose context is alive, for textures that die: their names are deleted by the
// renderer of their context, at its next frame.
std::mutex gLiveLock;
// gLiveLock guards this list, gNextSerial and the doomed_ of each listed renderer.
std::vector<GlesRenderer*> gLive;
unsigned gNextSerial = 1;
GlesRenderer* gShared = nullptr;

} // namespace

GlesRenderer::GlesRenderer() : text_(std::make_unique<TextMasks>()) {
    std::lock_guard<std::mutex> lock(gLiveLock);
    serial_ = gNextSerial++;
    gLive.push_back(this);
    Texture2D::setGpuRelease(&GlesRenderer::releaseTextureName);
}

// Leaving the list keeps releaseTextureName from writing to a dead renderer. GL objects are not
// deleted here; that is the work of releaseGraphics.
GlesRenderer::~GlesRenderer() {
    std::lock_guard<std::mutex> lock(gLiveLock);
    gLive.erase(std::remove(gLive.begin(), gLive.end(), this), gLive.end());
}

GlesRenderer* GlesRenderer::install() {
    if (!gShared) gShared = new GlesRenderer(); // lives as long as the process, like the director
    Director::getInstance()->setRenderer(gShared);
    return gShared;
}

// Makes no GL call, so no context need be current: the name is queued for deleteDoomed. Comparing
// serials keeps a name of a lost context from deleting an unrelated texture that got the same
// number in the new one.
void GlesRenderer::releaseTextureName(unsigned name, unsigned context) {
    std::lock_guard<std::mutex> lock(gLiveLock);
    for (GlesRenderer* r : gLive)
        if (r->serial_ == context) r->doomed_.push_back(name);
    // No renderer of that context: it is gone, and the name with it.
}

// Drops the names without deleting them: they are deleted already or died with their context.
// Clearing broken_ gives the shaders another try, and -1 in maskUniform_ matches neither 0 nor 1,
// so the next flush sets u_mask.
void GlesRenderer::forgetNames() {
    ready_ = broken_ = false;
    program_ = vbo_ = ibo_ = atlas_ = 0;
    uFrame_ = uMask_ = uTexture_ = -1;
    maskUniform_ = -1;
    atlasEntries_.clear();
    names_.clear();
    vertices_.clear();
    batches_.clear();
    gl_.invalidate();
}

void GlesRenderer::contextLost() {
    {
        std::lock_guard<std::mutex> lock(gLiveLock);
        serial_ = gNextSerial++; // every texture's name is now of another context
        // These names died with the old context; kept, they could delete whatever gets the same
        // numbers in the new one.
        doomed_.clear();
    }
    forgetNames();
    readBack_ = false;
    hasFrame_ = false;
}

// Needs the context current, unlike contextLost, which deletes nothing. deleteDoomed goes first
// because it takes its names out of names_, so none of them is deleted a second time below.
void GlesRenderer::releaseGraphics() {
    if (!ready_) return;
    deleteDoomed();
    if (program_) glDeleteProgram(program_);
    const GLuint buffers[2] = {vbo_, ibo_};
    glDeleteBuffers(2, buffers);
    if (atlas_) glDeleteTextures(1, &atlas_);
    const std::vector<GLuint> textures(names_.begin(), names_.end());
    if (!textures.empty()) glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
    // Textures keep names of this serial: a new one makes them upload again.
    contextLost();
}

void GlesRenderer::setFontPath(const std::string& path) {
    text_->setFontPath(path);
    if (ready_) atlasReset();
}

// ---- GL objects ------------------------------------------------------------------------------

bool GlesRenderer::ensureGraphics() {
    if (ready_) return true;
    if (broken_) return false;
    // A failure returns with this still set, so later frames give up at once instead of compiling
    // and logging again; forgetNames clears it.
    broken_ = true; // until everything below is made
    gl_.invalidate();
    GLuint vs = compile(GL_VERTEX_SHADER, kVertexShader);
    GLuint fs = compile(GL_FRAGMENT_SHADER, kFragmentShader);
    if (!vs || !fs) {
        if (vs) glDeleteShader(vs);
        if (fs) glDeleteShader(fs);
        return false;
    }
    program_ = glCreateProgram();
    glAttachShader(program_, vs);
    glAttachShader(program_, fs);
    // Locations take effect at link time, so they are set before glLinkProgram.
    glBindAttribLocation(program_, kPos, "a_pos");
    glBindAttribLocation(program_, kUv, "a_uv");
    glBindAttribLocation(program_, kClamp, "a_clamp");
    glBindAttribLocation(program_, kColor, "a_color");
    glLinkProgram(program_);
    glDeleteShader(vs); // kept alive by the program
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program_, GL_LINK_STATUS, &ok);
    if (!ok) {
        char info[512] = {0};
        glGetProgramInfoLog(program_, sizeof info - 1, nullptr, info);
        log("GL renderer: program does not link: %s", info);
        glDeleteProgram(program_);
        program_ = 0;
        return false;
    }
    uFrame_ = glGetUniformLocation(program_, "u_frame");
    uMask_ = glGetUniformLocation(program_, "u_mask");
    uTexture_ = glGetUniformLocation(program_, "u_texture");
    // glUniform1i writes to the program in use, hence this order. The sampler reads unit 0, the
    // one GlState binds to.
    gl_.useProgram(program_);
    glUniform1i(uTexture_, 0);

    GLuint buffers[2];
    glGenBuffers(2, buffers);
    vbo_ = buffers[0], ibo_ = buffers[1];
    // One fixed index list serves every flush. Quad q uses vertices 4q to 4q + 3 as two triangles
    // sharing an edge; quad 1 gives 4, 5, 6, 6, 5, 7. The last quad, 16383, ends at vertex 65535,
    // the largest a GLushort holds.
    std::vector<GLushort> indices(kMaxQuads * 6);
    for (uint32_t q = 0; q < kMaxQuads; ++q) {
        const GLushort v = static_cast<GLushort>(q * 4);
        const GLushort quad[6] = {v, static_cast<GLushort>(v + 1), static_cast<GLushort>(v + 2),
                                  static_cast<GLushort>(v + 2), static_cast<GLushort>(v + 1),
                                  static_cast<GLushort>(v + 3)};
        std::memcpy(&indices[q * 6], quad, sizeof quad);
    }
    gl_.bindElementBuffer(ibo_);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(GLushort)), indices.data(),
                 GL_STATIC_DRAW);

    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize_);
    atlasSize_ = std::min(kAtlasSide, static_cast<int>(maxTextureSize_));
    glGenTextures(1, &atlas_);
    gl_.bindTexture(atlas_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl_.unpackAlignment(1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, atlasSize_, atlasSize_, 0, GL_ALPHA, GL_UNSIGNED_BYTE, nullptr);
    ready_ = true;
    broken_ = false;
    atlasReset();
    return true;
}

// Forgets the placed glyphs but leaves their pixels, which later uploads overwrite. Quads already
// queued still point at the old places, which is why atlasPlace flushes before calling this. The
// first shelf starts right of the solid block, at x = 2 + 1 = 3.
void GlesRenderer::atlasReset() {
    atlasEntries_.clear();
    const uint8_t solid[kSolidBlock * kSolidBlock] = {255, 255, 255, 255};
    gl_.bindTexture(atlas_);
    gl_.unpackAlignment(1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSolidBlock, kSolidBlock, GL_ALPHA, GL_UNSIGNED_BYTE, solid);
    ++counts_.textureUploads;
    ++totalUploads_;
    shelfX_ = kSolidBlock + kAtlasGap;
    shelfY_ = 0;
    shelfH_ = kSolidBlock;
}

// Glyphs go left to right on shelves as high as their tallest glyph. After a reset a 10x12 glyph
// lands at (3, 0) and the next at x = 3 + 10 + 1 = 14; when the width runs out, a new shelf starts
// at y = 12 + 1 = 13. Returns false for a glyph too large for the atlas, and logs only the first
// such case.
bool GlesRenderer::atlasPlace(const FontRasterizer::PlacedGlyph& g, AtlasEntry& out) {
    auto it = atlasEntries_.find(g.key);
    if (it != atlasEntries_.end()) {
        out = it->second;
        return true;
    }
    const int w = g.bitmap->width, h = g.bitmap->height;
    if (w + kAtlasGap > atlasSize_ || h + kAtlasGap > atlasSize_) {
        if (!warnedBigText_) log("GL renderer: a glyph of %dx%d pixels is larger than the text atlas, not drawn", w, h);
        warnedBigText_ = true;
        return false;
    }
    if (shelfX_ + w > atlasSize_) {
        shelfY_ += shelfH_ + kAtlasGap;
        shelfX_ = 0;
        shelfH_ = 0;
    }
    if (shelfY_ + h > atlasSize_) {
        // Full: what is drawn so far goes out first, then the atlas starts over.
        flush();
        atlasReset();
    }
    out = AtlasEntry{shelfX_, shelfY_};
    gl_.bindTexture(atlas_);
    // Coverage has one byte per pixel, so a row's length need not be a multiple of 4.
    gl_.unpackAlignment(1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, out.x, out.y, w, h, GL_ALPHA, GL_UNSIGNED_BYTE, g.bitmap->coverage.data());
    ++counts_.textureUploads;
    ++totalUploads_;
    shelfX_ += w + kAtlasGap;
    shelfH_ = std::max(shelfH_, h);
    atlasEntries_.emplace(g.key, out);
    return true;
}

// A texture that is too large or has no pixels gets name 0 with this serial: drawTexture then
// skips it without another try until the serial changes. One with an empty size is not marked and
// comes back here at each draw.
bool GlesRenderer::upload(Texture2D* texture) {
    const int w = texture->getPixelsWide(), h = texture->getPixelsHigh();
    if (w <= 0 || h <= 0) return false;
    if (w > maxTextureSize_ || h > maxTextureSize_) {
        log("GL renderer: %s (%dx%d) is larger than this GPU's textures (%d), not drawn",
            texture->getPath().empty() ? "a picture" : texture->getPath().c_str(), w, h, maxTextureSize_);
        texture->setGpuName(0, serial_); // said once for this context
        return false;
    }
    if (!texture->ensurePixels()) {
        texture->setGpuName(0, serial_);
        return false;
    }
    const std::vector<unsigned char>& px = texture->getPixels();
    const size_t rowBytes = static_cast<size_t>(w) * 4;
    // At least one row per band, even when a row is longer than kUploadBandBytes. The scratch
    // buffer is no larger than the picture, so a small one doesn't take a whole band.
    const int bandRows = static_cast<int>(std::max<size_t>(1, kUploadBandBytes / rowBytes));
    scratch_.resize(std::min(px.size(), rowBytes * static_cast<size_t>(bandRows)));
    GLuint name = 0;
    glGenTextures(1, &name);
    gl_.bindTexture(name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl_.unpackAlignment(4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // Band by band through the scratch buffer, premultiplied so that filtering weighs colours
    // by their alpha.
    for (int y = 0; y < h; y += bandRows) {
        const int rows = std::min(bandRows, h - y);
        const unsigned char* from = px.data() + static_cast<size_t>(y) * rowBytes;
        const size_t bytes = static_cast<size_t>(rows) * rowBytes;
        for (size_t i = 0; i < bytes; i += 4) {
            const unsigned a = from[i + 3];
            for (int c = 0; c < 3; ++c) {
                // Rounded c * a / 255 without a division: c = 200, a = 128 gives t = 25728, then
                // (25728 + 100) >> 8 = 100. At a = 255 a colour stays as it is.
                const unsigned t = from[i + c] * a + 128;
                scratch_[i + c] = static_cast<unsigned char>((t + (t >> 8)) >> 8);
            }
            scratch_[i + 3] = static_cast<unsigned char>(a);
        }
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, w, rows, GL_RGBA, GL_UNSIGNED_BYTE, scratch_.data());
    }
    ++counts_.textureUploads;
    ++totalUploads_;
    names_.insert(name);
    texture->setGpuName(name, serial_);
    if (dropPixels_) texture->dropPixels();
    return true;
}

// Needs the context current. The list is swapped out first so that the lock is not held during the
// GL calls.
void GlesRenderer::deleteDoomed() {
    std::vector<GLuint> names;
    {
        std::lock_guard<std::mutex> lock(gLiveLock);
        names.swap(doomed_);
    }
    if (names.empty()) return;
    for (GLuint n : names) {
        gl_.forgetTexture(n);
        names_.erase(n);
    }
    glDeleteTextures(static_cast<GLsizei>(names.size()), names.data());
    std::lock_guard<std::mutex> lock(gLiveLock);
    if (doomed_.empty()) doomed_.swap(names); // keeps the capacity: no allocation next time
    doomed_.clear();
}

// ---- frames ----------------------------------------------------------------------------------

void GlesRenderer::beginFrame(const Size& designSize) {
    counts_ = Counts{};
    vertices_.clear();
    batches_.clear();
    readBack_ = false;
    GLView* view = Director::getInstanceIfExists() ? Director::getInstance()->getOpenGLView() : nullptr;
    Size frame = view ? view->getFrameSize() : Size();
    if (!(frame.width > 0 && frame.height > 0)) frame = designSize;
    // A size that is not finite, rounds to 0 or exceeds Image::kMaxSide ends as width_ = height_ =
    // 0, which the draw methods take as no frame. lround has no defined result for NaN, so
    // isfinite is asked first.
    width_ = std::isfinite(frame.width) ? static_cast<int>(std::lround(frame.width)) : 0;
    height_ = std::isfinite(frame.height) ? static_cast<int>(std::lround(frame.height)) : 0;
    if (width_ <= 0 || height_ <= 0 || width_ > Image::kMaxSide || height_ > Image::kMaxSide) width_ = height_ = 0;
    if (view && view->getScaleX() > 0 && view->getScaleY() > 0 && view->getFrameSize().width > 0) {
        const Rect vp = view->getViewPortRect();
        vpX_ = vp.origin.x, vpY_ = vp.origin.y, sx_ = view->getScaleX(), sy_ = view->getScaleY();
    } else {
        vpX_ = vpY_ = 0, sx_ = sy_ = 1;
    }
    // The frame's box is the bottom of the clip stack, so later clips are cut to the frame as
    // well.
    clips_.assign(1, GlState::Box{0, 0, width_, height_});
    frameBegun();
    if (width_ == 0 || !ensureGraphics()) return;
    deleteDoomed();
    gl_.viewport({0, 0, width_, height_});
    // glClear obeys the scissor test: one left on from the last frame would keep part of this
    // frame uncleared.
    gl_.scissor(false, {});
    const Color4B& c = getClearColor();
    // The clear colour as it is: "over" then mixes with it as the software renderer does.
    glClearColor(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

void GlesRenderer::endFrame() {
    flush();
    last_ = counts_;
    FrameRenderer::endFrame();
}

// Sends what was queued since endFrame, if anything. A frame without size or GL objects leaves
// hasFrame_ false, and getPixels then returns null.
void GlesRenderer::finishFrame() {
    flush();
    FrameRenderer::finishFrame();
    hasFrame_ = width_ > 0 && ready_;
    clips_.assign(1, GlState::Box{0, 0, width_, height_});
}

// Reads the frame back once and returns the same buffer while readBack_ is set, as glReadPixels
// waits for the GPU. The context must be current and the buffers not yet swapped, for the pixels
// come from the bound framebuffer. With 5 rows, 0 swaps with 4 and 1 with 3; row 2 stays.
const unsigned char* GlesRenderer::getPixels() const {
    if (!hasFrame_) return nullptr;
    if (!readBack_) {
        const size_t row = static_cast<size_t>(width_) * 4;
        pixels_.resize(row * height_);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());
        // GL's rows run from the bottom, the image's from the top.
        for (int y = 0; y < height_ / 2; ++y)
            std::swap_ranges(pixels_.begin() + static_cast<std::ptrdiff_t>(y * row),
                             pixels_.begin() + static_cast<std::ptrdiff_t>((y + 1) * row),
                             pixels_.begin() + static_cast<std::ptrdiff_t>((height_ - 1 - y) * row));
        readBack_ = true;
    }
    return pixels_.data();
}

// Applies the view port, then counts rows from the top; floor picks the pixel that holds the
// point. With height 600, scale 2 and no offset, y = 100.25 gives floor(600 - 200.5) = 399.
void GlesRenderer::pointToPixel(float x, float y, int& px, int& py) const {
    px = toInt(std::floor(vpX_ + static_cast<double>(x) * sx_));
    py = toInt(std::floor(height_ - (vpY_ + static_cast<double>(y) * sy_)));
}

// ---- clipping --------------------------------------------------------------------------------

void GlesRenderer::pushClip(const Rect& worldRect) {
    // Each clip is stored already cut by the one below, so only the top one matters when drawing.
    // Both ends go through edge(), so rectangles that touch share a border without gap or overlap:
    // an end and a start at 10.4 both give 10. A rectangle without size gives an empty box, and
    // addQuad drops what is drawn under it.
    const GlState::Box top = clips_.empty() ? GlState::Box{0, 0, width_, height_} : clips_.back();
    GlState::Box b{};
    if (worldRect.size.width > 0 && worldRect.size.height > 0) {
        const int x0 = edge(vpX_ + static_cast<double>(worldRect.getMinX()) * sx_);
        const int x1 = edge(vpX_ + static_cast<double>(worldRect.getMaxX()) * sx_);
        const int y0 = edge(vpY_ + static_cast<double>(worldRect.getMinY()) * sy_);
        const int y1 = edge(vpY_ + static_cast<double>(worldRect.getMaxY()) * sy_);
        b = GlState::Box{x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
    }
    clips_.push_back(intersect(top, b));
}

void GlesRenderer::popClip() {
    // The frame's own box stays, even after a pop without a matching push.
    if (clips_.size() > 1) clips_.pop_back();
}

// Cuts the top clip by the view's own scissor rectangle when that is enabled. A box covering the
// whole frame is reported as off, so quads under different clips of that kind can still share a
// batch.
void GlesRenderer::currentScissor(bool& on, GlState::Box& box) const {
    box = clips_.empty() ? GlState::Box{0, 0, width_, height_} : clips_.back();
    Director* d = Director::getInstanceIfExists();
    GLView* view = d ? d->getOpenGLView() : nullptr;
    if (view && view->isScissorEnabled()) {
        // Already in frame pixels, as glScissor takes it.
        const Rect s = view->getScissorRect();
        const int x0 = edge(s.getMinX()), x1 = edge(s.getMaxX()), y0 = edge(s.getMinY()), y1 = edge(s.getMaxY());
        box = intersect(box, GlState::Box{x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)});
    }
    on = !(box.x <= 0 && box.y <= 0 && box.x + box.w >= width_ && box.y + box.h >= height_);
}

// ---- drawing ---------------------------------------------------------------------------------

void GlesRenderer::addQuad(GLuint texture, bool mask, int tw, int th, const Rect& source, const Size& size,
                           const AffineTransform& world, const Color4B& tint) {
    const double w = size.width, h = size.height, sw = source.size.width, sh = source.size.height;
    // Written as !(w > 0 ...) so that NaN fails too; infinite values are caught by the checks that
    // follow.
    if (!(w > 0 && h > 0 && sw > 0 && sh > 0) || !finite(world) || !std::isfinite(w) || !std::isfinite(h) ||
        !std::isfinite(source.origin.x) || !std::isfinite(source.origin.y) || !std::isfinite(sw) ||
        !std::isfinite(sh))
        return;
    bool scissorOn;
    GlState::Box scissor;
    currentScissor(scissorOn, scissor);
    if (scissor.w <= 0 || scissor.h <= 0) return;
    // Local (0,0)-(w,h) to frame pixels: the node's transform, then the view port's.
    const double a = world.a * sx_, b = world.b * sy_, c = world.c * sx_, d = world.d * sy_;
    const double tx = vpX_ + world.tx * static_cast<double>(sx_), ty = vpY_ + world.ty * static_cast<double>(sy_);
    if (!(std::fabs(a * d - b * c) > 1e-12)) return;
    // Comes before the vertices are added, since a quad past kMaxQuads would need indices above
    // 65535. After the flush, quads are numbered from 0 again.
    if (vertices_.size() / 4 >= kMaxQuads) flush();
    const double iw = 1.0 / tw, ih = 1.0 / th;
    // The source's outermost texel centres (as the software renderer's taps are kept).
    const int ix0 = std::max(0, toInt(std::floor(source.origin.x)));
    const int ix1 = std::max(ix0, std::min(tw - 1, toInt(std::ceil(source.origin.x + sw)) - 1));
    const int iy0 = std::max(0, toInt(std::floor(source.origin.y)));
    const int iy1 = std::max(iy0, std::min(th - 1, toInt(std::ceil(source.origin.y + sh)) - 1));
    const float c0u = static_cast<float>((ix0 + 0.5) * iw), c1u = static_cast<float>((ix1 + 0.5) * iw);
    const float c0v = static_cast<float>((iy0 + 0.5) * ih), c1v = static_cast<float>((iy1 + 0.5) * ih);
    const auto vertex = [&](double x, double y, double u, double v) {
        vertices_.push_back(Vertex{static_cast<float>(x), static_cast<float>(y), static_cast<float>(u * iw),
                                   static_cast<float>(v * ih), c0u, c0v, c1u, c1v, tint.r, tint.g, tint.b, tint.a});
    };
    if (b == 0 && c == 0 && a > 0 && d > 0 && std::fabs(a * w / sw - 1) < 1e-6 && std::fabs(d * h / sh - 1) < 1e-6) {
        // Texel for pixel: the software renderer covers the pixels whose centres lie inside and
        // takes the texel under each centre. The quad's edges go to those pixels' edges and
        // each centre lands on its texel's centre, where filtering returns the texel as it is.
        // Image rows (from the top) as the software renderer counts them, then back to GL's.
        const double left = tx, top = height_ - (ty + d * h);
        const int x0 = edge(left), x1 = edge(left + a * w), y0 = edge(top), y1 = edge(top + d * h);
        if (x0 >= x1 || y0 >= y1) return;
        // Whole steps from pixel to texel numbers. With left = 10.3 and a source 8 wide starting
        // at 0, x0 = 10, x1 = 18 and du = floor(0.5 - 10.3) = -10, so u runs from 0 to 8.
        const double du = std::floor(source.origin.x + 0.5 - left), dv = std::floor(source.origin.y + 0.5 - top);
        // Corners go bottom left, bottom right, top left, top right, here and in the other branch,
        // as the index list expects.
        vertex(x0, height_ - y1, x0 + du, y1 + dv);
        vertex(x1, height_ - y1, x1 + du, y1 + dv);
        vertex(x0, height_ - y0, x0 + du, y0 + dv);
        vertex(x1, height_ - y0, x1 + du, y0 + dv);
    } else {
        // Texture rows run from the top, local y from the bottom.
        const double u0 = source.origin.x, u1 = source.origin.x + sw, vTop = source.origin.y, vBottom = vTop + sh;
        vertex(tx, ty, u0, vBottom);
        vertex(a * w + tx, b * w + ty, u1, vBottom);
        vertex(c * h + tx, d * h + ty, u0, vTop);
        vertex(a * w + c * h + tx, b * w + d * h + ty, u1, vTop);
    }
    const uint32_t quad = static_cast<uint32_t>(vertices_.size() / 4 - 1);
    ++counts_.quads;
    if (!batches_.empty()) {
        Batch& last = batches_.back();
        // Only the last batch may take the quad: joining an earlier one would draw it beneath what
        // came between. The boxes are compared only while the test is on.
        if (last.texture == texture && last.mask == mask && last.scissorOn == scissorOn &&
            (!scissorOn || last.scissor == scissor) && last.firstQuad + last.quads == quad) {
            ++last.quads;
            return;
        }
    }
    batches_.push_back(Batch{texture, mask, scissorOn, scissor, quad, 1});
}

// Leaves vertices_ and batches_ empty whichever way it returns, and addQuad's numbering relies on
// that. Without GL objects the queued quads are dropped. The full state is asked for each time,
// and GlState drops what GL already has.
void GlesRenderer::flush() {
    if (batches_.empty() || !ready_) {
        vertices_.clear();
        batches_.clear();
        return;
    }
    gl_.useProgram(program_);
    gl_.blendPremultipliedOver();
    gl_.bindArrayBuffer(vbo_);
    gl_.bindElementBuffer(ibo_);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices_.size() * sizeof(Vertex)), vertices_.data(),
                 GL_STREAM_DRAW);
    gl_.enableAttributes(4);
    const GLsizei stride = sizeof(Vertex);
    glVertexAttribPointer(kPos, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offsetof(Vertex, x)));
    glVertexAttribPointer(kUv, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offsetof(Vertex, u)));
    glVertexAttribPointer(kClamp, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offsetof(Vertex, cu0)));
    glVertexAttribPointer(kColor, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                          reinterpret_cast<const void*>(offsetof(Vertex, r)));
    glUniform2f(uFrame_, 2.0f / static_cast<float>(width_), 2.0f / static_cast<float>(height_));
    for (const Batch& batch : batches_) {
        gl_.bindTexture(batch.texture);
        const float mask = batch.mask ? 1.0f : 0.0f;
        // A uniform is kept by the program and GlState doesn't track it, so its last value is
        // remembered here.
        if (mask != maskUniform_) {
            glUniform1f(uMask_, mask);
            maskUniform_ = mask;
        }
        gl_.scissor(batch.scissorOn, batch.scissor);
        // The start is a byte offset into the index buffer: quad 100 begins at 100 * 6 * 2 = 1200.
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(batch.quads * 6), GL_UNSIGNED_SHORT,
                       reinterpret_cast<const void*>(static_cast<uintptr_t>(batch.firstQuad) * 6 * sizeof(GLushort)));
        ++counts_.drawCalls;
    }
    vertices_.clear();
    batches_.clear();
}

// An upload here may fall between queued quads. It doesn't disturb them, as flush binds each
// batch's own texture through gl_.
void GlesRenderer::drawTexture(Texture2D* texture, const Rect& source, const Size& size, const AffineTransform& world,
                               const Color4B& tint) {
    if (!texture || tint.a == 0 || !ready_ || width_ == 0) return;
    if (texture->gpuContext() != serial_) {
        if (!upload(texture)) return;
    }
    if (!texture->gpuName()) return; // refused in this context (said once)
    addQuad(texture->gpuName(), false, texture->getPixelsWide(), texture->getPixelsHigh(), source, size, world, tint);
}

// Sharing the atlas and the mask mode with text lets a rectangle and the glyphs after it go out in
// one draw call.
void GlesRenderer::drawSolidRect(const Size& size, const AffineTransform& world, const Color4B& color) {
    if (color.a == 0 || !ready_ || width_ == 0) return;
    // The atlas's solid block: every sample inside it is full coverage.
    addQuad(atlas_, true, atlasSize_, atlasSize_, Rect(0, 0, kSolidBlock, kSolidBlock), size, world, color);
}

void GlesRenderer::drawText(const char* text, float fontSize, const Size& box, const AffineTransform& world,
                            const Color4B& color) {
    drawTextInBox(text, fontSize, box, world, color, 1, false);
}

void GlesRenderer::drawTextInBox(const char* text, float fontSize, const Size& box, const AffineTransform& world,
                                 const Color4B& color, int alignment, bool clipToBox, const char* fontFile) {
    if (color.a == 0 || !ready_ || width_ == 0) return;
    TextMasks::Placement p;
    // The geometric mean gives one text scale for a view stretched unevenly: 2 and 4.5 give 3.
    const float pixelsPerPoint = std::sqrt(std::fabs(sx_ * sy_));
    if (!text_->place(text, fontSize, box, world, pixelsPerPoint, alignment, clipToBox, fontFile, true, p)) return;
    // Each glyph is a quad from the atlas, where the software renderer's mask has it: block
    // pixels (rows from the top) map to the label's space by the placement's scale.
    const float s = p.scale;
    const float sx0 = p.source.getMinX(), sx1 = p.source.getMaxX(), sy0 = p.source.getMinY(), sy1 = p.source.getMaxY();
    for (const FontRasterizer::PlacedGlyph& g : p.layout->glyphs) {
        if (!g.bitmap || g.bitmap->width <= 0 || g.bitmap->height <= 0) continue;
        // The glyph's part inside the block's drawn rectangle (a box cuts what does not fit).
        const float gx0 = std::max(sx0, static_cast<float>(g.x)), gx1 = std::min(sx1, static_cast<float>(g.x + g.bitmap->width));
        const float gy0 = std::max(sy0, static_cast<float>(g.y)), gy1 = std::min(sy1, static_cast<float>(g.y + g.bitmap->height));
        if (gx0 >= gx1 || gy0 >= gy1) continue;
        AtlasEntry at{};
        // This may flush and reset the atlas, so it must come before addQuad: the place it returns
        // holds for the quad queued next. A glyph that is too large is left out and the rest of
        // the text goes on.
        if (!atlasPlace(g, at)) continue;
        AffineTransform local;
        local.tx = p.local.origin.x + (gx0 - sx0) / s;
        // Block rows run down and local y runs up, so the glyph's lower edge is measured from the
        // block's bottom. With s = 2, sy1 = 40 and rows 10 to 30, it lies (40 - 30) / 2 = 5 above
        // the origin, and the quad is 20 / 2 = 10 high.
        local.ty = p.local.origin.y + (sy1 - gy1) / s;
        // A glyph cut on its left starts that far into its atlas place: g.x = -3 with sx0 = 0
        // gives at.x + 3.
        const Rect source(at.x + gx0 - g.x, at.y + gy0 - g.y, gx1 - gx0, gy1 - gy0);
        addQuad(atlas_, true, atlasSize_, atlasSize_, source, Size((gx1 - gx0) / s, (gy1 - gy0) / s),
                local.concat(world), color);
    }
}

} // namespace engine
