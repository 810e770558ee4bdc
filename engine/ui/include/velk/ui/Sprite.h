#pragma once
// A picture for an Image: a texture and the pixel rectangle of it that is shown (origin at the
// texture's bottom-left corner, as in UV space).
#include <memory>

#include "velk/render/Texture.h"
#include "velk/ui/RectTransform.h"

namespace velk {

class Sprite {
public:
    std::shared_ptr<Texture> texture;
    Rect rect;

    /// A sprite over `rect` of `texture`; an empty rect means the whole texture.
    static std::shared_ptr<Sprite> Create(std::shared_ptr<Texture> texture, Rect rect = {});
    /// The shown part as UV coordinates (0..1), whole texture when there is no texture.
    Rect uvRect() const;
};

}  // namespace velk
