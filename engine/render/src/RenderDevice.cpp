/*
 * Draws a CameraView with OpenGL ES 3, either in a private surfaceless EGL context or in the app's
 * current one. Draw and DrawTo build a Frame and run DrawScene, which opens the device, binds and
 * clears a framebuffer, gathers and sorts the work, and runs the mesh and screen passes over it.
 * Draw then reads the pixels back, while DrawTo leaves the picture in the app's framebuffer. The
 * Impl keeps programs, buffers, textures and the offscreen target between draws, and these are
 * valid only in the context they were made in.
 */
#include "RenderDevice.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "GlState.h"
#include "velk/core/GameObject.h"
#include "velk/log/Log.h"
#include "velk/render/ScreenDrawList.h"

namespace velk {
namespace {

// Lighting is computed per vertex (meshes are dense, and a software rasteriser pays for
// every fragment instruction); fragments only sample and tint.
const char* kVertexShader = R"(#version 300 es
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec2 aUV;
uniform mat4 uModel;
uniform mat4 uViewProj;
uniform mat3 uNormalMat;
uniform int uLit;
uniform int uLightCount;
uniform vec3 uLightDir[4];
uniform vec3 uLightColor[4];
uniform vec3 uAmbient;
uniform vec3 uCameraPos;
out vec3 vLight;
out vec2 vUV;
void main() {
    vec4 w = uModel * vec4(aPos, 1.0);
    vUV = vec2(aUV.x, 1.0 - aUV.y);
    vec3 light = vec3(1.0);
    if (uLit == 1) {
        vec3 n = uNormalMat * aNormal;
        float len = length(n);
        n = len > 1e-6 ? n / len : vec3(0.0, 0.0, 1.0);
        // Two-sided: light the side that faces the camera.
        if (dot(n, uCameraPos - w.xyz) < 0.0) n = -n;
        light = uAmbient;
        for (int i = 0; i < 4; ++i) {
            if (i >= uLightCount) break;
            // Wrapped diffuse: soft, cartoon-like falloff into the shadow side.
            float d = dot(n, -uLightDir[i]);
            light += uLightColor[i] * clamp(d * 0.6 + 0.4, 0.0, 1.0);
        }
    }
    vLight = light;
    gl_Position = uViewProj * w;
}
)";

// Light scales the colour but not the alpha. An untextured material samples the white texture, so
// its tint comes through unchanged.
const char* kFragmentShader = R"(#version 300 es
precision mediump float;
in vec3 vLight;
in vec2 vUV;
uniform vec4 uColor;
uniform sampler2D uTex;
out vec4 fragColor;
void main() {
    vec4 c = uColor * texture(uTex, vUV);
    fragColor = vec4(c.rgb * vLight, c.a);
}
)";

// Screen-space quads: pixels of the list's view to clip space, sampled and tinted. Texture rows
// are stored from the top, so v is turned over.
const char* kScreenVertexShader = R"(#version 300 es
layout(location = 0) in vec2 aPos;
layout(location = 1) in vec2 aUV;
layout(location = 2) in vec4 aColor;
uniform vec2 uView;
uniform float uDepth;
out vec2 vUV;
out vec4 vColor;
void main() {
    vUV = vec2(aUV.x, 1.0 - aUV.y);
    vColor = aColor;
    gl_Position = vec4(aPos / uView * 2.0 - 1.0, uDepth, 1.0);
}
)";

// With the white texture bound this gives the plain vertex colour, so coloured and textured
// polygons share one program.
const char* kScreenFragmentShader = R"(#version 300 es
precision mediump float;
in vec2 vUV;
in vec4 vColor;
uniform sampler2D uTex;
out vec4 fragColor;
void main() {
    fragColor = vColor * texture(uTex, vUV);
}
)";

// The GPU copy of one Texture. Version 0 means nothing has been uploaded yet, as Texture versions
// start at 1. The weak pointer does not keep the texture alive; it lets TextureFor notice that the
// owner is gone and delete the GL name.
struct GlTexture {
    GLuint id = 0;
    uint64_t version = 0;
    std::weak_ptr<Texture> owner;
};

// Streams that do not change from frame to frame (UVs, submesh indices) stay on the GPU, per
// mesh and mesh version; entries unused for a while are dropped.
struct StaticStreams {
    uint64_t version = 0;
    GLuint uv = 0;
    // One index buffer per submesh. This vector does not shrink when a mesh loses submeshes, so
    // counts, which is resized with each upload, tells how many are in use.
    std::vector<GLuint> indices;
    std::vector<GLsizei> counts;
    // The value of drawCount at the last use, compared in DropStaleStreams.
    int64_t lastUsed = 0;
};

// The offscreen framebuffers. fbo is single-sampled and can be read back; msFbo exists when
// multisampling is in use and is resolved into fbo by ReadBack. An msFbo of 0 means that drawing
// goes to fbo directly.
struct Target {
    int width = 0, height = 0;
    GLuint msFbo = 0, msColor = 0, msDepth = 0;
    GLuint fbo = 0, color = 0, depth = 0;
    int samples = 0;
    // The clamped request, kept beside the sample count actually chosen. If 8 are asked for and
    // the driver allows 4, comparing requests finds 8 equal to 8 and keeps the target, where
    // comparing with samples would rebuild it at each draw.
    int wanted = 0;
};

// Returns 0 on failure with the driver's message in log; the failed shader is deleted here, so the
// caller has nothing to release.
GLuint Compile(GLenum type, const char* src, std::string& log) {
    GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char buf[1024] = {};
        glGetShaderInfoLog(s, sizeof buf - 1, nullptr, buf);
        log = buf;
        glDeleteShader(s);
        return 0;
    }
    return s;
}

}  // namespace

