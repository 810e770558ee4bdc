#pragma once
// A scrolling view: dragging moves `content` inside `viewport` (the ScrollRect's own rectangle
// when none is set) along the allowed axes, kept so the content never leaves a gap when it is
// larger than the view. onValueChanged reports the normalized position (0..1 per axis; 0 is the
// left/bottom end).
#include <glm/glm.hpp>

#include "velk/core/Component.h"
#include "velk/core/Object.h"
#include "velk/events/Delegate.h"
#include "velk/ui/EventHandlers.h"
#include "velk/ui/RectTransform.h"

namespace velk {

class ScrollRect final : public Cloneable<ScrollRect>,
                         public IBeginDragHandler,
                         public IDragHandler,
                         public IEndDragHandler {
public:
    enum class MovementType { Unrestricted, Clamped };

    Ref<RectTransform> content;
    Ref<RectTransform> viewport;
    bool horizontal = true;
    bool vertical = true;
    MovementType movementType = MovementType::Clamped;
    Delegate<void(glm::vec2)> onValueChanged;

    bool isDragging() const { return _dragging; }
    glm::vec2 normalizedPosition() const;
    void set_normalizedPosition(glm::vec2 p);
    float horizontalNormalizedPosition() const { return normalizedPosition().x; }
    void set_horizontalNormalizedPosition(float v);
    float verticalNormalizedPosition() const { return normalizedPosition().y; }
    void set_verticalNormalizedPosition(float v);
    /// Stops any scrolling in progress (there is no inertia, so only an active drag).
    void StopMovement() { _dragging = false; }

    void OnBeginDrag(PointerEventData& eventData) override;
    void OnDrag(PointerEventData& eventData) override;
    void OnEndDrag(PointerEventData& eventData) override;
    void OnCloned(const CloneMap& map) override;

private:
    RectTransform* ViewRect() const;
    /// Content and view rectangles in the view's space.
    bool Bounds(Rect& contentRect, Rect& viewRect) const;
    void MoveContent(glm::vec2 canvasDelta);
    bool _dragging = false;
};

}  // namespace velk
