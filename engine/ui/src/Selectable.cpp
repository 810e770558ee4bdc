/*
 * Derives a control's visual state from its interactable flag, enclosing CanvasGroups and pointer
 * flags, and shows it as a tint or a swapped sprite on the target graphic. Pointer and lifecycle
 * events change the flags and then call DoStateTransition, which Update also repeats. Button and
 * Toggle build on this and check IsInteractable before they act on a click.
 */
#include "velk/ui/Selectable.h"

#include "velk/core/BasicComponents.h"
#include "velk/core/GameObject.h"
#include "velk/ui/Button.h"
#include "velk/ui/Image.h"
#include "velk/ui/RectTransform.h"
#include "velk/ui/Sprite.h"
#include "velk/ui/Toggle.h"

namespace velk {

// The pressed and hovered flags are not copied, since they belong to the pointer's dealings with
// the source object.
Selectable::Selectable(const Selectable& other)
    : Component(other),
      targetGraphic(other.targetGraphic),
      transition(other.transition),
      colors(other.colors),
      spriteState(other.spriteState),
      _interactable(other._interactable) {}

bool Selectable::IsInteractable() const {
    if (!_interactable || !isActiveAndEnabled()) return false;
    // The walk starts at this object and goes up to the root. One enabled group that is not
    // interactable is enough to block the control; disabled groups are skipped.
    for (Transform* t = transform(); t; t = t->parent())
        for (auto* g : t->gameObject()->GetComponents<CanvasGroup>())
            if (g->enabled() && !g->interactable) return false;
    return true;
}

RectTransform* Selectable::rectTransform() const {
    return RectTransform::Ensure(gameObject());
}

Selectable::SelectionState Selectable::currentSelectionState() const {
    // The order of the tests is the priority: a control both pressed and hovered shows Pressed,
    // and Disabled beats both.
    if (!IsInteractable()) return SelectionState::Disabled;
    if (_pressed) return SelectionState::Pressed;
    if (_hovered) return SelectionState::Highlighted;
    return SelectionState::Normal;
}

void Selectable::DoStateTransition() {
    Graphic* g = targetGraphic.get();
    if (!g) return;
    // IsInteractable is also false for an inactive component. That case is drawn as Normal, unless
    // the control's own flag is off, so disabling the component does not leave the disabled look
    // behind.
    const SelectionState state =
        isActiveAndEnabled() || !_interactable ? currentSelectionState() : SelectionState::Normal;
    if (transition == Transition::ColorTint) {
        glm::vec4 c = colors.normalColor;
        if (state == SelectionState::Highlighted) c = colors.highlightedColor;
        if (state == SelectionState::Pressed) c = colors.pressedColor;
        if (state == SelectionState::Disabled) c = colors.disabledColor;
        g->stateColor = glm::clamp(c * colors.colorMultiplier, glm::vec4(0.0f), glm::vec4(1.0f));
    } else {
        // White removes a tint left from an earlier ColorTint transition.
        g->stateColor = glm::vec4(1.0f);
    }
    if (auto* image = dynamic_cast<Image*>(g)) {
        std::shared_ptr<Sprite> swap;
        if (transition == Transition::SpriteSwap) {
            if (state == SelectionState::Highlighted) swap = spriteState.highlightedSprite;
            if (state == SelectionState::Pressed) swap = spriteState.pressedSprite;
            if (state == SelectionState::Disabled) swap = spriteState.disabledSprite;
        }
        // A null swap clears the override, which is how Normal and the other transitions return to
        // the image's own sprite.
        image->overrideSprite = std::move(swap);
    }
}

void Selectable::OnPointerDown(PointerEventData&) {
    _pressed = IsInteractable();
    DoStateTransition();
}
void Selectable::OnPointerUp(PointerEventData&) {
    _pressed = false;
    DoStateTransition();
}
void Selectable::OnPointerEnter(PointerEventData&) {
    _hovered = true;
    DoStateTransition();
}
void Selectable::OnPointerExit(PointerEventData&) {
    _hovered = false;
    DoStateTransition();
}
void Selectable::OnEnable() {
    DoStateTransition();
}
void Selectable::OnDisable() {
    _pressed = false;
    _hovered = false;
    DoStateTransition();
}
void Selectable::Update() {
    // Groups above and the public colour fields can change without any event here, so the state is
    // worked out again on each update.
    DoStateTransition();
}
void Selectable::OnCloned(const CloneMap& map) {
    targetGraphic = map.Map(targetGraphic);
}

void Button::OnPointerClick(PointerEventData&) {
    if (IsInteractable()) onClick.Invoke();
}

void Toggle::set_isOn(bool value) {
    // Stopping on an equal value keeps a listener that sets the same value again from recursing.
    // The field and graphic are updated before the listeners run, so they see the new state.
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
    Selectable::OnEnable();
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
