/*
 * Records a list of avatar animations as GIFs, one after another, then closes the panel and asks
 * the host to close the scene. OnEnter fills the queue and, if needed, waits for the avatar.
 * CheckNextAnim takes the next name without a GIF and starts RecordGifTask, which plays the
 * animation and stops the recorder after its duration. The recorder's callback starts the upload,
 * and the upload's callback returns to CheckNextAnim. The next recording therefore begins only
 * after the previous upload has answered, which matters because they share one recorder and one
 * avatar.
 */
#include "velk/app/record/UniLoadingGifListPanel.h"

#include <sstream>
#include <vector>

#include "RecordLinks.h"
#include "velk/app/record/UniAnimGifRecorderMgr.h"
#include "velk/app/record/UniGifRecorder.h"
#include "velk/base/VelkDebug.h"
#include "velk/bridge/UniAvatarManager.h"
#include "velk/bridge/VelkHostBridge.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"

namespace velk {

namespace {

VelkSDK::VelkAvatarBehavior* CurrentAvatar() {
    UniAvatarManager* manager = UniAvatarManager::Instance();
    return dynamic_cast<VelkSDK::VelkAvatarBehavior*>(manager ? manager->avatar() : nullptr);
}

// The avatar is on stage with its look: shown, and no generation or download of it running.
bool AvatarReady() {
    VelkSDK::VelkAvatarBehavior* avatar = CurrentAvatar();
    VelkSDK::VelkAvatar* model = avatar ? avatar->CurrentAvatar() : nullptr;
    if (!model || !model->gameObject()->activeInHierarchy()) return false;
    // Only a cartoon avatar has polling and a downloader to wait for; another kind is ready as
    // soon as its model is active.
    if (auto* cartoon = dynamic_cast<VelkSDK::VelkCartoonAvatarBehavior*>(avatar))
        return !cartoon->pollPending() && cartoon->downloader() == nullptr;
    return true;
}

}  // namespace

void UniLoadingGifListPanel::OnCloned(const CloneMap& map) {
    textProgress = map.Map(textProgress.get());
}

void UniLoadingGifListPanel::SetProgress(const std::string& text) {
    if (NoticeLabel* label = textProgress.get()) label->text = text;
}

void UniLoadingGifListPanel::OnEnter(const std::any& param) {
    BasePanel::OnEnter(param);
    if (!textProgress.get()) {
        if (Transform* t = transform()->Find("textProgress"))
            textProgress = t->gameObject()->GetComponent<NoticeLabel>();
    }
    SetProgress("");
    GameObject* recorders = GameObject::Find("Recorders");
    uniRecorder = recorders ? recorders->GetComponent<UniGifRecorder>() : nullptr;
    animList.clear();
    // The pointer form of any_cast gives null instead of throwing when the parameter holds another
    // type. The queue then stays empty and the panel closes at once.
    if (const auto* names = std::any_cast<std::vector<std::string>>(&param))
        animList.assign(names->begin(), names->end());
    curIndex = 0;
    totalCount = static_cast<int>(animList.size());
    std::string joined;
    for (size_t i = 0; i < animList.size(); ++i) joined += (i ? " " : "") + animList[i];
    VelkDebug::Log("UniLoadingGifListPanel OnEnter " + joined, DebugSource::App);
    // An empty list does not wait for the avatar, since CheckNextAnim would only close the panel.
    if (animList.empty() || AvatarReady()) {
        CheckNextAnim();
        return;
    }
    VelkDebug::Log("UniLoadingGifListPanel waits for the avatar", DebugSource::App);
    StartCoroutine(this, WaitForAvatar(Ref<UniLoadingGifListPanel>(this)));
}

// Checks once per frame until the avatar is ready or kAvatarWaitSeconds have passed. Readiness is
// tested before the deadline, so an avatar that arrives on the last check is still recorded.
Task UniLoadingGifListPanel::WaitForAvatar(Ref<UniLoadingGifListPanel> self) {
    const double until = Time::time() + kAvatarWaitSeconds;
    for (;;) {
        UniLoadingGifListPanel* me = self.get();
        if (!me) co_return;
        if (AvatarReady()) break;
        if (Time::time() >= until) {
            VelkDebug::LogError(
                "UniLoadingGifListPanel: the avatar did not arrive; no GIF is "
                "recorded",
                DebugSource::App);
            me->animList.clear();
            me->Close();
            co_return;
        }
        co_await NextFrame{};
    }
    if (UniLoadingGifListPanel* me = self.get()) me->CheckNextAnim();
}

// Names that already have a GIF are skipped but still counted in curIndex. With five names of
// which the first two exist, the first progress shown is "3 / 5". Running out of names is what
// ends the whole sequence.
void UniLoadingGifListPanel::CheckNextAnim() {
    std::string name;
    for (;;) {
        if (animList.empty()) {
            Close();
            return;
        }
        name = animList.front();
        animList.pop_front();
        ++curIndex;
        if (!UniAnimGifRecorderMgr::IsGifAlreadyExist(name)) break;
    }
    StartCoroutine(this, RecordGifTask(Ref<UniLoadingGifListPanel>(this), name));
}

// The name is taken by value because the caller's string is a local that is gone once the
// coroutine has suspended; a reference would dangle after the wait.
Task UniLoadingGifListPanel::RecordGifTask(Ref<UniLoadingGifListPanel> self, std::string name) {
    UniLoadingGifListPanel* me = self.get();
    if (!me) co_return;
    VelkSDK::VelkAvatarBehavior* avatar = CurrentAvatar();
    const float duration = avatar ? avatar->GetAnimationDuration(name) : 0.0f;
    // Written as a negated comparison so that a NaN duration is rejected along with zero and
    // negative ones.
    if (!(duration > 0.0f)) {
        // Nothing to record: an empty GIF would be told, uploaded and kept as this look's.
        VelkDebug::LogError("StartRecordGif " + name +
                                ": the avatar has no such animation; not "
                                "recorded",
                            DebugSource::App);
        me->CheckNextAnim();
        co_return;
    }
    // Read once, so the file name and the later FinishGifUpload call carry the same hash even if
    // the profile changes during the recording.
    const std::string md5 = UniAnimGifRecorderMgr::GetProfileMd5();
    const std::string filename = md5 + "_" + name;
    me->lastTime = Time::realtimeSinceStartup();
    // Must come before StartRecording, which captures its first frame within the call.
    if (avatar) avatar->PlayAnimation(name);
    VelkDebug::Log("StartRecordGif " + name, DebugSource::App);
    UniGifRecorder* recorder = me->uniRecorder.get();
    if (recorder) {
        // Set before StartRecording, which fixes transparency and key colour for the whole GIF
        // when it starts the encoder. Only a background without a picture is made transparent.
        recorder->SetTransparent(!record_links::RecordBackgroundHasPicture());
        recorder->StartRecording([self, duration, name, md5](const std::string& path) {
            if (UniLoadingGifListPanel* panel = self.get())
                panel->OnGifRecorderCallback(path, duration, name, md5);
        });
    }
    me->SetProgress(std::to_string(me->curIndex) + " / " + std::to_string(me->totalCount));
    co_await WaitSeconds{duration};
    me = self.get();
    if (!me) co_return;
    if (UniGifRecorder* r = me->uniRecorder.get()) {
        // Does not continue the list itself: the callback given to StartRecording does so through
        // the upload, and it also runs, with an empty path, when saving fails.
        r->StopRecording(filename);
    } else {
        // Without a recorder nothing is saved; the list goes on with the next name.
        VelkDebug::LogError("StartRecordGif " + name + ": no recorder on \"Recorders\"",
                            DebugSource::App);
        me->CheckNextAnim();
    }
}

void UniLoadingGifListPanel::OnGifRecorderCallback(const std::string& path, float animDuration,
                                                   const std::string& animName,
                                                   const std::string& md5) {
    // The upload may outlive the panel. FinishGifUpload needs only the captured values, while the
    // panel is looked up again before it is used.
    Ref<UniLoadingGifListPanel> self(this);
    record_links::UploadRecording(
        path,
        [self, path, animName, md5](bool ok, const std::string& name, const std::string& key) {
            // The host hears of a GIF, and the list of done GIFs takes it, once it is uploaded.
            record_links::FinishGifUpload(ok, path, animName, md5);
            if (UniLoadingGifListPanel* me = self.get()) me->OnUploadGifSuccess(ok, name, key);
        });
    std::ostringstream line;
    line << "OnGifRecorderCallback path:" << path
         << " seconds:" << (Time::realtimeSinceStartup() - lastTime)
         << " duration:" << animDuration;
    VelkDebug::Log(line.str(), DebugSource::App);
}

// Moves on whether or not the upload succeeded, so one failure does not hold up the remaining
// names.
void UniLoadingGifListPanel::OnUploadGifSuccess(bool isSuccess, const std::string& filename,
                                                const std::string&) {
    VelkDebug::Log(
        "OnUploadGifSuccess filename:" + filename + " isSuccess:" + (isSuccess ? "True" : "False"),
        DebugSource::App);
    CheckNextAnim();
}

// Leaves through the UI manager when there is one; otherwise OnExit is called directly so the
// panel's own exit steps still run.
void UniLoadingGifListPanel::Close() {
    if (UIManager* ui = UIManager::Existing()) {
        ui->Exit(UIPanelType::UI_Loading_Gif_List);
    } else {
        OnExit(false);
    }
    if (VelkHostBridge* bridge = VelkHostBridge::Find()) bridge->RequestCloseScene();
}

}  // namespace velk