// State that outlives a single draw. Objects are created by MakeGlObjects, EnsureTarget,
// TextureFor and StreamsFor, and Drop resets them together when the context changes or is lost.
struct RenderDevice::Impl {
    bool app = false;  // drawing in the app's context
    // Set once opening was attempted, whether or not it worked. openResult then answers later
    // calls, so a machine without graphics pays for the attempt and logs its warning once, until
    // Drop clears the flag.
    bool tried = false;
    RenderResult openResult;
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    GLuint program = 0;
    GLint uModel = -1, uViewProj = -1, uNormalMat = -1, uColor = -1, uTex = -1, uLit = -1,
          uLightCount = -1, uLightDir = -1, uLightColor = -1, uAmbient = -1, uCameraPos = -1;
    // vbo[0] receives positions and vbo[1] normals. They are shared by the meshes and refilled as
    // MeshPass moves from one set of vertices to the next.
    GLuint vao = 0, vbo[3] = {}, ibo = 0;
    GLuint screenProgram = 0, screenVao = 0, screenVbo = 0, screenIbo = 0;
    GLint uScreenView = -1, uScreenDepth = -1, uScreenTex = -1;
    // One opaque white pixel, bound wherever there is no usable texture, so the shaders need no
    // untextured variant.
    GLuint whiteTex = 0;
    Target target;
    std::map<uint64_t, GlTexture> textures;
    std::map<uint64_t, StaticStreams> streams;
    // Counts scenes drawn and serves as the clock for dropping unused streams.
    int64_t drawCount = 0;
    StaticStreams& StreamsFor(const Mesh& mesh);
    void DropStaleStreams();
    std::vector<glm::vec2> uvScratch;

    RenderResult DoOpen();
    RenderResult MakeGlObjects();
    // No window surface is attached, so in this mode drawing has to go to framebuffer objects.
    bool MakeCurrent() {
        return eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE;
    }
    /// Drops every GL object: deleted when `namesAlive` (their context is current), else only
    /// forgotten. The next Open makes the programs again.
    void Drop(bool namesAlive);
    RenderResult EnsureTarget(int w, int h, int samples);
    /// The GL texture of `t` (uploaded when new or changed); mipmapped textures are for the 3D
    /// passes, screen-space ones are drawn near 1:1 and keep one level.
    GLuint TextureFor(const std::shared_ptr<Texture>& t, bool mipmaps = true);
};

// C++ runs the initialisation of the static once, even when several threads arrive together. The
// Impl is created later, by the first call that needs it.
RenderDevice& RenderDevice::Get() {
    // Lives for the whole process: the driver state is torn down by the OS at exit.
    static RenderDevice* device = new RenderDevice();
    return *device;
}

// Makes the device ready and returns the remembered outcome. In its own mode it also leaves the
// engine's context current on the calling thread; in the app's mode it uses the context that is
// already current.
RenderResult RenderDevice::Open() {
    if (!_impl) _impl = new Impl();
    if (_impl->app) {
        // Tested before tried is set, so a call made without a context is not remembered as a
        // failure and a later call with one can still succeed.
        if (eglGetCurrentContext() == EGL_NO_CONTEXT)
            return RenderResult::Fail(RenderErrorCode::NoDisplay,
                                      "no GL context is current on the calling thread");
        if (!_impl->tried) {
            _impl->tried = true;
            _impl->openResult = _impl->MakeGlObjects();
            if (!_impl->openResult)
                log::Warning("Rendering in the app's context unavailable: " +
                             _impl->openResult.message);
        }
        return _impl->openResult;
    }
    if (!_impl->tried) {
        _impl->tried = true;
        _impl->openResult = _impl->DoOpen();
        if (!_impl->openResult) log::Warning("Rendering unavailable: " + _impl->openResult.message);
    }
    // Repeated on each call, because other code may have made a different context current since
    // the last draw. A failure here is returned but not stored.
    if (_impl->openResult && !_impl->MakeCurrent())
        return RenderResult::Fail(RenderErrorCode::NoDisplay, "eglMakeCurrent failed");
    return _impl->openResult;
}

RenderResult RenderDevice::Impl::DoOpen() {
    // Unset, empty and "0" leave rendering on; another value, such as "1", turns it off.
    if (const char* off = std::getenv("VELK_RENDER_DISABLE");
        off && *off && std::string(off) != "0")
        return RenderResult::Fail(RenderErrorCode::NoDisplay,
                                  "rendering disabled by VELK_RENDER_DISABLE");
    display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY)
        return RenderResult::Fail(RenderErrorCode::NoDisplay, "no surfaceless EGL display");
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor)) {
        display = EGL_NO_DISPLAY;
        return RenderResult::Fail(RenderErrorCode::NoDisplay, "eglInitialize failed");
    }
    if (!eglBindAPI(EGL_OPENGL_ES_API))
        return RenderResult::Fail(RenderErrorCode::NoDisplay, "eglBindAPI failed");
    // A surface type of 0 asks for no kind of surface, so configurations that support neither
    // windows nor pbuffers qualify too.
    const EGLint cfgAttrs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_SURFACE_TYPE, 0,
                               EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // Finding no configuration is not an error yet: a null one is passed on, and creating the
    // context decides whether the driver accepts that.
    if (!eglChooseConfig(display, cfgAttrs, &config, 1, &count) || count < 1)
        config = nullptr;  // no-config context
    const EGLint ctxAttrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0,
                               EGL_NONE};
    context = eglCreateContext(display, config, EGL_NO_CONTEXT, ctxAttrs);
    if (context == EGL_NO_CONTEXT)
        return RenderResult::Fail(RenderErrorCode::NoDisplay, "no GLES 3 context");
    if (!MakeCurrent())
        return RenderResult::Fail(RenderErrorCode::NoDisplay, "eglMakeCurrent failed");
    return MakeGlObjects();
}

