/*
 * Brackets the engine's drawing in an app's context: the constructor records the GL state and then
 * sets the neutral values the passes count on, and the destructor writes the recorded values back.
 * RenderDevice keeps one on the stack in Draw, DrawTo and ContextRestored, so early error returns
 * restore the state too. The same context must be current at both ends, because the values are
 * plain names and numbers of that context. A new pass that touches other state needs it added in
 * both places.
 */
#include "GlState.h"

namespace velk {
namespace {

void Set(GLenum cap, GLboolean on) {
    if (on)
        glEnable(cap);
    else
        glDisable(cap);
}

}  // namespace

GlState::GlState() {
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &_drawFbo);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &_readFbo);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &_renderbuffer);
    glGetIntegerv(GL_CURRENT_PROGRAM, &_program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &_vao);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &_arrayBuffer);
    // The active unit is read before switching to unit 0, because the texture and sampler queries
    // below answer for whichever unit is active.
    glGetIntegerv(GL_ACTIVE_TEXTURE, &_activeTexture);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &_texture0);
    glGetIntegerv(GL_SAMPLER_BINDING, &_sampler0);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &_pixelPack);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &_pixelUnpack);
    // The alignments are saved but not reset here; TextureFor and ReadBack set them to 1 where
    // they transfer pixels.
    glGetIntegerv(GL_PACK_ALIGNMENT, &_packAlign);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &_unpackAlign);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &_unpackRowLength);
    glGetIntegerv(GL_UNPACK_SKIP_ROWS, &_unpackSkipRows);
    glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &_unpackSkipPixels);
    glGetIntegerv(GL_UNPACK_IMAGE_HEIGHT, &_unpackImageHeight);
    glGetIntegerv(GL_UNPACK_SKIP_IMAGES, &_unpackSkipImages);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &_packRowLength);
    glGetIntegerv(GL_PACK_SKIP_ROWS, &_packSkipRows);
    glGetIntegerv(GL_PACK_SKIP_PIXELS, &_packSkipPixels);
    glGetIntegerv(GL_VIEWPORT, _viewport);
    glGetIntegerv(GL_SCISSOR_BOX, _scissorBox);
    _scissor = glIsEnabled(GL_SCISSOR_TEST);
    _blend = glIsEnabled(GL_BLEND);
    _depthTest = glIsEnabled(GL_DEPTH_TEST);
    _cull = glIsEnabled(GL_CULL_FACE);
    _stencil = glIsEnabled(GL_STENCIL_TEST);
    _polygonOffset = glIsEnabled(GL_POLYGON_OFFSET_FILL);
    _alphaCoverage = glIsEnabled(GL_SAMPLE_ALPHA_TO_COVERAGE);
    _coverage = glIsEnabled(GL_SAMPLE_COVERAGE);
    _discard = glIsEnabled(GL_RASTERIZER_DISCARD);
    _dither = glIsEnabled(GL_DITHER);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &_depthMask);
    glGetBooleanv(GL_COLOR_WRITEMASK, _colorMask);
    glGetIntegerv(GL_BLEND_SRC_RGB, &_blendSrcRgb);
    glGetIntegerv(GL_BLEND_DST_RGB, &_blendDstRgb);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &_blendSrcAlpha);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &_blendDstAlpha);
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &_blendEqRgb);
    glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &_blendEqAlpha);
    glGetIntegerv(GL_DEPTH_FUNC, &_depthFunc);
    glGetIntegerv(GL_CULL_FACE_MODE, &_cullMode);
    glGetIntegerv(GL_FRONT_FACE, &_frontFace);
    glGetFloatv(GL_DEPTH_RANGE, _depthRange);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, _clearColor);
    glGetFloatv(GL_DEPTH_CLEAR_VALUE, &_clearDepth);
    // MeshPass sets constant values for attributes 1 and 2 when a mesh lacks normals or UVs. These
    // belong to the context and not to a vertex array object, so rebinding the app's array would
    // not bring them back.
    glGetVertexAttribfv(1, GL_CURRENT_VERTEX_ATTRIB, _attrib1);
    glGetVertexAttribfv(2, GL_CURRENT_VERTEX_ATTRIB, _attrib2);

    // What the passes take for granted.
    glBindSampler(0, 0);
    // With a pixel buffer bound, GL takes the pointers given to glReadPixels and glTexImage2D as
    // offsets into that buffer instead of memory addresses.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    // A leftover row length of 1024 would make the upload of a 256 pixel wide texture step 1024
    // pixels per row and read far past its data.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
    glPixelStorei(GL_UNPACK_SKIP_IMAGES, 0);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    // The colour mask applies to glClear as well as to draws.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_POLYGON_OFFSET_FILL);
    glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    glDisable(GL_SAMPLE_COVERAGE);
    // Rasterizer discard would drop clears along with triangles, leaving the picture untouched.
    glDisable(GL_RASTERIZER_DISCARD);
    glDisable(GL_SCISSOR_TEST);
    // The passes set blend factors but no equation, so addition has to be in force beforehand.
    glBlendEquation(GL_FUNC_ADD);
    glDepthRangef(0.0f, 1.0f);
}

