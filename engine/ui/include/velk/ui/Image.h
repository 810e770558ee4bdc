#pragma once
// Shows a sprite tinted by its colour (a plain rectangle of that colour without a sprite).
// Filled images show only `fillAmount` of themselves, cut horizontally, vertically or radially
// (clockwise from the top), as progress bars and download indicators do.
#include <memory>

#include "velk/ui/Graphic.h"
#include "velk/ui/Sprite.h"

namespace velk {

class Image final : public Cloneable<Image, Graphic> {
public:
    enum class Type { Simple, Filled };
    enum class FillMethod { Horizontal, Vertical, Radial360 };
    enum class Origin {
        Start,
        End
    };  // left/bottom or right/top; radial fills always start at the top

    std::shared_ptr<Sprite> sprite;
    Type type = Type::Simple;
    FillMethod fillMethod = FillMethod::Horizontal;
    Origin fillOrigin = Origin::Start;

    float fillAmount() const { return _fillAmount; }
    /// Clamped to 0..1.
    void set_fillAmount(float amount);

    /// Sizes the rectangle to the sprite's pixel size.
    void SetNativeSize();

private:
    float _fillAmount = 1.0f;
};

}  // namespace velk
