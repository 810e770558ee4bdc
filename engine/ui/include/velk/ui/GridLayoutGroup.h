#pragma once
// Places children in a grid of equal cells, row by row from the top-left corner. The column
// count follows the width (Flexible) or is fixed; with a fixed row count the grid fills column
// by column.
#include <glm/glm.hpp>

#include "velk/ui/LayoutGroup.h"

namespace velk {

class GridLayoutGroup final : public Cloneable<GridLayoutGroup, LayoutGroup> {
public:
    enum class Constraint { Flexible, FixedColumnCount, FixedRowCount };

    glm::vec2 cellSize{100.0f, 100.0f};
    glm::vec2 spacing{0.0f, 0.0f};
    Constraint constraint = Constraint::Flexible;
    int constraintCount = 2;

    void SetLayout() override;
    glm::vec2 preferredSize() const override;

private:
    /// Columns and rows for `count` children.
    glm::ivec2 GridSize(int count) const;
};

}  // namespace velk
