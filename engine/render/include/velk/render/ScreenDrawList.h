#pragma once
// The screen-space draw list: textured, coloured polygons (mostly quads) in pixels, origin at
// the bottom-left corner, each with an optional clip rectangle. A list covers `viewSize` pixels,
// mapped onto the whole picture it is drawn into with an orthographic projection.
//
// Overlay lists are drawn after the 3D passes without depth; a list with a plane distance (a
// canvas that lies in front of a camera) is drawn between the opaque and the transparent 3D
// passes, depth-tested at that distance, so the scene in front of the plane stays in front.
//
// Consecutive polygons with the same texture and clip rectangle share one batch (one draw
// call). Lists are filled by the layers above (the UI fills one per canvas) through a source
// registered with AddScreenListSource; render itself knows nothing of them.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include <glm/glm.hpp>

#include "velk/render/Texture.h"

namespace velk {

class Camera;

struct ScreenVertex {
    glm::vec2 position{0.0f};  // pixels of the list's view, origin bottom left
    glm::vec2 uv{0.0f};        // texture coordinates, v = 0 at the texture's bottom row
    glm::vec4 color{1.0f};     // multiplied into the texture
};

/// A clip rectangle in the list's pixels; disabled clips nothing.
struct ScreenClip {
    bool enabled = false;
    float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
    bool operator==(const ScreenClip&) const = default;
};

struct ScreenBatch {
    std::shared_ptr<Texture> texture;  // null: plain colour
    ScreenClip clip;
    uint32_t firstIndex = 0;
    uint32_t indexCount = 0;
};

class ScreenDrawList {
public:
    ScreenDrawList();

    /// Pixel extent the positions are given in (mapped onto the whole target).
    glm::vec2 viewSize{1.0f, 1.0f};
    /// Below 0: an overlay. Otherwise the distance in front of the camera the list lies at.
    float planeDistance = -1.0f;

    void Clear();
    /// A convex polygon (a triangle fan over `vertices`, 3 or more, in order).
    void AddPolygon(const std::shared_ptr<Texture>& texture, const ScreenClip& clip,
                    std::span<const ScreenVertex> vertices);
    /// A quad: bottom-left, top-left, top-right, bottom-right.
    void AddQuad(const std::shared_ptr<Texture>& texture, const ScreenClip& clip,
                 const ScreenVertex& bl, const ScreenVertex& tl, const ScreenVertex& tr,
                 const ScreenVertex& br);

    const std::vector<ScreenVertex>& vertices() const { return _vertices; }
    const std::vector<uint32_t>& indices() const { return _indices; }
    const std::vector<ScreenBatch>& batches() const { return _batches; }
    bool empty() const { return _indices.empty(); }
    /// Unique per list; with version() it tells the device when to upload again.
    uint64_t id() const { return _id; }
    /// Bumped by every change.
    uint64_t version() const { return _version; }

private:
    ScreenBatch& BatchFor(const std::shared_ptr<Texture>& texture, const ScreenClip& clip);
    std::vector<ScreenVertex> _vertices;
    std::vector<uint32_t> _indices;
    std::vector<ScreenBatch> _batches;
    uint64_t _id;
    uint64_t _version = 1;
};

/// What a screen-list source is asked to fill: the camera being drawn, whether this picture is
/// the screen (overlays go only on the screen's picture) and the picture's size.
struct ScreenPassContext {
    const Camera* camera = nullptr;
    bool screen = false;
    int width = 0;
    int height = 0;
};

/// Appends the lists to draw for a picture, in drawing order; the lists must stay alive and
/// unchanged until the draw ends.
using ScreenListSource =
    std::function<void(const ScreenPassContext& context, std::vector<const ScreenDrawList*>& out)>;

/// Registers a source for every draw; returns its id.
int AddScreenListSource(ScreenListSource source);
void RemoveScreenListSource(int id);
/// The lists every source gives for a picture, in source order.
void CollectScreenLists(const ScreenPassContext& context, std::vector<const ScreenDrawList*>& out);

}  // namespace velk
