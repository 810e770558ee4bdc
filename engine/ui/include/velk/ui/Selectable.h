#pragma once
// Base of controls the pointer works: interactable unless switched off here or by a CanvasGroup
// above with `interactable` off. A control that is not interactable still takes the pointers
// that land on it (they do not fall through to what lies behind), it just does not act.
// `targetGraphic` is the graphic that shows the control (its rectangle is the control's area).
#include "velk/core/Component.h"
#include "velk/core/Object.h"
#include "velk/ui/EventHandlers.h"
#include "velk/ui/Graphic.h"

namespace velk {

class RectTransform;

class Selectable : public Component,
                   public IPointerDownHandler,
                   public IPointerUpHandler,
                   public IPointerEnterHandler,
                   public IPointerExitHandler {
public:
    Ref<Graphic> targetGraphic;

    bool interactable() const { return _interactable; }
    void set_interactable(bool value) { _interactable = value; }
    /// Interactable, enabled, and no CanvasGroup above forbids it.
    bool IsInteractable() const;
    /// The pointer is held on this control / is over it.
    bool isPressed() const { return _pressed; }
    bool isHovered() const { return _hovered; }

    RectTransform* rectTransform() const;

    void OnPointerDown(PointerEventData& eventData) override;
    void OnPointerUp(PointerEventData& eventData) override;
    void OnPointerEnter(PointerEventData& eventData) override;
    void OnPointerExit(PointerEventData& eventData) override;
    void OnDisable() override;
    void OnCloned(const CloneMap& map) override;

protected:
    Selectable() = default;
    Selectable(const Selectable& other);

private:
    bool _interactable = true;
    bool _pressed = false;
    bool _hovered = false;
};

}  // namespace velk
