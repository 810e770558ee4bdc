#include "velk/app/customize/UniSliderEvent.h"

#include "velk/ui/Slider.h"

namespace velk {

Slider* UniSliderEvent::OwnSlider() const {
    return gameObject()->GetComponent<Slider>();
}

void UniSliderEvent::OnPointerDown(PointerEventData&) {
    Slider* slider = OwnSlider();
    _pressed = true;
    _dragged = false;
    _valueAtPress = slider ? slider->value() : 0.0f;
}

void UniSliderEvent::OnPointerUp(PointerEventData&) {
    // A press on the track that moved the value but never became a drag is one change too.
    const bool jumped =
        _pressed && !_dragged && OwnSlider() && OwnSlider()->value() != _valueAtPress;
    if (jumped) {
        OnBeginDragEvent();
        OnEndDragEvent();
    }
    _pressed = false;
    _dragged = false;
}

void UniSliderEvent::OnBeginDrag(PointerEventData&) {
    _dragged = true;
    OnBeginDragEvent();
}

void UniSliderEvent::OnEndDrag(PointerEventData&) {
    OnEndDragEvent();
}

void UniSliderEvent::OnCloned(const CloneMap&) {
    OnBeginDragEvent.Clear();
    OnEndDragEvent.Clear();
    _pressed = false;
    _dragged = false;
}

}  // namespace velk
