#pragma once
// Colliders and ray casts against them. There is no simulation: a collider is a shape on its
// object that rays can hit (a box in the object's own space, following its transform), and a
// ray cast finds the nearest enabled collider on an active object of the loaded scenes.
#include <glm/glm.hpp>

#include "velk/core/Component.h"
#include "velk/core/Object.h"

namespace velk {

class GameObject;

/// A box of `size` around `center`, both in the object's own space.
class BoxCollider final : public Cloneable<BoxCollider> {
public:
    glm::vec3 center{0.0f};
    glm::vec3 size{1.0f};

    /// Distance along the ray (origin and direction in world space; the direction need not be
    /// unit length, the distance is in its units) to where it enters the box, or a negative
    /// number when it misses. A ray starting inside the box hits at 0.
    float Intersect(const glm::vec3& origin, const glm::vec3& direction) const;
};

struct RaycastHit {
    Ref<GameObject> gameObject;
    Ref<BoxCollider> collider;
    glm::vec3 point{0.0f};
    float distance = 0.0f;
};

struct Physics {
    /// The nearest collider the ray (world space) enters within `maxDistance` world units;
    /// false when it hits none.
    static bool Raycast(const glm::vec3& origin, const glm::vec3& direction, RaycastHit& hit,
                        float maxDistance = 1e30f);
};

}  // namespace velk
