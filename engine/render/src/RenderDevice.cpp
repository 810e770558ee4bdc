#include "RenderDevice.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "velk/core/GameObject.h"
#include "velk/log/Log.h"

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
    std::vector<GLuint> indices;
    std::vector<GLsizei> counts;
    int64_t lastUsed = 0;
};

struct Target {
    int width = 0, height = 0;
    GLuint msFbo = 0, msColor = 0, msDepth = 0;
    GLuint fbo = 0, color = 0, depth = 0;
    int samples = 0;
    int wanted = 0;
};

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

struct RenderDevice::Impl {
    bool tried = false;
    RenderResult openResult;
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    GLuint program = 0;
    GLint uModel = -1, uViewProj = -1, uNormalMat = -1, uColor = -1, uTex = -1, uLit = -1,
          uLightCount = -1, uLightDir = -1, uLightColor = -1, uAmbient = -1, uCameraPos = -1;
    GLuint vao = 0, vbo[3] = {}, ibo = 0;
    GLuint whiteTex = 0;
    Target target;
    std::map<uint64_t, GlTexture> textures;
    std::map<uint64_t, StaticStreams> streams;
    int64_t drawCount = 0;
    StaticStreams& StreamsFor(const Mesh& mesh);
    void DropStaleStreams();
    std::vector<glm::vec2> uvScratch;

    RenderResult DoOpen();
    bool MakeCurrent() {
        return eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE;
    }
    RenderResult EnsureTarget(int w, int h, int samples);
    GLuint TextureFor(const std::shared_ptr<Texture>& t);
};

RenderDevice& RenderDevice::Get() {
    // Lives for the whole process: the driver state is torn down by the OS at exit.
    static RenderDevice* device = new RenderDevice();
    return *device;
}

RenderResult RenderDevice::Open() {
    if (!_impl) _impl = new Impl();
    if (!_impl->tried) {
        _impl->tried = true;
        _impl->openResult = _impl->DoOpen();
        if (!_impl->openResult) log::Warning("Rendering unavailable: " + _impl->openResult.message);
    }
    if (_impl->openResult && !_impl->MakeCurrent())
        return RenderResult::Fail(RenderErrorCode::NoDisplay, "eglMakeCurrent failed");
    return _impl->openResult;
}

RenderResult RenderDevice::Impl::DoOpen() {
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
    const EGLint cfgAttrs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_SURFACE_TYPE, 0,
                               EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(display, cfgAttrs, &config, 1, &count) || count < 1)
        config = nullptr;  // no-config context
    const EGLint ctxAttrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0,
                               EGL_NONE};
    context = eglCreateContext(display, config, EGL_NO_CONTEXT, ctxAttrs);
    if (context == EGL_NO_CONTEXT)
        return RenderResult::Fail(RenderErrorCode::NoDisplay, "no GLES 3 context");
    if (!MakeCurrent())
        return RenderResult::Fail(RenderErrorCode::NoDisplay, "eglMakeCurrent failed");

    std::string err;
    GLuint vs = Compile(GL_VERTEX_SHADER, kVertexShader, err);
    GLuint fs = vs ? Compile(GL_FRAGMENT_SHADER, kFragmentShader, err) : 0;
    if (!vs || !fs) return RenderResult::Fail(RenderErrorCode::GraphicsFailed, "shader: " + err);
    program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) return RenderResult::Fail(RenderErrorCode::GraphicsFailed, "shader link failed");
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
    glGenVertexArrays(1, &vao);
    glGenBuffers(3, vbo);
    glGenBuffers(1, &ibo);
    glGenTextures(1, &whiteTex);
    glBindTexture(GL_TEXTURE_2D, whiteTex);
    const uint8_t white[4] = {255, 255, 255, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    if (glGetError() != GL_NO_ERROR)
        return RenderResult::Fail(RenderErrorCode::GraphicsFailed, "GL setup failed");
    return RenderResult::Ok();
}

RenderResult RenderDevice::Impl::EnsureTarget(int w, int h, int wanted) {
    // VELK_RENDER_SAMPLES overrides the camera's multisampling (0 or 1 turns it off).
    if (const char* env = std::getenv("VELK_RENDER_SAMPLES"); env && *env) wanted = std::atoi(env);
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
    if (!makeFbo(target.fbo, target.color, target.depth, 0))
        return RenderResult::Fail(RenderErrorCode::GraphicsFailed, "framebuffer incomplete");
    if (target.samples > 1 &&
        !makeFbo(target.msFbo, target.msColor, target.msDepth, target.samples)) {
        glDeleteFramebuffers(1, &target.msFbo);
        target.msFbo = 0;
        target.samples = 0;
    }
    return RenderResult::Ok();
}

