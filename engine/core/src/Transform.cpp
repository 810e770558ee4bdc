/*
 * Stores position, rotation and scale relative to the parent and derives world values by going up
 * the parent chain on each call. World setters convert into the parent's space, write the local
 * fields and raise a version counter. SetParent moves a node between owners: a parent's GameObject
 * owns its children and a scene owns its roots, while the child lists of the transforms hold plain
 * pointers and define sibling order.
 */
#include "velk/core/Transform.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
#define GLM_ENABLE_EXPERIMENTAL
#include <glm/gtx/euler_angles.hpp>
#include <glm/gtx/matrix_decompose.hpp>

#include "Internal.h"

namespace velk {

Transform::Transform() = default;

void Transform::MarkDirty() {
    ++_version;
}

// Sums the counters up to the root, so a change to an ancestor shows here without notifying
// children. With 3 here and 5 on the parent it gives 8, and 9 once the parent moves.
uint64_t Transform::version() const {
    uint64_t v = 0;
    for (const Transform* t = this; t; t = t->_parent) v += t->_version;
    return v;
}

void Transform::set_localPosition(const glm::vec3& p) {
    _localPosition = p;
    MarkDirty();
}
void Transform::set_localRotation(const glm::quat& q) {
    _localRotation = glm::normalize(q);
    MarkDirty();
}
void Transform::set_localScale(const glm::vec3& s) {
    _localScale = s;
    MarkDirty();
}

// The product applies to a vector from right to left: Z first, then X, then Y. QuatToEuler must
// extract in the matching YXZ order.
glm::quat Transform::EulerToQuat(const glm::vec3& d) {
    glm::vec3 r = glm::radians(d);
    glm::quat qx = glm::angleAxis(r.x, glm::vec3(1, 0, 0));
    glm::quat qy = glm::angleAxis(r.y, glm::vec3(0, 1, 0));
    glm::quat qz = glm::angleAxis(r.z, glm::vec3(0, 0, 1));
    return qy * qx * qz;
}

glm::vec3 Transform::QuatToEuler(const glm::quat& q) {
    glm::mat4 m = glm::mat4_cast(glm::normalize(q));
    float y = 0, x = 0, z = 0;
    glm::extractEulerAngleYXZ(m, y, x, z);
    // Brings an angle into 0 to 360 and snaps rounding noise at either end to 0: -90 becomes 270,
    // and 359.9998 becomes 0.
    auto wrap = [](float deg) {
        float w = std::fmod(deg, 360.0f);
        if (w < 0) w += 360.0f;
        if (w >= 359.9995f) w = 0.0f;
        if (std::fabs(w) < 5e-4f) w = 0.0f;
        return w;
    };
    return {wrap(glm::degrees(x)), wrap(glm::degrees(y)), wrap(glm::degrees(z))};
}

glm::vec3 Transform::localEulerAngles() const {
    return QuatToEuler(_localRotation);
}
void Transform::set_localEulerAngles(const glm::vec3& degrees) {
    set_localRotation(EulerToQuat(degrees));
}

glm::mat4 Transform::localToWorldMatrix() const {
    // Scale applies first, then rotation, then translation, and the parent's matrix last.
    glm::mat4 local = glm::translate(glm::mat4(1.0f), _localPosition) *
                      glm::mat4_cast(_localRotation) * glm::scale(glm::mat4(1.0f), _localScale);
    return _parent ? _parent->localToWorldMatrix() * local : local;
}
glm::mat4 Transform::worldToLocalMatrix() const {
    return glm::inverse(localToWorldMatrix());
}

glm::vec3 Transform::position() const {
    // The parent's matrix is enough, since a node's own rotation and scale do not move its origin.
    return _parent ? glm::vec3(_parent->localToWorldMatrix() * glm::vec4(_localPosition, 1.0f))
                   : _localPosition;
}
void Transform::set_position(const glm::vec3& p) {
    _localPosition = _parent ? glm::vec3(_parent->worldToLocalMatrix() * glm::vec4(p, 1.0f)) : p;
    MarkDirty();
}
glm::quat Transform::rotation() const {
    return _parent ? _parent->rotation() * _localRotation : _localRotation;
}
void Transform::set_rotation(const glm::quat& q) {
    // Taking the parent's rotation off the left makes rotation() return `q` again, up to
    // normalization.
    _localRotation = glm::normalize(_parent ? glm::inverse(_parent->rotation()) * q : q);
    MarkDirty();
}
glm::vec3 Transform::eulerAngles() const {
    return QuatToEuler(rotation());
}
void Transform::set_eulerAngles(const glm::vec3& degrees) {
    set_rotation(EulerToQuat(degrees));
}
// Multiplies scales per axis and ignores rotation, so it can differ from the matrix when a rotated
// child sits under a non-uniformly scaled parent.
glm::vec3 Transform::lossyScale() const {
    return _parent ? _parent->lossyScale() * _localScale : _localScale;
}

glm::vec3 Transform::TransformPoint(const glm::vec3& p) const {
    return glm::vec3(localToWorldMatrix() * glm::vec4(p, 1.0f));
}
glm::vec3 Transform::InverseTransformPoint(const glm::vec3& p) const {
    return glm::vec3(worldToLocalMatrix() * glm::vec4(p, 1.0f));
}
// Only rotation applies, so scale and position have no effect on the result.
glm::vec3 Transform::TransformDirection(const glm::vec3& d) const {
    return rotation() * d;
}
glm::vec3 Transform::forward() const {
    return rotation() * glm::vec3(0, 0, 1);
}
glm::vec3 Transform::up() const {
    return rotation() * glm::vec3(0, 1, 0);
}
glm::vec3 Transform::right() const {
    return rotation() * glm::vec3(1, 0, 0);
}

void Transform::Translate(const glm::vec3& delta, bool selfSpace) {
    // In self space `delta` is turned into world axes but not scaled, so its length stays in world
    // units.
    set_position(position() + (selfSpace ? rotation() * delta : delta));
}

void Transform::Rotate(const glm::vec3& eulerDegrees, bool selfSpace) {
    glm::quat r = EulerToQuat(eulerDegrees);
    // Multiplying on the right turns about the node's own axes, on the left about the world axes.
    if (selfSpace)
        set_localRotation(_localRotation * r);
    else
        set_rotation(r * rotation());
}

Transform* Transform::GetChild(int index) const {
    if (index < 0 || index >= static_cast<int>(_children.size())) return nullptr;
    return _children[static_cast<size_t>(index)];
}

int Transform::GetSiblingIndex() const {
    if (!_parent) {
        GameObject* go = gameObject();
        if (!go || !go->scene()) return 0;
        auto roots = go->scene()->GetRootGameObjects();
        auto it = std::find(roots.begin(), roots.end(), go);
        return it == roots.end() ? 0 : static_cast<int>(it - roots.begin());
    }
    auto it = std::find(_parent->_children.begin(), _parent->_children.end(), this);
    return static_cast<int>(it - _parent->_children.begin());
}

void Transform::SetSiblingIndex(int index) {
    if (!_parent) return;
    auto& v = _parent->_children;
    // Removed before clamping, so `index` refers to the list without this node: moving A to 2 in
    // A, B, C gives B, C, A.
    std::erase(v, this);
    index = std::clamp(index, 0, static_cast<int>(v.size()));
    v.insert(v.begin() + index, this);
}
void Transform::SetAsLastSibling() {
    // Relies on the clamp in SetSiblingIndex to turn the large index into the end of the list.
    SetSiblingIndex(1 << 30);
}
void Transform::SetAsFirstSibling() {
    SetSiblingIndex(0);
}

// Matches one path segment per level against direct children and takes the first match without
// going back. An empty path returns this node, and "a/" gives the same result as "a".
Transform* Transform::Find(std::string_view path) const {
    const Transform* cur = this;
    while (!path.empty()) {
        size_t slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        const Transform* next = nullptr;
        for (Transform* c : cur->_children)
            if (c->gameObject()->name() == part) {
                next = c;
                break;
            }
        if (!next) return nullptr;
        cur = next;
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return const_cast<Transform*>(cur);
}

// A node counts as a child of itself, which lets SetParent refuse both itself and its descendants
// as the new parent.
bool Transform::IsChildOf(const Transform* other) const {
    for (const Transform* t = this; t; t = t->_parent)
        if (t == other) return true;
    return false;
}

Transform* Transform::root() {
    Transform* t = this;
    while (t->_parent) t = t->_parent;
    return t;
}

void Transform::SetParent(Transform* parent, bool worldPositionStays) {
    GameObject* go = gameObject();
    if (!go || go->IsDestroyed()) return;
    if (parent && (parent->IsDestroyed() || parent->IsChildOf(this))) return;
    // Nothing to do for the same parent, except for a detached object given a null parent, which
    // still has to enter a scene.
    if (parent == _parent && (parent || go->scene())) return;

    // World values and active state are read before the links change, as they depend on the old
    // parent.
    glm::vec3 worldPos = position();
    glm::quat worldRot = rotation();
    glm::vec3 worldScale = lossyScale();
    bool wasActive = go->activeInHierarchy();

    // Take the ownership away from the old owner.
    std::shared_ptr<GameObject> self;
    if (_parent) {
        auto& owned = _parent->gameObject()->_ownedChildren;
        auto it =
            std::find_if(owned.begin(), owned.end(), [go](const auto& p) { return p.get() == go; });
        if (it != owned.end()) {
            // `self` holds the object alive between leaving the old owner and joining the new one.
            self = *it;
            owned.erase(it);
        }
        std::erase(_parent->_children, this);
    } else if (go->_scene) {
        auto& roots = go->_scene->_roots;
        auto it =
            std::find_if(roots.begin(), roots.end(), [go](const auto& p) { return p.get() == go; });
        if (it != roots.end()) {
            self = *it;
            roots.erase(it);
        }
    }
    if (!self) self = std::static_pointer_cast<GameObject>(go->shared_from_this());

    // A null parent keeps the object in its current scene; one without a scene goes to the active
    // scene.
    Scene* newScene = parent ? parent->gameObject()->_scene
                             : (go->_scene ? go->_scene : SceneManager::GetActiveScene());
    if (parent) {
        parent->gameObject()->_ownedChildren.push_back(self);
        parent->_children.push_back(this);
    } else {
        newScene->_roots.push_back(self);
    }
    _parent = parent;
    // The whole subtree takes over the scene, since each object stores its own pointer to it.
    std::vector<GameObject*> stack{go};
    while (!stack.empty()) {
        GameObject* g = stack.back();
        stack.pop_back();
        g->_scene = newScene;
        for (Transform* c : g->transform()->_children) stack.push_back(c->gameObject());
    }

    // Runs after `_parent` is set, because the world setters convert through the new parent.
    if (worldPositionStays) {
        set_position(worldPos);
        set_rotation(worldRot);
        glm::vec3 ps = parent ? parent->lossyScale() : glm::vec3(1.0f);
        // Divides out the parent's scale: world 4 under a parent of 2 gives local 2. On an axis
        // where the parent's scale is 0, the world value is used to avoid dividing by zero.
        _localScale = glm::vec3(ps.x != 0 ? worldScale.x / ps.x : worldScale.x,
                                ps.y != 0 ? worldScale.y / ps.y : worldScale.y,
                                ps.z != 0 ? worldScale.z / ps.z : worldScale.z);
    }
    MarkDirty();

    bool nowActive = go->activeInHierarchy();
    if (wasActive && !nowActive) {
        // Became inactive through the new parent: OnDisable on what was enabled.
        bool own = go->_activeSelf;
        (void)own;
        std::vector<GameObject*> tree{go};
        while (!tree.empty()) {
            GameObject* g = tree.back();
            tree.pop_back();
            // A subtree switched off by itself was already inactive, so it gets no second disable.
            if (!g->activeSelf()) continue;
            // Goes through a copy, because a disable callback may change the object's component
            // list.
            for (auto& c : std::vector(g->components())) lifecycle::DisableComponent(*c);
            for (Transform* c : g->transform()->children()) tree.push_back(c->gameObject());
        }
    } else if (!wasActive && nowActive) {
        lifecycle::Activate(*go);
    }
}

}  // namespace velk
