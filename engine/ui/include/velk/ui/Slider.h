#pragma once
// A value between minValue and maxValue (whole numbers only, when asked) set by code or by
// pressing and dragging along the control. The value is always kept in range; onValueChanged is
// raised with the new value on every change, from code or from the pointer. `fillRect` grows from
// the start to the value and `handleRect` sits at the value (both anchored in their parents).
#include "velk/core/Object.h"
#include "velk/events/Delegate.h"
#include "velk/ui/RectTransform.h"
#include "velk/ui/Selectable.h"

namespace velk {

class Slider final : public Cloneable<Slider, Selectable>,
                     public IBeginDragHandler,
                     public IDragHandler,
                     public IEndDragHandler {
public:
    enum class Direction { LeftToRight, RightToLeft, BottomToTop, TopToBottom };

    Ref<RectTransform> fillRect;
    Ref<RectTransform> handleRect;
    Direction direction = Direction::LeftToRight;
    Delegate<void(float)> onValueChanged;

    float minValue() const { return _minValue; }
    void set_minValue(float v);
    float maxValue() const { return _maxValue; }
    void set_maxValue(float v);
    bool wholeNumbers() const { return _wholeNumbers; }
    void set_wholeNumbers(bool v);

    float value() const { return _value; }
    /// Clamps (and rounds for whole numbers); raises onValueChanged when the value changes.
    void set_value(float v);
    void SetValueWithoutNotify(float v);
    /// The value as 0..1 of the range.
    float normalizedValue() const;
    void set_normalizedValue(float v);

    void OnPointerDown(PointerEventData& eventData) override;
    void OnBeginDrag(PointerEventData& eventData) override;
    void OnDrag(PointerEventData& eventData) override;
    void OnEndDrag(PointerEventData& eventData) override;
    void OnEnable() override;
    void OnCloned(const CloneMap& map) override;

private:
    float Clamp(float v) const;
    void Set(float v, bool notify);
    void SetFromPointer(const PointerEventData& eventData);
    void UpdateVisuals();
    float _minValue = 0.0f;
    float _maxValue = 1.0f;
    bool _wholeNumbers = false;
    float _value = 0.0f;
};

}  // namespace velk
