#pragma once
// What the SDK knows of the app-wide avatar manager: the kind of view that is open and the
// current avatar. The bridge's UniAvatarManager implements it.
#include "velk/base/IVelkAvatarBehavior.h"

namespace velk {

/// The kind of view open.
enum class SceneType : int { NONE = 0, COUSTOM = 1, RECORD = 2, INIT = 3, OTHER = 4 };

class IAvatarManager {
public:
    virtual ~IAvatarManager() = default;

    /// The kind of view that is open.
    virtual SceneType CurrentSceneType() const = 0;
    /// The current avatar behaviour, or null when the scene has none.
    virtual IVelkAvatarBehavior* avatar() = 0;

    /// The avatar manager of the scene, or null when there is none.
    static IAvatarManager* Current();
};

}  // namespace velk
