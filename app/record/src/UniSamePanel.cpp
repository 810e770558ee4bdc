/*
 * Runs a scene in which two avatars dance a routine with its own camera clip: it loops a preview,
 * offers backgrounds and records the dance as a video. Init turns the task's animation id into
 * clip names, ShowAnim loads them, and PlayAnim starts the dancers once both are visible and have
 * their clips. Both save buttons go through RecordAnim and differ in the callback: one copies the
 * video into the gallery, the other uploads it, reports the outcome and closes the scene. The
 * flags isLoad, isRecord and isTimeOut tell coroutines and callbacks, after each wait, whether
 * their work is still wanted.
 */
#include "velk/app/record/UniSamePanel.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "RecordLinks.h"
#include "velk/anim/AnimationClip.h"
#include "velk/anim/Animator.h"
#include "velk/anim/AnimatorController.h"
#include "velk/app/content/ABManager.h"
#include "velk/app/content/Configuration.h"
#include "velk/app/record/UniOssManager.h"
#include "velk/app/record/UniUtils.h"
#include "velk/app/record/VideoRecorder.h"
#include "velk/audio/AudioSource.h"
#include "velk/base/VelkDebug.h"
#include "velk/bridge/UniAvatarManager.h"
#include "velk/bridge/UniLogTxt.h"
#include "velk/bridge/VelkHostBridge.h"
#include "velk/core/Resources.h"
#include "velk/core/Time.h"
#include "velk/render/Camera.h"
#include "velk/sdk/animation/VelkAnimationComponent.h"
#include "velk/ui/AspectRatioFitter.h"
#include "velk/ui/BuiltinSprites.h"
#include "velk/ui/Button.h"
#include "velk/ui/Canvas.h"
#include "velk/ui/RawImage.h"
#include "velk/ui/UiBuild.h"

