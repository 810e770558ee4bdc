#pragma once
// Bases of the avatar's feature components and of the SDK's behaviours, the component factory
// with its hidden plugin object, and the transform snapshot.
#include <string>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "velk/core/Core.h"

namespace VelkSDK {

class VelkAvatar;

/// A feature component of an avatar (blend shapes, accessories, animation, ...). Registered on
/// the avatar by type with VelkAvatar::AddVelkComponent, which sets its owner.
class VelkComponent : public velk::Component {
public:
    VelkAvatar* Owner() const { return _owner.get(); }
    void SetOwner(VelkAvatar* owner);
    virtual void Init() = 0;

protected:
    VelkComponent() = default;
    VelkComponent(const VelkComponent& other) = default;

private:
    velk::Ref<VelkAvatar> _owner;
};

/// A behaviour of the SDK (the avatar behaviour, the speech behaviour).
class VelkBehavior : public velk::Component {
public:
    virtual void Init() = 0;
    /// The avatar the behaviour drives now, when it drives one.
    virtual VelkAvatar* CurrentAvatar() const { return nullptr; }

protected:
    VelkBehavior() = default;
    VelkBehavior(const VelkBehavior& other) = default;
};

/// Components made on a hidden scene object that survives scene loads (request objects and
/// other helpers that need a component's lifetime without a place in the scene).
class VelkComponentFactory {
public:
    static constexpr const char* PluginObjectName = "[VelkSDKPlugin]";
    enum class IfNotExist : int { AddNew = 0, ReturnNull = 1 };

    /// The hidden object, created (inactive in no way, kept across scene loads) on first use.
    static velk::GameObject* pluginObject();
    /// The hidden object if it exists now, without creating it.
    static velk::GameObject* pluginObjectIfExists();

    template <class T, class... A>
    static T* AddComponent(A&&... args) {
        return pluginObject()->AddComponent<T>(std::forward<A>(args)...);
    }

    template <class T>
    static T* GetComponent(IfNotExist ifNotExist = IfNotExist::AddNew) {
        if (ifNotExist == IfNotExist::ReturnNull) {
            velk::GameObject* go = pluginObjectIfExists();
            return go ? go->GetComponent<T>() : nullptr;
        }
        velk::GameObject* go = pluginObject();
        if (T* existing = go->GetComponent<T>()) return existing;
        return go->AddComponent<T>();
    }

private:
    static inline velk::Ref<velk::GameObject> _pluginObject;
};

/// A snapshot of a scene object's placement: position and rotation in world space or relative
/// to the parent, and always the local scale.
class VelkTransformContainer {
public:
    VelkTransformContainer() = default;
    VelkTransformContainer(const velk::GameObject* object, bool world);
    /// Writes the snapshot back in the same space.
    void Load(velk::GameObject* object, bool world) const;

    glm::vec3 position{0.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 localScale{1.0f};
};

}  // namespace VelkSDK
