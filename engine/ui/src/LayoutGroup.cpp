/*
 * Arranges child rectangles in grids or rows and fits an element to its content or to an aspect
 * ratio. The groups collect active children, measure them, shift the block by the alignment
 * fraction and write each position through PlaceChild. ContentSizeFitter asks the group on its own
 * object for preferredSize. Children are placed against the object's current rect, so a size
 * change after SetLayout needs another SetLayout for alignment to follow.
 */
#include "velk/ui/LayoutGroup.h"

#include <algorithm>
#include <cmath>

#include "velk/core/GameObject.h"
#include "velk/ui/AspectRatioFitter.h"
#include "velk/ui/ContentSizeFitter.h"
#include "velk/ui/GridLayoutGroup.h"
#include "velk/ui/HorizontalLayoutGroup.h"
#include "velk/ui/RectTransform.h"

namespace velk {

// Takes direct children only, in hierarchy order; inactive or destroyed ones and those without a
// RectTransform take up no slot.
std::vector<RectTransform*> LayoutGroup::rectChildren() const {
    std::vector<RectTransform*> out;
    for (Transform* child : transform()->children()) {
        GameObject* go = child->gameObject();
        if (!go->activeSelf() || go->IsDestroyed()) continue;
        if (auto* rt = go->GetComponent<RectTransform>()) out.push_back(rt);
    }
    return out;
}

// Takes x and y as distances from the parent's top-left corner, with y growing downwards. Both
// anchors sit on that corner, so sizeDelta is the full size and a later measurement gives the same
// value. With a centred pivot, a 100 x 40 child at (10, 20) gets anchoredPosition (60, -40).
void LayoutGroup::PlaceChild(RectTransform* child, float x, float y, glm::vec2 size) {
    child->anchorMin = child->anchorMax = glm::vec2(0.0f, 1.0f);
    child->sizeDelta = size;
    child->anchoredPosition =
        glm::vec2(x + child->pivot.x * size.x, -y - (1.0f - child->pivot.y) * size.y);
}

// Reads the enum as a 3 x 3 table, row by row: value 5 gives (1.0, 0.5), all spare width on the
// left and spare height split evenly.
glm::vec2 LayoutGroup::alignmentFraction() const {
    const int a = static_cast<int>(childAlignment);
    return glm::vec2(static_cast<float>(a % 3) * 0.5f, static_cast<float>(a / 3) * 0.5f);
}

// Returns columns and rows, rounding the division up: 7 children in 3 fixed columns need (7 + 2) /
// 3 = 3 rows. A fixed count is kept even when there are fewer children than that.
glm::ivec2 GridLayoutGroup::GridSize(int count) const {
    if (count <= 0) return glm::ivec2(0);
    const int n = std::max(1, constraintCount);
    if (constraint == Constraint::FixedColumnCount) return glm::ivec2(n, (count + n - 1) / n);
    if (constraint == Constraint::FixedRowCount) return glm::ivec2((count + n - 1) / n, n);
    // Flexible: as many columns as fit the width, at least one.
    const float width = RectTransform::Ensure(gameObject())->rect().width - padding.horizontal();
    const float step = cellSize.x + spacing.x;
    // The last column has no gap after it, so one spacing is added to the width: for width 320,
    // cells of 100 and spacing 10, 330 / 110 gives 3 columns where 320 / 110 would give 2. The
    // small term absorbs rounding error, and a step of zero or less puts all children in one row.
    int cols = step > 0 ? static_cast<int>(std::floor((width + spacing.x + 1e-3f) / step)) : count;
    cols = std::clamp(cols, 1, count);
    return glm::ivec2(cols, (count + cols - 1) / cols);
}

// Has one gap fewer than cells on each axis; without children only the padding remains.
glm::vec2 GridLayoutGroup::preferredSize() const {
    const glm::ivec2 g = GridSize(static_cast<int>(rectChildren().size()));
    glm::vec2 size(padding.horizontal(), padding.vertical());
    if (g.x > 0) size.x += g.x * cellSize.x + (g.x - 1) * spacing.x;
    if (g.y > 0) size.y += g.y * cellSize.y + (g.y - 1) * spacing.y;
    return size;
}

void GridLayoutGroup::SetLayout() {
    auto children = rectChildren();
    const int count = static_cast<int>(children.size());
    if (count == 0) return;
    const glm::ivec2 g = GridSize(count);
    const Rect r = RectTransform::Ensure(gameObject())->rect();
    const glm::vec2 used(g.x * cellSize.x + (g.x - 1) * spacing.x,
                         g.y * cellSize.y + (g.y - 1) * spacing.y);
    const glm::vec2 inner(r.width - padding.horizontal(), r.height - padding.vertical());
    const glm::vec2 align = alignmentFraction();
    const float x0 = padding.left + (inner.x - used.x) * align.x;
    const float y0 = padding.top + (inner.y - used.y) * align.y;
    for (int i = 0; i < count; ++i) {
        // A fixed row count fills column by column, the other modes row by row. With 3 fixed rows,
        // child 4 lands in column 1, row 1.
        const int col = constraint == Constraint::FixedRowCount ? i / g.y : i % g.x;
        const int row = constraint == Constraint::FixedRowCount ? i % g.y : i / g.x;
        PlaceChild(children[i], x0 + col * (cellSize.x + spacing.x),
                   y0 + row * (cellSize.y + spacing.y), cellSize);
    }
}

// Adds up the children's current widths and takes the tallest height; the childControl flags play
// no part here.
glm::vec2 HorizontalLayoutGroup::preferredSize() const {
    auto children = rectChildren();
    glm::vec2 size(padding.horizontal(), padding.vertical());
    float tallest = 0;
    for (size_t i = 0; i < children.size(); ++i) {
        const glm::vec2 s = children[i]->rect().size();
        size.x += s.x + (i > 0 ? spacing : 0.0f);
        tallest = std::max(tallest, s.y);
    }
    size.y += tallest;
    return size;
}

// Needs two passes, because the starting x depends on the total width of all children.
void HorizontalLayoutGroup::SetLayout() {
    auto children = rectChildren();
    if (children.empty()) return;
    const Rect r = RectTransform::Ensure(gameObject())->rect();
    const glm::vec2 inner(r.width - padding.horizontal(), r.height - padding.vertical());
    const float n = static_cast<float>(children.size());
    std::vector<glm::vec2> sizes;
    float total = spacing * (n - 1);
    for (RectTransform* c : children) {
        glm::vec2 s = c->rect().size();
        // Shares what the gaps leave equally: 320 wide with 3 children and spacing 10 gives (320 -
        // 20) / 3 = 100 each. If the gaps alone exceed the width, the children get 0.
        if (childControlWidth) s.x = std::max(0.0f, (inner.x - spacing * (n - 1)) / n);
        if (childControlHeight) s.y = std::max(0.0f, inner.y);
        sizes.push_back(s);
        total += s.x;
    }
    const glm::vec2 align = alignmentFraction();
    float x = padding.left + (inner.x - total) * align.x;
    for (size_t i = 0; i < children.size(); ++i) {
        const float y = padding.top + (inner.y - sizes[i].y) * align.y;
        PlaceChild(children[i], x, y, sizes[i]);
        x += sizes[i].x + spacing;
    }
}

// Does nothing without a LayoutGroup on the same object. The wanted size is taken once, before
// either axis changes.
void ContentSizeFitter::SetLayout() {
    auto* group = gameObject()->GetComponent<LayoutGroup>();
    if (!group) return;
    RectTransform* rt = RectTransform::Ensure(gameObject());
    const glm::vec2 want = group->preferredSize();
    if (horizontalFit == FitMode::PreferredSize)
        rt->SetSizeWithCurrentAnchors(RectTransform::Axis::Horizontal, want.x);
    if (verticalFit == FitMode::PreferredSize)
        rt->SetSizeWithCurrentAnchors(RectTransform::Axis::Vertical, want.y);
}

void AspectRatioFitter::SetLayout() {
    // Written as a negated comparison so that NaN is rejected along with zero and negative ratios.
    if (!(aspectRatio > 0) || !std::isfinite(aspectRatio)) return;
    RectTransform* rt = RectTransform::Ensure(gameObject());
    using Axis = RectTransform::Axis;
    switch (aspectMode) {
        case AspectMode::None:
            return;
        case AspectMode::WidthControlsHeight:
            rt->SetSizeWithCurrentAnchors(Axis::Vertical, rt->rect().width / aspectRatio);
            return;
        case AspectMode::HeightControlsWidth:
            rt->SetSizeWithCurrentAnchors(Axis::Horizontal, rt->rect().height * aspectRatio);
            return;
        case AspectMode::FitInParent:
        case AspectMode::EnvelopeParent: {
            RectTransform* parent = rt->parentRect();
            if (!parent) return;
            const glm::vec2 ps = parent->rect().size();
            if (!(ps.x > 0) || !(ps.y > 0)) return;
            glm::vec2 size(ps.x, ps.x / aspectRatio);
            const bool fit = aspectMode == AspectMode::FitInParent;
            // Starts from the parent's full width and switches to its full height if that fits or
            // covers better. For a 200 x 100 parent and ratio 1, the first try is 200 x 200:
            // FitInParent finds it too tall and takes 100 x 100, EnvelopeParent keeps it.
            if (fit ? size.y > ps.y : size.y < ps.y) size = glm::vec2(ps.y * aspectRatio, ps.y);
            rt->anchorMin = glm::vec2(0.0f);
            rt->anchorMax = glm::vec2(1.0f);
            rt->anchoredPosition = glm::vec2(0.0f);
            rt->pivot = glm::vec2(0.5f);
            // The anchors span the parent, so sizeDelta is the difference from its size: 100 x 100
            // in 200 x 100 gives (-100, 0).
            rt->sizeDelta = size - ps;
            return;
        }
    }
}

}  // namespace velk