// SetAppContext and ContextLost pass false, because the context the names belong to may not be
// current and the same numbers could name other objects there. Either way the fields end up as if
// the device had never been opened.
void RenderDevice::Impl::Drop(bool namesAlive) {
    if (namesAlive) {
        GLuint programs[2] = {program, screenProgram};
        for (GLuint p : programs)
            if (p) glDeleteProgram(p);
        GLuint vaos[2] = {vao, screenVao};
        glDeleteVertexArrays(2, vaos);
        GLuint buffers[6] = {vbo[0], vbo[1], vbo[2], ibo, screenVbo, screenIbo};
        // GL ignores the name 0 in the glDelete calls, so objects that were not created need no
        // test of their own.
        glDeleteBuffers(6, buffers);
        glDeleteTextures(1, &whiteTex);
        for (auto& [id, t] : textures) glDeleteTextures(1, &t.id);
        for (auto& [id, s] : streams) {
            glDeleteBuffers(1, &s.uv);
            if (!s.indices.empty())
                glDeleteBuffers(static_cast<GLsizei>(s.indices.size()), s.indices.data());
        }
        glDeleteFramebuffers(1, &target.fbo);
        glDeleteFramebuffers(1, &target.msFbo);
        GLuint rbs[4] = {target.color, target.depth, target.msColor, target.msDepth};
        glDeleteRenderbuffers(4, rbs);
    }
    program = screenProgram = vao = screenVao = ibo = screenVbo = screenIbo = whiteTex = 0;
    vbo[0] = vbo[1] = vbo[2] = 0;
    textures.clear();
    streams.clear();
    target = {};
    // Lets the next Open build the objects again instead of returning the old result.
    tried = false;
    openResult = RenderResult();
}

// Builds what both programs need in the context that is current. It binds a texture and switches
// the active unit, so in the app's mode it should run while a GlState is alive.
RenderResult RenderDevice::Impl::MakeGlObjects() {
    std::string err;
    GLuint vs = Compile(GL_VERTEX_SHADER, kVertexShader, err);
    GLuint fs = vs ? Compile(GL_FRAGMENT_SHADER, kFragmentShader, err) : 0;
    if (!vs || !fs) return RenderResult::Fail(RenderErrorCode::GraphicsFailed, "shader: " + err);
    program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // Attached shaders are only marked here; GL frees them together with the program.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) return RenderResult::Fail(RenderErrorCode::GraphicsFailed, "shader link failed");
    // Locations exist once the program is linked and may differ after a rebuild, so they are
    // looked up again here.
    uModel = glGetUniformLocation(program, "uModel");
    uViewProj = glGetUniformLocation(program, "uViewProj");
    uNormalMat = glGetUniformLocation(program, "uNormalMat");
    uColor = glGetUniformLocation(program, "uColor");
    uTex = glGetUniformLocation(program, "uTex");
    uLit = glGetUniformLocation(program, "uLit");
    uLightCount = glGetUniformLocation(program, "uLightCount");
    uLightDir = glGetUniformLocation(program, "uLightDir");
    uLightColor = glGetUniformLocation(program, "uLightColor");
    uAmbient = glGetUniformLocation(program, "uAmbient");
    uCameraPos = glGetUniformLocation(program, "uCameraPos");
    GLuint svs = Compile(GL_VERTEX_SHADER, kScreenVertexShader, err);
    GLuint sfs = svs ? Compile(GL_FRAGMENT_SHADER, kScreenFragmentShader, err) : 0;
    if (!svs || !sfs) return RenderResult::Fail(RenderErrorCode::GraphicsFailed, "shader: " + err);
    screenProgram = glCreateProgram();
    glAttachShader(screenProgram, svs);
    glAttachShader(screenProgram, sfs);
    glLinkProgram(screenProgram);
    glDeleteShader(svs);
    glDeleteShader(sfs);
    glGetProgramiv(screenProgram, GL_LINK_STATUS, &linked);
    if (!linked)
        return RenderResult::Fail(RenderErrorCode::GraphicsFailed, "screen shader link failed");
    uScreenView = glGetUniformLocation(screenProgram, "uView");
    uScreenDepth = glGetUniformLocation(screenProgram, "uDepth");
    uScreenTex = glGetUniformLocation(screenProgram, "uTex");
    glGenVertexArrays(1, &screenVao);
    glGenBuffers(1, &screenVbo);
    glGenBuffers(1, &screenIbo);
    glGenVertexArrays(1, &vao);
    glGenBuffers(3, vbo);
    glGenBuffers(1, &ibo);
    glGenTextures(1, &whiteTex);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, whiteTex);
    const uint8_t white[4] = {255, 255, 255, 255};
    // At 1x1 the single level is already a full mipmap chain, so the texture is complete under
    // GL's default mipmapped filter with no parameters set.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    // One check covers the object creation and the upload, since GL holds an error until it is
    // read.
    if (glGetError() != GL_NO_ERROR)
        return RenderResult::Fail(RenderErrorCode::GraphicsFailed, "GL setup failed");
    return RenderResult::Ok();
}

// Keeps one offscreen target and rebuilds it when the size or the requested sample count changes.
// Drawing two sizes in turn therefore reallocates at each switch.
RenderResult RenderDevice::Impl::EnsureTarget(int w, int h, int wanted) {
    // VELK_RENDER_SAMPLES overrides the camera's multisampling (0 or 1 turns it off).
    if (const char* env = std::getenv("VELK_RENDER_SAMPLES"); env && *env) wanted = std::atoi(env);
    // Text that is not a number reads as 0 and becomes 1, meaning no multisampling; 32 becomes 16.
    wanted = std::clamp(wanted, 1, 16);
    if (target.width == w && target.height == h && target.fbo && target.wanted == wanted)
        return RenderResult::Ok();
    if (target.fbo) {
        glDeleteFramebuffers(1, &target.fbo);
        glDeleteFramebuffers(1, &target.msFbo);
        GLuint rbs[4] = {target.color, target.depth, target.msColor, target.msDepth};
        glDeleteRenderbuffers(4, rbs);
        target = {};
    }
    GLint maxSamples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    target.samples = std::min(wanted, static_cast<int>(maxSamples));
    target.wanted = wanted;
    target.width = w;
    target.height = h;
    // Makes one framebuffer with colour and depth renderbuffers. A sample count of 0 gives
    // ordinary single-sampled storage. It leaves the new framebuffer bound, so DrawScene binds the
    // one it wants afterwards.
    auto makeFbo = [&](GLuint& fbo, GLuint& color, GLuint& depth, int samples) {
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glGenRenderbuffers(1, &color);
        glBindRenderbuffer(GL_RENDERBUFFER, color);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, w, h);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT24, w, h);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    };
    // Built even with multisampling on, because the multisampled picture has to be resolved into
    // it before it can be read.
    if (!makeFbo(target.fbo, target.color, target.depth, 0))
        return RenderResult::Fail(RenderErrorCode::GraphicsFailed, "framebuffer incomplete");
    if (target.samples > 1 &&
        !makeFbo(target.msFbo, target.msColor, target.msDepth, target.samples)) {
        // If the driver refuses the multisampled target, the picture is drawn single-sampled
        // instead of failing. wanted keeps its value, so the next draw with the same request does
        // not try again.
        glDeleteFramebuffers(1, &target.msFbo);
        target.msFbo = 0;
        target.samples = 0;
    }
    return RenderResult::Ok();
}