namespace velk {

using VelkSDK::VelkCartoonAvatarBehavior;

namespace {

namespace fs = std::filesystem;

constexpr const char* kAvatarPreset = "VelkCartoonAvatar";

void Log(const std::string& text) {
    VelkDebug::Log("UniSamePanel: " + text, DebugSource::App);
}
void LogError(const std::string& text) {
    VelkDebug::LogError("UniSamePanel: " + text, DebugSource::App);
}

void SetActive(GameObject* go, bool active) {
    if (go) go->SetActive(active);
}

// Loads one clip by key from the content bundles; a routine without that clip loads nothing.
std::shared_ptr<record_links::ClipLoad> StartLoad(const std::string& name) {
    if (name.empty()) {
        auto none = std::make_shared<record_links::ClipLoad>();
        // Marked finished at once, so a caller can await it like a real load and then find no
        // clip.
        none->done = true;
        return none;
    }
    return record_links::StartClipLoad(name);
}

// One directory shared by all panels. The function-local static is built on first use, so it is
// ready however early SetGalleryDirectory is called, and the returned reference serves for reading
// and writing.
std::string& Gallery() {
    static std::string dir;
    return dir;
}

// The chooser's items: a frame that turns to the accent colour when chosen, the thumbnail in it.
const glm::vec4 kItemFrame{1.0f, 1.0f, 1.0f, 0.22f};
const glm::vec4 kItemChosen{1.0f, 0.78f, 0.18f, 1.0f};
constexpr float kItemBorder = 7.0f;
// A background table can be long; the chooser shows this many at most.
constexpr size_t kMaxBackgrounds = 60;

void SetFrame(GameObject* item, bool chosen) {
    if (!item) return;
    if (auto* frame = item->GetComponent<Image>()) frame->color = chosen ? kItemChosen : kItemFrame;
    // The tick is found by its object name, which has to match the one AddBgItem gives it.
    if (Transform* mark = item->transform()->Find("Selected"))
        mark->gameObject()->SetActive(chosen);
}

// The clip names of one routine. The pointers refer to string literals, so nothing here owns or
// frees them.
struct Routine {
    const char* male;
    const char* female;
    const char* camera;
};

}  // namespace

// Fills human with the male and female clip names and returns the camera's. For
// "anim_003_sync-dance_02" these are "A_M_003_sync-dance_02", "A_F_003_sync-dance_female_02" and
// "A_C_003_sync-dance_camera_noFOV". An unknown name leaves human untouched and returns an empty
// string, which Init takes as a refusal.
std::string UniSamePanel::ChangeAnimName(const std::string& name,
                                         std::array<std::string, 2>& human) {
    // The values are passed on unchanged as load keys, so an irregular spelling such as
    // "pat-and-pickupcamera" is part of the key. Tidying it here would ask for a different clip.
    static const std::map<std::string, Routine> kRoutines = {
        {"anim_002_walk-to-dance_02",
         {"A_M_002_walk-to-dance_02", "A_F_002_walk-to-dance_female_02",
          "A_C_002_walk-to-dance_camer_noFOV"}},
        {"anim_003_sync-dance_02",
         {"A_M_003_sync-dance_02", "A_F_003_sync-dance_female_02",
          "A_C_003_sync-dance_camera_noFOV"}},
        {"anim_004_pat-and-pickup_02",
         {"A_M_004_pat-and-pickup_02", "A_F_004_pat-and-pickup_female_02",
          "A_C_004_pat-and-pickupcamera_noFOV"}},
        {"anim_005_dance-sideway_02",
         {"A_M_005_dance-sideway_02", "A_F_005_dance-sideway_female_02",
          "A_C_005_dance-sideway_camera_noFOV"}},
        {"anim_007_dress-dance-together_02",
         {"A_M_007_dress-dance-together_02", "A_F_007_dress-dance-together_female_02",
          "A_C_007_dress-dance-together_camera_noFOV"}},
        {"anim_008_spin-to-dance_02",
         {"A_M_008_spin-to-dance_02", "A_F_008_spin-to-dance_female_02",
          "A_C_008_spin-to-dance_camera_noFOV"}},
        {"anim_009_dance-to-butt-bump_02",
         {"A_M_009_dance-to-butt-bump_02", "A_F_009_dance-to-butt-bump_female_02",
          "A_C_009_dance-to-butt-bum_camera_noFOV"}},
        {"anim_010_cute-dance_02",
         {"A_M_010_cute-dance_02", "A_F_010_cute-dance_female_02",
          "A_C_010_cute-dance_camera_noFOV"}},
        {"anim_011_dance-to-turn-around_02",
         {"A_M_011_dance-to-turn-around_02", "A_F_011_dance-to-turn-around_female_02",
          "A_C_011_dance-to-turn-around_camera_noFOV"}},
    };
    auto it = kRoutines.find(name);
    if (it == kRoutines.end()) {
        LogError("ChangeAnimName: no routine " + name);
        return {};
    }
    human[0] = it->second.male;
    human[1] = it->second.female;
    return it->second.camera;
}

// Picks the preview position from the number inside the camera clip's name:
// "A_C_007_dress-dance-together_camera_noFOV" contains "007" and moves the camera back to z = 7.
// Routines 003, 005, 009 and 010 match no branch and keep the current pose.
void UniSamePanel::ChangePreViewCam(const std::string& name) {
    Camera* cam = mainCameraTransf.get();
    if (!cam) return;
    Transform* t = cam->transform();
    if (name.find("002") != std::string::npos) {
        t->set_localPosition({0.0f, 0.9f, 6.0f});
    } else if (name.find("004") != std::string::npos) {
        t->set_localPosition({-0.2f, 0.9f, 5.0f});
    } else if (name.find("007") != std::string::npos) {
        t->set_localPosition({0.5f, 0.9f, 7.0f});
    } else if (name.find("008") != std::string::npos) {
        t->set_localPosition({-8.0f, 0.9f, -1.2f});
        // Only this routine is viewed from the side, so only this branch turns the camera.
        // ResetCamera sets the rotation back to 180 degrees.
        t->set_eulerAngles({0.0f, 90.0f, 0.0f});
    } else if (name.find("011") != std::string::npos) {
        t->set_localPosition({-0.2f, 0.9f, 4.6f});
    }
}

// Start positions for several models: the first two stand 0.6 apart on the x axis, a third one
// unit along z, and further ones at the origin.
glm::vec3 UniSamePanel::GetPoint(int index) {
    switch (index) {
        case 0:
            return {0.3f, 0.0f, 0.0f};
        case 1:
            return {-0.3f, 0.0f, 0.0f};
        case 2:
            return {0.0f, 0.0f, 1.0f};
        default:
            return {0.0f, 0.0f, 0.0f};
    }
}

void UniSamePanel::SetGalleryDirectory(std::string dir) {
    Gallery() = std::move(dir);
}

std::string UniSamePanel::GalleryDirectory() {
    return Gallery().empty() ? AppPaths::InData("Movies") : Gallery();
}

void UniSamePanel::OnCloned(const CloneMap& map) {
    back_btn = map.Map(back_btn.get());
    bg_Btn = map.Map(bg_Btn.get());
    choose_Btn = map.Map(choose_Btn.get());
    music_Btn = map.Map(music_Btn.get());
    save_Btn = map.Map(save_Btn.get());
    saveAndBack_Btn = map.Map(saveAndBack_Btn.get());
    bgPanel = map.Map(bgPanel.get());
    Loading = map.Map(Loading.get());
    saveLoading = map.Map(saveLoading.get());
    img = map.Map(img.get());
    music_img = map.Map(music_img.get());
    music = map.Map(music.get());
    mBgAnimator = map.Map(mBgAnimator.get());
    bgList = map.Map(bgList.get());
    bgClick = map.Map(bgClick.get());
    bgImage = map.Map(bgImage.get());
    recordBgImage = map.Map(recordBgImage.get());
    // The source's items belong to its own list. With the request flag cleared as well, the clone
    // loads the table and builds items for itself.
    _bgItems.clear();
    _bgRequested = false;
}

// Fills in only the references that are still empty, so it can be called again at each entry point
// and picks up objects that appeared since. The order matters: the recorder gives the recording
// camera, and that camera gives its animator and override controller.
void UniSamePanel::BindScene() {
    if (!mainCameraTransf.get())
        if (Camera* main = Camera::main()) {
            mainCameraTransf = main;
            mainAnimator = main->gameObject()->GetComponent<Animator>();
        }
    if (!videoRecorder.get()) videoRecorder = GameObject::FindObjectOfType<VideoRecorder>(true);
    if (!mCamera.get())
        if (VideoRecorder* recorder = videoRecorder.get()) mCamera = recorder->cameraToRender.get();
    if (!mCameraAnimator.get())
        if (Camera* cam = mCamera.get()) {
            mCameraAnimator = cam->gameObject()->GetComponent<Animator>();
            if (Animator* a = mCameraAnimator.get())
                mCameraOverrides = std::dynamic_pointer_cast<AnimatorOverrideController>(
                    a->runtimeAnimatorController());
        }
    // The recording's background lies on a plane of the recording camera, drawn by it alone.
    if (RawImage* record = recordBgImage.get())
        if (auto* canvas = record->gameObject()->GetComponentInParent<Canvas>();
            canvas && !canvas->worldCamera.get())
            canvas->worldCamera = mCamera.get();
}

void UniSamePanel::Awake() {
    BindScene();
    if (Button* b = saveAndBack_Btn.get())
        connections() += b->onClick.Connect(this, &UniSamePanel::OnSaveAndBack);
    if (Button* b = save_Btn.get())
        connections() += b->onClick.Connect(this, &UniSamePanel::OnSaveBtn);
    if (Button* b = bg_Btn.get())
        connections() += b->onClick.Connect(this, &UniSamePanel::OnBgClick);
    if (Button* b = music_Btn.get())
        connections() += b->onClick.Connect(this, &UniSamePanel::OnMusicClick);
    if (Button* b = back_btn.get())
        connections() += b->onClick.Connect(this, &UniSamePanel::OnCloseClick);
    if (GameObject* catcher = bgClick.get()) {
        if (auto* click = catcher->GetComponent<UniBgClick>()) click->panel = this;
        // Hidden until OnBgClick opens the chooser, and hidden again by CloseBg.
        catcher->SetActive(false);
    }
    // The parent of the models that GetVelkAvatar creates. The panel makes it once and destroys it
    // in OnDestroy.
    if (!pObj.get()) {
        GameObject* p = GameObject::Create("photobject");
        p->transform()->set_position({0.0f, 0.0f, 0.0f});
        pObj = p;
    }
}

void UniSamePanel::OnDestroy() {
    DropRecording();
    // Checked first because the main camera's objects may already be gone when the panel is
    // destroyed.
    if (mainAnimator.get()) ResetCamera();
    if (GameObject* p = pObj.get()) GameObject::Destroy(p);
}

void UniSamePanel::SetComp() {
    BindScene();
    // Each video scene starts folded, without a background.
    CloseBg();
    // Besides clearing the picture, this raises the choice counter, so a background still loading
    // from an earlier scene is dropped when it arrives.
    SetVideoBackground("");
    SetActive(bgPanel.get(), true);
    LoadBackgrounds();
    StartCoroutine(this, GetCameraAnim(Ref<UniSamePanel>(this)));
}

Task UniSamePanel::GetCameraAnim(Ref<UniSamePanel> self) {
    UniSamePanel* me = self.get();
    if (!me) co_return;
    me->pos = {0.0f, 0.9f, 4.6f};
    me->rot = {0.0f, 180.0f, 0.0f};
    if (Animator* a = me->mainAnimator.get()) {
        // The animator's state and, below, the field of view are saved before they are changed,
        // because ResetCamera restores both from these fields.
        me->animEnable = a->enabled();
        a->set_enabled(false);
    }
    if (Camera* cam = me->mainCameraTransf.get()) me->defaultView = cam->fieldOfView;
    co_await WaitSeconds{1.3f};
    if (UniSamePanel* again = self.get()) again->SetCameraAnim();
}

void UniSamePanel::SetCameraAnim() {
    // Switched off before the pose is set, since a running animator could overwrite it.
    if (Animator* a = mainAnimator.get()) a->set_enabled(false);
    if (Camera* cam = mainCameraTransf.get()) {
        cam->transform()->set_localPosition(pos);
        cam->fieldOfView = 36.0f;
    }
}

// Replaces the models under pObj with count new ones. A preset that cannot be created is skipped,
// so the result can be shorter than count and callers must go by its size.
std::vector<VelkCartoonAvatarBehavior*> UniSamePanel::GetVelkAvatar(int count) {
    std::vector<VelkCartoonAvatarBehavior*> out;
    if (!pObj.get()) return out;
    Transform* parent = pObj->transform();
    // Runs backwards because DestroyImmediate removes a child at once and shifts those behind it.
    // With two children, a forward loop would remove index 0 and then find nothing at index 1. The
    // index is signed so that it can reach -1 and end the loop.
    for (int i = int(parent->childCount()) - 1; i >= 0; --i)
        GameObject::DestroyImmediate(parent->GetChild(size_t(i))->gameObject());
    for (int i = 0; i < count; ++i) {
        GameObject* go = Resources::Instantiate(kAvatarPreset, parent);
        if (!go) {
            LogError(std::string("no preset model ") + kAvatarPreset);
            continue;
        }
        // A single model stands at the origin. Several take their points by loop index, so one
        // failed creation does not move the others.
        go->transform()->set_localPosition(count == 1 ? glm::vec3(0.0f) : GetPoint(i));
        go->SetActive(true);
        if (auto* b = go->GetComponent<VelkCartoonAvatarBehavior>()) out.push_back(b);
    }
    return out;
}

// Only sets the clip and its looping. Playback starts in Init, so the clip has to be set before
// Init for the music to play with the preview.
void UniSamePanel::SetMusic(AudioClipPtr clip, bool isShow) {
    if (Button* b = music_Btn.get()) b->gameObject()->SetActive(isShow);
    if (AudioSource* m = music.get()) {
        m->set_clip(std::move(clip));
        m->set_loop(true);
    }
}

void UniSamePanel::Init(std::vector<VelkMsg> o, int id, const std::string& task_id) {
    BindScene();
    ctask_id = task_id;
    currentVelkMsgs = std::move(o);
    cid = id;
    animName = currentVelkMsgs.empty() ? std::string()
                                       : ChangeAnimName(currentVelkMsgs[0].item.animation_ids);
    if (animName.empty()) {
        // A routine outside the table: nothing to dance or record.
        LogError("Init: the video task's animation id is not a routine; nothing is recorded");
        // isLoad is left as it is, so a CloseWhenLoad already waiting still closes the scene.
        return;
    }
    for (VelkMsg& m : currentVelkMsgs)
        if (VelkCartoonAvatarBehavior* b = m.velk.get())
            b->transform()->set_localPosition({0.0f, 0.0f, 0.0f});
    if (AudioSource* m = music.get(); m && m->clip()) m->Play();
    ChangePreViewCam(animName);
    ShowAnim();
}

void UniSamePanel::ShowAnim() {
    StartCoroutine(this, LoadAnimClip(Ref<UniSamePanel>(this)));
}

Task UniSamePanel::LoadAnimClip(Ref<UniSamePanel> self) {
    UniSamePanel* me = self.get();
    if (!me) co_return;
    // Copies, because another Init could replace the messages and clip names while this coroutine
    // waits.
    const std::vector<VelkMsg> msgs = me->currentVelkMsgs;
    const std::array<std::string, 2> human = me->humanAnims;
    for (const VelkMsg& m : msgs) {
        VelkCartoonAvatarBehavior* b = m.velk.get();
        if (!b) continue;
        const bool male = b->GetGender() == VelkSDK::GenType::MALE;
        const std::string name = male ? human[0] : human[1];
        auto wait = StartLoad(name);
        co_await WaitFor(wait);
        me = self.get();
        if (!me) co_return;
        if (!wait->clip) {
            LogError("LoadAnimClip: the clip " + name + " could not be loaded");
            continue;
        }
        if (male) {
            // The male dancer's clip times the whole routine: anim_time stays as the length to
            // record, while mTime is counted down by Update. Clearing isAnim lets that countdown
            // run.
            me->anim_time = me->mTime = wait->clip->length();
            me->isAnim = false;
        }
        // Fetched again because the avatar may have been destroyed while its clip was loading.
        if ((b = m.velk.get())) b->AddExtraAnimationClip(name, wait->clip);
    }
    auto camera = StartLoad(me->animName);
    co_await WaitFor(camera);
    me = self.get();
    if (!me) co_return;
    if (camera->clip) {
        if (Animator* a = me->mCameraAnimator.get()) {
            a->set_enabled(true);
            if (me->mCameraOverrides) me->mCameraOverrides->Set(me->state, camera->clip);
            // Into the slot that took the clip: the idle state holds no camera motion.
            a->CrossFadeInFixedTime(me->state, 0.2f);
        }
    } else {
        LogError("LoadAnimClip: the camera clip " + me->animName + " could not be loaded");
    }
    // Started even when the camera's clip is missing, so the dancers still perform in front of a
    // still camera.
    StartCoroutine(me, PlayAnim(self));
}

VelkCartoonAvatarBehavior* UniSamePanel::Dancer(int i) const {
    // The cast turns a negative index into a huge one, so a single comparison covers both ends: -1
    // gives null just as an index past the last message does.
    return size_t(i) < currentVelkMsgs.size() ? currentVelkMsgs[size_t(i)].velk.get() : nullptr;
}

// Uses the same gender rule as LoadAnimClip. The two must agree, because PlayAnim waits until a
// clip under this name is on the avatar.
std::string UniSamePanel::ClipOf(const VelkCartoonAvatarBehavior* b) const {
    if (!b) return {};
    return b->GetGender() == VelkSDK::GenType::MALE ? humanAnims[0] : humanAnims[1];
}

// Gives the state that is free for the next clip. As the preview loops, the slots go State_1,
// State_2, State_1 and so on, so the clip being shown is not replaced while it plays. An unknown
// state gives an empty string and the dancer is skipped.
std::string UniSamePanel::GetAvailableState(const Animator* anim) {
    if (!anim) return {};
    const AnimatorStateInfo info = anim->GetCurrentAnimatorStateInfo(0);
    if (info.IsName("State_0") || info.IsName("State_2")) return "State_1";
    if (info.IsName("State_1")) return "State_2";
    return {};
}

Task UniSamePanel::PlayAnim(Ref<UniSamePanel> self) {
    // Both models showing, then both clips in place (a clip that never loads keeps this
    // waiting; the load time-out then closes the scene).
    {
        WaitUntil shown{[self] {
            UniSamePanel* me = self.get();
            // A destroyed panel ends the wait at once, and the check after both waits then leaves
            // the coroutine.
            if (!me) return true;
            for (int i = 0; i < 2; ++i) {
                VelkCartoonAvatarBehavior* b = me->Dancer(i);
                if (b &&
                    !(b->CurrentAvatar() && b->CurrentAvatar()->gameObject()->activeInHierarchy()))
                    return false;
            }
            return true;
        }};
        co_await shown;
    }
    {
        WaitUntil clips{[self] {
            UniSamePanel* me = self.get();
            if (!me) return true;
            for (int i = 0; i < 2; ++i) {
                VelkCartoonAvatarBehavior* b = me->Dancer(i);
                // A missing dancer does not hold up the other one.
                if (!b) continue;
                VelkSDK::VelkAnimationInfo* info = b->GetAnimationInfoByName(me->ClipOf(b));
                if (!info || !info->animClip) return false;
            }
            return true;
        }};
        co_await clips;
    }
    UniSamePanel* me = self.get();
    if (!me) co_return;
    // Hidden only now, when the dancers are visible and have their clips, so the user does not see
    // half-loaded models.
    me->ShowLoading(false);
    for (int i = 0; i < 2; ++i) {
        VelkCartoonAvatarBehavior* b = me->Dancer(i);
        VelkSDK::VelkAvatar* avatar = b ? b->CurrentAvatar() : nullptr;
        Animator* anim = avatar ? avatar->animator.get() : nullptr;
        if (!anim) continue;
        anim->set_enabled(true);
        VelkSDK::VelkAnimationInfo* info = b->GetAnimationInfoByName(me->ClipOf(b));
        const std::string slot = GetAvailableState(anim);
        if (!info || !info->animClip || slot.empty()) continue;
        // The clip must be in its slot before the crossfade starts, or the fade would lead into
        // whatever the slot held before.
        if (avatar->overrideController) avatar->overrideController->Set(slot, info->animClip);
        if (Transform* generic = avatar->transform()->parent())
            generic->set_localPosition({0.0f, 0.0f, 0.0f});
        anim->CrossFadeInFixedTime(slot, 0.2f);
    }
    // Tells a waiting CloseWhenLoad that the load succeeded, so it leaves the scene open.
    me->isLoad = false;
}

void UniSamePanel::Update() {
    // The preview loops: the routine starts again half a second after it ended.
    if (isAnim || anim_time <= 0.0f) return;
    mTime -= static_cast<float>(Time::deltaTime());
    if (mTime < -0.5f) {
        // Set before the reload so that the following frames do not start another one.
        // LoadAnimClip clears it once mTime is refilled. A 10 second clip thus starts again about
        // 10.5 seconds after its timer was set.
        isAnim = true;
        ShowAnim();
    }
}

void UniSamePanel::SetState() {
    isLoad = true;
    isTimeOut = false;
    StartCoroutine(this, CloseWhenLoad(Ref<UniSamePanel>(this)));
}

// Gives the load 10 seconds, then shows a message for 2 more. isLoad is checked after both waits,
// so a load that finishes while the message is up still keeps the scene open.
Task UniSamePanel::CloseWhenLoad(Ref<UniSamePanel> self) {
    co_await WaitSeconds{10.0f};
    UniSamePanel* me = self.get();
    if (!me || !me->isLoad) co_return;
    if (UniLogTxt* log = UniLogTxt::Instance()) log->ShowLog("网络链接超时");
    co_await WaitSeconds{2.0f};
    me = self.get();
    if (!me || !me->isLoad) co_return;
    me->CloseScene();
    me->isLoad = false;
}

void UniSamePanel::ShowLoading(bool isShow) {
    SetActive(Loading.get(), isShow);
}
void UniSamePanel::ShowSaveLoading(bool isShow) {
    SetActive(saveLoading.get(), isShow);
}

void UniSamePanel::OnMusicClick() {
    GameObject* mark = music_img.get();
    // The mark is visible while the music is off. A click on a hidden mark gives off = true: the
    // mark appears and the music stops. Without a mark, each click stops the music.
    const bool off = mark ? !mark->activeSelf() : true;
    SetActive(mark, off);
    if (AudioSource* m = music.get()) {
        if (off)
            m->Stop();
        else
            m->Play();
    }
}

void UniSamePanel::OnBgClick() {
    if (Animator* a = mBgAnimator.get()) a->SetBool("Expand", true);
    SetActive(bgClick.get(), true);
}

void UniSamePanel::CloseBg() {
    if (Animator* a = mBgAnimator.get()) a->SetBool("Expand", false);
    SetActive(bgClick.get(), false);
}

// The animator's "Expand" flag is the only record of the chooser's state, so there is no second
// flag to keep in step. Without an animator the chooser counts as closed.
bool UniSamePanel::BgOpen() const {
    const Animator* a = mBgAnimator.get();
    return a && a->GetBool("Expand");
}

void UniSamePanel::LoadBackgrounds() {
    if (_bgRequested) return;
    // Set before the load starts, so a scene opened while the table is still on its way does not
    // request it again.
    _bgRequested = true;
    Ref<UniSamePanel> self(this);
    ABManager::Instance()->LoadObj<Config_Background_Table>(
        Configuration::CONFIG_BACKGROUND,
        [self](std::shared_ptr<const Config_Background_Table> table, ABManager::ABStatus status) {
            UniSamePanel* me = self.get();
            if (!me) return;
            if (status != ABManager::ABStatus::success || !table) {
                LogError("the background table could not be loaded; the chooser offers none");
                // OnBgTable accepts a null table and still builds the item for no background.
                table = nullptr;
            }
            me->OnBgTable(std::move(table));
        });
}

void UniSamePanel::OnBgTable(std::shared_ptr<const Config_Background_Table> table) {
    _bgRecords.clear();
    if (table)
        for (const DATA_BG& record : table->config_bg)
            if (record.enable && !record.pic_name.empty()) _bgRecords.push_back(record);
    // The stable sort keeps the table's own sequence among equal orders: records with orders 2, 1,
    // 1 come out as the two 1s in their original sequence, then the 2.
    std::stable_sort(_bgRecords.begin(), _bgRecords.end(),
                     [](const DATA_BG& a, const DATA_BG& b) { return a.order < b.order; });
    if (_bgRecords.size() > kMaxBackgrounds) {
        LogError("the background table lists " + std::to_string(_bgRecords.size()) +
                 " backgrounds; the chooser shows the first " + std::to_string(kMaxBackgrounds));
        // Cut after sorting, so the records that stay are those with the lowest order. Of 75
        // records, the last 15 are dropped.
        _bgRecords.resize(kMaxBackgrounds);
    }
    for (Ref<GameObject>& item : _bgItems)
        if (GameObject* go = item.get()) GameObject::DestroyImmediate(go);
    _bgItems.clear();
    // "none"
    AddBgItem(kNoBackgroundItem, "\xE6\x97\xA0");
    Ref<UniSamePanel> self(this);
    for (const DATA_BG& record : _bgRecords) {
        GameObject* item = AddBgItem(record.pic_name, "");
        if (!item) continue;
        // The thumbnail may arrive after its item has been destroyed, so the callback holds a Ref
        // and checks it.
        Ref<GameObject> itemRef(item);
        UniUtils::LoadTextureRequest(
            kIconFolder + record.icon_name + ".png", [itemRef](const UniUtils::LoadResult& r) {
                GameObject* go = itemRef.get();
                if (!go) return;
                if (!r.ok) {
                    LogError("no thumbnail " + r.url + ": " + r.error);
                    return;
                }
                if (Transform* icon = go->transform()->Find("Icon"))
                    if (auto* raw = icon->gameObject()->GetComponent<RawImage>()) {
                        raw->texture = r.texture;
                        raw->set_enabled(true);
                    }
            });
    }
    // A background may have been chosen before these items existed, so the mark is set from the
    // current state.
    MarkBgItem(_bgName.empty() ? std::string(kNoBackgroundItem) : _bgName);
}

// Builds one chooser item and adds it to _bgItems. The object's name doubles as its key:
// MarkBgItem compares it with the chosen picture's name, so it must stay equal to pic_name.
// Returns null when there is no list to put it in.
GameObject* UniSamePanel::AddBgItem(const std::string& name, const std::string& label) {
    GameObject* list = bgList.get();
    if (!list) return nullptr;
    RectTransform* rt = UiBuild::Node(list->transform(), name, {0.0f, 1.0f}, {0, 0}, {100, 100});
    GameObject* item = rt->gameObject();
    Image* frame =
        UiBuild::AddImage(item, kItemFrame, BuiltinSprites::RoundedRect(18), Image::Type::Sliced);
    auto* button = item->AddComponent<Button>();
    button->targetGraphic = frame;
    GameObject* icon = UiBuild::Fill(item->transform(), "Icon", kItemBorder)->gameObject();
    auto* raw = icon->AddComponent<RawImage>();
    // The thumbnail lies over the button's frame and must let clicks through to it. The plate,
    // text and tick are set the same way.
    raw->raycastTarget = false;
    raw->color = glm::vec4(1.0f);
    raw->set_enabled(false);  // until its thumbnail arrives
    if (!label.empty()) {
        GameObject* plate = UiBuild::Fill(item->transform(), "Plate", kItemBorder)->gameObject();
        UiBuild::AddImage(plate, glm::vec4(0.28f, 0.30f, 0.35f, 1.0f),
                          BuiltinSprites::RoundedRect(12), Image::Type::Sliced)
            ->raycastTarget = false;
        UiBuild::AddLabel(UiBuild::Fill(plate->transform(), "Text", 4)->gameObject(), label, 30,
                          glm::vec4(1.0f))
            ->raycastTarget = false;
    }
    // The chosen item's tick in its corner.
    RectTransform* mark =
        UiBuild::Node(item->transform(), "Selected", {1.0f, 1.0f}, {-4, -4}, {30, 30});
    UiBuild::AddImage(mark->gameObject(), kItemChosen, BuiltinSprites::RoundedRect(15),
                      Image::Type::Sliced)
        ->raycastTarget = false;
    mark->gameObject()->SetActive(false);
    Ref<UniSamePanel> self(this);
    // The item for no background passes an empty name, which SetVideoBackground takes as a request
    // to clear the picture.
    const std::string pic = name == kNoBackgroundItem ? std::string() : name;
    connections() += button->onClick.Connect([self, pic] {
        if (UniSamePanel* me = self.get()) me->SetVideoBackground(pic);
    });
    _bgItems.emplace_back(item);
    return item;
}

void UniSamePanel::MarkBgItem(const std::string& name) {
    for (Ref<GameObject>& item : _bgItems)
        if (GameObject* go = item.get()) SetFrame(go, go->name() == name);
}

void UniSamePanel::SetVideoBackground(const std::string& pic_name) {
    // Raised on each call, including a clear or a repeated choice, so that earlier loads become
    // stale. If A is chosen as 1 and B as 2, A's late picture carries 1, no longer matches and is
    // dropped.
    const uint64_t choice = ++_bgChoice;
    if (pic_name.empty()) {
        _bgName.clear();
        ShowVideoBackground(nullptr);
        MarkBgItem(kNoBackgroundItem);
        return;
    }
    // Choosing the shown background again needs no load, but the counter has already moved, so a
    // different picture still on its way is given up.
    if (pic_name == _bgName) return;
    Ref<UniSamePanel> self(this);
    UniUtils::LoadTextureRequest(
        kBackgroundFolder + pic_name + ".png",
        [self, choice, pic_name](const UniUtils::LoadResult& r) {
            UniSamePanel* me = self.get();
            // A later choice wins over a picture that arrives after it.
            if (!me || choice != me->_bgChoice) return;
            if (!r.ok) {
                LogError("the background " + pic_name + " could not be loaded: " + r.error);
                // The previous background and its mark stay as they were.
                return;
            }
            // Set only once the picture has arrived, so _bgName names what is on screen and not
            // what was asked for.
            me->_bgName = pic_name;
            me->ShowVideoBackground(r.texture);
            me->MarkBgItem(pic_name);
            Log("background " + pic_name);
        });
}

void UniSamePanel::ShowVideoBackground(std::shared_ptr<Texture2D> picture) {
    // The preview and the recording each have their own image. Both get the same picture, so the
    // video matches what the user saw.
    for (RawImage* image : {bgImage.get(), recordBgImage.get()}) {
        if (!image) continue;
        image->texture = picture;
        image->set_enabled(picture != nullptr);
        // The size check keeps the division below from dividing by zero. A picture of 1920 by 1080
        // gives a ratio of about 1.78.
        if (picture && picture->width() > 0 && picture->height() > 0)
            if (auto* fitter = image->gameObject()->GetComponent<AspectRatioFitter>())
                fitter->aspectRatio =
                    static_cast<float>(picture->width()) / static_cast<float>(picture->height());
    }
}

void UniSamePanel::OnSaveBtn() {
    Ref<UniSamePanel> self(this);
    RecordAnim([self](const std::string& path) {
        if (UniSamePanel* me = self.get()) me->SaveMp4(path);
    });
}

void UniSamePanel::OnSaveAndBack() {
    Ref<UniSamePanel> self(this);
    RecordAnim([self](const std::string& path) {
        if (UniSamePanel* me = self.get()) me->UpLoadVideo(path);
    });
}

void UniSamePanel::RecordAnim(std::function<void(const std::string&)> callBack) {
    if (isRecord) return;
    BindScene();
    CloseBg();  // the chooser folds away while the routine is recorded
    // Starts the routine anew, so the recording follows a fresh pass and not the rest of the
    // current one.
    ShowAnim();
    StartCoroutine(this, WaitForRecord(Ref<UniSamePanel>(this), std::move(callBack)));
}

Task UniSamePanel::WaitForRecord(Ref<UniSamePanel> self,
                                 std::function<void(const std::string&)> cb) {
    UniSamePanel* me = self.get();
    if (!me) co_return;
    me->isRecord = true;
    me->ShowSaveLoading(true);
    co_await WaitSeconds{0.25f};
    me = self.get();
    // The scene closed meanwhile: nothing to record.
    if (!me || !me->isRecord) co_return;
    // Stops Update's countdown, so the preview loop does not restart the routine during the
    // recording. The next ShowAnim gets the loop going again.
    me->isAnim = true;
    VideoRecorder* recorder = me->videoRecorder.get();
    if (!recorder) {
        LogError("no video recorder in the scene");
        me->isRecord = false;
        me->ShowSaveLoading(false);
        co_return;
    }
    AudioSource* voice = recorder->recordMicrophone.get();
    // The voice is recorded only if the microphone's source is playing at this moment.
    recorder->isRecordVoice = voice && voice->isPlaying();
    recorder->recordMusic = me->music.get();
    recorder->StartRecording(std::move(cb));
    // Half a second longer than the routine, so its end is not cut off: a 10 second clip is
    // recorded for 10.5 seconds.
    co_await WaitSeconds{me->anim_time + 0.5f};
    me = self.get();
    if (!me) co_return;
    // Looked up again because the recorder may have been destroyed during the wait.
    if ((recorder = me->videoRecorder.get())) recorder->StopRecording();
    me->isRecord = false;
}

void UniSamePanel::SaveMp4(const std::string& s) {
    ShowSaveLoading(false);
    if (s.empty()) {
        LogError("SaveMp4: the recording failed; nothing is saved");
    } else {
        // The gallery keeps a copy under the recording's own file name.
        const std::string dir = GalleryDirectory();
        std::error_code ec;
        // An error here needs no check of its own: without the directory the copy below fails and
        // sets ec again.
        fs::create_directories(dir, ec);
        const fs::path target = fs::path(dir) / fs::path(s).filename();
        // The copy is made under a temporary name and renamed when complete, so a half-written
        // video never appears under its final name. "a.mp4" is written as "a.mp4.part" and then
        // becomes "a.mp4". A leftover partial file is overwritten.
        const fs::path partial = target.string() + ".part";
        fs::copy_file(s, partial, fs::copy_options::overwrite_existing, ec);
        if (!ec) fs::rename(partial, target, ec);
        if (ec) {
            // Reuses ec, which has already been tested. Whether the removal succeeds does not
            // change the message.
            fs::remove(partial, ec);
            LogError("SaveMp4: cannot copy " + s + " into " + dir);
        } else {
            _lastSaved = target.string();
            Log("saved " + _lastSaved);
        }
    }
    // Runs after a failure too, because WaitAlph is what starts the preview again.
    StartCoroutine(this, WaitAlph(Ref<UniSamePanel>(this)));
}

// Shows img for a second and a half, then restarts the routine, which refills the timer and lets
// Update loop the preview again.
Task UniSamePanel::WaitAlph(Ref<UniSamePanel> self) {
    co_await WaitSeconds{0.2f};
    if (UniSamePanel* me = self.get()) SetActive(me->img.get(), true);
    co_await WaitSeconds{1.5f};
    UniSamePanel* me = self.get();
    if (!me) co_return;
    SetActive(me->img.get(), false);
    me->ShowAnim();
}

// One outcome per save, told once: the upload is given up when nothing has moved for
// uploadTimeoutSeconds (a slow link that keeps moving is waited for), and then "上传失败"
// shows and the scene closes without a report; otherwise the backend hears 200 or 400 and the
// scene closes after the report.
void UniSamePanel::UpLoadVideo(const std::string& path) {
    // While set, this means that an upload's outcome is still awaited, not that time has run out.
    // Closing the scene clears it, and OnUploadEnd then ignores whatever arrives.
    isTimeOut = true;
    // Shared between the panel and the upload, so either can let go first. It is atomic so that
    // the upload may read it on another thread while CloseScene sets it.
    _uploadCancel = std::make_shared<std::atomic<bool>>(false);
    UploadOptions options;
    options.stallTimeoutSeconds = uploadTimeoutSeconds;
    options.cancel = _uploadCancel;
    Ref<UniSamePanel> self(this);
    UniOssManager::Instance().AsyncPutObject(
        path, std::move(options),
        [self](UploadEnd end, const std::string&, const std::string& key) {
            if (UniSamePanel* me = self.get()) me->OnUploadEnd(end, key);
        });
}

void UniSamePanel::OnUploadEnd(UploadEnd end, const std::string& ossFileKey) {
    // The upload has ended, so CloseScene must find nothing left to cancel.
    _uploadCancel.reset();
    if (!isTimeOut) return;  // the scene closed meanwhile: nothing more to tell
    switch (end) {
        case UploadEnd::Cancelled:
            // CloseScene raised the cancel flag and has closed the scene itself, so there is no
            // outcome to report.
            return;
        case UploadEnd::TimedOut:
            StartCoroutine(this, TimeOut(Ref<UniSamePanel>(this)));
            return;
        case UploadEnd::Stored:
            OnPutObjectResult(true, "", ossFileKey);
            return;
        case UploadEnd::Failed:
            OnPutObjectResult(false, "", "");
            return;
    }
}

// Leaves the message up for two seconds before closing. isTimeOut is checked again afterwards, so
// a scene the user closed in the meantime is not closed a second time.
Task UniSamePanel::TimeOut(Ref<UniSamePanel> self) {
    UniSamePanel* me = self.get();
    if (!me || !me->isTimeOut) co_return;
    LogError("the video upload made no progress for " + std::to_string(me->uploadTimeoutSeconds) +
             " s: 上传失败");
    if (UniLogTxt* log = UniLogTxt::Instance()) log->ShowLog("上传失败");
    co_await WaitSeconds{2.0f};
    me = self.get();
    if (!me || !me->isTimeOut) co_return;
    me->ShowSaveLoading(false);
    if (AudioSource* m = me->music.get()) m->Stop();
    me->CloseScene();
}

void UniSamePanel::OnPutObjectResult(bool issuccess, const std::string&,
                                     const std::string& ossfilekey) {
    // The key is passed on only with a success; a failure reports "400" with an empty one.
    SendMsgToUniapp(issuccess ? "200" : "400", issuccess ? ossfilekey : std::string());
}

// Reports the outcome and closes the scene when the answer comes. A rejected report is only logged
// and closes the scene as well, so the user is not left behind the loading sign.
void UniSamePanel::SendMsgToUniapp(const std::string& code, const std::string& ossFileKey) {
    Ref<UniSamePanel> self(this);
    UniOssManager::Instance().PostUploadPtk(code == "200", cid, ctask_id, ossFileKey,
                                            [self](bool ok) {
                                                if (ok)
                                                    Log("PostAfterOssUpload Successed.");
                                                else
                                                    VelkDebug::LogError(
                                                        "PostAfterOssUpload Error: the report "
                                                        "was not accepted",
                                                        DebugSource::App);
                                                UniSamePanel* me = self.get();
                                                if (!me) return;
                                                me->ShowSaveLoading(false);
                                                if (AudioSource* m = me->music.get()) m->Stop();
                                                me->isTimeOut = false;
                                                me->CloseScene();
                                            });
}

void UniSamePanel::FailTask(int avatarId, const std::string& taskId) {
    // Init may not have run for a failed task, so the ids that the report reads are set here. The
    // scene then closes in the report's callback, as it does after an upload.
    cid = avatarId;
    ctask_id = taskId;
    isLoad = false;  // the load time-out has nothing left to close
    ShowLoading(false);
    SendMsgToUniapp("400", "");
}

void UniSamePanel::DropRecording() {
    // With no recording running this does nothing, so both CloseScene and OnDestroy can call it.
    if (!isRecord) return;
    // A save cut short by the scene closing keeps nothing: no partial file, no gallery copy.
    if (VideoRecorder* recorder = videoRecorder.get()) recorder->CancelRecording();
    // WaitForRecord checks this after its first pause, so a recording that has not started yet
    // does not start in a closed scene.
    isRecord = false;
    ShowSaveLoading(false);
}

void UniSamePanel::CloseScene() {
    DropRecording();
    // An upload still in flight is given up: the scene has told its outcome (or closed
    // before there was one).
    if (_uploadCancel) _uploadCancel->store(true);
    _uploadCancel.reset();
    isTimeOut = false;
    if (VelkHostBridge* bridge = VelkHostBridge::Find()) bridge->RequestCloseScene();
    if (UniAvatarManager* m = UniAvatarManager::Instance()) m->sceneType = SceneType::NONE;
    // Keeps Update from starting the routine again in the closed scene.
    isAnim = true;
    ResetCamera();
}

// Returns the main camera to its standard pose and to the field of view and animator state that
// GetCameraAnim saved. The pose comes before the animator, which may take the camera over once it
// is enabled again.
void UniSamePanel::ResetCamera() {
    if (!mainAnimator.get() && !mainCameraTransf.get()) return;
    pos = {0.0f, 0.9f, 4.6f};
    rot = {0.0f, 180.0f, 0.0f};
    if (Camera* cam = mainCameraTransf.get()) {
        cam->transform()->set_localPosition(pos);
        cam->transform()->set_eulerAngles(rot);
        cam->fieldOfView = defaultView;
    }
    if (Animator* a = mainAnimator.get()) a->set_enabled(animEnable);
}

void UniSamePanel::OnCloseClick() {
    // CloseScene does not touch the music, so it is stopped here first.
    if (AudioSource* m = music.get()) m->Stop();
    CloseScene();
}

}  // namespace velk
