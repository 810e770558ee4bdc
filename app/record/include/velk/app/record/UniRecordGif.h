#pragma once
// The GIF task panel of the record scene. The record controller hands it one task step at a
// time: a single avatar with one clip, or a man and a woman with the clips of a template and
// a camera move. It loads the clips from the content bundles, records each as a GIF through
// the recorder, uploads it (the upload reports the step to the task backend), notes it in the
// GIF list file, and raises OnTaskAvatarSuccess once the step's clips are all recorded.
#include <array>
#include <deque>
#include <memory>
#include <string>

#include "velk/anim/Animator.h"
#include "velk/anim/AnimatorController.h"
#include "velk/app/record/ItemData.h"
#include "velk/bridge/UniLogTxt.h"
#include "velk/core/Core.h"
#include "velk/events/Delegate.h"
#include "velk/frame/Task.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"

namespace velk {

class UniGifRecorder;

enum class RecordType : int { InvitationCard = 0, PHOTOS = 1 };

class UniRecordGif final : public Cloneable<UniRecordGif> {
public:
    using AvatarPair = std::array<Ref<VelkSDK::VelkCartoonAvatarBehavior>, 2>;
    static constexpr const char* kRecording = "动画正在录制……";
    /// Longest wait for the two-person avatars to show before recording anyway (seconds).
    static constexpr double kShowTimeout = 10.0;

    void OnCloned(const CloneMap& map) override;

    /// Single form: record `aniName` on `avatar` for `item`.
    void SetAniData(VelkSDK::VelkCartoonAvatarBehavior* avatar, const std::string& aniName,
                    const ItemData& item);
    /// Two-person form: male, female and camera clip on the two avatars for `item`.
    void SetAniData(const AvatarPair& avatars, const std::array<std::string, 3>& aniNames,
                    const ItemData& item);

    void CheckNextAnim();
    void OnStartRecordGif(const std::string& animName);
    void OnGifRecorderCallback(const std::string& path, float animDuration,
                               const std::string& animName, const std::string& md5);
    void OnUploadGifSuccess(bool isSuccess, const std::string& filename,
                            const std::string& ossFileKey);
    /// Ends the record scene: scene type NONE and the host is asked to close it.
    void Close();
    void Init();
    void SetCameraData(const glm::vec3& lookTo = glm::vec3(0.0f));
    /// The free clip slot of an avatar controller: "State_1" after "State_0" or "State_2",
    /// "State_2" after "State_1", otherwise "".
    static std::string GetAvailableState(const Animator* anim);

    void SetProgressText(const std::string& text);
    std::string progressText() const;

    Delegate<void()> OnTaskAvatarSuccess;

    // View wiring.
    Ref<NoticeLabel> textProgress;
    Ref<UniGifRecorder> uniRecorder;
    Ref<Animator> animator;  // the recording camera's
    std::shared_ptr<AnimatorOverrideController> aoc;

    // State.
    std::deque<std::string> animList;
    RecordType currentType = RecordType::InvitationCard;
    std::string mCurrentName;
    AvatarPair _avatars;
    std::array<std::string, 3> aniNames;
    bool isRunning = false;
    /// The step being recorded (also handed to the upload manager).
    ItemData currentItem;

private:
    static Task LoadAnimClip(Ref<UniRecordGif> self, std::string animName);
    static Task RecordGifTask(Ref<UniRecordGif> self, std::string animName);
    static Task RecordGifsTask(Ref<UniRecordGif> self);
    UniGifRecorder* Recorder();
    void StartRecorder(const std::string& animName, const std::string& md5, float duration);

    Ref<VelkSDK::VelkCartoonAvatarBehavior> _single;
    std::string _localText;
};

}  // namespace velk
