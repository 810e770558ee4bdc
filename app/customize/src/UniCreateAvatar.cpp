/*
 * Runs the view that loads an avatar by id and lets the user go on or back. Init finds or creates
 * the avatar, starts generation, and takes over the camera and the background. Going on passes
 * through a screen capture when one is available and ends in GotoWorld; going back ends in
 * CloseScene. Both routes ask the host to close the scene and then give the camera and background
 * back through ClearData. A small marker file is written on going on and emptied by Init.
 */
#include "velk/app/customize/UniCreateAvatar.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "velk/anim/Animator.h"
#include "velk/app/customize/CustomizeSceneManager.h"
#include "velk/app/customize/IAvatarCapture.h"
#include "velk/app/customize/SceneHelpers.h"
#include "velk/app/customize/UniBackgroundManager.h"
#include "velk/base/AvatarSession.h"
#include "velk/base/Messenger.h"
#include "velk/base/VelkDebug.h"
#include "velk/bridge/UniAvatarManager.h"
#include "velk/bridge/UniLogTxt.h"
#include "velk/bridge/VelkHostBridge.h"
#include "velk/render/Camera.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"
#include "velk/sdk/cartoon/VelkAvatarProfileUtil.h"
#include "velk/ui/Button.h"
#include "velk/ui/RawImage.h"

