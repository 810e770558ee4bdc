#pragma once
// The offscreen GLES 3 device: an EGL surfaceless context, a multisampled framebuffer per
// size, a texture cache and one shader program. Used on the main thread only.
#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "velk/render/Camera.h"
#include "velk/render/Renderer.h"

namespace velk {

struct CameraView {
    glm::mat4 view{1.0f};
    glm::mat4 projection{1.0f};
    glm::vec3 position{0.0f};
    uint32_t cullingMask = 0xffffffffu;
    Camera::ClearFlags clearFlags = Camera::ClearFlags::SolidColor;
    glm::vec4 background{0.0f};
    int samples = 1;
};

class RenderDevice {
public:
    static RenderDevice& Get();
    /// Opens the display and context on first use; later calls repeat the first outcome.
    RenderResult Open();
    /// Draws the loaded scenes as seen by `view` into rgba (rows from the top).
    RenderResult Draw(const CameraView& view, int width, int height, std::vector<uint8_t>& rgba);

private:
    RenderDevice() = default;
    struct Impl;
    Impl* _impl = nullptr;
};

}  // namespace velk
