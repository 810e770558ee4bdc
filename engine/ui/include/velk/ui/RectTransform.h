#pragma once
// The placement of a UI element inside its parent's rectangle: anchors (fractions of the parent
// rectangle), a pivot (fraction of its own rectangle), the pivot's offset from the anchors and
// the size beyond the anchors' span. The object's Transform adds scale and rotation about the
// pivot. Positions are canvas pixels, origin at the canvas's bottom-left corner, y upwards.
#include <array>
#include <string>

#include <glm/glm.hpp>

#include "velk/core/Component.h"

namespace velk {

class Canvas;
class GameObject;
class Transform;

/// An axis-aligned rectangle: position of its minimum corner and its size.
struct Rect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;

    glm::vec2 min() const { return {x, y}; }
    glm::vec2 max() const { return {x + width, y + height}; }
    glm::vec2 size() const { return {width, height}; }
    glm::vec2 center() const { return {x + width * 0.5f, y + height * 0.5f}; }
    /// Inclusive of the minimum edges, exclusive of the maximum ones.
    bool Contains(glm::vec2 p) const {
        return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height;
    }
    bool operator==(const Rect&) const = default;
};

class RectTransform final : public Cloneable<RectTransform> {
public:
    enum class Axis { Horizontal, Vertical };

    glm::vec2 anchorMin{0.5f, 0.5f};
    glm::vec2 anchorMax{0.5f, 0.5f};
    glm::vec2 pivot{0.5f, 0.5f};
    glm::vec2 anchoredPosition{0.0f, 0.0f};
    glm::vec2 sizeDelta{100.0f, 100.0f};

    /// A new active object with a RectTransform, under `parent` (or at the scene root).
    static RectTransform* Create(std::string name, Transform* parent = nullptr);
    /// The object's RectTransform, added when it has none.
    static RectTransform* Ensure(GameObject* go);

    /// The nearest ancestor's RectTransform, or null at the top.
    RectTransform* parentRect() const;
    /// The top-most canvas above (or on) this object, or null.
    Canvas* canvas() const;

    /// This element's rectangle in its own space, relative to the pivot.
    Rect rect() const;
    /// Its own space to canvas pixels.
    glm::mat4 localToCanvasMatrix() const;
    /// The rectangle's corners in canvas pixels, bottom-left, top-left, top-right, bottom-right.
    std::array<glm::vec2, 4> GetCanvasCorners() const;
    /// The bounding box of the corners in canvas pixels.
    Rect canvasRect() const;
    /// Corners in world space (overlay canvases: screen pixels at z 0).
    std::array<glm::vec3, 4> GetWorldCorners() const;
    /// Corners in screen pixels (origin bottom left).
    std::array<glm::vec2, 4> GetScreenCorners() const;
    /// A screen point in this element's own space (relative to the pivot); false off-canvas or
    /// when the element is degenerate.
    bool ScreenPointToLocalPoint(glm::vec2 screen, glm::vec2& local) const;
    /// Whether a screen point lies inside the rectangle.
    bool ContainsScreenPoint(glm::vec2 screen) const;

    /// Sets sizeDelta so the rectangle has `size` along `axis` with the current anchors.
    void SetSizeWithCurrentAnchors(Axis axis, float size);
    /// Sets the size on both axes with the current anchors.
    void SetSize(glm::vec2 size);
    /// Anchors at the parent's corners with no offset: the element fills its parent.
    void Stretch();

private:
    bool RootCanvasRect(Rect& out) const;
};

}  // namespace velk
