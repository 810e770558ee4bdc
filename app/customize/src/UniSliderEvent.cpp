#include "velk/app/customize/UniSliderEvent.h"

namespace velk {

void UniSliderEvent::OnBeginDrag(PointerEventData&) {
    OnBeginDragEvent();
}

void UniSliderEvent::OnEndDrag(PointerEventData&) {
    OnEndDragEvent();
}

void UniSliderEvent::OnCloned(const CloneMap&) {
    OnBeginDragEvent.Clear();
    OnEndDragEvent.Clear();
}

}  // namespace velk
