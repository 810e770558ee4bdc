/*
 * Draws a camera into a framebuffer of the app's own GL context, in one of two ways. By default
 * the engine renders in its private context, the pixels come back to memory, and
 * DrawToCurrentContext copies them over after making the app's context current again. With
 * UseAppGlContext(true) the device draws in the app's context directly and no pixels pass through
 * memory. The remaining functions pass the mode switch and context loss on to the device.
 */
#include "velk/render/ExternalTarget.h"

#include <EGL/egl.h>
#include <GLES3/gl3.h>

#include <algorithm>
#include <vector>

#include "RenderDevice.h"

namespace velk {

namespace {

// The app's current EGL binding, put back when the object goes.
struct SavedContext {
    // The initialisers read the binding when the object is made, so it has to be created before
    // the engine makes its own context current.
    EGLDisplay display = eglGetCurrentDisplay();
    EGLContext context = eglGetCurrentContext();
    EGLSurface draw = eglGetCurrentSurface(EGL_DRAW);
    EGLSurface read = eglGetCurrentSurface(EGL_READ);
    // Callers invoke this themselves; destroying the object changes nothing.
    bool Restore() const { return eglMakeCurrent(display, draw, read, context) == EGL_TRUE; }
};

}  // namespace

RenderResult DrawToCurrentContext(Camera& camera, unsigned framebuffer, int width, int height) {
    if (width <= 0 || height <= 0 || width > Texture2D::kMaxSize || height > Texture2D::kMaxSize)
        return RenderResult::Fail(RenderErrorCode::InvalidArgument, "bad framebuffer size");
    if (UsingAppGlContext()) return DrawInAppContext(camera, framebuffer, width, height);
    const SavedContext app;
    if (app.context == EGL_NO_CONTEXT)
        return RenderResult::Fail(RenderErrorCode::NoDisplay,
                                  "no EGL context is current on the calling thread");
    std::vector<uint8_t> rgba;
    RenderResult drawn = camera.RenderScreen(width, height, rgba, std::max(1, camera.antiAliasing));
    // Restoring comes before the check of the drawing result, so a failed render also leaves the
    // app with its own context.
    if (!app.Restore())
        return RenderResult::Fail(RenderErrorCode::GraphicsFailed,
                                  "the app's EGL context could not be made current again");
    if (!drawn) return drawn;

    // In the app's context: the picture into a texture, then a blit into the app's framebuffer,
    // flipped (the rows arrive top first, GL counts them from the bottom).
    GLint drawFbo = 0, readFbo = 0, texture = 0, unpack = 4;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFbo);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFbo);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack);
    GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    // Empties the app's older errors, so the glGetError below reports what this copy caused.
    while (glGetError() != GL_NO_ERROR) {
    }
    GLuint tex = 0, source = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    // Rows are width * 4 bytes with no padding. With an alignment of 8, a picture 3 pixels wide
    // would be read at 16 bytes a row instead of 12.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 rgba.data());
    glGenFramebuffers(1, &source);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    const bool complete = glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    // A scissor also cuts glBlitFramebuffer, so the app's rectangle would leave part of the
    // picture out.
    if (scissor) glDisable(GL_SCISSOR_TEST);
    if (complete)
        glBlitFramebuffer(0, height, width, 0, 0, 0, width, height, GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
    // Read before the state is put back, so it is judged together with the completeness check once
    // the clean-up is done.
    const GLenum error = glGetError();
    if (scissor) glEnable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFbo));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFbo));
    glDeleteFramebuffers(1, &source);
    glDeleteTextures(1, &tex);
    // Deleting a bound texture resets its binding to 0, so the app's texture is bound again after
    // the deletion.
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    glPixelStorei(GL_UNPACK_ALIGNMENT, unpack);
    if (!complete || error != GL_NO_ERROR)
        return RenderResult::Fail(RenderErrorCode::GraphicsFailed,
                                  "the picture could not be copied into framebuffer " +
                                      std::to_string(framebuffer) + " (GL error " +
                                      std::to_string(error) + ")");
    return RenderResult::Ok();
}

void UseAppGlContext(bool app) {
    RenderDevice::Get().SetAppContext(app);
}

bool UsingAppGlContext() {
    return RenderDevice::Get().appContext();
}

RenderResult DrawInAppContext(Camera& camera, unsigned framebuffer, int width, int height) {
    // Checked before ViewOf, which divides the width by the height.
    if (width <= 0 || height <= 0 || width > Texture2D::kMaxSize || height > Texture2D::kMaxSize)
        return RenderResult::Fail(RenderErrorCode::InvalidArgument, "bad framebuffer size");
    return RenderDevice::Get().DrawTo(
        ViewOf(camera, width, height, std::max(1, camera.antiAliasing), true), framebuffer, width,
        height);
}

void GlContextLost() {
    RenderDevice::Get().ContextLost();
}

RenderResult GlContextRestored() {
    return RenderDevice::Get().ContextRestored();
}

}  // namespace velk