// Finds or uploads the GL copy of a texture and returns its name. The texture is bound here only
// during an upload, so callers bind the result themselves.
GLuint RenderDevice::Impl::TextureFor(const std::shared_ptr<Texture>& t, bool mipmaps) {
    // The size check keeps glTexImage2D from reading past the pixel vector: a 4x4 texture needs 64
    // bytes. A null or empty texture, or one with too few pixels, is drawn as plain colour.
    if (!t || t->width() <= 0 || t->height() <= 0 ||
        t->pixels().size() < static_cast<size_t>(t->width()) * t->height() * 4)
        return whiteTex;
    // Drop textures whose owners are gone.
    for (auto it = textures.begin(); it != textures.end();) {
        if (it->second.owner.expired()) {
            glDeleteTextures(1, &it->second.id);
            // erase returns the following entry, which keeps the loop valid after a removal.
            it = textures.erase(it);
        } else {
            ++it;
        }
    }
    GlTexture& g = textures[t->id()];
    if (!g.id) {
        glGenTextures(1, &g.id);
        g.owner = t;
    }
    // A new entry has version 0 and so is uploaded at once; later calls with an unchanged version
    // cost a map lookup and no transfer.
    if (g.version != t->version()) {
        glBindTexture(GL_TEXTURE_2D, g.id);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, t->width(), t->height(), 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, t->pixels().data());
        if (mipmaps) glGenerateMipmap(GL_TEXTURE_2D);
        // A texture with one level must use a filter without mipmaps, or GL treats it as
        // incomplete and samples black.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                        mipmaps ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // Mesh UVs may run past 1 to tile a texture. Screen polygons clamp, so filtering at an
        // edge does not mix in pixels from the opposite side.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, mipmaps ? GL_REPEAT : GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, mipmaps ? GL_REPEAT : GL_CLAMP_TO_EDGE);
        g.version = t->version();
    }
    return g.id;
}

// Returns the GPU copies of a mesh's UVs and indices, uploading them when the version has changed.
// It binds index buffers, which the current vertex array object records, so MeshPass binds its own
// array before calling this.
StaticStreams& RenderDevice::Impl::StreamsFor(const Mesh& mesh) {
    StaticStreams& s = streams[mesh.id()];
    // Marked before the early return, so unchanged meshes also count as in use.
    s.lastUsed = drawCount;
    if (s.version == mesh.version()) return s;
    if (!s.uv) glGenBuffers(1, &s.uv);
    glBindBuffer(GL_ARRAY_BUFFER, s.uv);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(mesh.uv().size() * sizeof(glm::vec2)),
                 mesh.uv().data(), GL_STATIC_DRAW);
    const size_t subs = static_cast<size_t>(mesh.subMeshCount());
    // Creates names for the added submeshes alone and keeps the old ones for reuse: going from 2
    // to 5 generates 3.
    if (s.indices.size() < subs) {
        size_t old = s.indices.size();
        s.indices.resize(subs, 0);
        glGenBuffers(static_cast<GLsizei>(subs - old), &s.indices[old]);
    }
    s.counts.assign(subs, 0);
    for (size_t i = 0; i < subs; ++i) {
        const auto& tris = mesh.GetTriangles(static_cast<int>(i));
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, s.indices[i]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER,
                     static_cast<GLsizeiptr>(tris.size() * sizeof(uint32_t)), tris.data(),
                     GL_STATIC_DRAW);
        s.counts[i] = static_cast<GLsizei>(tris.size());
    }
    // Stored after the uploads, so from here on a matching version means the buffers hold that
    // data.
    s.version = mesh.version();
    return s;
}

// Frees streams not used for more than 120 draws: last used at draw 100, they survive draw 220 and
// go at 221. The count is of scenes and not frames, so two cameras per frame halve the time.
void RenderDevice::Impl::DropStaleStreams() {
    for (auto it = streams.begin(); it != streams.end();) {
        if (drawCount - it->second.lastUsed > 120) {
            glDeleteBuffers(1, &it->second.uv);
            if (!it->second.indices.empty())
                glDeleteBuffers(static_cast<GLsizei>(it->second.indices.size()),
                                it->second.indices.data());
            it = streams.erase(it);
        } else {
            ++it;
        }
    }
}

// One submesh of one renderer. The distance is measured per renderer, so its submeshes sort as
// equals. The material may be null, in which case MeshPass uses a lit grey with back faces culled.
struct DrawItem {
    Renderer* renderer;
    DrawSource src;
    int subMesh;
    std::shared_ptr<Material> material;
    float distance;
};

// The work of a single draw. It refers to the caller's CameraView instead of holding its own, so
// the view must outlive it. The lists are filled by Gather, ordered by Sort and then read by the
// passes.
struct RenderDevice::Frame {
    const CameraView& view;
    int width;
    int height;
    std::vector<DrawItem> opaque;
    std::vector<DrawItem> transparent;
    std::vector<const ScreenDrawList*> planeLists;    // camera canvases, far to near
    std::vector<const ScreenDrawList*> overlayLists;  // in drawing order
    // Which mesh and positions the vertex buffers hold now. They are compared by address, which is
    // sound because the Frame lives for one draw: the next one starts with null and uploads again,
    // even if positions were changed in place.
    const Mesh* uploaded = nullptr;
    const glm::vec3* uploadedPositions = nullptr;
    /// Drawn straight into the app's framebuffer `framebuffer` (it has a depth buffer).
    bool direct = false;
    GLuint framebuffer = 0;
};

