#pragma once
// Small built-in components: a UI group opacity, a physics body and a character controller.
// There is no physics simulation; bodies and controllers move their object directly.
#include <glm/glm.hpp>

#include "velk/core/Component.h"

namespace velk {

/// Opacity of an object's UI group (0..1), read by the UI when drawing.
class CanvasGroup final : public Cloneable<CanvasGroup> {
public:
    float alpha = 1.0f;
    bool interactable = true;
    bool blocksRaycasts = true;
};

class Rigidbody final : public Cloneable<Rigidbody> {
public:
    bool isKinematic = true;
    glm::vec3 velocity{0.0f};
    /// Moves the body (and its object) to a world position.
    void MovePosition(const glm::vec3& position);
    void FixedUpdate() override;
};

class CharacterController final : public Cloneable<CharacterController> {
public:
    /// Moves by a world displacement (no colliders exist, so nothing blocks the move).
    void Move(const glm::vec3& displacement);
};

}  // namespace velk
