#pragma once
// Sits next to a Slider and raises OnBeginDragEvent and OnEndDragEvent around one change made
// with the pointer: a drag on the slider, or a press on its track that made the value jump
// without a drag. It keeps the value the slider had when the pointer went down (before the
// slider moved to it), so a whole press-and-drag is one change from that value. Handlers of one
// object run in component order, so add this component before the Slider.
#include "velk/core/Core.h"
#include "velk/events/Delegate.h"
#include "velk/ui/EventHandlers.h"

namespace velk {

class Slider;

class UniSliderEvent final : public Cloneable<UniSliderEvent>,
                             public IPointerDownHandler,
                             public IPointerUpHandler,
                             public IBeginDragHandler,
                             public IEndDragHandler {
public:
    Delegate<void()> OnBeginDragEvent;
    Delegate<void()> OnEndDragEvent;

    /// Whether a pointer is held on the slider, and the slider's value when it went down.
    bool pressed() const { return _pressed; }
    float valueAtPress() const { return _valueAtPress; }

    void OnPointerDown(PointerEventData& eventData) override;
    void OnPointerUp(PointerEventData& eventData) override;
    void OnBeginDrag(PointerEventData& eventData) override;
    void OnEndDrag(PointerEventData& eventData) override;
    /// A copy starts without listeners: they belong to the original's owners.
    void OnCloned(const CloneMap& map) override;

private:
    Slider* OwnSlider() const;
    bool _pressed = false;
    bool _dragged = false;
    float _valueAtPress = 0.0f;
};

}  // namespace velk