// Gather: enabled renderers on active objects whose layer the camera sees, and the screen-space
// lists of this picture.
void RenderDevice::Gather(Frame& f) {
    for (Renderer* r : GameObject::FindObjectsOfType<Renderer>()) {
        if (!r->enabled()) continue;
        int layer = r->gameObject()->layer();
        // The range test comes first because shifting a 32-bit mask by 32 or more, or by a
        // negative amount, is undefined. Layer 5 is drawn when bit 5 of the mask (value 32) is
        // set.
        if (layer < 0 || layer > 31 || !((f.view.cullingMask >> layer) & 1u)) continue;
        DrawSource src;
        if (!r->GetDrawSource(src) || !src.mesh || src.positions.empty()) continue;
        // Sorting goes by the centre of the bounds in world space, not by the object's origin,
        // which may lie at its edge.
        glm::vec3 center = glm::vec3(src.model * glm::vec4(src.mesh->bounds().center(), 1.0f));
        // Skinned meshes are drawn in world space; their root bone says where they are.
        if (auto* smr = dynamic_cast<SkinnedMeshRenderer*>(r); smr && smr->rootBone())
            center = smr->rootBone()->position();
        float dist = glm::length(center - f.view.position);
        for (int s = 0; s < std::max(1, src.mesh->subMeshCount()); ++s) {
            if (src.mesh->GetTriangles(s).empty()) continue;
            const auto& mats = r->sharedMaterials();
            // Submeshes beyond the material list reuse its last entry: with 2 materials, 4
            // submeshes get 0, 1, 1, 1.
            std::shared_ptr<Material> m =
                mats.empty() ? nullptr : mats[std::min(static_cast<size_t>(s), mats.size() - 1)];
            DrawItem item{r, src, s, m, dist};
            (m && m->IsTransparent() ? f.transparent : f.opaque).push_back(std::move(item));
        }
    }
    ScreenPassContext ctx;
    ctx.camera = f.view.camera;
    ctx.screen = f.view.screen;
    ctx.width = f.width;
    ctx.height = f.height;
    std::vector<const ScreenDrawList*> lists;
    // The device stores pointers to lists it does not own, and they are read again in the screen
    // passes after the meshes are drawn.
    CollectScreenLists(ctx, lists);
    for (const ScreenDrawList* l : lists) {
        // Empty lists are left out, so they cause no uploads. A distance of exactly 0 counts as a
        // camera plane, not an overlay.
        if (!l || l->empty()) continue;
        (l->planeDistance >= 0.0f ? f.planeLists : f.overlayLists).push_back(l);
    }
}

// Sort: opaque near to far, so hidden fragments fail the depth test before they are shaded;
// transparent far to near, so they blend over what is behind them; camera-plane lists far to
// near (the drawing order among equal distances stays).
void RenderDevice::Sort(Frame& f) {
    // Stability also keeps the submeshes of one renderer next to each other at equal distance,
    // which lets MeshPass draw them from a single vertex upload.
    std::stable_sort(f.opaque.begin(), f.opaque.end(),
                     [](const DrawItem& a, const DrawItem& b) { return a.distance < b.distance; });
    std::stable_sort(f.transparent.begin(), f.transparent.end(),
                     [](const DrawItem& a, const DrawItem& b) { return a.distance > b.distance; });
    std::stable_sort(f.planeLists.begin(), f.planeLists.end(),
                     [](const ScreenDrawList* a, const ScreenDrawList* b) {
                         return a->planeDistance > b->planeDistance;
                     });
}

// Lights: directional lights in the scene, or one key light from the upper front left.
void RenderDevice::Lights(Frame& f) {
    Impl& d = *_impl;
    // glUniform calls act on the current program, so it is selected first. The values stay with
    // the program, so both mesh passes use them although a screen pass may run in between.
    glUseProgram(d.program);
    const glm::mat4 viewProj = f.view.projection * f.view.view;
    glUniformMatrix4fv(d.uViewProj, 1, GL_FALSE, &viewProj[0][0]);
    glm::vec3 dirs[4], colors[4];
    int lightCount = 0;
    for (Light* l : GameObject::FindObjectsOfType<Light>()) {
        // Four is the size of the shader's arrays; further lights are ignored, in the order the
        // search returns them.
        if (!l->enabled() || lightCount >= 4) continue;
        dirs[lightCount] = glm::normalize(l->transform()->forward());
        colors[lightCount] = glm::vec3(l->color) * l->intensity;
        ++lightCount;
    }
    if (lightCount == 0) {
        // The direction is the way the light travels, and the shader negates it to point back at
        // the light. With the starting ambient red of 0.38, a vertex squarely facing this light
        // gets 0.38 + 0.75 = 1.13 in red.
        dirs[0] = glm::normalize(glm::vec3(0.3f, -0.5f, -0.8f));
        colors[0] = glm::vec3(0.75f);
        lightCount = 1;
    }
    glUniform1i(d.uLightCount, lightCount);
    glUniform3fv(d.uLightDir, lightCount, &dirs[0][0]);
    glUniform3fv(d.uLightColor, lightCount, &colors[0][0]);
    // The pointer leads to a four-component colour, of which three floats are read.
    glUniform3fv(d.uAmbient, 1, &RenderSettings::ambientLight[0]);
    glUniform3fv(d.uCameraPos, 1, &f.view.position[0]);
    glUniform1i(d.uTex, 0);
}

