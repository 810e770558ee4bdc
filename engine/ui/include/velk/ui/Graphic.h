#pragma once
// Base of visible UI elements: a colour (multiplied into what is drawn) and whether the element
// takes pointer hits. Its rectangle comes from the object's RectTransform.
#include <glm/glm.hpp>

#include "velk/core/Component.h"

namespace velk {

class Canvas;
class RectTransform;

class Graphic : public Component {
public:
    glm::vec4 color{1.0f};
    bool raycastTarget = true;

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
