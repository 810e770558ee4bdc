#pragma once
// The GL state an app's context had before the engine drew in it, put back afterwards. On
// construction it saves what the device's passes change and sets what they rely on (unit 0
// active with no sampler, no pixel buffers bound, tight pixel rows, full colour mask, no stencil,
// polygon offset, coverage or rasterizer discard, additive blending, depth range 0..1); the
// destructor restores it all. Only for drawing in a context the engine does not own.
#include <GLES3/gl3.h>

namespace velk {

class GlState {
public:
    GlState();
    ~GlState();
    GlState(const GlState&) = delete;
    GlState& operator=(const GlState&) = delete;

private:
    GLint _drawFbo = 0, _readFbo = 0, _renderbuffer = 0, _program = 0, _vao = 0, _arrayBuffer = 0;
    GLint _activeTexture = GL_TEXTURE0, _texture0 = 0, _sampler0 = 0;
    GLint _pixelPack = 0, _pixelUnpack = 0;
    GLint _packAlign = 4, _unpackAlign = 4, _unpackRowLength = 0, _unpackSkipRows = 0,
          _unpackSkipPixels = 0, _unpackImageHeight = 0, _unpackSkipImages = 0, _packRowLength = 0,
          _packSkipRows = 0, _packSkipPixels = 0;
    GLint _viewport[4] = {}, _scissorBox[4] = {};
    GLboolean _scissor = GL_FALSE, _blend = GL_FALSE, _depthTest = GL_FALSE, _cull = GL_FALSE,
              _stencil = GL_FALSE, _polygonOffset = GL_FALSE, _alphaCoverage = GL_FALSE,
              _coverage = GL_FALSE, _discard = GL_FALSE, _dither = GL_TRUE;
    GLboolean _depthMask = GL_TRUE, _colorMask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    GLint _blendSrcRgb = GL_ONE, _blendDstRgb = GL_ZERO, _blendSrcAlpha = GL_ONE,
          _blendDstAlpha = GL_ZERO, _blendEqRgb = GL_FUNC_ADD, _blendEqAlpha = GL_FUNC_ADD;
    GLint _depthFunc = GL_LESS, _cullMode = GL_BACK, _frontFace = GL_CCW;
    GLfloat _depthRange[2] = {0.0f, 1.0f}, _clearColor[4] = {}, _clearDepth = 1.0f;
    GLfloat _attrib1[4] = {}, _attrib2[4] = {};
};

}  // namespace velk
