#pragma once
// Drawing into a surface an embedding app owns: a framebuffer object of the app's own OpenGL ES
// context. The engine draws in its own offscreen context; the picture then goes into the app's
// framebuffer through the app's context, which is current again when the call returns.
#include "velk/render/Camera.h"

namespace velk {

/// Draws `camera` at width x height into framebuffer object `framebuffer` (0: the default
/// framebuffer of the current surface) of the EGL context current on this thread, filling
/// 0,0 to width,height. The caller's context, surfaces and framebuffer binding are put back.
/// NoDisplay when no EGL context is current on this thread.
RenderResult DrawToCurrentContext(Camera& camera, unsigned framebuffer, int width, int height);

}  // namespace velk
