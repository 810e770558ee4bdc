/*
 * Scrolls a content rectangle behind a view by shifting the content's anchoredPosition. No scroll
 * offset is stored: Bounds measures both rectangles in the view's space, and clamping and the
 * normalized position are worked out from that. Drag deltas go through MoveContent, while the
 * normalized setters compute their own shift. Both paths notify onValueChanged after a non-zero
 * shift, with the position read back from the new layout.
 */
#include "velk/ui/ScrollRect.h"

#include <algorithm>
#include <cmath>

#include "velk/core/GameObject.h"
#include "velk/ui/Canvas.h"
#include "velk/ui/PointerEventData.h"

namespace velk {

void ScrollRect::OnCloned(const CloneMap& map) {
    content = map.Map(content);
    viewport = map.Map(viewport);
}

RectTransform* ScrollRect::ViewRect() const {
    if (RectTransform* v = viewport.get()) return v;
    return RectTransform::Ensure(gameObject());
}

// Taking the min and max of the two mapped corners keeps the size non-negative when a scale is
// mirrored. The result is false without a content, or when the mapping gives a non-finite corner,
// so callers must test it before using either rectangle.
bool ScrollRect::Bounds(Rect& contentRect, Rect& viewRect) const {
    RectTransform* c = content.get();
    RectTransform* v = ViewRect();
    if (!c || !v) return false;
    viewRect = v->rect();
    // The content's corners in the view's space (both share the canvas space).
    glm::mat4 toView = glm::inverse(v->localToCanvasMatrix()) * c->localToCanvasMatrix();
    Rect r = c->rect();
    glm::vec2 a = glm::vec2(toView * glm::vec4(r.x, r.y, 0, 1));
    glm::vec2 b = glm::vec2(toView * glm::vec4(r.x + r.width, r.y + r.height, 0, 1));
    glm::vec2 lo = glm::min(a, b), hi = glm::max(a, b);
    contentRect = Rect{lo.x, lo.y, hi.x - lo.x, hi.y - lo.y};
    return std::isfinite(contentRect.x) && std::isfinite(contentRect.y);
}

void ScrollRect::MoveContent(glm::vec2 delta) {
    RectTransform* c = content.get();
    if (!c) return;
    if (!horizontal) delta.x = 0;
    if (!vertical) delta.y = 0;
    if (movementType == MovementType::Clamped) {
        Rect cr, vr;
        if (Bounds(cr, vr)) {
            for (int i = 0; i < 2; ++i) {
                const float cMin = cr.min()[i] + delta[i], cMax = cr.max()[i] + delta[i];
                const float vMin = vr.min()[i], vMax = vr.max()[i];
                if (cr.size()[i] <= vr.size()[i]) {
                    // Smaller than the view: it stays where it is on this axis.
                    delta[i] = 0;
                } else if (cMin > vMin) {
                    // A gap would open before the content, so the shift is cut back until the
                    // edges meet: from -5, a delta of 20 puts cMin at 15 against a vMin of 0, and
                    // the delta becomes 5.
                    delta[i] -= cMin - vMin;
                } else if (cMax < vMax) {
                    delta[i] += vMax - cMax;
                }
            }
        }
    }
    if (delta == glm::vec2(0.0f)) return;
    c->anchoredPosition += delta;
    onValueChanged.Invoke(normalizedPosition());
}

// With 300 units of content starting at -50 and a view of 100 starting at 0, room is 200 and the
// result 0.25. An axis without room reports 0.
glm::vec2 ScrollRect::normalizedPosition() const {
    Rect cr, vr;
    if (!Bounds(cr, vr)) return glm::vec2(0.0f);
    glm::vec2 out(0.0f);
    for (int i = 0; i < 2; ++i) {
        const float room = cr.size()[i] - vr.size()[i];
        // How far the view has travelled from the content's start.
        out[i] = room > 0 ? std::clamp((vr.min()[i] - cr.min()[i]) / room, 0.0f, 1.0f) : 0.0f;
    }
    return out;
}

void ScrollRect::set_normalizedPosition(glm::vec2 p) {
    Rect cr, vr;
    RectTransform* c = content.get();
    if (!c || !Bounds(cr, vr)) return;
    glm::vec2 delta(0.0f);
    for (int i = 0; i < 2; ++i) {
        // NaN marks an axis to leave alone; the single-axis setters depend on it.
        if (std::isnan(p[i])) continue;
        const float room = cr.size()[i] - vr.size()[i];
        if (room <= 0) continue;
        const float wantMin = vr.min()[i] - std::clamp(p[i], 0.0f, 1.0f) * room;
        delta[i] = wantMin - cr.min()[i];
    }
    if (delta == glm::vec2(0.0f)) return;
    c->anchoredPosition += delta;
    onValueChanged.Invoke(normalizedPosition());
}

void ScrollRect::set_horizontalNormalizedPosition(float v) {
    set_normalizedPosition(glm::vec2(v, std::nanf("")));
}
void ScrollRect::set_verticalNormalizedPosition(float v) {
    set_normalizedPosition(glm::vec2(std::nanf(""), v));
}

void ScrollRect::OnBeginDrag(PointerEventData&) {
    // A drag begun while the component is inactive stays ignored until the next begin, even if it
    // is enabled meanwhile.
    _dragging = isActiveAndEnabled();
}

void ScrollRect::OnDrag(PointerEventData& e) {
    if (!_dragging) return;
    RectTransform* v = ViewRect();
    Canvas* cv = v ? v->canvas() : nullptr;
    const float scale = cv ? cv->scaleFactor() : 1.0f;
    // Pointer movement is turned into canvas units: at a scaleFactor of 2, a delta of 10 moves the
    // content by 5.
    MoveContent(e.delta / scale);
}

void ScrollRect::OnEndDrag(PointerEventData&) {
    _dragging = false;
}

}  // namespace velk
