#pragma once
// Base of layout groups: they place the active children of their object (those with a
// RectTransform) inside the padded rectangle, in sibling order. Layout runs before pointers are
// hit-tested and before drawing (Canvas::ForceUpdateCanvases), or at once with SetLayout.
#include <vector>

#include <glm/glm.hpp>

#include "velk/core/Component.h"
#include "velk/ui/Text.h"

namespace velk {

class RectTransform;

struct RectOffset {
    float left = 0.0f;
    float right = 0.0f;
    float top = 0.0f;
    float bottom = 0.0f;
    float horizontal() const { return left + right; }
    float vertical() const { return top + bottom; }
};

class LayoutGroup : public Component {
public:
    RectOffset padding;
    TextAnchor childAlignment = TextAnchor::UpperLeft;

    /// Places the children now.
    virtual void SetLayout() = 0;
    /// The size the children need (padding included), for content size fitters.
    virtual glm::vec2 preferredSize() const = 0;

protected:
    LayoutGroup() = default;
    LayoutGroup(const LayoutGroup&) = default;
    /// Active children with a RectTransform, in sibling order.
    std::vector<RectTransform*> rectChildren() const;
    /// Places a child's rectangle with its top-left corner at (x, y) below the parent's top-left
    /// corner (y grows downwards), at `size`.
    static void PlaceChild(RectTransform* child, float x, float y, glm::vec2 size);
    /// Horizontal and vertical fractions of childAlignment (0 left/top .. 1 right/bottom).
    glm::vec2 alignmentFraction() const;
};

}  // namespace velk
