/*
 * Keeps a copy of the bindings, boxes and switches last sent to GL and drops a call that would
 * repeat them. Integer values mark "not known" with kUnknown or -1, boxes and blending with a flag
 * beside them, so invalidate() has to reset both kinds. The forget methods bring the copy back in
 * line after a delete made outside the setters.
 */
#include "engine/render/GlState.h"

namespace engine {

void GlState::invalidate() {
    program_ = texture_ = arrayBuffer_ = elementBuffer_ = kUnknown;
    viewportKnown_ = scissorKnown_ = blendKnown_ = false;
    // GL accepts no alignment of -1, so a real request can't match it.
    unpack_ = -1;
    attributes_ = kUnknown;
}

void GlState::useProgram(GLuint program) {
    if (program == program_) {
        ++saved_;
        return;
    }
    glUseProgram(program);
    program_ = program;
    ++made_;
}

void GlState::bindTexture(GLuint texture) {
    if (texture == texture_) {
        ++saved_;
        return;
    }
    // With the binding unknown the active unit is unknown too; nothing else in this class switches
    // units.
    if (texture_ == kUnknown) glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    texture_ = texture;
    ++made_;
}

void GlState::bindArrayBuffer(GLuint buffer) {
    if (buffer == arrayBuffer_) {
        ++saved_;
        return;
    }
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    arrayBuffer_ = buffer;
    ++made_;
}

void GlState::bindElementBuffer(GLuint buffer) {
    if (buffer == elementBuffer_) {
        ++saved_;
        return;
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer);
    elementBuffer_ = buffer;
    ++made_;
}

void GlState::viewport(const Box& box) {
    if (viewportKnown_ && box == viewport_) {
        ++saved_;
        return;
    }
    glViewport(box.x, box.y, box.w, box.h);
    viewport_ = box;
    viewportKnown_ = true;
    ++made_;
}

void GlState::scissor(bool enabled, const Box& box) {
    if (!scissorKnown_ || enabled != scissorOn_) {
        if (enabled)
            glEnable(GL_SCISSOR_TEST);
        else
            glDisable(GL_SCISSOR_TEST);
        ++made_;
    } else {
        ++saved_;
    }
    // The box is kept while the test is off: switching it back on often comes with the same box.
    if (enabled && (!scissorKnown_ || box != scissor_)) {
        glScissor(box.x, box.y, box.w, box.h);
        scissor_ = box;
        ++made_;
    }
    // The test is off and GL's box is not known, yet scissorKnown_ becomes true below. A box of
    // size -1 equals no valid one, so the next enabling sends its own.
    if (!scissorKnown_ && !enabled) scissor_ = Box{-1, -1, -1, -1};
    scissorOn_ = enabled;
    scissorKnown_ = true;
}

void GlState::blendPremultipliedOver() {
    if (blendKnown_) {
        ++saved_;
        return;
    }
    // Colours come premultiplied: "over" is src + dst * (1 - src alpha), for alpha as well.
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    blendKnown_ = true;
    made_ += 2;
}

void GlState::unpackAlignment(GLint alignment) {
    if (alignment == unpack_) {
        ++saved_;
        return;
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    unpack_ = alignment;
    ++made_;
}

// Going from 2 to 4 arrays switches only 2 and 3; from unknown, all kMaxAttributes are set on or
// off.
void GlState::enableAttributes(GLuint n) {
    if (n == attributes_) {
        ++saved_;
        return;
    }
    for (GLuint i = 0; i < kMaxAttributes; ++i) {
        const bool was = attributes_ != kUnknown && i < attributes_;
        const bool want = i < n;
        if (attributes_ != kUnknown && was == want) continue;
        if (want)
            glEnableVertexAttribArray(i);
        else
            glDisableVertexAttribArray(i);
        ++made_;
    }
    attributes_ = n;
}

// 0 rather than kUnknown, as GL falls back to it. Were the old name kept, a new texture given the
// same number would look bound already.
void GlState::forgetTexture(GLuint texture) {
    if (texture == texture_) texture_ = 0;
}

void GlState::forgetBuffer(GLuint buffer) {
    if (buffer == arrayBuffer_) arrayBuffer_ = 0;
    if (buffer == elementBuffer_) elementBuffer_ = 0;
}

void GlState::forgetProgram(GLuint program) {
    if (program == program_) program_ = 0;
}

} // namespace engine
