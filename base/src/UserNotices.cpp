/*
 * Holds the current notices component in a static Ref and looks up the avatar manager on request.
 * Current uses dynamic_cast, so it gives null for an owner of another type.
 */
#include "velk/base/UserNotices.h"

#include "velk/base/IAvatarManager.h"
#include "velk/core/Core.h"

namespace velk {

namespace {
Ref<Component>& CurrentNotices() {
    static Ref<Component> current;
    return current;
}
}  // namespace

UserNotices* UserNotices::Current() {
    return dynamic_cast<UserNotices*>(CurrentNotices().get());
}

void UserNotices::MakeCurrent(Component* owner) {
    CurrentNotices() = owner;
}

IAvatarManager* IAvatarManager::Current() {
    return GameObject::FindObjectOfType<IAvatarManager>();
}

Component* IVelkAvatarBehavior::AsComponent() {
    return dynamic_cast<Component*>(this);
}

}  // namespace velk
