/*
 * Finds the nearest box a ray enters. Raycast normalises the direction and keeps the closest
 * result, while Intersect clips the ray against the box's three pairs of faces in local space.
 */
#include "velk/core/Physics.h"

#include <algorithm>
#include <limits>

#include "velk/core/GameObject.h"
#include "velk/core/Transform.h"

namespace velk {

float BoxCollider::Intersect(const glm::vec3& origin, const glm::vec3& direction) const {
    // Into the box's space, where it is axis-aligned; the ray parameter is the same in both
    // spaces because the map is affine.
    const glm::mat4 toLocal = transform()->worldToLocalMatrix();
    const glm::vec3 o = glm::vec3(toLocal * glm::vec4(origin, 1.0f));
    const glm::vec3 d = glm::vec3(toLocal * glm::vec4(direction, 0.0f));
    // A negative size acts like its positive counterpart, keeping `lo` at or below `hi`.
    const glm::vec3 half = glm::abs(size) * 0.5f;
    const glm::vec3 lo = center - half;
    const glm::vec3 hi = center + half;
    // Starting at 0 drops the part behind the origin: a start inside returns 0, and a box wholly
    // behind fails the tMin > tMax test.
    float tMin = 0.0f;
    float tMax = std::numeric_limits<float>::max();
    for (int axis = 0; axis < 3; ++axis) {
        // A ray parallel to these faces never crosses them, so it misses unless it starts between
        // them; this also avoids dividing by zero.
        if (std::abs(d[axis]) < 1e-12f) {
            if (o[axis] < lo[axis] || o[axis] > hi[axis]) return -1.0f;
            continue;
        }
        // From -5 along +1 to faces at -0.5 and 0.5, t0 is 4.5 and t1 is 5.5.
        float t0 = (lo[axis] - o[axis]) / d[axis];
        float t1 = (hi[axis] - o[axis]) / d[axis];
        if (t0 > t1) std::swap(t0, t1);
        tMin = std::max(tMin, t0);
        tMax = std::min(tMax, t1);
        if (tMin > tMax) return -1.0f;
    }
    return tMin;
}

bool Physics::Raycast(const glm::vec3& origin, const glm::vec3& direction, RaycastHit& hit,
                      float maxDistance) {
    const float length = glm::length(direction);
    // Written as a negation so that a NaN length is rejected too.
    if (!(length > 0.0f)) return false;
    const glm::vec3 unit = direction / length;
    bool any = false;
    float best = maxDistance;
    for (BoxCollider* collider : GameObject::FindObjectsOfType<BoxCollider>()) {
        if (!collider->isActiveAndEnabled()) continue;
        const float t = collider->Intersect(origin, unit);
        // `best` starts at maxDistance, so one test covers both range and nearness. On a miss
        // `hit` is left untouched.
        if (t < 0.0f || t > best) continue;
        best = t;
        any = true;
        hit.gameObject = collider->gameObject();
        hit.collider = collider;
        hit.distance = t;
        hit.point = origin + unit * t;
    }
    return any;
}

}  // namespace velk
