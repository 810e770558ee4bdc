/*
 * Free functions that create the avatar from its preset, place it and give it a collider, reach
 * child objects by path, and show notices and the loading panel. CreatePresetAvatar puts the new
 * avatar away from the origin; PlaceLoadedAvatar sets its local position and makes sure of the
 * collider.
 */
#include "velk/app/customize/SceneHelpers.h"

#include "velk/base/VelkDebug.h"
#include "velk/bridge/UIManager.h"
#include "velk/bridge/UniLogTxt.h"
#include "velk/core/Core.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"

namespace velk::customize {

namespace {
constexpr const char* kAvatarPresetPath = "VelkCartoonAvatar";
constexpr const char* kPlayerColliderName = "PlayerCollider";
}  // namespace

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
        // A copy without a behaviour is destroyed, so a failed call leaves no stray object behind.
        if (go) GameObject::Destroy(go);
        return nullptr;
    }
    go->transform()->set_position({100.0f, 0.0f, 0.0f});
    // glm takes w first, so this is the identity rotation.
    go->transform()->set_rotation(glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    // An empty string and the text "null" both mean that no gender was chosen, and GenderPreset
    // keeps its own value.
    if (!initGender.empty() && initGender != "null") behaviour->GenderPreset = initGender;
    return behaviour;
}

void PlaceLoadedAvatar(VelkSDK::VelkAvatarBehavior& avatar) {
    const bool male = avatar.GetGender() == VelkSDK::GenType::MALE;
    // Sets the position outright, so repeated calls do not add up. Avatars that are not MALE stand
    // 0.08 higher.
    avatar.transform()->set_localPosition(male ? glm::vec3(0.0f) : glm::vec3(0.0f, 0.08f, 0.0f));
    EnsurePlayerCollider(avatar);
}

void EnsurePlayerCollider(VelkSDK::VelkAvatarBehavior& avatar) {
    // The child's name marks the work as done, so repeated calls add no second collider.
    if (avatar.transform()->Find(kPlayerColliderName)) return;
    GameObject* go = GameObject::Create(kPlayerColliderName, avatar.transform());
    go->set_tag("Player");
    auto* box = go->AddComponent<BoxCollider>();
    // The standing avatar: about 1.7 high, shoulders and arms within 0.7 across.
    box->center = glm::vec3(0.0f, 0.85f, 0.0f);
    // With the centre at 0.85, half of 1.7, the box reaches from 0 to 1.7 above the avatar's
    // origin.
    box->size = glm::vec3(0.7f, 1.7f, 0.4f);
}

GameObject* ChildAt(GameObject* parent, const char* path) {
    Transform* t = parent ? parent->transform()->Find(path) : nullptr;
    return t ? t->gameObject() : nullptr;
}

void SetChildActive(GameObject* parent, const char* path, bool active) {
    if (GameObject* go = ChildAt(parent, path)) go->SetActive(active);
}

void ShowNotice(const std::string& text, std::function<void()> then) {
    if (UniLogTxt* notices = UniLogTxt::Instance()) {
        notices->ShowLog(text, std::move(then));
        return;
    }
    VelkDebug::LogWarning("Notice: " + text, DebugSource::App);
    // Without the notice UI the follow-up runs at once, so a flow that waits for it still goes on.
    if (then) then();
}

void ShowAvatarLoading() {
    UIManager::Instance()->Show(UIPanelType::UI_Loading_Avatar);
}

void HideAvatarLoading() {
    UIManager::Instance()->Exit(UIPanelType::UI_Loading_Avatar, true);
}

}  // namespace velk::customize