GlState::~GlState() {
    // The element buffer binding is part of the vertex array object. The passes bind theirs while
    // their own arrays are bound, so this call brings the app's index buffer back without saving
    // it separately.
    glBindVertexArray(static_cast<GLuint>(_vao));
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(_arrayBuffer));
    glVertexAttrib4fv(1, _attrib1);
    glVertexAttrib4fv(2, _attrib2);
    glUseProgram(static_cast<GLuint>(_program));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(_drawFbo));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(_readFbo));
    glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(_renderbuffer));
    // Mirrors the constructor: texture and sampler go back on unit 0 first, and then the app's
    // active unit is selected.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(_texture0));
    glBindSampler(0, static_cast<GLuint>(_sampler0));
    glActiveTexture(static_cast<GLenum>(_activeTexture));
    glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(_pixelPack));
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(_pixelUnpack));
    glPixelStorei(GL_PACK_ALIGNMENT, _packAlign);
    glPixelStorei(GL_UNPACK_ALIGNMENT, _unpackAlign);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, _unpackRowLength);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, _unpackSkipRows);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, _unpackSkipPixels);
    glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, _unpackImageHeight);
    glPixelStorei(GL_UNPACK_SKIP_IMAGES, _unpackSkipImages);
    glPixelStorei(GL_PACK_ROW_LENGTH, _packRowLength);
    glPixelStorei(GL_PACK_SKIP_ROWS, _packSkipRows);
    glPixelStorei(GL_PACK_SKIP_PIXELS, _packSkipPixels);
    glViewport(_viewport[0], _viewport[1], _viewport[2], _viewport[3]);
    // The box is restored apart from the enable flag, since ScreenPass and DrawScene change both.
    glScissor(_scissorBox[0], _scissorBox[1], _scissorBox[2], _scissorBox[3]);
    Set(GL_SCISSOR_TEST, _scissor);
    Set(GL_BLEND, _blend);
    Set(GL_DEPTH_TEST, _depthTest);
    Set(GL_CULL_FACE, _cull);
    Set(GL_STENCIL_TEST, _stencil);
    Set(GL_POLYGON_OFFSET_FILL, _polygonOffset);
    Set(GL_SAMPLE_ALPHA_TO_COVERAGE, _alphaCoverage);
    Set(GL_SAMPLE_COVERAGE, _coverage);
    Set(GL_RASTERIZER_DISCARD, _discard);
    Set(GL_DITHER, _dither);
    glDepthMask(_depthMask);
    glColorMask(_colorMask[0], _colorMask[1], _colorMask[2], _colorMask[3]);
    glBlendFuncSeparate(static_cast<GLenum>(_blendSrcRgb), static_cast<GLenum>(_blendDstRgb),
                        static_cast<GLenum>(_blendSrcAlpha), static_cast<GLenum>(_blendDstAlpha));
    glBlendEquationSeparate(static_cast<GLenum>(_blendEqRgb), static_cast<GLenum>(_blendEqAlpha));
    glDepthFunc(static_cast<GLenum>(_depthFunc));
    glCullFace(static_cast<GLenum>(_cullMode));
    glFrontFace(static_cast<GLenum>(_frontFace));
    glDepthRangef(_depthRange[0], _depthRange[1]);
    glClearColor(_clearColor[0], _clearColor[1], _clearColor[2], _clearColor[3]);
    glClearDepthf(_clearDepth);
}

}  // namespace velk
