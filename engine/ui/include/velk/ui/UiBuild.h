#pragma once
// Helpers for building UI trees in code (templates of panels and views): an element anchored in
// its parent, a stretched element, a coloured or sprite image, a label.
#include <memory>
#include <string>

#include <glm/glm.hpp>

#include "velk/ui/Image.h"
#include "velk/ui/RectTransform.h"
#include "velk/ui/Text.h"

namespace velk {

struct UiBuild {
    /// An element anchored at `anchor` (fractions of the parent) with its pivot there too,
    /// `offset` from it, of `size` canvas pixels.
    static RectTransform* Node(Transform* parent, std::string name, glm::vec2 anchor,
                               glm::vec2 offset, glm::vec2 size);
    /// An element filling its parent, `inset` pixels in from every edge.
    static RectTransform* Fill(Transform* parent, std::string name, float inset = 0.0f);
    /// Makes an existing object's rectangle fill its parent.
    static RectTransform* FillObject(GameObject* go, float inset = 0.0f);
    static Image* AddImage(GameObject* go, glm::vec4 color,
                           std::shared_ptr<Sprite> sprite = nullptr,
                           Image::Type type = Image::Type::Simple);
    static Text* AddLabel(GameObject* go, std::string text, int fontSize, glm::vec4 color,
                          TextAnchor alignment = TextAnchor::MiddleCenter);
};

}  // namespace velk