GLuint RenderDevice::Impl::TextureFor(const std::shared_ptr<Texture>& t) {
    if (!t || t->width() <= 0 || t->height() <= 0 ||
        t->pixels().size() < static_cast<size_t>(t->width()) * t->height() * 4)
        return whiteTex;
    // Drop textures whose owners are gone.
    for (auto it = textures.begin(); it != textures.end();) {
        if (it->second.owner.expired()) {
            glDeleteTextures(1, &it->second.id);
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
    if (g.version != t->version()) {
        glBindTexture(GL_TEXTURE_2D, g.id);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, t->width(), t->height(), 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, t->pixels().data());
        glGenerateMipmap(GL_TEXTURE_2D);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        g.version = t->version();
    }
    return g.id;
}

StaticStreams& RenderDevice::Impl::StreamsFor(const Mesh& mesh) {
    StaticStreams& s = streams[mesh.id()];
    s.lastUsed = drawCount;
    if (s.version == mesh.version()) return s;
    if (!s.uv) glGenBuffers(1, &s.uv);
    glBindBuffer(GL_ARRAY_BUFFER, s.uv);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(mesh.uv().size() * sizeof(glm::vec2)),
                 mesh.uv().data(), GL_STATIC_DRAW);
    const size_t subs = static_cast<size_t>(mesh.subMeshCount());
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
    s.version = mesh.version();
    return s;
}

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

namespace {
struct DrawItem {
    Renderer* renderer;
    DrawSource src;
    int subMesh;
    std::shared_ptr<Material> material;
    float distance;
};
}  // namespace

