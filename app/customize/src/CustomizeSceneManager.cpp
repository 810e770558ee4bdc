#include "velk/app/customize/CustomizeSceneManager.h"

#include <charconv>
#include <memory>

#include "velk/app/content/ABData.h"
#include "velk/app/customize/CommandManager.h"
#include "velk/app/customize/CustomizePanelController.h"
#include "velk/app/customize/CustomizeStepController.h"
#include "velk/app/customize/IAvatarCapture.h"
#include "velk/app/customize/SceneHelpers.h"
#include "velk/app/customize/UniActionPanel.h"
#include "velk/app/customize/UniBackgroundManager.h"
#include "velk/base/AvatarSession.h"
#include "velk/base/Messenger.h"
#include "velk/base/VelkDebug.h"
#include "velk/bridge/UIManager.h"
#include "velk/bridge/UniAvatarManager.h"
#include "velk/bridge/UniLogTxt.h"
#include "velk/bridge/VelkHostBridge.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"
#include "velk/sdk/cartoon/VelkAvatarProfileUtil.h"
#include "velk/sdk/service/VelkAPIs.h"
#include "velk/ui/Button.h"

namespace velk {

using VelkSDK::VelkAvatarBehavior;

namespace {
/// Tags the subscriptions to the avatar this manager created, undone when it creates another.
constexpr char kCreatedAvatarEvents = 0;
}  // namespace

void CustomizeSceneManager::Awake() {
    Ref<CustomizeSceneManager> self(this);
    // An unset object, or one without a Button, is skipped, so a view may lack some of these
    // buttons. The handler goes through a Ref and does nothing once the manager is gone.
    auto wire = [&](const Ref<GameObject>& go, void (CustomizeSceneManager::*method)()) {
        Button* button = go ? go->GetComponent<Button>() : nullptr;
        if (!button) return;
        connections() += button->onClick.Connect([self, method] {
            if (CustomizeSceneManager* me = self.get()) (me->*method)();
        });
    };
    wire(saveProfileBtn, &CustomizeSceneManager::SaveProfile);
    wire(backBtn, &CustomizeSceneManager::CloseScene);
    wire(resetBtn, &CustomizeSceneManager::OnResetBtnClick);
    connections() +=
        Messenger::Connect(MessengerEvents::ACC_LOADED, this, &CustomizeSceneManager::LoadedACC);
}

void CustomizeSceneManager::Start() {
    FindControllers();
    // The item grids read the catalogue's accessory table; it is asked for now so it is there
    // by the time a tab opens.
    ABData::EnsureInstance();
    // LoadedACC takes the panel down when the accessories are in, and OnGenerateFail does so when
    // the load fails.
    ShowLoading();
}

void CustomizeSceneManager::OnCloned(const CloneMap& map) {
    saveProfileBtn = map.Map(saveProfileBtn);
    backBtn = map.Map(backBtn);
    resetBtn = map.Map(resetBtn);
    // Runtime state belongs to the original.
    _panelControl = nullptr;
    _stepControl = nullptr;
    _avatar = nullptr;
    _actionPanel = nullptr;
    _closeTask = Coroutine();
}

void CustomizeSceneManager::FindControllers() {
    // This view's own controllers first, then any in the scene.
    _panelControl = gameObject()->GetComponentInChildren<CustomizePanelController>(true);
    if (!_panelControl)
        _panelControl = GameObject::FindObjectOfType<CustomizePanelController>(true);
    _stepControl = gameObject()->GetComponentInChildren<CustomizeStepController>(true);
    if (!_stepControl) _stepControl = GameObject::FindObjectOfType<CustomizeStepController>(true);
    // The action panel is looked up by path below this view only. Unlike the two controllers it
    // has no scene-wide fallback, and it may stay null.
    _actionPanel = nullptr;
    if (Transform* t = transform()->Find(kActionPanelPath))
        _actionPanel = t->gameObject()->GetComponent<UniActionPanel>();
}

// The Ref holds a general component, so the result is null both for an empty Ref and for an avatar
// of another kind.
VelkAvatarBehavior* CustomizeSceneManager::avatar() const {
    return dynamic_cast<VelkAvatarBehavior*>(_avatar.get());
}

void CustomizeSceneManager::ShowLoading() {
    customize::ShowAvatarLoading();
}

void CustomizeSceneManager::HideLoading() {
    customize::HideAvatarLoading();
}

void CustomizeSceneManager::Init(const std::string& avatarId, const std::string& initGender) {
    // There is nothing to load for an empty id. The notice's callback closes the scene, and the
    // steps, history and current avatar are left alone.
    if (avatarId.empty()) {
        Ref<CustomizeSceneManager> self(this);
        customize::ShowNotice(kNoticeBadMessage, [self] {
            if (CustomizeSceneManager* me = self.get()) me->CloseScene();
        });
        return;
    }
    // A re-opened view started long ago: show the loading panel again for the new avatar.
    if (_panelControl || _stepControl) ShowLoading();
    // Every opening starts at step 0 with an empty history.
    if (!_stepControl && !_panelControl) FindControllers();
    if (CustomizeStepController* step = _stepControl.get()) step->ResetStep();
    CommandManager::Instance()->Clear();
    // Has to follow the Clear above, because the button state is read from the history. In the
    // other order, undo could stay enabled with nothing left to undo.
    if (CustomizeStepController* step = _stepControl.get()) step->UpdateRedoBtnState();
    UniAvatarManager* avatars = UniAvatarManager::Instance();
    // An avatar the manager already holds is reused, and no handlers are connected in that case.
    if (!avatars || !avatars->avatar()) {
        if (VelkAvatarBehavior* created = customize::CreatePresetAvatar(initGender)) {
            // Clearing by tag removes only the handlers of the avatar created earlier. The button
            // and messenger connections made in Awake stay.
            connections().Clear(&kCreatedAvatarEvents);
            connections().Add(created->OnGenerateAvatarSuccess.Connect(
                                  this, &CustomizeSceneManager::OnGenerateSuccess),
                              &kCreatedAvatarEvents);
            connections().Add(
                created->OnGenerateAvatarFail.Connect(this, &CustomizeSceneManager::OnGenerateFail),
                &kCreatedAvatarEvents);
        }
    }
    // Asked again because the creation above may have given the manager a new avatar.
    IVelkAvatarBehavior* current = avatars ? avatars->avatar() : nullptr;
    _avatar = current ? current->AsComponent() : nullptr;
    // Emptied before the load starts, so a save during loading cannot send the new look under the
    // old id. Clearing it after the call could wipe an id that the success handler had just
    // stored.
    _avatarID.clear();
    if (VelkAvatarBehavior* a = avatar()) {
        a->GenerateAvatarById(avatarId);
    } else {
        VelkDebug::LogError("No cartoon avatar to load " + avatarId + " into", DebugSource::App);
    }
}

void CustomizeSceneManager::OnGenerateSuccess(const std::string& avatarID) {
    _avatarID = avatarID;
    if (VelkAvatarBehavior* a = avatar()) customize::PlaceLoadedAvatar(*a);
    AvatarSession::SetAvatarID(avatarID);
    if (!_stepControl && !_panelControl) FindControllers();
    // The step is applied now because its icons and animation depend on the loaded avatar's gender
    // and clip names.
    if (CustomizeStepController* step = _stepControl.get()) step->ResolveStep();
    if (UniActionPanel* actions = _actionPanel.get()) actions->Reload();
    if (VelkHostBridge* bridge = VelkHostBridge::Find()) bridge->AvatarLoadComplete();
}

void CustomizeSceneManager::OnGenerateFail(const std::string& error) {
    VelkDebug::Log("Generate failed, " + error, DebugSource::App);
    // Hidden here as well as in LoadedACC, so a failed load does not leave the loading panel over
    // the notice.
    HideLoading();
    Ref<CustomizeSceneManager> self(this);
    customize::ShowNotice(kNoticeGenerateFailed, [self] {
        if (CustomizeSceneManager* me = self.get()) me->CloseScene();
    });
}

void CustomizeSceneManager::LoadedACC() {
    HideLoading();
}

void CustomizeSceneManager::SaveProfile() {
    VelkAvatarBehavior* a = avatar();
    // Nothing can be saved before a load has succeeded. A click during a running save is dropped,
    // not queued.
    if (!a || _avatarID.empty() || _saveInProgress) return;
    // The service numbers its avatars; an id that is no 32-bit whole number cannot be saved.
    int id = 0;
    const char* first = _avatarID.data();
    const char* last = first + _avatarID.size();
    auto [end, ec] = std::from_chars(first, last, id);
    // Both tests are needed. For "12ab" the parse succeeds with 12 but stops at the a, so end
    // differs from last; "3000000000" exceeds a 32-bit int and is caught by ec.
    if (ec != std::errc() || end != last) {
        VelkDebug::LogError(
            "Upload profile failed, avatar id \"" + _avatarID.substr(0, 64) + "\" is not a number",
            DebugSource::App);
        return;
    }
    auto api = std::make_shared<VelkSDK::VelkUpdateProfileAPI>();
    Ref<CustomizeSceneManager> self(this);
    // Both callbacks are added before the request goes out, since the answer can come before
    // UpdateProfile returns.
    api->OnUpdateProfileSuccess.Add([self] {
        if (CustomizeSceneManager* me = self.get()) me->OnUpdateSuccess();
    });
    api->OnUpdateProfileError.Add([self](const std::string& error) {
        if (CustomizeSceneManager* me = self.get()) me->OnUpdateFail(error);
    });
    // Set before sending: a refused profile answers at once and must find the save running.
    _saveInProgress = true;
    ShowLoading();
    api->UpdateProfile(id, VelkSDK::VelkAvatarProfileUtil::GetCurrentProfile(a));
}

void CustomizeSceneManager::OnUpdateSuccess() {
    VelkDebug::Log("Updated profile success", DebugSource::App);
    _saveInProgress = false;
    // The host has moved on to another view meanwhile: the answer belongs to a view that is
    // closed, so the host does not hear it there and no pictures of the look are taken.
    if (!gameObject()->activeInHierarchy()) {
        VelkDebug::Log("the customise view was closed before its save answered; not reported",
                       DebugSource::App);
        return;
    }
    if (VelkHostBridge* bridge = VelkHostBridge::Find()) bridge->SavedProfile();
    // The pictures of the saved look go to the backend once the service has the look: a
    // refused save shows no success mark.
    Ref<CustomizeSceneManager> self(this);
    if (IAvatarCapture* capture = IAvatarCapture::Find()) {
        capture->StartCapture(
            false,
            [self] {
                if (CustomizeSceneManager* me = self.get()) me->ShowOK();
            },
            [self] {
                if (CustomizeSceneManager* me = self.get()) me->ShowFail();
            });
    }
}

void CustomizeSceneManager::OnUpdateFail(const std::string& error) {
    VelkDebug::Log("Upload profile failed, " + error, DebugSource::App);
    // Clearing the flag lets the user try again. No capture starts, so the pictures are not
    // renewed for a refused look.
    _saveInProgress = false;
    HideLoading();
}

void CustomizeSceneManager::ShowOK() {
    if (UniLogTxt* notices = UniLogTxt::Instance()) notices->ShowFlag();
}

void CustomizeSceneManager::ShowFail() {
    if (UniLogTxt* notices = UniLogTxt::Instance()) notices->ShowFail();
}

namespace {
// Holds the close request back while IsFlag reports a mark on screen, so closing does not cut it
// short. A missing UniLogTxt counts as no mark. The task uses no member of the manager, so it can
// finish after the manager is gone.
Task CloseWhenFlagGone() {
    WaitUntil flagGone{[] {
        UniLogTxt* notices = UniLogTxt::Instance();
        return !notices || !notices->IsFlag();
    }};
    co_await flagGone;
    if (VelkHostBridge* bridge = VelkHostBridge::Find()) bridge->RequestCloseScene();
}
}  // namespace

void CustomizeSceneManager::CloseScene() {
    // The back button and the notices can each ask to close. A repeat while the first request is
    // waiting is dropped, so the host is not asked twice.
    if (_closeTask.IsRunning()) return;
    // A task needs an active owner; a hidden view closes without an owner.
    Component* owner = gameObject()->activeInHierarchy() ? this : nullptr;
    _closeTask = StartCoroutine(owner, CloseWhenFlagGone());
}

void CustomizeSceneManager::OnResetBtnClick() {
    if (CustomizePanelController* panel = _panelControl.get()) panel->Reset();
    // The background is handled apart from the panel's reset, so it is cleared even when no panel
    // controller was found.
    if (UniBackgroundManager* background = UniBackgroundManager::Instance())
        background->ClearBackground();
}

}  // namespace velk