namespace velk {

using VelkSDK::VelkAvatarBehavior;

// Cuts at the first "Android": "/storage/emulated/0/Android/data/x" yields "/storage/emulated/0/"
// plus the marker folder and file. The doubled slash that results counts as one on POSIX systems.
// An empty directory gives an empty path, which WriteMarker reports.
std::string UniCreateAvatar::MarkerPath(const std::string& dataDirectory) {
    const size_t at = dataDirectory.find("Android");
    // On a phone: the shared storage root before the app's "Android" folder. On a desktop
    // host: inside the app data directory itself.
    if (at != std::string::npos)
        return dataDirectory.substr(0, at) + "/" + kMarkerFolder + "/" + kMarkerFile;
    if (dataDirectory.empty()) return {};
    return dataDirectory + "/" + kMarkerFolder + "/" + kMarkerFile;
}

void UniCreateAvatar::WriteMarker(const std::string& text) {
    if (!markerEnabled) return;
    const std::string path = MarkerPath(AppPaths::DataDirectory());
    if (path.empty()) {
        VelkDebug::LogWarning("No marker file: there is no app data directory", DebugSource::App);
        return;
    }
    std::error_code ec;
    // Emptying is for a marker that exists; only go-on creates one.
    if (text.empty() && !std::filesystem::exists(path, ec)) return;
    // The error code is not examined here: if the folder could not be made, opening the file fails
    // and the stream check below logs it.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) VelkDebug::LogWarning("Could not write the marker file " + path, DebugSource::App);
}

namespace {
/// Tags the subscriptions to the avatar this view created, undone when it creates another.
constexpr char kCreatedAvatarEvents = 0;
}  // namespace

void UniCreateAvatar::Awake() {
    connections() +=
        Messenger::Connect(MessengerEvents::ACC_LOADED, this, &UniCreateAvatar::LoadedACC);
    // The loading display stays up until ACC_LOADED arrives or generation fails.
    ShowLoading(true);
}

void UniCreateAvatar::Start() {
    if (GameObject* go = gotoBtn.get())
        if (auto* button = go->GetComponent<Button>())
            connections() += button->onClick.Connect(this, &UniCreateAvatar::SaveBtn);
    if (GameObject* go = backBtn.get())
        if (auto* button = go->GetComponent<Button>())
            connections() += button->onClick.Connect(this, &UniCreateAvatar::CloseScene);
}

void UniCreateAvatar::OnCloned(const CloneMap& map) {
    gotoBtn = map.Map(gotoBtn);
    backBtn = map.Map(backBtn);
    mainCameraTransf = map.Map(mainCameraTransf);
    mainAnimator = map.Map(mainAnimator);
    // The copy starts without an avatar and gets one from its own Init.
    _avatar = nullptr;
}

// An assigned camera object wins over the scene's main camera. This method hides the class name
// inside the class, hence the velk:: qualification.
GameObject* UniCreateAvatar::Camera() const {
    if (GameObject* go = mainCameraTransf.get()) return go;
    velk::Camera* main = velk::Camera::main();
    return main ? main->gameObject() : nullptr;
}

// An empty id changes no state: it shows a notice whose callback closes the scene.
void UniCreateAvatar::Init(const std::string& avatarId, const std::string& initGender) {
    if (avatarId.empty()) {
        Ref<UniCreateAvatar> self(this);
        customize::ShowNotice(CustomizeSceneManager::kNoticeBadMessage, [self] {
            if (UniCreateAvatar* me = self.get()) me->CloseScene();
        });
        return;
    }
    currentAvatar = avatarId;
    genderType = initGender;
    UniAvatarManager* avatars = UniAvatarManager::Instance();
    // An avatar the manager already holds is reused, and the generate events are connected just
    // for one created here.
    if (!avatars || !avatars->avatar()) {
        if (VelkAvatarBehavior* created = customize::CreatePresetAvatar(initGender)) {
            // The address of the tag serves as the key. Dropping the earlier subscriptions first
            // keeps results of a previously created avatar from reaching this view.
            connections().Clear(&kCreatedAvatarEvents);
            connections().Add(
                created->OnGenerateAvatarSuccess.Connect(this, &UniCreateAvatar::OnGenerateSuccess),
                &kCreatedAvatarEvents);
            connections().Add(
                created->OnGenerateAvatarFail.Connect(this, &UniCreateAvatar::OnGenerateFail),
                &kCreatedAvatarEvents);
        }
    }
    // Asked after the creation step, so that an avatar registered by it is picked up.
    IVelkAvatarBehavior* current = avatars ? avatars->avatar() : nullptr;
    _avatar = current ? current->AsComponent() : nullptr;
    if (auto* a = dynamic_cast<VelkAvatarBehavior*>(_avatar.get()))
        a->GenerateAvatarById(avatarId);
    else
        VelkDebug::LogError("No cartoon avatar to load " + avatarId + " into", DebugSource::App);
    SetCameraAnim();
    // Undoes the lock that OnGenerateFail puts on the go-on button.
    SetGotoEnabled(true);
    if (UniBackgroundManager* background = UniBackgroundManager::Instance()) {
        background->SetBackground(backGround, std::nullopt);
        // Only the picture on screen: the recording image stays as the scene set it up.
        if (RawImage* record = background->recordImage.get()) record->set_enabled(false);
    }
    if (VelkHostBridge* bridge = VelkHostBridge::Find()) bridge->AvatarLoadComplete();
    // Empties a marker left by an earlier go-on; it does not create the file.
    WriteMarker("");
}

void UniCreateAvatar::SetCameraAnim() {
    if (Animator* animator = mainAnimator.get()) {
        animEnable = animator->enabled();
        // The animator is stopped before the camera is moved, since a running one could overwrite
        // the new pose. Its former state is kept for ResetCamera.
        animator->set_enabled(false);
    }
    GameObject* camera = Camera();
    if (!camera) return;
    velk::Camera* lens = camera->GetComponent<velk::Camera>();
    if (lens) defaultView = lens->fieldOfView;
    // The pose and field of view must be read before the lines below replace them, or there would
    // be nothing to restore.
    pos = camera->transform()->localPosition();
    rot = camera->transform()->localEulerAngles();
    camera->transform()->set_localPosition({0.0f, 0.7f, 6.0f});
    camera->transform()->set_localEulerAngles({0.0f, 180.0f, 0.0f});
    if (lens) lens->fieldOfView = 30.0f;
    // Tells ClearData that there are saved values to put back.
    setAnim = true;
}

void UniCreateAvatar::ResetCamera() {
    // The camera comes back whenever it was taken over, with or without an animation rig.
    if (GameObject* camera = Camera()) {
        camera->transform()->set_localPosition(pos);
        camera->transform()->set_eulerAngles(rot);
        if (velk::Camera* lens = camera->GetComponent<velk::Camera>())
            lens->fieldOfView = defaultView;
    }
    // Switched back after the camera is restored, and to its earlier state, so an animator that
    // was off stays off.
    if (Animator* animator = mainAnimator.get()) animator->set_enabled(animEnable);
    currentAvatar.clear();
    genderType.clear();
}

void UniCreateAvatar::OnGenerateSuccess(const std::string& avatarID) {
    if (auto* a = dynamic_cast<VelkAvatarBehavior*>(_avatar.get()))
        customize::PlaceLoadedAvatar(*a);
    // The session learns the id on success, not when Init asks for the avatar.
    AvatarSession::SetAvatarID(avatarID);
    if (VelkHostBridge* bridge = VelkHostBridge::Find()) bridge->AvatarLoadComplete();
}

void UniCreateAvatar::OnGenerateFail(const std::string& error) {
    VelkDebug::Log("Generate failed, " + error, DebugSource::App);
    // Uses currentAvatar, the id given to Init, which stays set until ResetCamera clears it.
    customize::ShowNotice(std::string(CustomizeSceneManager::kNoticeGenerateFailed) +
                          currentAvatar);
    ShowLoading(false);
    SetGotoEnabled(false);
}

void UniCreateAvatar::SetGotoEnabled(bool enabled) {
    // SaveBtn tests this flag itself, so the lock holds even if the object has no Button to grey
    // out.
    _gotoEnabled = enabled;
    if (GameObject* go = gotoBtn.get())
        if (auto* button = go->GetComponent<Button>()) button->set_interactable(enabled);
}

void UniCreateAvatar::LoadedACC() {
    ShowLoading(false);
}

void UniCreateAvatar::ShowLoading(bool bShow) {
    if (bShow)
        customize::ShowAvatarLoading();
    else
        customize::HideAvatarLoading();
}

// Going on waits for the capture: success leads to GotoWorld, failure to SaveFail, which shows a
// notice and leaves the scene open. If no capture starts, GotoWorld is called directly. The marker
// is written in either case, before the outcome is known.
void UniCreateAvatar::SaveBtn() {
    if (!_gotoEnabled) return;
    Ref<UniCreateAvatar> self(this);
    IAvatarCapture* capture = IAvatarCapture::Find();
    const bool capturing = capture && capture->StartCapture(
                                          true,
                                          [self] {
                                              if (UniCreateAvatar* me = self.get()) me->GotoWorld();
                                          },
                                          [self] {
                                              if (UniCreateAvatar* me = self.get()) me->SaveFail();
                                          });
    WriteMarker(kMarkerWorld);
    if (UniAvatarManager* avatars = UniAvatarManager::Instance())
        avatars->sceneType = SceneType::NONE;
    ShowLoading(true);
    // Without a screen capture in the scene there is nothing to wait for.
    if (!capturing) GotoWorld();
}

void UniCreateAvatar::GotoWorld() {
    if (VelkHostBridge* bridge = VelkHostBridge::Find()) bridge->RequestCloseScene();
    ClearData();
}

void UniCreateAvatar::SaveFail() {
    if (UniLogTxt* notices = UniLogTxt::Instance()) notices->ShowFail();
}

void UniCreateAvatar::CloseScene() {
    if (VelkHostBridge* bridge = VelkHostBridge::Find()) bridge->RequestCloseScene();
    ClearData();
    if (UniAvatarManager* avatars = UniAvatarManager::Instance())
        avatars->sceneType = SceneType::NONE;
}

// The background is cleared on each call, but the camera is restored once per takeover. A second
// call would otherwise apply saved values over a camera that no longer belongs to this view.
void UniCreateAvatar::ClearData() {
    if (UniBackgroundManager* background = UniBackgroundManager::Instance())
        background->ClearBackground();
    if (setAnim) ResetCamera();
    setAnim = false;
}

void UniCreateAvatar::LoadDefaultAvatar() {
    auto* a = dynamic_cast<VelkAvatarBehavior*>(_avatar.get());
    if (!a) return;
    // Anything other than exactly "female" selects the male profile, including the empty string
    // left after ResetCamera.
    const auto gender = genderType == "female" ? VelkSDK::GenType::FEMALE : VelkSDK::GenType::MALE;
    VelkSDK::VelkAvatarProfileUtil::ApplyProfile(
        a, VelkSDK::VelkAvatarProfileUtil::GetDefaultProfile(gender, true), true);
    a->transform()->set_localPosition(glm::vec3(0.0f));
}

}  // namespace velk
