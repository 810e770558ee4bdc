#pragma once
// Shows a texture as it is (a camera's render texture, a downloaded picture), the part given by
// uvRect, tinted by its colour.
#include <memory>

#include "velk/render/Texture.h"
#include "velk/ui/Graphic.h"
#include "velk/ui/RectTransform.h"

namespace velk {

class RawImage final : public Cloneable<RawImage, Graphic> {
public:
    std::shared_ptr<Texture> texture;
    Rect uvRect{0.0f, 0.0f, 1.0f, 1.0f};
};

}  // namespace velk
