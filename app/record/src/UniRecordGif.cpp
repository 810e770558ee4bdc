/*
 * Records avatar animations as GIFs, either one avatar's clip or a routine for two avatars and a
 * camera. Each SetAniData overload queues a name and calls CheckNextAnim, which starts a chain of
 * coroutines: load the clips, play them, record for their duration, stop the recorder. The
 * recorder's callback uploads the file, and the end of the upload calls CheckNextAnim again, until
 * the queue is empty and OnTaskAvatarSuccess fires. The coroutines hold a Ref and read it again
 * after each wait, because the component can be destroyed meanwhile.
 */
#include "velk/app/record/UniRecordGif.h"

#include <algorithm>

#include "RecordLinks.h"
#include "velk/anim/AnimationClip.h"
#include "velk/app/record/UniAnimGifRecorderMgr.h"
#include "velk/app/record/UniGifRecorder.h"
#include "velk/base/VelkDebug.h"
#include "velk/bridge/UniAvatarManager.h"
#include "velk/bridge/VelkHostBridge.h"
#include "velk/render/Camera.h"
#include "velk/sdk/animation/VelkAnimationComponent.h"

namespace velk {

using VelkSDK::VelkAvatarBehavior;
using VelkSDK::VelkCartoonAvatarBehavior;

namespace {

constexpr uint8_t kRecordBackground[4] = {211, 214, 222, 255};

// The result is null both without a manager and when the manager's avatar is of another type, so
// callers test it before use.
VelkAvatarBehavior* CurrentAvatar() {
    UniAvatarManager* manager = UniAvatarManager::Instance();
    return dynamic_cast<VelkAvatarBehavior*>(manager ? manager->avatar() : nullptr);
}

void SetRecordBackground(UniGifRecorder* recorder) {
    if (!recorder) return;
    for (int i = 0; i < 4; ++i) recorder->_bgColor[i] = kRecordBackground[i];
}

}  // namespace

void UniRecordGif::OnCloned(const CloneMap& map) {
    textProgress = map.Map(textProgress.get());
    uniRecorder = map.Map(uniRecorder.get());
    animator = map.Map(animator.get());
    // The clone starts without listeners, so whoever subscribed to the source object does not hear
    // the clone's tasks finish.
    OnTaskAvatarSuccess.Clear();
}

void UniRecordGif::SetProgressText(const std::string& text) {
    // Kept locally as well, so that progressText has an answer while no label is bound. With a
    // label bound, the label's own text wins.
    _localText = text;
    if (NoticeLabel* label = textProgress.get()) label->text = text;
}

std::string UniRecordGif::progressText() const {
    if (NoticeLabel* label = textProgress.get()) return label->text;
    return _localText;
}

UniGifRecorder* UniRecordGif::Recorder() {
    // The found recorder is cached in the reference. While the reference is empty, each call
    // searches the scene again, so a recorder that appears later is still picked up.
    if (!uniRecorder.get()) uniRecorder = GameObject::FindObjectOfType<UniGifRecorder>(true);
    return uniRecorder.get();
}

void UniRecordGif::SetAniData(VelkCartoonAvatarBehavior* avatar, const std::string& aniName,
                              const ItemData& item) {
    _single = avatar;
    // This replaces the whole queue, whereas the overload for a pair appends to it.
    animList = {aniName};
    aniNames = {};
    Recorder();
    Init();
    record_links::SetCurrentData(item);
    // The item has to be in place before CheckNextAnim, because LoadAnimClip picks its branch from
    // currentItem.taskType.
    currentItem = item;
    // Init is what assigns the animator, so this comes after it. Left enabled, the animator could
    // overwrite the fixed pose that SetCameraData sets next.
    if (animator.get()) animator.get()->set_enabled(false);
    SetCameraData();
    CheckNextAnim();
}

// The first two names belong to the two avatars and the third to the camera. Only names[0] is
// queued, since a single recording covers all three clips and takes its file name from the first.
void UniRecordGif::SetAniData(const AvatarPair& avatars, const std::array<std::string, 3>& names,
                              const ItemData& item) {
    _avatars = avatars;
    aniNames = names;
    Recorder();
    Init();
    animList.push_back(aniNames[0]);
    record_links::SetCurrentData(item);
    currentItem = item;
    CheckNextAnim();
}

void UniRecordGif::Init() {
    if (Camera* main = Camera::main()) {
        if (auto* mainAnimator = main->gameObject()->GetComponent<Animator>()) {
            mainAnimator->SetBool("ZoomIn", true);
            mainAnimator->SetBool("ZoomFace", false);
        }
    }
    UniGifRecorder* recorder = Recorder();
    if (recorder && recorder->cameraToRender.get()) {
        if (auto* cameraAnimator =
                recorder->cameraToRender.get()->gameObject()->GetComponent<Animator>()) {
            animator = cameraAnimator;
            // The cast leaves aoc null when the camera runs on a plain controller, so
            // RecordGifsTask tests it before putting a clip in.
            aoc = std::dynamic_pointer_cast<AnimatorOverrideController>(
                cameraAnimator->runtimeAnimatorController());
        }
    }
    if (recorder) recorder->SetRenderCameraActive(true);
}

// The argument has no effect: the recording camera gets the same fixed pose and field of view on
// each call.
void UniRecordGif::SetCameraData(const glm::vec3& lookTo) {
    (void)lookTo;
    UniGifRecorder* recorder = Recorder();
    Camera* camera = recorder ? recorder->cameraToRender.get() : nullptr;
    if (!camera) return;
    camera->transform()->set_localPosition({0.0f, 0.9f, 4.6f});
    camera->transform()->set_localEulerAngles({0.0f, 180.0f, 0.0f});
    camera->fieldOfView = 30.0f;
}

// Takes one name per call and is called again when that name's upload ends. With a queue of one
// name, the first call records it and the second finds the queue empty and fires
// OnTaskAvatarSuccess.
void UniRecordGif::CheckNextAnim() {
    if (!animList.empty()) {
        mCurrentName = animList.front();
        animList.pop_front();
        OnStartRecordGif(mCurrentName);
        return;
    }
    OnTaskAvatarSuccess.Invoke();
}

void UniRecordGif::OnStartRecordGif(const std::string& animName) {
    if (isRunning) return;
    SetRecordBackground(Recorder());
    StartCoroutine(this, LoadAnimClip(Ref<UniRecordGif>(this), animName));
    // Stays set through loading and recording. The recording tasks clear it after they stop the
    // recorder, which is before the upload ends and asks for the next name.
    isRunning = true;
}

// The name is taken by value so that it lives in the coroutine's frame. A reference could dangle
// or change during the waits.
Task UniRecordGif::LoadAnimClip(Ref<UniRecordGif> self, std::string animName) {
    const TaskType type = self.get() ? self.get()->currentItem.taskType : TaskType::NONE;
    if (type == TaskType::SINGLE) {
        auto wait = record_links::StartClipLoad(animName);
        co_await WaitFor(wait);
        if (!self.get()) co_return;
        if (wait->clip) {
            if (VelkAvatarBehavior* avatar = CurrentAvatar())
                avatar->AddExtraAnimationClip(animName, wait->clip);
        } else {
            // A clip that fails to load is only logged, and the recording task starts all the
            // same, so the queue can move on.
            VelkDebug::LogError("LoadAnimClip: the clip " + animName + " could not be loaded",
                                DebugSource::App);
        }
        StartCoroutine(self.get(), RecordGifTask(self, animName));
    } else if (type == TaskType::PERSONS) {
        // Copied because a new SetAniData call could replace aniNames while the clips load.
        const std::array<std::string, 3> names = self.get()->aniNames;
        for (size_t i = 0; i < 3; ++i) {
            auto wait = record_links::StartClipLoad(names[i]);
            co_await WaitFor(wait);
            UniRecordGif* me = self.get();
            if (!me) co_return;
            if (!wait->clip) continue;
            // Clips 0 and 1 go to their own avatars. Clip 2, the camera's, is merely stored on the
            // current avatar, where RecordGifsTask looks it up by name.
            VelkAvatarBehavior* target = i < 2 ? me->_avatars[i].get() : CurrentAvatar();
            if (target) target->AddExtraAnimationClip(names[i], wait->clip);
        }
        StartCoroutine(self.get(), RecordGifsTask(self));
    }
}

void UniRecordGif::StartRecorder(const std::string& animName, const std::string& md5,
                                 float duration) {
    UniGifRecorder* recorder = Recorder();
    if (!recorder) return;
    SetRecordBackground(recorder);
    recorder->SetTransparent(true);
    Ref<UniRecordGif> self(this);
    // Everything is captured by value, since the callback comes after this call has returned. The
    // Ref turns it into a no-op if the component is gone by then.
    recorder->StartRecording([self, duration, animName, md5](const std::string& path) {
        if (UniRecordGif* me = self.get()) me->OnGifRecorderCallback(path, duration, animName, md5);
    });
    SetProgressText(kRecording);
}

Task UniRecordGif::RecordGifTask(Ref<UniRecordGif> self, std::string animName) {
    co_await WaitSeconds{0.6f};
    UniRecordGif* me = self.get();
    if (!me) co_return;
    const std::string md5 = UniAnimGifRecorderMgr::GetProfileMd5();
    // The profile's md5 is read once, so the file name and the callback agree even if the profile
    // changes during the recording. An md5 of "ab12" and the animation "wave" give "ab12_wave".
    const std::string filename = md5 + "_" + animName;
    float duration = 0.0f;
    if (VelkAvatarBehavior* avatar = CurrentAvatar()) {
        avatar->PlayAnimation(animName);
        duration = avatar->GetAnimationDuration(animName);
    }
    me->StartRecorder(animName, md5, duration);
    co_await WaitSeconds{duration};
    me = self.get();
    if (!me) co_return;
    if (UniGifRecorder* recorder = me->Recorder()) recorder->StopRecording(filename);
    me->isRunning = false;
}

Task UniRecordGif::RecordGifsTask(Ref<UniRecordGif> self) {
    {
        // Both avatars show once their outfit has loaded. An avatar whose generation failed
        // may never show, so the wait is bounded and the step records the stage as it is.
        const double deadline = Time::time() + kShowTimeout;
        // A missing avatar counts as ready. A destroyed component also ends the wait, so that the
        // check after it can leave the task.
        WaitUntil ready{[self, deadline] {
            if (Time::time() >= deadline) return true;
            UniRecordGif* me = self.get();
            if (!me) return true;
            for (const auto& ref : me->_avatars) {
                VelkCartoonAvatarBehavior* b = ref.get();
                if (b &&
                    !(b->CurrentAvatar() && b->CurrentAvatar()->gameObject()->activeInHierarchy()))
                    return false;
            }
            return true;
        }};
        co_await ready;
    }
    UniRecordGif* me = self.get();
    if (!me) co_return;
    const std::string animName = me->aniNames[0];
    const std::string md5 = UniAnimGifRecorderMgr::GetProfileMd5();
    const std::string filename = md5 + "_" + animName;
    co_await WaitSeconds{0.2f};
    me = self.get();
    if (!me) co_return;

    float duration = 0.0f;
    for (size_t i = 0; i < 2; ++i) {
        VelkCartoonAvatarBehavior* b = me->_avatars[i].get();
        VelkSDK::VelkAvatar* avatar = b ? b->CurrentAvatar() : nullptr;
        Animator* anim = avatar ? avatar->animator.get() : nullptr;
        if (!anim) continue;
        anim->set_enabled(true);
        VelkSDK::VelkAnimationInfo* info = b->GetAnimationInfoByName(me->aniNames[i]);
        AnimationClipPtr clip = info ? info->animClip : nullptr;
        const std::string state = GetAvailableState(anim);
        if (!clip || state.empty()) continue;
        // The clip goes into a state that is not playing, and the crossfade then leads there.
        // Replacing the clip of the current state would make the pose jump.
        if (avatar->overrideController) avatar->overrideController->Set(state, clip);
        anim->CrossFadeInFixedTime(state, 0.2f);
        // The longer of the two clips sets the recording time, so neither is cut off: 8.0 and 9.5
        // seconds give 9.5.
        duration = std::max(duration, b->GetAnimationDuration(me->aniNames[i]));
    }
    if (Animator* cameraAnimator = me->animator.get()) {
        cameraAnimator->set_enabled(true);
        VelkAvatarBehavior* current = CurrentAvatar();
        VelkSDK::VelkAnimationInfo* info =
            current ? current->GetAnimationInfoByName(me->aniNames[2]) : nullptr;
        if (me->aoc && info && info->animClip) me->aoc->Set("State_3", info->animClip);
        cameraAnimator->CrossFadeInFixedTime("State_0", 0.2f);
    }
    // As long as the crossfades above, so the recording starts when the blend is over.
    co_await WaitSeconds{0.2f};
    me = self.get();
    if (!me) co_return;

    for (size_t i = 0; i < 2; ++i) {
        VelkCartoonAvatarBehavior* b = me->_avatars[i].get();
        VelkSDK::VelkAvatar* avatar = b ? b->CurrentAvatar() : nullptr;
        Transform* generic = avatar ? avatar->transform()->parent() : nullptr;
        Transform* rigRoot = generic ? generic->parent() : nullptr;
        // The node two levels above each avatar goes back to its local origin, so an offset left
        // there does not shift the dancers in the picture.
        if (rigRoot) rigRoot->set_localPosition({0.0f, 0.0f, 0.0f});
    }
    me->StartRecorder(animName, md5, duration);
    co_await WaitSeconds{duration};
    me = self.get();
    if (!me) co_return;
    if (!me->_avatars[0].get()) co_return;
    for (size_t i = 0; i < 2; ++i) {
        VelkCartoonAvatarBehavior* b = me->_avatars[i].get();
        VelkSDK::VelkAvatar* avatar = b ? b->CurrentAvatar() : nullptr;
        if (avatar && avatar->animator.get()) avatar->animator.get()->set_enabled(false);
    }
    if (Animator* cameraAnimator = me->animator.get()) cameraAnimator->set_enabled(false);
    if (UniGifRecorder* recorder = me->Recorder()) recorder->StopRecording(filename);
    // The camera's clip may have moved it. The pose is restored after the animator is disabled, so
    // it holds.
    me->SetCameraData();
    me->isRunning = false;
}

// Names the state to fade to next, so that repeated plays alternate: State_0 leads to State_1,
// then State_2, then State_1 again. An animator in another state gives an empty string, and the
// caller skips that avatar.
std::string UniRecordGif::GetAvailableState(const Animator* anim) {
    if (!anim) return {};
    const AnimatorStateInfo info = anim->GetCurrentAnimatorStateInfo(0);
    if (info.IsName("State_0") || info.IsName("State_2")) return "State_1";
    if (info.IsName("State_1")) return "State_2";
    return {};
}

void UniRecordGif::OnGifRecorderCallback(const std::string& path, float animDuration,
                                         const std::string& animName, const std::string& md5) {
    (void)animDuration;
    Ref<UniRecordGif> self(this);
    record_links::UploadRecording(
        path,
        [self, path, animName, md5](bool ok, const std::string& filename, const std::string& key) {
            // The task's GIF goes into the list of done GIFs once it is uploaded (the host is told
            // of it through the upload's report, not by a message).
            record_links::FinishGifUpload(ok, path, animName, md5, false);
            // FinishGifUpload has run by now even if the component is gone. Only the step to the
            // next name needs the component.
            if (UniRecordGif* me = self.get()) me->OnUploadGifSuccess(ok, filename, key);
        });
}

void UniRecordGif::OnUploadGifSuccess(bool isSuccess, const std::string& filename,
                                      const std::string& ossFileKey) {
    (void)ossFileKey;
    // Clips and frames are owned by shared handles and go with their last user; nothing is
    // cached that would need releasing here.
    VelkDebug::Log(
        "OnUploadGifSuccess filename:" + filename + " isSuccess:" + (isSuccess ? "True" : "False"),
        DebugSource::App);
    // Called after a failed upload too, so one lost GIF does not hold up the rest of the queue.
    CheckNextAnim();
}

void UniRecordGif::Close() {
    if (UniAvatarManager* m = UniAvatarManager::Instance()) m->sceneType = SceneType::NONE;
    if (VelkHostBridge* bridge = VelkHostBridge::Find()) bridge->RequestCloseScene();
}

}  // namespace velk
