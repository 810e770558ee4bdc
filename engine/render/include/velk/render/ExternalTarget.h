#pragma once
// Drawing into a surface an embedding app owns: a framebuffer object of the app's own OpenGL ES
// context. Either the engine draws in its own offscreen context and the picture goes into the
// app's framebuffer through the app's context (the copy path), or the engine draws with the app's
// context itself (the app's-context mode: no context of its own, no copy through the CPU).
#include "velk/render/Camera.h"

namespace velk {

/// Draws `camera` at width x height into framebuffer object `framebuffer` (0: the default
/// framebuffer of the current surface) of the EGL context current on this thread, filling
/// 0,0 to width,height. The caller's context, surfaces and framebuffer binding are put back.
/// NoDisplay when no EGL context is current on this thread.
/// In the app's-context mode this draws straight into the framebuffer, as DrawInAppContext.
RenderResult DrawToCurrentContext(Camera& camera, unsigned framebuffer, int width, int height);

/// Draws every picture from now on with the GLES 3 context current on the calling thread (true)
/// or with an offscreen EGL context of the engine's own (false, the default). A change drops
/// every GPU object.
void UseAppGlContext(bool app);
bool UsingAppGlContext();

/// The app's-context mode: draws what the screen shows through `camera` (its overlays on top)
/// into framebuffer object `framebuffer` of the current context, at 0,0 to width,height. The GL
/// state the passes change is put back (see GlState). NoDisplay when no context is current.
RenderResult DrawInAppContext(Camera& camera, unsigned framebuffer, int width, int height);

/// The context the engine draws with is gone: every GPU object (textures, buffers, programs,
/// render targets) is forgotten without GL calls; nothing is drawn until GlContextRestored.
void GlContextLost();
/// A context is current again (the app's new one, or the engine's own made again): programs and
/// buffers are made at once, textures and meshes again from their CPU-side data on the next draw.
RenderResult GlContextRestored();

}  // namespace velk
