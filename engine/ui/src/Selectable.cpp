#include "velk/ui/Selectable.h"

#include "velk/core/BasicComponents.h"
#include "velk/core/GameObject.h"
#include "velk/ui/Button.h"
#include "velk/ui/RectTransform.h"
#include "velk/ui/Toggle.h"

namespace velk {

Selectable::Selectable(const Selectable& other)
    : Component(other), targetGraphic(other.targetGraphic), _interactable(other._interactable) {}

bool Selectable::IsInteractable() const {
    if (!_interactable || !isActiveAndEnabled()) return false;
    for (Transform* t = transform(); t; t = t->parent())
        for (auto* g : t->gameObject()->GetComponents<CanvasGroup>())
            if (g->enabled() && !g->interactable) return false;
    return true;
}

RectTransform* Selectable::rectTransform() const {
    return RectTransform::Ensure(gameObject());
}

void Selectable::OnPointerDown(PointerEventData&) {
    _pressed = IsInteractable();
}
void Selectable::OnPointerUp(PointerEventData&) {
    _pressed = false;
}
void Selectable::OnPointerEnter(PointerEventData&) {
    _hovered = true;
}
void Selectable::OnPointerExit(PointerEventData&) {
    _hovered = false;
}
void Selectable::OnDisable() {
    _pressed = false;
    _hovered = false;
}
void Selectable::OnCloned(const CloneMap& map) {
    targetGraphic = map.Map(targetGraphic);
}

void Button::OnPointerClick(PointerEventData&) {
    if (IsInteractable()) onClick.Invoke();
}

void Toggle::set_isOn(bool value) {
    if (value == _isOn) return;
    _isOn = value;
    UpdateGraphic();
    onValueChanged.Invoke(_isOn);
}

void Toggle::SetIsOnWithoutNotify(bool value) {
    _isOn = value;
    UpdateGraphic();
}

void Toggle::OnPointerClick(PointerEventData&) {
    if (IsInteractable()) set_isOn(!_isOn);
}

void Toggle::OnEnable() {
    UpdateGraphic();
}

void Toggle::OnCloned(const CloneMap& map) {
    Selectable::OnCloned(map);
    graphic = map.Map(graphic);
}

void Toggle::UpdateGraphic() {
    if (Graphic* g = graphic.get()) g->set_enabled(_isOn);
}

}  // namespace velk
