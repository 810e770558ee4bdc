#pragma once
// A control that raises onClick when clicked while interactable (pressed and released on it
// without starting a drag).
#include "velk/events/Delegate.h"
#include "velk/ui/Selectable.h"

namespace velk {

class Button final : public Cloneable<Button, Selectable>, public IPointerClickHandler {
public:
    Delegate<void()> onClick;

    void OnPointerClick(PointerEventData& eventData) override;
};

}  // namespace velk