// One 3D pass over a sorted list: opaque with depth writes, transparent blended without.
void RenderDevice::MeshPass(Frame& f, std::vector<DrawItem>& items, bool blend) {
    Impl& d = *_impl;
    glUseProgram(d.program);
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(d.vao);
    glEnable(GL_DEPTH_TEST);
    // Less-or-equal lets a surface at exactly the same depth be drawn again, as when two submeshes
    // coincide.
    glDepthFunc(GL_LEQUAL);
    glFrontFace(GL_CW);  // see Material: the world is left-handed
    if (blend) {
        glEnable(GL_BLEND);
        // Alpha uses its own factors so the picture's alpha builds up as coverage: 0.5 over 0.5
        // gives 0.5 + 0.5 * 0.5 = 0.75. Using the colour factors for alpha would give 0.5.
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        // Transparent surfaces do not hide what is drawn after them. The mask stays off after this
        // pass, and DrawScene turns it on again.
        glDepthMask(GL_FALSE);
    } else {
        glDisable(GL_BLEND);
        glDepthMask(GL_TRUE);
    }
    for (auto& it : items) {
        const Mesh& mesh = *it.src.mesh;
        const size_t n = it.src.positions.size();
        // Later submeshes of the same source skip the uploads, because the buffers and attribute
        // pointers recorded in d.vao still apply.
        if (f.uploaded != &mesh || f.uploadedPositions != it.src.positions.data()) {
            glBindBuffer(GL_ARRAY_BUFFER, d.vbo[0]);
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(n * sizeof(glm::vec3)),
                         it.src.positions.data(), GL_STREAM_DRAW);
            glEnableVertexAttribArray(0);
            glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
            glBindBuffer(GL_ARRAY_BUFFER, d.vbo[1]);
            // Normals are used only when there is one per vertex; a shorter array would let the
            // GPU read past its end.
            if (it.src.normals.size() == n) {
                glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(n * sizeof(glm::vec3)),
                             it.src.normals.data(), GL_STREAM_DRAW);
                glEnableVertexAttribArray(1);
                glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
            } else {
                glDisableVertexAttribArray(1);
                // With the array disabled, the shader reads this constant for each vertex.
                glVertexAttrib3f(1, 0.0f, 0.0f, -1.0f);
            }
            if (mesh.uv().size() == n) {
                // StreamsFor may bind other array buffers while uploading, but its result is bound
                // last, and glVertexAttribPointer takes the buffer bound at that moment.
                glBindBuffer(GL_ARRAY_BUFFER, d.StreamsFor(mesh).uv);
                glEnableVertexAttribArray(2);
                glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
            } else {
                glDisableVertexAttribArray(2);
                glVertexAttrib2f(2, 0.0f, 0.0f);
            }
            f.uploaded = &mesh;
            f.uploadedPositions = it.src.positions.data();
        }
        StaticStreams& streams = d.StreamsFor(mesh);
        // Gather adds an item for submesh 0 even when the mesh reports no submeshes, so the index
        // is checked against what was uploaded.
        if (static_cast<size_t>(it.subMesh) >= streams.counts.size()) continue;
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, streams.indices[static_cast<size_t>(it.subMesh)]);
        glUniformMatrix4fv(d.uModel, 1, GL_FALSE, &it.src.model[0][0]);
        // The inverse transpose keeps normals at right angles to surfaces under uneven scale: a
        // scale of (2, 1, 1) turns into (0.5, 1, 1) for normals. The shader brings the length back
        // to 1.
        glm::mat3 normalMat = glm::transpose(glm::inverse(glm::mat3(it.src.model)));
        glUniformMatrix3fv(d.uNormalMat, 1, GL_FALSE, &normalMat[0][0]);
        glm::vec4 color = it.material ? it.material->color() : glm::vec4(0.8f, 0.8f, 0.8f, 1.0f);
        glUniform4fv(d.uColor, 1, &color[0]);
        auto tex = it.material ? it.material->mainTexture() : nullptr;
        // Looked up before binding, because an upload inside TextureFor changes the binding.
        GLuint texId = d.TextureFor(tex);
        glBindTexture(GL_TEXTURE_2D, texId);
        glUniform1i(d.uLit, it.material && it.material->IsUnlit() ? 0 : 1);
        // Closed surfaces skip their far side: a software rasteriser pays for every
        // triangle it sets up, and the back half of each part is hidden anyway.
        const Material::CullMode cull =
            it.material ? it.material->cullMode() : Material::CullMode::Back;
        if (cull == Material::CullMode::Off) {
            glDisable(GL_CULL_FACE);
        } else {
            glEnable(GL_CULL_FACE);
            glCullFace(cull == Material::CullMode::Front ? GL_FRONT : GL_BACK);
        }
        glDrawElements(GL_TRIANGLES, streams.counts[static_cast<size_t>(it.subMesh)],
                       GL_UNSIGNED_INT, nullptr);
    }
}

