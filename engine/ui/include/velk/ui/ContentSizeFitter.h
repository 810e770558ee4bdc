#pragma once
// Sizes its rectangle to what the layout group on the same object needs (a scroll view's
// content grows with its items).
#include "velk/core/Component.h"

namespace velk {

class ContentSizeFitter final : public Cloneable<ContentSizeFitter> {
public:
    enum class FitMode { Unconstrained, PreferredSize };

    FitMode horizontalFit = FitMode::Unconstrained;
    FitMode verticalFit = FitMode::Unconstrained;

    void SetLayout();
};

}  // namespace velk
