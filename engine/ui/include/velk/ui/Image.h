#pragma once
// Shows a sprite tinted by its colour (a plain rectangle of that colour without a sprite; a sprite
// whose texture has no pixels draws nothing and is logged once). Simple images stretch the
// sprite over the rectangle; sliced images keep the sprite's border at its pixel size and stretch
// the middle (skipped without fillCenter); filled images show only `fillAmount` of themselves,
// cut horizontally, vertically or radially (clockwise from the top), as progress bars and
// download indicators do. A selectable's sprite swap shows `overrideSprite` in place of `sprite`.
#include <memory>

#include "velk/ui/Graphic.h"
#include "velk/ui/Sprite.h"

namespace velk {

class Image final : public Cloneable<Image, Graphic> {
public:
    enum class Type { Simple, Sliced, Filled };
    enum class FillMethod { Horizontal, Vertical, Radial360 };
    enum class Origin {
        Start,
        End
    };  // left/bottom or right/top; radial fills always start at the top

    std::shared_ptr<Sprite> sprite;
    std::shared_ptr<Sprite> overrideSprite;
    bool fillCenter = true;
    Type type = Type::Simple;
    FillMethod fillMethod = FillMethod::Horizontal;
    Origin fillOrigin = Origin::Start;

    float fillAmount() const { return _fillAmount; }
    /// Clamped to 0..1.
    void set_fillAmount(float amount);

    /// The sprite drawn: overrideSprite when set, else sprite.
    const std::shared_ptr<Sprite>& activeSprite() const {
        return overrideSprite ? overrideSprite : sprite;
    }
    /// Sizes the rectangle to the sprite's pixel size.
    void SetNativeSize();

private:
    float _fillAmount = 1.0f;
};

}  // namespace velk
