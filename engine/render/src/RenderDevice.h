#pragma once
// The offscreen GLES 3 device: an EGL surfaceless context, a multisampled framebuffer per
// size, a texture cache and two shader programs (lit meshes, screen-space quads). A draw runs
// in small steps: gather, sort, lights, the opaque pass, camera-plane lists, the transparent
// pass, the screen-space pass, then the read-back. Used on the main thread only.
#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "velk/render/Camera.h"
#include "velk/render/Renderer.h"

namespace velk {

struct DrawItem;
class ScreenDrawList;

struct CameraView {
    glm::mat4 view{1.0f};
    glm::mat4 projection{1.0f};
    glm::vec3 position{0.0f};
    uint32_t cullingMask = 0xffffffffu;
    Camera::ClearFlags clearFlags = Camera::ClearFlags::SolidColor;
    glm::vec4 background{0.0f};
    int samples = 1;
    /// The camera drawn (for the screen-space lists of its canvases), or null.
    const Camera* camera = nullptr;
    /// The picture is the screen: overlay lists go on top of it.
    bool screen = false;
};

/// What `camera` sees at width x height (`screen`: with the overlay lists on top).
CameraView ViewOf(const Camera& camera, int width, int height, int samples, bool screen);

class RenderDevice {
public:
    static RenderDevice& Get();
    /// Opens the display and context on first use; later calls repeat the first outcome. In the
    /// app's context: needs a context current on the calling thread, makes the programs and
    /// buffers in it on first use.
    RenderResult Open();
    /// Draws the loaded scenes as seen by `view` into rgba (rows from the top).
    RenderResult Draw(const CameraView& view, int width, int height, std::vector<uint8_t>& rgba);
    /// In the app's context only: draws as Draw does, then into framebuffer object
    /// `framebuffer` of the current context at 0,0 to width,height; the app's GL state stays.
    RenderResult DrawTo(const CameraView& view, unsigned framebuffer, int width, int height);

    /// Draws with the GLES 3 context current on the calling thread (true) or with an offscreen
    /// EGL context of its own (false, the default). A change drops every GPU object.
    void SetAppContext(bool app);
    bool appContext() const;
    /// The context went away: every GPU object is forgotten (not deleted: its names died with
    /// the context); the next draw makes them again from the CPU-side data.
    void ContextLost();
    /// A context is back: programs and buffers are made again at once when one is current, the
    /// textures and meshes on the next draw.
    RenderResult ContextRestored();

private:
    RenderDevice() = default;
    struct Frame;
    void Gather(Frame& f);
    void Sort(Frame& f);
    void Lights(Frame& f);
    void MeshPass(Frame& f, std::vector<DrawItem>& items, bool blend);
    void ScreenPass(Frame& f, const std::vector<const ScreenDrawList*>& lists);
    RenderResult ReadBack(Frame& f, std::vector<uint8_t>& rgba);
    /// The passes into the device's target (opened, sized and cleared first).
    RenderResult DrawScene(Frame& f);
    struct Impl;
    Impl* _impl = nullptr;
};

}  // namespace velk
