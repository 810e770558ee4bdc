/*
 * Moves objects by writing world positions to their transform, with no collision test.
 */
#include "velk/core/BasicComponents.h"

#include "velk/core/Time.h"
#include "velk/core/Transform.h"

namespace velk {

void Rigidbody::MovePosition(const glm::vec3& position) {
    transform()->set_position(position);
}

void Rigidbody::FixedUpdate() {
    // The step scales velocity: 2 units per second at 0.02 s moves 0.04.
    if (!isKinematic && velocity != glm::vec3(0.0f))
        transform()->set_position(transform()->position() + velocity * Time::fixedDeltaTime());
}

void CharacterController::Move(const glm::vec3& displacement) {
    transform()->set_position(transform()->position() + displacement);
}

}  // namespace velk
