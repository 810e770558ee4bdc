#pragma once
// Start-up: StartUpLoading (in the start-up scene) loads the main scene, build index 1, at
// once; JumpScenes loads the scene it names when it starts.
#include <string>

#include "velk/core/Core.h"
#include "velk/frame/Task.h"

namespace velk {

class StartUpLoading final : public Cloneable<StartUpLoading> {
public:
    static StartUpLoading* CurrentLoading() { return _current.get(); }

    void Awake() override;
    /// Loads scene 1 and hides `startLoading` once the load is done (nothing starts it).
    Task onStart();

    /// The start-up picture element.
    Ref<GameObject> startLoading;

private:
    static inline Ref<StartUpLoading> _current;
};

class JumpScenes final : public Cloneable<JumpScenes> {
public:
    void Start() override;
    std::string _sceneName;
};

}  // namespace velk
