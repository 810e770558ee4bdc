#pragma once
// What a pointer handler learns about the pointer: where it is (screen pixels, origin bottom
// left, y upwards), how far it moved since the last event, where it went down, which pointer
// it is (a finger id, or -1 for the left mouse button), and the objects involved.
#include <glm/glm.hpp>

#include "velk/core/Object.h"

namespace velk {

class GameObject;

class PointerEventData {
public:
    int pointerId = -1;
    glm::vec2 position{0.0f};
    glm::vec2 delta{0.0f};
    glm::vec2 pressPosition{0.0f};
    /// Frame time of the last click and how many clicks came in quick succession.
    double clickTime = 0.0;
    int clickCount = 0;
    /// Whether the pointer moved far enough while pressed to count as a drag.
    bool dragging = false;
    bool eligibleForClick = false;

    /// The top-most element under the pointer (with a raycast target), or null.
    Ref<GameObject> pointerCurrentRaycast;
    /// The element the pointer went down on and the handler that took the press.
    Ref<GameObject> pointerPressRaycast;
    Ref<GameObject> pointerPress;
    Ref<GameObject> pointerDrag;
    Ref<GameObject> pointerEnter;

    /// Set by a handler to stop the event going further up (handlers up the hierarchy are
    /// only searched until one is found, so this matters only to custom dispatch).
    bool used = false;
    void Use() { used = true; }
};

}  // namespace velk
