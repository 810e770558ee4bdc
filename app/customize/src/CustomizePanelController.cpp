/*
 * Fills the dress panel for the tapped tab and sets the camera flags that go with it. Awake
 * connects the tabs to the Populate methods, which fill either the item grid or the body sliders,
 * pass the three zoom flags to an animator and remember the tab. ShowLastClickedTab replays that
 * tab through the same click path. A picked colour leaves here as an event and is not applied in
 * this class.
 */
#include "velk/app/customize/CustomizePanelController.h"
#include "velk/text/Number.h"

#include <cstdio>

#include "velk/anim/Animator.h"
#include "velk/app/customize/BsSliderManager.h"
#include "velk/app/customize/ColorScrollManager.h"
#include "velk/app/customize/CustomizeAvatar.h"
#include "velk/app/customize/ItemGridManager.h"
#include "velk/app/customize/UniSelectionItem.h"
#include "velk/base/VelkDebug.h"
#include "velk/base/VelkEventSystem.h"
#include "velk/bridge/UniAvatarManager.h"
#include "velk/render/Camera.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"
#include "velk/sdk/cartoon/VelkAvatarProfileUtil.h"

namespace velk {

using VelkSDK::ItemLocation;

namespace {
std::string ColorText(const glm::vec4& c) {
    return "RGBA(" + text::FixedPoint(c.r, 3) + ", " + text::FixedPoint(c.g, 3) + ", " +
           text::FixedPoint(c.b, 3) + ", " + text::FixedPoint(c.a, 3) + ")";
}
}  // namespace

void CustomizePanelController::Awake() {
    struct Tab {
        Ref<UniSelectionItem>* item;
        void (CustomizePanelController::*populate)(UniSelectionItem*);
    };
    // Each tab is paired with its handler so that one loop connects them; a tab that is not set is
    // skipped.
    const Tab tabs[] = {{&hairBtn, &CustomizePanelController::PopulateHair},
                        {&clothBtn, &CustomizePanelController::PopulateCloth},
                        {&pantsBtn, &CustomizePanelController::PopulatePants},
                        {&shoesBtn, &CustomizePanelController::PopulateShoes},
                        {&BsBtn, &CustomizePanelController::PopulateBlendShapes},
                        {&chinBtn, &CustomizePanelController::PopulateChin},
                        {&miscBtn, &CustomizePanelController::PopulateMisc}};
    for (const Tab& tab : tabs)
        if (UniSelectionItem* item = tab.item->get())
            connections() += item->OnBtnClick.Connect(this, tab.populate);
    // The callback holds a Ref and asks it again at each call, so it does nothing when the Ref no
    // longer yields the controller.
    Ref<CustomizePanelController> self(this);
    if (ColorScrollManager* strip = scrollManager.get())
        strip->OnSwitchColorEvent = [self](const glm::vec4& color) {
            if (CustomizePanelController* me = self.get()) me->OnSwitchColor_Dress(color);
        };
    Camera* camera = Camera::main();
    _mainCamreraAnim = camera ? camera->gameObject()->GetComponent<Animator>() : nullptr;
    // The Animator on the main camera comes first; the rig's own serves when there is no camera or
    // it carries no Animator.
    if (!_mainCamreraAnim) _mainCamreraAnim = cameraRigAnim;
    // Panels are stored in child order and SetSystemActive uses the enum's value as the index, so
    // the order of the children under this object must match E_SYSTEM_TYPE. Children added after
    // Awake are not in the list.
    systemPanels.clear();
    for (int i = 0; i < transform()->childCount(); ++i)
        systemPanels.emplace_back(transform()->GetChild(i)->gameObject());
}

void CustomizePanelController::OnCloned(const CloneMap& map) {
    for (auto* tab : {&hairBtn, &clothBtn, &pantsBtn, &shoesBtn, &BsBtn, &chinBtn, &miscBtn})
        *tab = map.Map(*tab);
    gridManager = map.Map(gridManager);
    scrollManager = map.Map(scrollManager);
    sliderManager = map.Map(sliderManager);
    cameraRigAnim = map.Map(cameraRigAnim);
    for (auto& panel : systemPanels) panel = map.Map(panel);
    // Neither is carried over to the copy: its own Awake looks the animator up again, and with no
    // last tab ShowLastClickedTab starts at the hair tab.
    _mainCamreraAnim = nullptr;
    _lastClickedBtn = nullptr;
}

void CustomizePanelController::SetSystemActive(E_SYSTEM_TYPE systemType) {
    // One pass shows the chosen panel and hides the rest, so two panels are not left on together.
    // A value beyond the list hides them all.
    const size_t shown = static_cast<size_t>(systemType);
    for (size_t i = 0; i < systemPanels.size(); ++i)
        if (GameObject* panel = systemPanels[i].get()) panel->SetActive(i == shown);
}

void CustomizePanelController::ShowFirstTab() {
    if (UniSelectionItem* hair = hairBtn.get()) hair->OnButtonClick();
}

void CustomizePanelController::ShowLastClickedTab() {
    UniSelectionItem* tab = _lastClickedBtn.get();
    if (!tab) tab = hairBtn.get();
    if (tab) tab->OnButtonClick();
}

// Shared body of the six item tabs. The grid is emptied before it is filled, the sliders give way
// to it, and the colour strip shows only when colours is true. Without an avatar the grid gets a
// null list.
void CustomizePanelController::PopulateItems(UniSelectionItem* item, ItemLocation location,
                                             bool colours, bool zoomIn, bool zoomFace) {
    VelkSDK::VelkAvatarBehavior* avatar = CurrentCustomizeAvatar();
    if (ItemGridManager* grid = gridManager.get()) {
        grid->Clear();
        grid->Populate(avatar ? avatar->GetAccListByLocation(location) : nullptr);
        grid->Show();
    }
    if (BsSliderManager* sliders = sliderManager.get()) sliders->Hide();
    if (ColorScrollManager* strip = scrollManager.get()) {
        if (colours)
            strip->Show();
        else
            strip->Hide();
    }
    _isZoomIn = zoomIn;
    _isZoomFace = zoomFace;
    // The feet flag follows from the location, so PopulateShoes passes false for both other zooms;
    // the camera rig ranks feet below them and would ignore it otherwise.
    _isZoomFeet = location == ItemLocation::FEET;
    SetCameraZoomIn();
    _lastClickedBtn = item;
}

void CustomizePanelController::PopulateHair(UniSelectionItem* item) {
    // The three flags are colours, zoomIn and zoomFace; hair is the one tab that asks for the
    // colour strip.
    PopulateItems(item, ItemLocation::HEAD, true, true, true);
}
void CustomizePanelController::PopulateCloth(UniSelectionItem* item) {
    PopulateItems(item, ItemLocation::TORSO, false, true, false);
}
void CustomizePanelController::PopulatePants(UniSelectionItem* item) {
    PopulateItems(item, ItemLocation::LEGS, false, false, false);
}
void CustomizePanelController::PopulateShoes(UniSelectionItem* item) {
    PopulateItems(item, ItemLocation::FEET, false, false, false);
}
void CustomizePanelController::PopulateChin(UniSelectionItem* item) {
    PopulateItems(item, ItemLocation::CHIN, false, true, true);
}
void CustomizePanelController::PopulateMisc(UniSelectionItem* item) {
    PopulateItems(item, ItemLocation::MISC, false, true, true);
}

void CustomizePanelController::PopulateBlendShapes(UniSelectionItem* item) {
    if (ItemGridManager* grid = gridManager.get()) grid->Hide();
    if (ColorScrollManager* strip = scrollManager.get()) strip->Hide();
    if (BsSliderManager* sliders = sliderManager.get()) {
        // The sliders start from the avatar's present weights, so opening the tab does not change
        // the body. Without an avatar they are neither filled nor shown.
        if (VelkSDK::VelkAvatarBehavior* avatar = CurrentCustomizeAvatar()) {
            sliders->Populate("thin_body", avatar->GetBlendshapeWeight("thin_body"),
                              "muscular_body", avatar->GetBlendshapeWeight("muscular_body"),
                              "thick_body", avatar->GetBlendshapeWeight("thick_body"));
            sliders->Show();
        }
    }
    // With all three flags off, the rig falls through to zoomOutPosition.
    _isZoomIn = false;
    _isZoomFace = false;
    _isZoomFeet = false;
    SetCameraZoomIn();
    _lastClickedBtn = item;
}

void CustomizePanelController::Reset() {
    if (BsSliderManager* sliders = sliderManager.get()) sliders->Reset();
    if (VelkSDK::VelkAvatarBehavior* avatar = CurrentCustomizeAvatar())
        VelkSDK::VelkAvatarProfileUtil::ApplyProfile(
            avatar, VelkSDK::VelkAvatarProfileUtil::GetDefaultProfile(avatar->GetGender(), true),
            false);
}

void CustomizePanelController::OnSwitchColor_Dress(const glm::vec4& color) {
    VelkEventSystem::Instance()->SendEvent(EventDef::Event_ChangeHairColor, color);
    VelkDebug::Log("OnSwitchColor_Dress color:" + ColorText(color), DebugSource::App);
}

void CustomizePanelController::SetCameraZoomIn() {
    if (Animator* a = _mainCamreraAnim.get()) {
        a->SetBool("ZoomIn", _isZoomIn);
        a->SetBool("ZoomFace", _isZoomFace);
        a->SetBool("ZoomFeet", _isZoomFeet);
    }
}

}  // namespace velk
