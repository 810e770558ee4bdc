#include "velk/bridge/UniAvatarManager.h"

#include "velk/base/Messenger.h"

namespace velk {

UniAvatarManager* UniAvatarManager::Instance() {
    if (UniAvatarManager* m = _instance.get()) return m;
    UniAvatarManager* found = GameObject::FindObjectOfType<UniAvatarManager>();
    _instance = found;
    return found;
}

void UniAvatarManager::Awake() {
    UniAvatarManager* first = Instance();
    if (first && first != this) {
        GameObject::Destroy(gameObject());
        return;
    }
    _instance = this;
    SceneManager::DontDestroyOnLoad(gameObject());
    // Registered for the life of the manager; it only goes at engine shutdown.
    connections() +=
        Messenger::Connect(MessengerEvents::SWITCHSCENE, this, &UniAvatarManager::CleanAvatar);
}

IVelkAvatarBehavior* UniAvatarManager::avatar() {
    if (Component* c = _avatar.get()) return dynamic_cast<IVelkAvatarBehavior*>(c);
    IVelkAvatarBehavior* found = GameObject::FindObjectOfType<IVelkAvatarBehavior>();
    _avatar = found ? found->AsComponent() : nullptr;
    return found;
}

void UniAvatarManager::CleanAvatar() {
    for (IVelkAvatarBehavior* a : GameObject::FindObjectsOfType<IVelkAvatarBehavior>()) {
        Component* c = a->AsComponent();
        if (c && c->gameObject()) GameObject::DestroyImmediate(c->gameObject());
    }
    if (GameObject* record = GameObject::Find(record2)) GameObject::DestroyImmediate(record);
    _avatar.reset();
    // Assets no longer referenced are released by their owners' handles; nothing is cached here.
}

}  // namespace velk