// Screen-space lists: an orthographic projection of each list's view onto the picture, blended,
// clip rectangles as scissors. Overlays have no depth; camera-plane lists are depth-tested at
// their plane (without writing depth).
void RenderDevice::ScreenPass(Frame& f, const std::vector<const ScreenDrawList*>& lists) {
    // Returns before touching any state, so an empty list costs nothing between the mesh passes.
    if (lists.empty()) return;
    Impl& d = *_impl;
    glUseProgram(d.screenProgram);
    glBindVertexArray(d.screenVao);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_FALSE);
    glActiveTexture(GL_TEXTURE0);
    glUniform1i(d.uScreenTex, 0);
    for (const ScreenDrawList* list : lists) {
        float depth = 0.0f;
        if (list->planeDistance >= 0.0f) {
            // View space looks along -Z, so the plane lies at minus its distance. Projecting one
            // point on it gives the depth the scene has there: -1 at the near plane, 1 at the far
            // plane. The clamp keeps a canvas closer than near or beyond far from being clipped
            // away.
            glm::vec4 clip = f.view.projection * glm::vec4(0.0f, 0.0f, -list->planeDistance, 1.0f);
            depth = clip.w != 0.0f ? std::clamp(clip.z / clip.w, -1.0f, 1.0f) : 0.0f;
            glEnable(GL_DEPTH_TEST);
            glDepthFunc(GL_LEQUAL);
        } else {
            glDisable(GL_DEPTH_TEST);
        }
        // The shader and the scale factors below divide by this size, so a zero extent is raised
        // to a tiny positive one.
        const glm::vec2 view = glm::max(list->viewSize, glm::vec2(1e-3f));
        glUniform2f(d.uScreenView, view.x, view.y);
        glUniform1f(d.uScreenDepth, depth);
        glBindBuffer(GL_ARRAY_BUFFER, d.screenVbo);
        // Screen lists are uploaded whole at each draw, with position, UV and colour interleaved
        // in one buffer.
        glBufferData(GL_ARRAY_BUFFER,
                     static_cast<GLsizeiptr>(list->vertices().size() * sizeof(ScreenVertex)),
                     list->vertices().data(), GL_STREAM_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, d.screenIbo);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER,
                     static_cast<GLsizeiptr>(list->indices().size() * sizeof(uint32_t)),
                     list->indices().data(), GL_STREAM_DRAW);
        const GLsizei stride = sizeof(ScreenVertex);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<void*>(offsetof(ScreenVertex, position)));
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<void*>(offsetof(ScreenVertex, uv)));
        glEnableVertexAttribArray(2);
        glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<void*>(offsetof(ScreenVertex, color)));
        // Scales list pixels to picture pixels for the scissor, which GL takes in framebuffer
        // pixels: a list 720 wide drawn into a picture 1440 wide gives 2.
        const float sx = static_cast<float>(f.width) / view.x;
        const float sy = static_cast<float>(f.height) / view.y;
        for (const ScreenBatch& b : list->batches()) {
            if (b.indexCount == 0) continue;
            if (b.clip.enabled) {
                // Both edges are rounded, not the width, so clips that touch in the list still
                // touch in the picture. At a scale of 1.5, the clips 0..1 and 1..2 become 0..2 and
                // 2..3, with no gap or overlap.
                const int x0 = static_cast<int>(std::floor(b.clip.x * sx + 0.5f));
                const int y0 = static_cast<int>(std::floor(b.clip.y * sy + 0.5f));
                const int x1 = static_cast<int>(std::floor((b.clip.x + b.clip.width) * sx + 0.5f));
                const int y1 = static_cast<int>(std::floor((b.clip.y + b.clip.height) * sy + 0.5f));
                // A rectangle that rounds to nothing hides its batch; passing a negative size to
                // glScissor would raise a GL error.
                if (x1 <= x0 || y1 <= y0) continue;
                glEnable(GL_SCISSOR_TEST);
                glScissor(x0, y0, x1 - x0, y1 - y0);
            } else {
                // The batch before may have left its scissor on.
                glDisable(GL_SCISSOR_TEST);
            }
            glBindTexture(GL_TEXTURE_2D, d.TextureFor(b.texture, false));
            // The last argument is a byte offset into the index buffer: firstIndex 6 with 4-byte
            // indices starts at byte 24.
            glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(b.indexCount), GL_UNSIGNED_INT,
                           reinterpret_cast<void*>(static_cast<uintptr_t>(b.firstIndex) * 4));
        }
    }
    // The scissor would otherwise also cut the resolving blit in ReadBack or the copy in DrawTo.
    glDisable(GL_SCISSOR_TEST);
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(1);
    glDisableVertexAttribArray(2);
    glBindVertexArray(0);
}

// Read-back: resolve the multisampled target, read straight into the caller's buffer (no
// per-frame allocation), then turn the rows top-down in place.
RenderResult RenderDevice::ReadBack(Frame& f, std::vector<uint8_t>& rgba) {
    Impl& d = *_impl;
    const int width = f.width, height = f.height;
    if (d.target.msFbo) {
        // glReadPixels cannot read a multisampled framebuffer, so the samples are first averaged
        // into fbo. Such a blit needs the same rectangle on both sides.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, d.target.msFbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, d.target.fbo);
        glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, d.target.fbo);
    const size_t row = static_cast<size_t>(width) * 4;
    rgba.resize(row * static_cast<size_t>(height));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    // Also catches errors raised earlier in the passes, which do not check for themselves.
    if (GLenum e = glGetError(); e != GL_NO_ERROR)
        return RenderResult::Fail(RenderErrorCode::GraphicsFailed, "GL error " + std::to_string(e));
    // Swaps rows from the outside in. Of 3 rows, 0 and 2 change places and 1 stays; a single row
    // is left alone. DrawScene has already refused a height of 0, for which bottom would wrap
    // round.
    for (size_t top = 0, bottom = static_cast<size_t>(height) - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(&rgba[top * row], &rgba[top * row] + row, &rgba[bottom * row]);
    return RenderResult::Ok();
}

// The order matters throughout: the context is opened before other GL calls, the target is bound
// before the clear, lists are sorted before they are drawn, and the overlays come last. On success
// the picture is left in the app's framebuffer or in the device's target.
RenderResult RenderDevice::DrawScene(Frame& f) {
    const CameraView& view = f.view;
    const int width = f.width, height = f.height;
    if (width <= 0 || height <= 0 || width > Texture2D::kMaxSize || height > Texture2D::kMaxSize)
        return RenderResult::Fail(RenderErrorCode::InvalidArgument, "bad render size");
    if (auto r = Open(); !r) return r;
    Impl& d = *_impl;
    if (f.direct) {
        // The app's framebuffer itself; the clear stays within the picture's rectangle.
        glBindFramebuffer(GL_FRAMEBUFFER, f.framebuffer);
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, width, height);
    } else {
        if (auto r = d.EnsureTarget(width, height, view.samples); !r) return r;
        // Bound after EnsureTarget, which leaves a framebuffer of its own choice bound when it
        // rebuilds.
        glBindFramebuffer(GL_FRAMEBUFFER, d.target.msFbo ? d.target.msFbo : d.target.fbo);
    }
    glViewport(0, 0, width, height);
    // glClear obeys the depth mask, so with writes still off the old depth would remain and hide
    // the new scene.
    glDepthMask(GL_TRUE);
    glClearColor(view.background.r, view.background.g, view.background.b, view.background.a);
    // Flags other than SolidColor and Depth clear nothing, and the scene is drawn over what the
    // framebuffer holds.
    GLbitfield clear = 0;
    if (view.clearFlags == Camera::ClearFlags::SolidColor)
        clear |= GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT;
    if (view.clearFlags == Camera::ClearFlags::Depth) clear |= GL_DEPTH_BUFFER_BIT;
    if (clear) glClear(clear);
    glDisable(GL_SCISSOR_TEST);

    Gather(f);
    Sort(f);
    Lights(f);
    // Advanced before the passes, so streams used in this draw carry the current count and cannot
    // be dropped by the clean-up below.
    ++d.drawCount;
    MeshPass(f, f.opaque, false);
    ScreenPass(f, f.planeLists);
    MeshPass(f, f.transparent, true);
    // Runs after the second mesh pass, as the overlays use no mesh streams.
    d.DropStaleStreams();
    ScreenPass(f, f.overlayLists);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    return RenderResult::Ok();
}

