#pragma once
// A picture for an Image: a texture and the pixel rectangle of it that is shown (origin at the
// texture's bottom-left corner, as in UV space), and the border (left, bottom, right, top, in
// pixels) a sliced Image keeps at its size while the middle stretches. One sprite pixel is one
// canvas pixel.
#include <memory>

#include "velk/render/Texture.h"
#include "velk/ui/RectTransform.h"

namespace velk {

class Sprite {
public:
    std::shared_ptr<Texture> texture;
    Rect rect;
    glm::vec4 border{0.0f};

    /// A sprite over `rect` of `texture`; an empty rect means the whole texture.
    static std::shared_ptr<Sprite> Create(std::shared_ptr<Texture> texture, Rect rect = {},
                                          glm::vec4 border = glm::vec4(0.0f));
    /// Whether the texture has pixels to show.
    bool HasPixels() const;
    /// The shown part as UV coordinates (0..1), whole texture when there is no texture.
    Rect uvRect() const;
};

}  // namespace velk
