/*
 * Runs the steps of the customise view, its undo and redo buttons and the taps on the avatar. A
 * step button stores its index in _stepCounter, and ResolveStep turns that into camera flags, a
 * visible panel and progress icons. Undo and redo work on the shared CommandManager, and
 * UpdateRedoBtnState must follow a change of its history, either by a direct call or through the
 * Update_Redo_State event. Update plays the next idle clip for a tap on the avatar while
 * ResolveStep has left that enabled, which it does in step 0.
 */
#include "velk/app/customize/CustomizeStepController.h"

#include "velk/anim/Animator.h"
#include "velk/app/customize/CommandManager.h"
#include "velk/app/customize/CustomizeAvatar.h"
#include "velk/app/customize/CustomizePanelController.h"
#include "velk/app/customize/UniAvatorScale.h"
#include "velk/app/customize/UniSelectionGroup.h"
#include "velk/base/UniEventSystem.h"
#include "velk/base/VelkDebug.h"
#include "velk/bridge/UniAvatarManager.h"
#include "velk/input/Input.h"
#include "velk/render/Camera.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"
#include "velk/ui/Button.h"

namespace velk {

namespace {

void SetFlag(const Ref<Animator>& animator, const char* name, bool value) {
    if (Animator* a = animator.get()) a->SetBool(name, value);
}

bool IsCartoon() {
    // A dynamic_cast of a null pointer gives null, so this is also false when there is no avatar.
    return dynamic_cast<VelkSDK::VelkCartoonAvatarBehavior*>(CurrentCustomizeAvatar()) != nullptr;
}

}  // namespace

void CustomizeStepController::Awake() {
    Ref<CustomizeStepController> self(this);
    if (Button* b = prevBtn.get()) {
        connections() += b->onClick.Connect([self] {
            if (CustomizeStepController* me = self.get()) me->PreviousStep();
        });
        // Stays off until UpdateRedoBtnState finds something to undo.
        b->set_interactable(false);
    }
    if (Button* b = nextBtn.get()) {
        connections() += b->onClick.Connect([self] {
            if (CustomizeStepController* me = self.get()) me->NextStep();
        });
        b->set_interactable(false);
    }
    // The step buttons: every button on an active object at or below this one, in scene order.
    stepBtns.clear();
    // A button's place in this list is its step number, so the order of the buttons in the view
    // must match the cases of ResolveStep. Undo and redo have to live outside this object, or they
    // would take a number too. Buttons on inactive objects are left out.
    for (Button* b : gameObject()->GetComponentsInChildren<Button>(false)) {
        const int index = static_cast<int>(stepBtns.size());
        stepBtns.emplace_back(b);
        connections() += b->onClick.Connect([self, index] {
            if (CustomizeStepController* me = self.get()) me->OnStepBtnClick(index);
        });
    }
    // The history can also be emptied elsewhere, as clearUndo does when a profile is applied; the
    // event brings the buttons up to date then.
    connections() += UniEventSystem::Instance()->Connect(
        UniEventDef::Update_Redo_State, this, &CustomizeStepController::UpdateRedoBtnState);
    HookStep0();
}

void CustomizeStepController::HookStep0() {
    Ref<CustomizeStepController> self(this);
    auto toStep0 = [self] {
        if (CustomizeStepController* me = self.get()) me->UpdateStep0();
    };
    // The touch area and the pull gesture are looked up from the shared parent, so this object
    // must sit beside them. Either may be absent, and its connection is then skipped.
    Transform* parent = transform()->parent();
    if (parent)
        if (Transform* area = parent->Find(kAvatarRotatorName))
            avatorScale = area->gameObject()->GetComponent<UniAvatorScale>();
    if (UniAvatorScale* scale = avatorScale.get())
        connections() += scale->UpdateAction.Connect(toStep0);
    // The pull gesture of the bottom panel.
    if (parent)
        if (auto* pull = parent->gameObject()->GetComponentInChildren<UniUpAndDown>(true))
            connections() += pull->UpdateAction.Connect(toStep0);
}

void CustomizeStepController::OnCloned(const CloneMap& map) {
    selections = map.Map(selections);
    panelController = map.Map(panelController);
    prevBtn = map.Map(prevBtn);
    nextBtn = map.Map(nextBtn);
    cameraAnim = map.Map(cameraAnim);
    bottomPanelAnim = map.Map(bottomPanelAnim);
    avatorScale = map.Map(avatorScale);
    // The list would still point at the buttons of the source object; Awake collects the copy's
    // own.
    stepBtns.clear();
    _pressed = false;
}

void CustomizeStepController::PreviousStep() {
    CommandManager::Instance()->Undo();
    UpdateRedoBtnState();
}

void CustomizeStepController::NextStep() {
    CommandManager::Instance()->Redo();
    UpdateRedoBtnState();
}

void CustomizeStepController::UpdateRedoBtnState() {
    CommandManager* commands = CommandManager::Instance();
    // Both buttons are refreshed together, because one undo can empty the undo side and open the
    // redo side at once.
    if (Button* b = prevBtn.get()) b->set_interactable(commands->CanUndo());
    if (Button* b = nextBtn.get()) b->set_interactable(commands->CanRedo());
}

void CustomizeStepController::OnStepBtnClick(int index) {
    VelkDebug::Log("OnStepBtnClick " + std::to_string(index), DebugSource::App);
    _stepCounter = index;
    ResolveStep();
}

void CustomizeStepController::ResolveStep() {
    // Touch and idle taps are switched off for each step first, and case 0 alone switches them on
    // again, so no other step has to remember to do it.
    if (UniAvatorScale* scale = avatorScale.get()) {
        scale->SetDefaultView();
        scale->EnableTouch(false);
    }
    bEnableAvatarIdleClick = false;
    CustomizePanelController* panels = panelController.get();
    const char* line = nullptr;
    switch (_stepCounter) {
        case 0:
            SetProgressIcons(0);
            SetFlag(cameraAnim, "ZoomIn", true);
            SetFlag(cameraAnim, "ZoomFace", false);
            SetFlag(cameraAnim, "ZoomFeet", false);
            SetFlag(bottomPanelAnim, "Expand", false);
            if (UniAvatorScale* scale = avatorScale.get()) scale->EnableTouch(true);
            SetAnim(false);
            bEnableAvatarIdleClick = true;
            // Returns rather than breaks: step 0 has no panel to show, so the pull gesture is not
            // reset and no panel switch is logged.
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
                // No camera flags are set in this step, because the replayed tab sets its own
                // through SetCameraZoomIn. The dress panel is made active before the tab fills it.
                panels->ShowLastClickedTab();
            }
            line = "Switch to Panel_Dress";
            break;
        case 2:
        case 3:
            SetProgressIcons(_stepCounter);
            SetFlag(cameraAnim, "ZoomIn", false);
            SetFlag(cameraAnim, "ZoomFace", false);
            SetFlag(cameraAnim, "ZoomFeet", false);
            SetFlag(bottomPanelAnim, "Expand", true);
            if (panels)
                panels->SetSystemActive(_stepCounter == 2 ? E_SYSTEM_TYPE::Background
                                                          : E_SYSTEM_TYPE::Action);
            line = _stepCounter == 2 ? "Switch to Panel_Background" : "Switch to Panel_Action";
            break;
        default:
            // An unknown step must not reach the log call below, where line would still be null.
            return;
    }
    if (Transform* parent = transform()->parent())
        if (auto* pull = parent->gameObject()->GetComponentInChildren<UniUpAndDown>(true))
            pull->Reset();
    SetAnim(_stepCounter == 3);
    VelkDebug::Log(line, DebugSource::App);
}