RenderResult RenderDevice::Draw(const CameraView& view, int width, int height,
                                std::vector<uint8_t>& rgba) {
    if (!_impl) _impl = new Impl();
    Frame f{view, width, height, {}, {}, {}, {}};
    if (!_impl->app) {
        if (auto r = DrawScene(f); !r) return r;
        return ReadBack(f, rgba);
    }
    // Checked before GlState is built, because its constructor already issues GL calls.
    if (eglGetCurrentContext() == EGL_NO_CONTEXT)
        return RenderResult::Fail(RenderErrorCode::NoDisplay,
                                  "no GL context is current on the calling thread");
    // Lives until the function returns, so the app's state comes back after the read-back has
    // finished, on the error paths too.
    const GlState appState;
    if (auto r = DrawScene(f); !r) return r;
    return ReadBack(f, rgba);
}

// Draws into a framebuffer of the app's current context, either straight into it or through the
// device's target and a blit. No pixels are read back to memory.
RenderResult RenderDevice::DrawTo(const CameraView& view, unsigned framebuffer, int width,
                                  int height) {
    if (!_impl) _impl = new Impl();
    if (!_impl->app)
        return RenderResult::Fail(RenderErrorCode::InvalidArgument,
                                  "drawing into a framebuffer needs the app's context");
    if (eglGetCurrentContext() == EGL_NO_CONTEXT)
        return RenderResult::Fail(RenderErrorCode::NoDisplay,
                                  "no GL context is current on the calling thread");
    const GlState appState;
    // Discards errors the app left pending, which would otherwise be reported as failures of this
    // draw.
    while (glGetError() != GL_NO_ERROR) {
    }
    Frame f{view, width, height, {}, {}, {}, {}};
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        return RenderResult::Fail(RenderErrorCode::GraphicsFailed,
                                  "framebuffer " + std::to_string(framebuffer) +
                                      " of the current context is not complete");
    // A single-sampled picture goes straight into a framebuffer with a depth buffer of its own
    // (an app's window surface usually has one); otherwise it is drawn in the device's target
    // and its colour copied in.
    const char* samplesOverride = std::getenv("VELK_RENDER_SAMPLES");
    // An override in the environment rules out the direct way, since it is EnsureTarget that
    // applies it.
    if (view.samples <= 1 && !(samplesOverride && *samplesOverride)) {
        GLint type = GL_NONE, depthBits = 0;
        // GL names the depth buffer differently on the default framebuffer 0 and on framebuffer
        // objects, and the wrong name is an error.
        const GLenum attachment = framebuffer ? GL_DEPTH_ATTACHMENT : GL_DEPTH;
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment,
                                              GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
        // The size may be asked for only when something is attached.
        if (type != GL_NONE)
            glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment,
                                                  GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE, &depthBits);
        GLint samples = 0;
        glGetIntegerv(GL_SAMPLES, &samples);
        // Direct drawing needs at least 16 bits of depth and no multisampling. If the queries
        // failed, depthBits is still 0 and the offscreen way is taken.
        f.direct = depthBits >= 16 && samples <= 1;
        // Errors from the queries are dropped, so they do not count against the drawing.
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    f.framebuffer = framebuffer;
    if (auto r = DrawScene(f); !r) return r;
    if (f.direct) {
        if (GLenum e = glGetError(); e != GL_NO_ERROR)
            return RenderResult::Fail(RenderErrorCode::GraphicsFailed,
                                      "drawing into framebuffer " + std::to_string(framebuffer) +
                                          " failed (GL error " + std::to_string(e) + ")");
        return RenderResult::Ok();
    }
    Impl& d = *_impl;
    // The device's target (resolved by the blit when multisampled) into the app's framebuffer.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, d.target.msFbo ? d.target.msFbo : d.target.fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    if (glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        return RenderResult::Fail(RenderErrorCode::GraphicsFailed,
                                  "framebuffer " + std::to_string(framebuffer) +
                                      " of the current context is not complete");
    // Nothing is flipped here, unlike in DrawToCurrentContext, because both framebuffers count
    // rows from the bottom.
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    if (GLenum e = glGetError(); e != GL_NO_ERROR)
        return RenderResult::Fail(RenderErrorCode::GraphicsFailed,
                                  "the picture could not be copied into framebuffer " +
                                      std::to_string(framebuffer) + " (GL error " +
                                      std::to_string(e) + ")");
    return RenderResult::Ok();
}

// Switches between the engine's context and the app's. Names from one mean nothing in the other,
// so everything cached is forgotten and the next Open builds it again in the new context.
void RenderDevice::SetAppContext(bool app) {
    if (!_impl) _impl = new Impl();
    Impl& d = *_impl;
    // Setting the same mode again keeps the objects and their uploads.
    if (d.app == app) return;
    // The objects belong to the context drawn with so far: the engine's own goes with its
    // objects; the app's keeps what was made in it until the app ends it.
    d.Drop(false);
    if (d.context != EGL_NO_CONTEXT) {
        eglDestroyContext(d.display, d.context);
        d.context = EGL_NO_CONTEXT;
    }
    d.app = app;
}

// False until something has created the Impl, which matches its initial mode.
bool RenderDevice::appContext() const {
    return _impl && _impl->app;
}

// Forgets the objects without deleting them, as they went with the context. The engine also
// destroys its own context here; the app's is left to the app.
void RenderDevice::ContextLost() {
    if (!_impl) return;
    Impl& d = *_impl;
    d.Drop(false);
    if (!d.app && d.context != EGL_NO_CONTEXT) {
        eglDestroyContext(d.display, d.context);
        d.context = EGL_NO_CONTEXT;
    }
}

RenderResult RenderDevice::ContextRestored() {
    if (!_impl) _impl = new Impl();
    Impl& d = *_impl;
    if (d.tried) ContextLost();  // restored without a loss first: start from nothing
    if (d.app) {
        // Not a failure: tried is false by now, so the first draw with a current context makes the
        // objects.
        if (eglGetCurrentContext() == EGL_NO_CONTEXT) return RenderResult::Ok();
        // Open binds a texture while building its objects, which the app should not notice.
        const GlState appState;
        return Open();
    }
    return Open();
}

}  // namespace velk
