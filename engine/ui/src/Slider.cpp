/*
 * Keeps a value within a range and shows it by moving the anchors of a fill and a handle. Value
 * and range changes pass through Set, which clamps, stores, redraws and then notifies if asked and
 * if the value changed. Pointer events are turned into a fraction along the track and enter
 * through set_normalizedValue. The range may run backwards, with the minimum above the maximum.
 */
#include "velk/ui/Slider.h"

#include <algorithm>
#include <cmath>

#include "velk/ui/PointerEventData.h"

namespace velk {

void Slider::set_minValue(float v) {
    if (!std::isfinite(v)) return;
    _minValue = v;
    Set(_value, true);
}

void Slider::set_maxValue(float v) {
    if (!std::isfinite(v)) return;
    _maxValue = v;
    Set(_value, true);
}

void Slider::set_wholeNumbers(bool v) {
    _wholeNumbers = v;
    Set(_value, true);
}

float Slider::Clamp(float v) const {
    // std::clamp would let NaN through, because its comparisons are false.
    if (std::isnan(v)) v = _minValue;
    const float lo = std::min(_minValue, _maxValue), hi = std::max(_minValue, _maxValue);
    v = std::clamp(v, lo, hi);
    if (_wholeNumbers) {
        v = std::round(v);
        // Rounding can leave the range again: with 0 to 2.6, the value 2.6 rounds to 3 and is
        // brought back to 2. With 0.2 to 0.8, 0.8 goes to 1, then 0, and ends at 0.2.
        if (v < lo) v = std::ceil(lo);
        if (v > hi) v = std::floor(hi);
        if (v < lo) v = lo;  // no whole number in range
    }
    return v;
}

void Slider::Set(float v, bool notify) {
    const float next = Clamp(v);
    const bool changed = next != _value;
    _value = next;
    // Redrawn even when the value is unchanged, because a new range moves the fraction.
    UpdateVisuals();
    if (changed && notify) onValueChanged.Invoke(_value);
}

void Slider::set_value(float v) {
    Set(v, true);
}
void Slider::SetValueWithoutNotify(float v) {
    Set(v, false);
}

float Slider::normalizedValue() const {
    if (_maxValue == _minValue) return 0.0f;
    return std::clamp((_value - _minValue) / (_maxValue - _minValue), 0.0f, 1.0f);
}

void Slider::set_normalizedValue(float v) {
    if (std::isnan(v)) return;
    // Also holds for a reversed range: from 10 to 0, a fraction of 0.25 gives 7.5.
    set_value(_minValue + (_maxValue - _minValue) * std::clamp(v, 0.0f, 1.0f));
}

void Slider::SetFromPointer(const PointerEventData& e) {
    if (!IsInteractable()) return;
    // The track is the handle's parent when there is a handle, else the fill's, else the slider.
    RectTransform* track = rectTransform();
    if (RectTransform* h = handleRect.get(); h && h->parentRect())
        track = h->parentRect();
    else if (RectTransform* f = fillRect.get(); f && f->parentRect())
        track = f->parentRect();
    glm::vec2 local;
    if (!track->ScreenPointToLocalPoint(e.position, local)) return;
    Rect r = track->rect();
    const bool vertical =
        direction == Direction::BottomToTop || direction == Direction::TopToBottom;
    const float extent = vertical ? r.height : r.width;
    // Written as a negation so that a NaN extent is rejected along with zero, before the division.
    if (!(extent > 0)) return;
    float t = vertical ? (local.y - r.y) / r.height : (local.x - r.x) / r.width;
    t = std::clamp(t, 0.0f, 1.0f);
    // The fraction was measured from the left or bottom edge. Right to left, a pointer at a
    // quarter of the width means 0.75.
    if (direction == Direction::RightToLeft || direction == Direction::TopToBottom) t = 1.0f - t;
    set_normalizedValue(t);
}

void Slider::OnPointerDown(PointerEventData& e) {
    Selectable::OnPointerDown(e);
    SetFromPointer(e);
}
void Slider::OnBeginDrag(PointerEventData& e) {
    SetFromPointer(e);
}
void Slider::OnDrag(PointerEventData& e) {
    SetFromPointer(e);
}
void Slider::OnEndDrag(PointerEventData&) {}

void Slider::OnEnable() {
    Selectable::OnEnable();
    // Brings a value stored outside the setters into range without notifying listeners.
    _value = Clamp(_value);
    UpdateVisuals();
}

void Slider::OnCloned(const CloneMap& map) {
    Selectable::OnCloned(map);
    fillRect = map.Map(fillRect);
    handleRect = map.Map(handleRect);
}

void Slider::UpdateVisuals() {
    const float t = normalizedValue();
    const bool vertical =
        direction == Direction::BottomToTop || direction == Direction::TopToBottom;
    const bool reverse = direction == Direction::RightToLeft || direction == Direction::TopToBottom;
    const int axis = vertical ? 1 : 0;
    if (RectTransform* f = fillRect.get()) {
        glm::vec2 lo = f->anchorMin, hi = f->anchorMax;
        // The fill spans from the starting edge to the value: at 0.25 it covers 0 to 0.25, or 0.75
        // to 1 when reversed. Anchors on the other axis keep their values.
        lo[axis] = reverse ? 1.0f - t : 0.0f;
        hi[axis] = reverse ? 1.0f : t;
        f->anchorMin = lo;
        f->anchorMax = hi;
    }
    if (RectTransform* h = handleRect.get()) {
        glm::vec2 lo = h->anchorMin, hi = h->anchorMax;
        // Equal anchors pin the handle to one point of the track instead of stretching it.
        lo[axis] = hi[axis] = reverse ? 1.0f - t : t;
        h->anchorMin = lo;
        h->anchorMax = hi;
    }
}

}  // namespace velk
