#pragma once
// Keeps its rectangle at a width/height ratio: one side follows the other, or the rectangle fits
// inside (or covers) its parent, centred.
#include "velk/core/Component.h"

namespace velk {

class AspectRatioFitter final : public Cloneable<AspectRatioFitter> {
public:
    enum class AspectMode {
        None,
        WidthControlsHeight,
        HeightControlsWidth,
        FitInParent,
        EnvelopeParent
    };

    AspectMode aspectMode = AspectMode::None;
    /// Width divided by height (kept positive).
    float aspectRatio = 1.0f;

    /// Applies the ratio now.
    void SetLayout();
};

}  // namespace velk
