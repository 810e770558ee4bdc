/*
 * Turns a camera's settings and transform into view and projection matrices, maps points through
 * them, and hands pictures to the shared RenderDevice. RenderToPixels, RenderScreen and Render end
 * in DrawCamera, which packs the camera into a CameraView with ViewOf and has the device draw it.
 * Screen size and scale are process-wide values; the size stands in for a target's size when a
 * camera has no target texture. The render system draws cameras that own a target, while the
 * snapshot draws the main camera as a screen picture and writes it out as PNG.
 */
#include "velk/render/Camera.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "RenderDevice.h"
#include "velk/core/GameObject.h"
#include "velk/core/Resources.h"
#include "velk/frame/FrameLoop.h"
#include "velk/media/Image.h"

namespace velk {
namespace {
int g_screenWidth = 720;
int g_screenHeight = 1280;
float g_screenScale = 1.0f;
}  // namespace

// Lights uploads the first three components as the ambient term; the alpha takes no part in it.
glm::vec4 RenderSettings::ambientLight{0.38f, 0.38f, 0.42f, 1.0f};

Camera* Camera::main() {
    for (Camera* c : GameObject::FindObjectsOfType<Camera>())
        if (c->enabled() && c->gameObject()->CompareTag("MainCamera")) return c;
    return nullptr;
}

std::vector<Camera*> Camera::allCameras() {
    std::vector<Camera*> out;
    for (Camera* c : GameObject::FindObjectsOfType<Camera>())
        if (c->enabled()) out.push_back(c);
    // The stable sort keeps cameras of equal depth in the order they were found, so their drawing
    // order does not change through sorting.
    std::stable_sort(out.begin(), out.end(),
                     [](Camera* a, Camera* b) { return a->depth < b->depth; });
    return out;
}

void Camera::SetScreenSize(int width, int height) {
    // The lower bound of 1 keeps aspect() from dividing by zero for a camera without a target.
    g_screenWidth = std::clamp(width, 1, Texture2D::kMaxSize);
    g_screenHeight = std::clamp(height, 1, Texture2D::kMaxSize);
}
void Camera::SetScreenScale(float scale) {
    // NaN and infinity fall back to 1, since clamping a NaN would not give a usable number; a
    // finite 20 becomes 16.
    g_screenScale = std::isfinite(scale) ? std::clamp(scale, 0.1f, 16.0f) : 1.0f;
}
float Camera::screenScale() {
    return g_screenScale;
}
int Camera::screenWidth() {
    return g_screenWidth;
}
int Camera::screenHeight() {
    return g_screenHeight;
}
int Camera::pixelWidth() const {
    return targetTexture ? targetTexture->width() : g_screenWidth;
}
int Camera::pixelHeight() const {
    return targetTexture ? targetTexture->height() : g_screenHeight;
}
float Camera::aspect() const {
    return static_cast<float>(pixelWidth()) / static_cast<float>(pixelHeight());
}

// Below minimumAspect the vertical angle is widened so that the horizontal extent stays what it
// was at minimumAspect. With a field of view of 60, minimumAspect 1 and aspect 0.5, tan(30)
// doubles from 0.577 to 1.155, which gives about 98 degrees. A minimumAspect of 0 or less, or NaN,
// turns this off.
float Camera::FieldOfViewAt(float aspect) const {
    const float fov = std::clamp(fieldOfView, 1e-3f, 179.0f);
    if (!(minimumAspect > 0.0f) || !(aspect > 0.0f) || aspect >= minimumAspect) return fov;
    const float half = std::atan(std::tan(glm::radians(fov) * 0.5f) * (minimumAspect / aspect));
    return std::min(glm::degrees(half * 2.0f), 179.0f);
}

static glm::mat4 Projection(const Camera& c, float aspect) {
    // Near must be above zero for a perspective divide, and far is pushed past near so the depth
    // range has some width: 0 and 0 become 0.0001 and 0.0011.
    const float n = std::max(c.nearClipPlane, 1e-4f);
    const float f = std::max(c.farClipPlane, n + 1e-3f);
    if (c.orthographic) {
        float h = c.orthographicSize, w = h * aspect;
        return glm::ortho(-w, w, -h, h, n, f);
    }
    return glm::perspective(glm::radians(c.FieldOfViewAt(aspect)), aspect, n, f);
}

glm::mat4 Camera::projectionMatrix() const {
    return Projection(*this, aspect());
}

glm::mat4 Camera::worldToCameraMatrix() const {
    // The camera looks along its +Z; view space looks along -Z, hence the flip.
    const Transform* t = transform();
    // Scale is left out, so scaling the camera's object does not stretch the view.
    glm::mat4 world =
        glm::translate(glm::mat4(1.0f), t->position()) * glm::mat4_cast(t->rotation());
    return glm::scale(glm::mat4(1.0f), glm::vec3(1, 1, -1)) * glm::inverse(world);
}

glm::vec3 Camera::WorldToScreenPoint(const glm::vec3& world) const {
    glm::vec4 v = worldToCameraMatrix() * glm::vec4(world, 1.0f);
    glm::vec4 clip = projectionMatrix() * v;
    // A zero w has no projected position (in perspective, a point in the plane of the camera
    // itself), so the origin is returned instead of dividing.
    if (clip.w == 0.0f) return glm::vec3(0.0f);
    glm::vec3 ndc = glm::vec3(clip) / clip.w;
    // x and y are pixels from the bottom left; z is the distance along the camera's forward axis,
    // negative for points behind it.
    return glm::vec3((ndc.x * 0.5f + 0.5f) * static_cast<float>(pixelWidth()),
                     (ndc.y * 0.5f + 0.5f) * static_cast<float>(pixelHeight()), -v.z);
}

Ray Camera::ViewportPointToRay(const glm::vec2& vp) const {
    glm::mat4 inv = glm::inverse(projectionMatrix() * worldToCameraMatrix());
    // The same viewport point is unprojected at depth -1 and at depth 1. The ray starts on the
    // near plane, not at the camera's position, which also makes it right for orthographic
    // cameras.
    glm::vec4 a = inv * glm::vec4(vp.x * 2 - 1, vp.y * 2 - 1, -1, 1);
    glm::vec4 b = inv * glm::vec4(vp.x * 2 - 1, vp.y * 2 - 1, 1, 1);
    glm::vec3 pa = glm::vec3(a) / a.w, pb = glm::vec3(b) / b.w;
    Ray r;
    r.origin = pa;
    r.direction = glm::normalize(pb - pa);
    return r;
}

Ray Camera::ScreenPointToRay(const glm::vec2& s) const {
    return ViewportPointToRay(
        glm::vec2(s.x / static_cast<float>(pixelWidth()), s.y / static_cast<float>(pixelHeight())));
}

RenderResult Camera::RenderToPixels(int width, int height, std::vector<uint8_t>& rgba) {
    return RenderToPixels(width, height, rgba, antiAliasing);
}

CameraView ViewOf(const Camera& cam, int width, int height, int samples, bool screen) {
    CameraView v;
    v.camera = &cam;
    v.screen = screen;
    v.view = cam.worldToCameraMatrix();
    // The aspect comes from the requested picture, not from aspect(), so a camera can be drawn at
    // a size other than its target's. Callers check the height first, as it is the divisor here.
    v.projection = Projection(cam, static_cast<float>(width) / static_cast<float>(height));
    v.position = cam.transform()->position();
    v.cullingMask = cam.cullingMask;
    v.clearFlags = cam.clearFlags;
    v.background = cam.backgroundColor;
    v.samples = samples;
    return v;
}

static RenderResult DrawCamera(const Camera& cam, int width, int height, std::vector<uint8_t>& rgba,
                               int samples, bool screen) {
    if (width <= 0 || height <= 0)
        return RenderResult::Fail(RenderErrorCode::InvalidArgument, "bad render size");
    return RenderDevice::Get().Draw(ViewOf(cam, width, height, samples, screen), width, height,
                                    rgba);
}

RenderResult Camera::RenderToPixels(int width, int height, std::vector<uint8_t>& rgba,
                                    int samples) {
    return DrawCamera(*this, width, height, rgba, samples, false);
}

RenderResult Camera::RenderScreen(int width, int height, std::vector<uint8_t>& rgba, int samples) {
    return DrawCamera(*this, width, height, rgba, samples, true);
}

RenderResult Camera::Render() {
    if (!targetTexture)
        return RenderResult::Fail(RenderErrorCode::InvalidArgument, "camera has no target texture");
    // The pixels are read back straight into the texture after the passes have run, so a material
    // showing this same texture samples the previous picture.
    RenderResult r = RenderToPixels(targetTexture->width(), targetTexture->height(),
                                    targetTexture->mutablePixels());
    // The version moves on success alone; it is what makes the device upload the new pixels.
    if (r) targetTexture->Touch();
    return r;
}

bool GraphicsAvailable(std::string* reason) {
    RenderResult r = RenderDevice::Get().Open();
    if (!r && reason) *reason = r.message;
    return r.ok();
}

int InstallRenderSystem(FrameLoop& loop) {
    return loop.AddSystem(FrameLoop::Phase::Render, [] {
        // Cameras run in depth order, so one with a higher depth can show what a lower one
        // rendered in this same frame. allCameras checks enabled(); isActiveAndEnabled() is tested
        // on top of it.
        for (Camera* c : Camera::allCameras())
            if (c->targetTexture && c->isActiveAndEnabled()) c->Render();
    });
}

RenderResult SaveMainCameraSnapshot(const std::string& path, int width, int height) {
    if (width <= 0 || height <= 0 || width > Texture2D::kMaxSize || height > Texture2D::kMaxSize)
        return RenderResult::Fail(RenderErrorCode::InvalidArgument, "bad snapshot size");
    Camera* cam = Camera::main();
    if (!cam) return RenderResult::Fail(RenderErrorCode::NoCamera, "no main camera");
    media::Image img;
    img.width = static_cast<uint32_t>(width);
    img.height = static_cast<uint32_t>(height);
    // Snapshots ask for at least 4 samples, even when the camera itself has antialiasing off.
    if (auto r = cam->RenderScreen(width, height, img.rgba, std::max(4, cam->antiAliasing)); !r)
        return r;
    for (size_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = 255;  // a picture, not a mask
    auto png = media::EncodePng(img);
    if (!png) return RenderResult::Fail(RenderErrorCode::EncodeFailed, png.error().message);
    const auto& bytes = png.value();
    if (!WriteFileAtomic(
            path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())))
        return RenderResult::Fail(RenderErrorCode::WriteFailed, "cannot write " + path);
    return RenderResult::Ok();
}

}  // namespace velk
