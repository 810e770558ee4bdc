#pragma once
// Cameras (perspective or orthographic, field of view, clear colour, culling layers, target
// texture), directional lights, and the offscreen draw. A camera renders the renderers of the
// loaded scenes whose layer is in its culling mask into its target texture or into pixels.
#include <cstdint>
#include <memory>
#include <vector>

#include <glm/glm.hpp>

#include "velk/core/Component.h"
#include "velk/render/RenderResult.h"
#include "velk/render/Texture.h"

namespace velk {

class FrameLoop;

struct Ray {
    glm::vec3 origin{0.0f};
    glm::vec3 direction{0.0f, 0.0f, 1.0f};
};

class Camera final : public Cloneable<Camera> {
public:
    enum class ClearFlags { SolidColor, Depth, Nothing };

    float fieldOfView = 60.0f;  // vertical, degrees
    bool orthographic = false;
    float orthographicSize = 5.0f;  // half the vertical extent
    float nearClipPlane = 0.1f;
    float farClipPlane = 1000.0f;
    ClearFlags clearFlags = ClearFlags::SolidColor;
    glm::vec4 backgroundColor{0.19f, 0.30f, 0.47f, 1.0f};
    uint32_t cullingMask = 0xffffffffu;
    float depth = 0.0f;  // cameras with a lower depth draw first
    std::shared_ptr<RenderTexture> targetTexture;
    /// Perspective cameras on pictures narrower than this aspect (width / height; 0: off) widen
    /// their vertical field of view so that they see as far to the sides as at this aspect: a
    /// scene framed for a 9:16 phone is not cut off at the sides of a 9:20 one.
    float minimumAspect = 0.0f;
    /// Multisamples per pixel (1 = off). Smoother edges cost several times the fill work on a
    /// software rasteriser, so per-frame cameras keep 1; snapshots use at least 4.
    int antiAliasing = 1;

    /// The first enabled camera tagged "MainCamera" in the loaded scenes, or null.
    static Camera* main();
    static std::vector<Camera*> allCameras();
    /// Screen size used by cameras without a target texture (default 720x1280).
    static void SetScreenSize(int width, int height);
    static int screenWidth();
    static int screenHeight();
    /// Device pixels per layout pixel of the screen (default 1; a phone's density, 2 to 4):
    /// canvases of a constant pixel size grow by it.
    static void SetScreenScale(float scale);
    static float screenScale();
    int pixelWidth() const;
    int pixelHeight() const;
    float aspect() const;

    glm::mat4 projectionMatrix() const;
    /// The vertical field of view (degrees) drawn at `aspect`: fieldOfView, widened on
    /// pictures narrower than minimumAspect.
    float FieldOfViewAt(float aspect) const;
    glm::mat4 worldToCameraMatrix() const;
    /// Screen pixels (origin bottom left) of a world point; z is the distance along the view.
    glm::vec3 WorldToScreenPoint(const glm::vec3& world) const;
    Ray ViewportPointToRay(const glm::vec2& viewport) const;  // 0..1, origin bottom left
    Ray ScreenPointToRay(const glm::vec2& screen) const;

    /// Draws into targetTexture (an error when there is none).
    RenderResult Render();
    /// Draws at width x height into `rgba` (rows from the top, 4 bytes per pixel).
    RenderResult RenderToPixels(int width, int height, std::vector<uint8_t>& rgba);
    RenderResult RenderToPixels(int width, int height, std::vector<uint8_t>& rgba, int samples);
    /// Draws what the screen shows through this camera: its picture with the overlay lists
    /// (the UI's overlay canvases) on top, at width x height into `rgba`.
    RenderResult RenderScreen(int width, int height, std::vector<uint8_t>& rgba, int samples);
};

class Light final : public Cloneable<Light> {
public:
    enum class Type { Directional };
    Type type = Type::Directional;
    glm::vec4 color{1.0f};
    float intensity = 1.0f;
};

struct RenderSettings {
    /// Ambient light added to every lit material.
    static glm::vec4 ambientLight;
};

/// Whether an offscreen GLES 3 context can be made here; `reason` says why not.
bool GraphicsAvailable(std::string* reason = nullptr);

/// Renders every enabled camera that has a target texture once per frame in the Render phase
/// of `loop`; returns the system id (FrameLoop::RemoveSystem).
int InstallRenderSystem(FrameLoop& loop);

/// Renders the screen (the main camera of the loaded scenes with the overlays on top) at
/// width x height into a PNG file at `path` (written atomically), with 4x multisampling at least.
RenderResult SaveMainCameraSnapshot(const std::string& path, int width, int height);

}  // namespace velk