RenderResult RenderDevice::Draw(const CameraView& view, int width, int height,
                                std::vector<uint8_t>& rgba) {
    if (width <= 0 || height <= 0 || width > Texture2D::kMaxSize || height > Texture2D::kMaxSize)
        return RenderResult::Fail(RenderErrorCode::InvalidArgument, "bad render size");
    if (auto r = Open(); !r) return r;
    Impl& d = *_impl;
    if (auto r = d.EnsureTarget(width, height, view.samples); !r) return r;
    const bool ms = d.target.msFbo != 0;
    glBindFramebuffer(GL_FRAMEBUFFER, ms ? d.target.msFbo : d.target.fbo);
    glViewport(0, 0, width, height);
    glDepthMask(GL_TRUE);
    glClearColor(view.background.r, view.background.g, view.background.b, view.background.a);
    GLbitfield clear = 0;
    if (view.clearFlags == Camera::ClearFlags::SolidColor)
        clear |= GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT;
    if (view.clearFlags == Camera::ClearFlags::Depth) clear |= GL_DEPTH_BUFFER_BIT;
    if (clear) glClear(clear);

    // Gather what is drawn: enabled renderers on active objects whose layer the camera sees.
    std::vector<DrawItem> opaque, transparent;
    for (Renderer* r : GameObject::FindObjectsOfType<Renderer>()) {
        if (!r->enabled()) continue;
        int layer = r->gameObject()->layer();
        if (layer < 0 || layer > 31 || !((view.cullingMask >> layer) & 1u)) continue;
        DrawSource src;
        if (!r->GetDrawSource(src) || !src.mesh || src.positions.empty()) continue;
        glm::vec3 center = glm::vec3(src.model * glm::vec4(src.mesh->bounds().center(), 1.0f));
        // Skinned meshes are drawn in world space; their root bone says where they are.
        if (auto* smr = dynamic_cast<SkinnedMeshRenderer*>(r); smr && smr->rootBone())
            center = smr->rootBone()->position();
        float dist = glm::length(center - view.position);
        for (int s = 0; s < std::max(1, src.mesh->subMeshCount()); ++s) {
            if (src.mesh->GetTriangles(s).empty()) continue;
            const auto& mats = r->sharedMaterials();
            std::shared_ptr<Material> m =
                mats.empty() ? nullptr : mats[std::min(static_cast<size_t>(s), mats.size() - 1)];
            DrawItem item{r, src, s, m, dist};
            (m && m->IsTransparent() ? transparent : opaque).push_back(std::move(item));
        }
    }
    // Opaque near to far, so hidden fragments fail the depth test before they are shaded;
    // transparent far to near, so they blend over what is behind them.
    std::stable_sort(opaque.begin(), opaque.end(),
                     [](const DrawItem& a, const DrawItem& b) { return a.distance < b.distance; });
    std::stable_sort(transparent.begin(), transparent.end(),
                     [](const DrawItem& a, const DrawItem& b) { return a.distance > b.distance; });

    glUseProgram(d.program);
    const glm::mat4 viewProj = view.projection * view.view;
    glUniformMatrix4fv(d.uViewProj, 1, GL_FALSE, &viewProj[0][0]);
    // Lights: directional lights in the scene, or one key light from the upper front left.
    glm::vec3 dirs[4], colors[4];
    int lightCount = 0;
    for (Light* l : GameObject::FindObjectsOfType<Light>()) {
        if (!l->enabled() || lightCount >= 4) continue;
        dirs[lightCount] = glm::normalize(l->transform()->forward());
        colors[lightCount] = glm::vec3(l->color) * l->intensity;
        ++lightCount;
    }
    if (lightCount == 0) {
        dirs[0] = glm::normalize(glm::vec3(0.3f, -0.5f, -0.8f));
        colors[0] = glm::vec3(0.75f);
        lightCount = 1;
    }
    glUniform1i(d.uLightCount, lightCount);
    glUniform3fv(d.uLightDir, lightCount, &dirs[0][0]);
    glUniform3fv(d.uLightColor, lightCount, &colors[0][0]);
    glUniform3fv(d.uAmbient, 1, &RenderSettings::ambientLight[0]);
    glUniform3fv(d.uCameraPos, 1, &view.position[0]);
    glUniform1i(d.uTex, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(d.vao);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glFrontFace(GL_CW);  // see Material: the world is left-handed

    const Mesh* uploaded = nullptr;
    const glm::vec3* uploadedPositions = nullptr;
    auto drawList = [&](std::vector<DrawItem>& items, bool blend) {
        if (blend) {
            glEnable(GL_BLEND);
            glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE,
                                GL_ONE_MINUS_SRC_ALPHA);
            glDepthMask(GL_FALSE);
        } else {
            glDisable(GL_BLEND);
            glDepthMask(GL_TRUE);
        }
        for (auto& it : items) {
            const Mesh& mesh = *it.src.mesh;
            const size_t n = it.src.positions.size();
            if (uploaded != &mesh || uploadedPositions != it.src.positions.data()) {
                glBindBuffer(GL_ARRAY_BUFFER, d.vbo[0]);
                glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(n * sizeof(glm::vec3)),
                             it.src.positions.data(), GL_STREAM_DRAW);
                glEnableVertexAttribArray(0);
                glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
                glBindBuffer(GL_ARRAY_BUFFER, d.vbo[1]);
                if (it.src.normals.size() == n) {
                    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(n * sizeof(glm::vec3)),
                                 it.src.normals.data(), GL_STREAM_DRAW);
                    glEnableVertexAttribArray(1);
                    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
                } else {
                    glDisableVertexAttribArray(1);
                    glVertexAttrib3f(1, 0.0f, 0.0f, -1.0f);
                }
                if (mesh.uv().size() == n) {
                    glBindBuffer(GL_ARRAY_BUFFER, d.StreamsFor(mesh).uv);
                    glEnableVertexAttribArray(2);
                    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
                } else {
                    glDisableVertexAttribArray(2);
                    glVertexAttrib2f(2, 0.0f, 0.0f);
                }
                uploaded = &mesh;
                uploadedPositions = it.src.positions.data();
            }
            StaticStreams& streams = d.StreamsFor(mesh);
            if (static_cast<size_t>(it.subMesh) >= streams.counts.size()) continue;
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, streams.indices[static_cast<size_t>(it.subMesh)]);
            glUniformMatrix4fv(d.uModel, 1, GL_FALSE, &it.src.model[0][0]);
            glm::mat3 normalMat = glm::transpose(glm::inverse(glm::mat3(it.src.model)));
            glUniformMatrix3fv(d.uNormalMat, 1, GL_FALSE, &normalMat[0][0]);
            glm::vec4 color =
                it.material ? it.material->color() : glm::vec4(0.8f, 0.8f, 0.8f, 1.0f);
            glUniform4fv(d.uColor, 1, &color[0]);
            auto tex = it.material ? it.material->mainTexture() : nullptr;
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
    };
    ++d.drawCount;
    drawList(opaque, false);
    drawList(transparent, true);
    d.DropStaleStreams();
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);

    if (ms) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, d.target.msFbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, d.target.fbo);
        glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, d.target.fbo);
    // Read straight into the caller's buffer (no per-frame allocation), then turn the rows
    // top-down in place.
    const size_t row = static_cast<size_t>(width) * 4;
    rgba.resize(row * static_cast<size_t>(height));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    if (GLenum e = glGetError(); e != GL_NO_ERROR)
        return RenderResult::Fail(RenderErrorCode::GraphicsFailed, "GL error " + std::to_string(e));
    for (size_t top = 0, bottom = static_cast<size_t>(height) - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(&rgba[top * row], &rgba[top * row] + row, &rgba[bottom * row]);
    return RenderResult::Ok();
}

}  // namespace velk
