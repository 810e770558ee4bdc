#pragma once
// Places children in a row, left to right, `spacing` apart, each at its own width (or sharing
// the width when childControlWidth is set), aligned vertically by childAlignment (or stretched
// to the height with childControlHeight).
#include <glm/glm.hpp>

#include "velk/ui/LayoutGroup.h"

namespace velk {

class HorizontalLayoutGroup final : public Cloneable<HorizontalLayoutGroup, LayoutGroup> {
public:
    float spacing = 0.0f;
    bool childControlWidth = false;
    bool childControlHeight = false;

    void SetLayout() override;
    glm::vec2 preferredSize() const override;
};

}  // namespace velk
