#include "velk/app/customize/SceneHelpers.h"

#include "velk/base/VelkDebug.h"
#include "velk/bridge/UIManager.h"
#include "velk/bridge/UniLogTxt.h"
#include "velk/core/Core.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"

namespace velk::customize {

namespace {
constexpr const char* kAvatarPresetPath = "VelkCartoonAvatar";
}

VelkSDK::VelkAvatarBehavior* CreatePresetAvatar(const std::string& initGender) {
    GameObject* go = Resources::Instantiate(kAvatarPresetPath);
    auto* behaviour = go ? go->GetComponent<VelkSDK::VelkAvatarBehavior>() : nullptr;
    // Template copies carry cloneable components only; the behaviour the preset names is added
    // to the copy (it builds its avatar when it wakes).
    if (go && !behaviour) behaviour = go->AddComponent<VelkSDK::VelkCartoonAvatarBehavior>();
    if (!behaviour) {
        VelkDebug::LogError(
            std::string("No avatar preset ") + kAvatarPresetPath + " in the built-in resources",
            DebugSource::App);
        if (go) GameObject::Destroy(go);
        return nullptr;
    }
    go->transform()->set_position({100.0f, 0.0f, 0.0f});
    go->transform()->set_rotation(glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    if (!initGender.empty() && initGender != "null") behaviour->GenderPreset = initGender;
    return behaviour;
}

void PlaceLoadedAvatar(VelkSDK::VelkAvatarBehavior& avatar) {
    const bool male = avatar.GetGender() == VelkSDK::GenType::MALE;
    avatar.transform()->set_localPosition(male ? glm::vec3(0.0f) : glm::vec3(0.0f, 0.08f, 0.0f));
}

void ShowNotice(const std::string& text, std::function<void()> then) {
    if (UniLogTxt* notices = UniLogTxt::Instance()) {
        notices->ShowLog(text, std::move(then));
        return;
    }
    VelkDebug::LogWarning("Notice: " + text, DebugSource::App);
    if (then) then();
}

void ShowAvatarLoading() {
    UIManager::Instance()->Show(UIPanelType::UI_Loading_Avatar);
}

void HideAvatarLoading() {
    UIManager::Instance()->Exit(UIPanelType::UI_Loading_Avatar, true);
}

}  // namespace velk::customize
