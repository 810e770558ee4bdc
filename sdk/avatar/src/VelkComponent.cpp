/*
 * Records a component's owner, creates a shared plugin object on first request, and saves and
 * restores an object's transform.
 */
#include "velk/sdk/avatar/VelkComponent.h"

#include "velk/sdk/avatar/VelkAvatar.h"

namespace VelkSDK {

void VelkComponent::SetOwner(VelkAvatar* owner) {
    _owner = owner;
}

velk::GameObject* VelkComponentFactory::pluginObjectIfExists() {
    return _pluginObject.get();
}

velk::GameObject* VelkComponentFactory::pluginObject() {
    // The object is created only if the stored reference is empty; pluginObjectIfExists never
    // creates one.
    if (velk::GameObject* go = _pluginObject.get()) return go;
    velk::GameObject* go = velk::GameObject::Create(PluginObjectName);
    velk::SceneManager::DontDestroyOnLoad(go);
    _pluginObject = go;
    return go;
}

VelkTransformContainer::VelkTransformContainer(const velk::GameObject* object, bool world) {
    if (!object) return;
    const velk::Transform* t = object->transform();
    // The flag selects world or local position and rotation, while scale is local either way. Load
    // needs the same flag, or the values land in the wrong space.
    position = world ? t->position() : t->localPosition();
    rotation = world ? t->rotation() : t->localRotation();
    localScale = t->localScale();
}

void VelkTransformContainer::Load(velk::GameObject* object, bool world) const {
    if (!object) return;
    velk::Transform* t = object->transform();
    if (world) {
        t->set_position(position);
        t->set_rotation(rotation);
    } else {
        t->set_localPosition(position);
        t->set_localRotation(rotation);
    }
    t->set_localScale(localScale);
}

}  // namespace VelkSDK
