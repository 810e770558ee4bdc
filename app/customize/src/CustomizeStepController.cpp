#include "velk/app/customize/CustomizeStepController.h"

#include "velk/anim/Animator.h"
#include "velk/app/customize/CustomizeAvatar.h"
#include "velk/app/customize/CustomizePanelController.h"
#include "velk/base/VelkDebug.h"
#include "velk/bridge/UniAvatarManager.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"

namespace velk {

namespace {

void SetFlag(const Ref<Animator>& animator, const char* name, bool value) {
    if (Animator* a = animator.get()) a->SetBool(name, value);
}
}  // namespace

void CustomizeStepController::OnCloned(const CloneMap& map) {
    panelController = map.Map(panelController);
    cameraAnim = map.Map(cameraAnim);
    bottomPanelAnim = map.Map(bottomPanelAnim);
}

void CustomizeStepController::OnStepBtnClick(int index) {
    VelkDebug::Log("OnStepBtnClick " + std::to_string(index), DebugSource::App);
    _stepCounter = index;
    ResolveStep();
}

void CustomizeStepController::ResolveStep() {
    bEnableAvatarIdleClick = false;
    CustomizePanelController* panels = panelController.get();
    const char* line = nullptr;
    switch (_stepCounter) {
        case 0:
            SetProgressIcons(0);
            SetFlag(cameraAnim, "ZoomIn", true);
            SetFlag(cameraAnim, "ZoomFace", false);
            SetFlag(bottomPanelAnim, "Expand", false);
            SetAnim(false);
            bEnableAvatarIdleClick = true;
            return;
        case 1:
            SetProgressIcons(1);
            SetFlag(bottomPanelAnim, "Expand", true);
            if (VelkSDK::VelkAvatarBehavior* avatar = CurrentCustomizeAvatar()) {
                const auto names = avatar->GetAnimationNames();
                if (!names.empty()) avatar->PlayAnimation(names[0]);
            }
            if (panels) {
                panels->SetSystemActive(E_SYSTEM_TYPE::Dress);
                panels->ShowLastClickedTab();
            }
            line = "Switch to Panel_Dress";
            break;
        case 2:
        case 3:
            SetProgressIcons(_stepCounter);
            SetFlag(cameraAnim, "ZoomIn", false);
            SetFlag(cameraAnim, "ZoomFace", false);
            SetFlag(bottomPanelAnim, "Expand", true);
            if (panels)
                panels->SetSystemActive(_stepCounter == 2 ? E_SYSTEM_TYPE::Background
                                                          : E_SYSTEM_TYPE::Action);
            line = _stepCounter == 2 ? "Switch to Panel_Background" : "Switch to Panel_Action";
            break;
        default:
            return;
    }
    SetAnim(_stepCounter == 3);
    VelkDebug::Log(line, DebugSource::App);
}

void CustomizeStepController::SetProgressIcons(int step) {
    (void)step;
}

void CustomizeStepController::SetAnim(bool showAnim) {
    (void)showAnim;  // the engine's animator applies no root motion: the model stays put either way
    VelkSDK::VelkAvatarBehavior* avatar = CurrentCustomizeAvatar();
    VelkSDK::VelkAvatar* model = avatar ? avatar->CurrentAvatar() : nullptr;
    Animator* animator = model ? model->animator.get() : nullptr;
    if (!animator) return;
    animator->transform()->set_localPosition(glm::vec3(0.0f));
    animator->transform()->set_localRotation(glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
}

std::vector<std::string> CustomizeStepController::IdleNames() const {
    std::vector<std::string> idles;
    VelkSDK::VelkAvatarBehavior* avatar = CurrentCustomizeAvatar();
    if (!avatar) return idles;
    const auto names = avatar->GetAnimationNames();
    const bool female = avatar->GetGender() == VelkSDK::GenType::FEMALE;
    for (size_t i = female ? 1 : 2; i <= 3 && i < names.size(); ++i) idles.push_back(names[i]);
    return idles;
}

void CustomizeStepController::PlayCartoonIdle() {
    auto* avatar = dynamic_cast<VelkSDK::VelkCartoonAvatarBehavior*>(CurrentCustomizeAvatar());
    if (!avatar) return;
    const auto idles = IdleNames();
    if (idles.empty()) return;
    // After a gender change the list may be shorter than the index.
    if (avatarClickIdleIndex < 0 || static_cast<size_t>(avatarClickIdleIndex) >= idles.size())
        avatarClickIdleIndex = 0;
    const std::string& idle = idles[static_cast<size_t>(avatarClickIdleIndex)];
    avatar->PlayAnimation(idle);
    VelkDebug::Log("PlayCartoonIdle idleName:" + idle +
                       " avatarClickIdleIndex:" + std::to_string(avatarClickIdleIndex),
                   DebugSource::App);
    avatarClickIdleIndex = (avatarClickIdleIndex + 1) % static_cast<int32_t>(idles.size());
}

}  // namespace velk
