#pragma once
// Sprites drawn in code for the built-in panels: a white rounded rectangle (sliced: its corners
// keep their radius at any size) and a white disc, both with smooth edges. Made once each.
#include <memory>

#include "velk/ui/Sprite.h"

namespace velk {

struct BuiltinSprites {
    /// A rounded rectangle whose corner radius is `radius` pixels (8..64), border set for slicing.
    static std::shared_ptr<Sprite> RoundedRect(int radius = 16);
    /// A disc 128 pixels across.
    static std::shared_ptr<Sprite> Disc();
    /// A ring 128 pixels across, 22 pixels wide (a spinner, as a radial fill).
    static std::shared_ptr<Sprite> Ring();
};

}  // namespace velk
