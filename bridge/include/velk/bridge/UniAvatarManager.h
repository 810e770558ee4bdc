#pragma once
// The app-wide avatar manager: the kind of scene that is open and the current avatar. The
// first manager wins and is kept across scene loads; later ones destroy themselves. It removes
// the previous avatars on every scene switch broadcast.
#include <string>

#include "velk/base/IAvatarManager.h"
#include "velk/core/Core.h"

namespace velk {

class UniAvatarManager final : public Cloneable<UniAvatarManager>, public IAvatarManager {
public:
    /// The cached manager, else the first found in the scene (cached); null when none.
    static UniAvatarManager* Instance();

    void Awake() override;

    /// The current avatar behaviour: the cached one while it exists, else the first found in
    /// the scene (cached); null when the scene has none.
    IVelkAvatarBehavior* avatar() override;
    SceneType CurrentSceneType() const override { return sceneType; }

    /// Destroys at once every avatar behaviour's object and the object named `record2`.
    void CleanAvatar();

    SceneType sceneType = SceneType::NONE;
    /// Scene object of the recording avatar, removed on a scene switch.
    std::string record2 = "PersonAvatar(Clone)";

private:
    static inline Ref<UniAvatarManager> _instance;
    Ref<Component> _avatar;
};

}  // namespace velk
