#pragma once
// Position, rotation and scale of a scene object, relative to its parent, with world-space
// accessors. Euler angles are degrees, applied Z, then X, then Y.
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "velk/core/Component.h"

namespace velk {

class Transform final : public Component {
public:
    Transform();

    // Local space.
    const glm::vec3& localPosition() const { return _localPosition; }
    void set_localPosition(const glm::vec3& p);
    const glm::quat& localRotation() const { return _localRotation; }
    void set_localRotation(const glm::quat& q);
    const glm::vec3& localScale() const { return _localScale; }
    void set_localScale(const glm::vec3& s);
    glm::vec3 localEulerAngles() const;
    void set_localEulerAngles(const glm::vec3& degrees);

    // World space.
    glm::vec3 position() const;
    void set_position(const glm::vec3& p);
    glm::quat rotation() const;
    void set_rotation(const glm::quat& q);
    glm::vec3 eulerAngles() const;
    void set_eulerAngles(const glm::vec3& degrees);
    glm::vec3 lossyScale() const;

    glm::mat4 localToWorldMatrix() const;
    glm::mat4 worldToLocalMatrix() const;
    glm::vec3 TransformPoint(const glm::vec3& p) const;
    glm::vec3 InverseTransformPoint(const glm::vec3& p) const;
    glm::vec3 TransformDirection(const glm::vec3& d) const;
    glm::vec3 forward() const;
    glm::vec3 up() const;
    glm::vec3 right() const;

    /// Moves by `delta`, in world axes or (when `selfSpace`) in this object's axes.
    void Translate(const glm::vec3& delta, bool selfSpace = true);
    /// Rotates by Euler degrees about the object's own axes (default) or the world axes.
    void Rotate(const glm::vec3& eulerDegrees, bool selfSpace = true);

    // Hierarchy.
    Transform* parent() const { return _parent; }
    /// Re-parents; keeps the world placement when `worldPositionStays`, else keeps the local
    /// values.
    void SetParent(Transform* parent, bool worldPositionStays = true);
    int childCount() const { return static_cast<int>(_children.size()); }
    Transform* GetChild(int index) const;
    const std::vector<Transform*>& children() const { return _children; }
    int GetSiblingIndex() const;
    void SetSiblingIndex(int index);
    void SetAsLastSibling();
    void SetAsFirstSibling();
    /// Child by name, or by a '/'-separated relative path ("Armature/Hips").
    Transform* Find(std::string_view path) const;
    bool IsChildOf(const Transform* other) const;
    Transform* root();

    /// Bumped on every change to this transform or an ancestor (cheap "did it move" checks).
    uint64_t version() const;

    static glm::quat EulerToQuat(const glm::vec3& degrees);
    static glm::vec3 QuatToEuler(const glm::quat& q);

private:
    friend class GameObject;
    friend class SceneManager;
    void MarkDirty();
    glm::vec3 _localPosition{0.0f};
    glm::quat _localRotation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 _localScale{1.0f};
    Transform* _parent = nullptr;
    std::vector<Transform*> _children;
    uint64_t _version = 1;
};

}  // namespace velk
