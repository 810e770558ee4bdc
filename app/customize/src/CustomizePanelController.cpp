#include "velk/app/customize/CustomizePanelController.h"

#include "velk/anim/Animator.h"
#include "velk/app/customize/BsSliderManager.h"
#include "velk/app/customize/CustomizeAvatar.h"
#include "velk/bridge/UniAvatarManager.h"
#include "velk/render/Camera.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"
#include "velk/sdk/cartoon/VelkAvatarProfileUtil.h"

namespace velk {

void CustomizePanelController::Awake() {
    if (Camera* camera = Camera::main())
        _mainCamreraAnim = camera->gameObject()->GetComponent<Animator>();
    systemPanels.clear();
    for (int i = 0; i < transform()->childCount(); ++i)
        systemPanels.emplace_back(transform()->GetChild(i)->gameObject());
}

void CustomizePanelController::OnCloned(const CloneMap& map) {
    for (auto& panel : systemPanels) panel = map.Map(panel);
    sliderManager = map.Map(sliderManager);
    _mainCamreraAnim = nullptr;
}

void CustomizePanelController::SetSystemActive(E_SYSTEM_TYPE systemType) {
    const size_t shown = static_cast<size_t>(systemType);
    for (size_t i = 0; i < systemPanels.size(); ++i)
        if (GameObject* panel = systemPanels[i].get()) panel->SetActive(i == shown);
}

void CustomizePanelController::ShowFirstTab() {}

void CustomizePanelController::ShowLastClickedTab() {}

void CustomizePanelController::PopulateBlendShapes(UniSelectionItem*) {
    if (BsSliderManager* sliders = sliderManager.get()) {
        if (VelkSDK::VelkAvatarBehavior* avatar = CurrentCustomizeAvatar()) {
            sliders->Populate("thin_body", avatar->GetBlendshapeWeight("thin_body"),
                              "muscular_body", avatar->GetBlendshapeWeight("muscular_body"),
                              "thick_body", avatar->GetBlendshapeWeight("thick_body"));
            sliders->Show();
        }
    }
    _isZoomIn = false;
    _isZoomFace = false;
    SetCameraZoomIn();
}

void CustomizePanelController::Reset() {
    if (BsSliderManager* sliders = sliderManager.get()) sliders->Reset();
    if (VelkSDK::VelkAvatarBehavior* avatar = CurrentCustomizeAvatar())
        VelkSDK::VelkAvatarProfileUtil::ApplyProfile(
            avatar, VelkSDK::VelkAvatarProfileUtil::GetDefaultProfile(avatar->GetGender(), true),
            false);
}

void CustomizePanelController::SetCameraZoomIn() {
    if (Animator* a = _mainCamreraAnim.get()) {
        a->SetBool("ZoomIn", _isZoomIn);
        a->SetBool("ZoomFace", _isZoomFace);
    }
}

}  // namespace velk
