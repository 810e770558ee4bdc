#pragma once
// Sits next to a Slider and raises OnBeginDragEvent and OnEndDragEvent when a pointer drag on
// the slider starts and ends, so a whole drag can be treated as one change. Handlers of one
// object run in component order and the slider moves to the pointer when its drag begins, so
// add this component before the Slider: listeners then read the value the drag started from.
#include "velk/core/Core.h"
#include "velk/events/Delegate.h"
#include "velk/ui/EventHandlers.h"

namespace velk {

class UniSliderEvent final : public Cloneable<UniSliderEvent>,
                             public IBeginDragHandler,
                             public IEndDragHandler {
public:
    Delegate<void()> OnBeginDragEvent;
    Delegate<void()> OnEndDragEvent;

    void OnBeginDrag(PointerEventData& eventData) override;
    void OnEndDrag(PointerEventData& eventData) override;
    /// A copy starts without listeners: they belong to the original's owners.
    void OnCloned(const CloneMap& map) override;
};

}  // namespace velk
