#pragma once
// The one cache of OpenGL ES state the engine keeps: each setter calls GL only when the value
// changes. After a lost context (or when code outside the cache may have changed GL state)
// invalidate() makes every value unknown, so the next set of each calls GL.
//
// Game thread only, with the context current: this is where GL is called.
#include <GLES2/gl2.h>

namespace engine {

class GlState {
public:
    struct Box {
        GLint x = 0, y = 0;
        GLsizei w = 0, h = 0;
        bool operator==(const Box& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
        bool operator!=(const Box& o) const { return !(*this == o); }
    };

    void invalidate();

    void useProgram(GLuint program);
    // Unit 0 only: the engine's shaders sample one texture.
    void bindTexture(GLuint texture);
    void bindArrayBuffer(GLuint buffer);
    void bindElementBuffer(GLuint buffer);
    void viewport(const Box& box);
    void scissor(bool enabled, const Box& box);
    void blendPremultipliedOver();
    void unpackAlignment(GLint alignment);
    // Vertex attribute arrays 0..n-1 enabled, the rest disabled.
    void enableAttributes(GLuint n);
    // A name deleted by its owner: GL unbinds it, so must the cache.
    void forgetTexture(GLuint texture);
    void forgetBuffer(GLuint buffer);
    void forgetProgram(GLuint program);

    // GL calls the cache made and saved since the last reset of the counts.
    unsigned callsMade() const { return made_; }
    unsigned callsSaved() const { return saved_; }

private:
    static constexpr GLuint kUnknown = ~0u;
    static constexpr GLuint kMaxAttributes = 8;
    GLuint program_ = kUnknown, texture_ = kUnknown, arrayBuffer_ = kUnknown, elementBuffer_ = kUnknown;
    bool viewportKnown_ = false, scissorKnown_ = false, blendKnown_ = false;
    Box viewport_, scissor_;
    bool scissorOn_ = false;
    GLint unpack_ = -1;
    GLuint attributes_ = kUnknown;
    unsigned made_ = 0, saved_ = 0;
};

} // namespace engine
