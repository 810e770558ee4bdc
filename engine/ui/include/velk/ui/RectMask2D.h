#pragma once
// Clips the elements below it to its own rectangle (axis-aligned on screen): a scroll view's
// viewport carries one, so content scrolled out of view neither shows nor takes pointer hits.
#include "velk/core/Component.h"

namespace velk {

class RectMask2D final : public Cloneable<RectMask2D> {};

}  // namespace velk
