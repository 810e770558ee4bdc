#pragma once
// Base of visible UI elements: a colour (multiplied into what is drawn) and whether the element
// takes pointer hits. Its rectangle comes from the object's RectTransform. A selectable's colour
// tint multiplies `stateColor` into the colour without changing it. Points outside a RectMask2D
// above do not hit.
#include <glm/glm.hpp>

#include "velk/core/Component.h"

namespace velk {

class Canvas;
class RectTransform;

class Graphic : public Component {
public:
    glm::vec4 color{1.0f};
    bool raycastTarget = true;
    /// Set by a selectable's colour tint transition (white: no tint).
    glm::vec4 stateColor{1.0f};

    void Awake() override;
    /// The object's RectTransform (added on first use).
    RectTransform* rectTransform() const;
    Canvas* canvas() const;
    /// Whether a screen point hits this element (by default: inside its rectangle).
    virtual bool Raycast(glm::vec2 screenPoint) const;

protected:
    Graphic() = default;
    Graphic(const Graphic&) = default;
};

}  // namespace velk