void CustomizeStepController::SetProgressIcons(int step) {
    UniSelectionGroup* group = selections.get();
    if (!group) return;
    // Icon 0 shows the gender instead of progress, on for male and off otherwise, and is set at
    // each step. For a male avatar in step 2, icons 0 and 2 are switched on.
    group->Reset();
    if (VelkSDK::VelkAvatarBehavior* avatar = CurrentCustomizeAvatar())
        group->SetItem(0, avatar->GetGender() == VelkSDK::GenType::MALE);
    if (step > 0) group->SetItem(step, true);
}

void CustomizeStepController::SetAnim(bool showAnim) {
    VelkSDK::VelkAvatarBehavior* avatar = CurrentCustomizeAvatar();
    VelkSDK::VelkAvatar* model = avatar ? avatar->CurrentAvatar() : nullptr;
    Animator* animator = model ? model->animator.get() : nullptr;
    if (!animator) return;
    // The engine's clips carry no root motion: with or without it the model stays where its
    // object is, so only the reset remains.
    (void)showAnim;
    animator->transform()->set_localPosition(glm::vec3(0.0f));
    animator->transform()->set_localRotation(glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
}

bool CustomizeStepController::PointerDown(glm::vec2& at) const {
    // A finger takes precedence over the mouse, and just the first touch is read. The position is
    // written even when the result is false.
    if (Input::touchCount() > 0) {
        const Touch t = Input::GetTouch(0);
        at = t.position;
        return t.phase == TouchPhase::Began;
    }
    at = Input::mousePosition();
    return Input::GetMouseButtonDown(0);
}

bool CustomizeStepController::PointerUp(glm::vec2& at) const {
    if (Input::touchCount() > 0) {
        const Touch t = Input::GetTouch(0);
        at = t.position;
        return t.phase == TouchPhase::Ended;
    }
    at = Input::mousePosition();
    return Input::GetMouseButtonUp(0);
}

void CustomizeStepController::Update() {
    if (!bEnableAvatarIdleClick) {
        // Drops a half-finished press, so a release after the step has changed plays nothing.
        _pressed = false;
        return;
    }
    glm::vec2 at{0.0f};
    if (PointerDown(at)) {
        currentPos = glm::vec3(at, 0.0f);
        _pressed = true;
        return;
    }
    if (!_pressed || !PointerUp(at)) return;
    _pressed = false;
    // Measured from where the press began: a drag that ends on the avatar is longer than
    // kIdleTapSlopPixels and does not count as a tap.
    const float moved = glm::distance(at, glm::vec2(currentPos));
    Camera* camera = Camera::main();
    if (!camera) return;
    const Ray ray = camera->ScreenPointToRay(at);
    RaycastHit hit;
    if (!Physics::Raycast(ray.origin, ray.direction, hit)) return;
    GameObject* go = hit.gameObject.get();
    if (go && go->CompareTag("Player") && moved <= kIdleTapSlopPixels) PlayCartoonIdle();
}

std::vector<std::string> CustomizeStepController::IdleNames() const {
    std::vector<std::string> idles;
    VelkSDK::VelkAvatarBehavior* avatar = CurrentCustomizeAvatar();
    if (!avatar) return idles;
    const auto names = avatar->GetAnimationNames();
    const bool female = avatar->GetGender() == VelkSDK::GenType::FEMALE;
    // Entry 0, the clip played on entering step 1, is left out. A female avatar uses entries 1 to
    // 3 and others 2 to 3, as far as the list goes: three names give her entries 1 and 2, and the
    // others entry 2.
    for (size_t i = female ? 1 : 2; i <= 3 && i < names.size(); ++i) idles.push_back(names[i]);
    return idles;
}

void CustomizeStepController::PlayCartoonIdle() {
    if (!IsCartoon()) return;
    VelkSDK::VelkAvatarBehavior* avatar = CurrentCustomizeAvatar();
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
    // Moves on for the next tap and wraps: with three idles the index runs 0, 1, 2, 0. The empty
    // list was turned away above, so the divisor is not zero.
    avatarClickIdleIndex = (avatarClickIdleIndex + 1) % static_cast<int32_t>(idles.size());
}

}  // namespace velk
