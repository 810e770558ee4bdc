#include "velk/bridge/SceneLoading.h"

namespace velk {

void StartUpLoading::Awake() {
    _current = this;
    SceneManager::DontDestroyOnLoad(gameObject());
    SceneManager::LoadScene(1);
}

Task StartUpLoading::onStart() {
    SceneManager::LoadScene(1);
    // The load happens at the end of this frame.
    co_await EndOfFrame{};
    co_await NextFrame{};
    if (GameObject* picture = startLoading.get()) picture->SetActive(false);
}

void JumpScenes::Start() {
    SceneManager::LoadScene(_sceneName);
}

}  // namespace velk
