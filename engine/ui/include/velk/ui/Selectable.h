#pragma once
// Base of controls the pointer works: interactable unless switched off here or by a CanvasGroup
// above with `interactable` off. A control that is not interactable still takes the pointers
// that land on it (they do not fall through to what lies behind), it just does not act.
// `targetGraphic` is the graphic that shows the control (its rectangle is the control's area).
// The transition shows the state (normal, highlighted under a hovering mouse, pressed, disabled)
// on the target graphic: a colour tint multiplied into its colour, or a sprite swap on an Image.
#include <memory>

#include <glm/glm.hpp>

#include "velk/core/Component.h"
#include "velk/core/Object.h"
#include "velk/ui/EventHandlers.h"
#include "velk/ui/Graphic.h"

namespace velk {

class RectTransform;
class Sprite;

struct ColorBlock {
    glm::vec4 normalColor{1.0f};
    glm::vec4 highlightedColor{0.96f, 0.96f, 0.96f, 1.0f};
    glm::vec4 pressedColor{0.78f, 0.78f, 0.78f, 1.0f};
    glm::vec4 disabledColor{0.78f, 0.78f, 0.78f, 0.5f};
    float colorMultiplier = 1.0f;
};

struct SpriteState {
    std::shared_ptr<Sprite> highlightedSprite;
    std::shared_ptr<Sprite> pressedSprite;
    std::shared_ptr<Sprite> disabledSprite;
};

class Selectable : public Component,
                   public IPointerDownHandler,
                   public IPointerUpHandler,
                   public IPointerEnterHandler,
                   public IPointerExitHandler {
public:
    enum class Transition { None, ColorTint, SpriteSwap };
    enum class SelectionState { Normal, Highlighted, Pressed, Disabled };

    Ref<Graphic> targetGraphic;
    Transition transition = Transition::ColorTint;
    ColorBlock colors;
    SpriteState spriteState;

    bool interactable() const { return _interactable; }
    void set_interactable(bool value) {
        _interactable = value;
        DoStateTransition();
    }
    /// Interactable, enabled, and no CanvasGroup above forbids it.
    bool IsInteractable() const;
    /// The pointer is held on this control / is over it.
    bool isPressed() const { return _pressed; }
    bool isHovered() const { return _hovered; }

    RectTransform* rectTransform() const;
    SelectionState currentSelectionState() const;
    /// Shows the current state on the target graphic (also done on every pointer event and
    /// every frame, so a CanvasGroup switching interactable shows at once).
    void DoStateTransition();

    void OnPointerDown(PointerEventData& eventData) override;
    void OnPointerUp(PointerEventData& eventData) override;
    void OnPointerEnter(PointerEventData& eventData) override;
    void OnPointerExit(PointerEventData& eventData) override;
    void OnEnable() override;
    void OnDisable() override;
    void Update() override;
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
