#pragma once
// Body animation of an avatar: single clips played by alternating between "State_1" and
// "State_2" of the avatar's controller with cross-fades back to the idle "State_0", clip
// sections, and sequences of clips on the "AnimTrackSDK" track of the scene's timeline player,
// with a fade-out of the timeline's contribution when stopped.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velk/anim/AnimationClip.h"
#include "velk/anim/Animator.h"
#include "velk/anim/AnimatorController.h"
#include "velk/anim/Timeline.h"
#include "velk/anim/TimelinePlayer.h"
#include "velk/frame/Task.h"
#include "velk/sdk/avatar/AvatarTypes.h"
#include "velk/sdk/avatar/OrderedDict.h"
#include "velk/sdk/avatar/VelkAnimationInfo.h"
#include "velk/sdk/avatar/VelkComponent.h"

namespace VelkSDK {

/// Registered on an avatar at run time (never copied with it).
class VelkAnimationComponent : public VelkComponent {
public:
    static constexpr const char* ANIM_TRACK_NAME = "AnimTrackSDK";

    /// Takes the owner's controller, collects the animation infos at and below the owner's
    /// parent, finds the timeline player on the owner's grandparent and resets the states.
    void Init() override;
    /// Idle clip into "State_0", "State_1" and "State_2" cleared.
    void ResetState();

    /// Registers a name without a clip (no change when known).
    void AddAnimation(const std::string& name);
    /// Registers a name with a clip, or replaces the clip of a known name.
    void AddAnimationClip(const std::string& name, velk::AnimationClipPtr ac);
    std::vector<std::string> GetAnimationNames() const;
    std::vector<VelkAnimationInfo*> GetAnimationInfos() const;
    VelkAnimationInfo* GetAnimationInfoByName(const std::string& animName) const;
    /// Seconds of the named clip; 0 when unknown or not loaded.
    float GetAnimationDuration(const std::string& animName) const;
    void SetAnimationEnable(bool enable);

    /// Plays one named animation; a name without a clip is fetched from the content bundles
    /// first (true). False for an unknown name.
    bool Play(const std::string& animName);
    void PlayLoadedAnimation(const std::string& animName);
    bool Play(const std::string& animName, float startTime, float endTime);
    bool Play(velk::AnimationClipPtr clip);
    bool Play(velk::AnimationClipPtr clip, float startTime, float endTime);
    /// A sequence on the timeline, consecutive clips overlapping by `blendTime`.
    bool Play(const std::vector<std::string>& animNames, float blendTime);
    /// A copy of `animTrack` on the timeline from `startTime` (`endTime` does not limit it).
    bool Play(const velk::TrackAssetPtr& animTrack, float startTime, float endTime);

    /// Builds the "AnimTrackSDK" track of the sequence and binds it to the controller.
    velk::TrackAssetPtr GetAnimationTrack(const std::vector<std::string>& animNames,
                                          float blendTime);
    /// Copies `track` into `director`'s timeline as `trackName`, bound to this avatar.
    void AddAnimationTrackToDirector(velk::TimelinePlayer* director,
                                     const velk::TrackAssetPtr& track,
                                     const std::string& trackName);
    void BindTrackToTimelinePlayer(const velk::TrackAssetPtr& trackAsset);

    /// Stops the clip task, fades the timeline out over `fadeTime` and cross-fades to idle.
    bool Stop(float fadeTime);
    /// The free one of "State_1" and "State_2", or none.
    std::optional<std::string> GetAvailableState() const;

    // What the component holds (tests and the facade read these).
    velk::Animator* animator() const { return _avatarAnimator.get(); }
    velk::TimelinePlayer* timelinePlayer() const { return _timelinePlayer.get(); }
    const velk::TimelineAssetPtr& timeline() const { return _timeline; }
    const std::shared_ptr<velk::AnimatorOverrideController>& overrideController() const {
        return _avatarOverrideController;
    }
    const velk::AnimationClipPtr& defaultAnimation() const { return _defaultAnimation; }
    float defaultBlendTime() const { return _defaultBlendTime; }
    void set_defaultBlendTime(float seconds) {
        _defaultBlendTime = seconds >= 0 ? seconds : _defaultBlendTime;
    }
    bool hasAnimationMap() const { return _animMap.has_value(); }
    bool isClipTaskRunning() const { return _animTask.IsRunning(); }
    bool isTimelineFadeRunning() const { return _timelineStopTask.IsRunning(); }

private:
    velk::Task PlayAnimTask(velk::AnimationClipPtr clip);
    velk::Task PlayAnimSectionTask(velk::AnimationClipPtr clip, float startTime, float endTime);
    velk::Task StopTimelineTask(float fadeTime);
    /// Stops a running clip task, or saves the controller's state and enables it.
    void BeginClip();
    VelkAnimationInfo* NewInfo(const std::string& name);
    velk::TrackAssetPtr CopyTrack(velk::TimelineAsset& timeline, const velk::TrackAsset& track,
                                  const std::string& name);

    std::optional<OrderedDict<velk::Ref<VelkAnimationInfo>>> _animMap;
    velk::Ref<velk::Animator> _avatarAnimator;
    std::shared_ptr<velk::AnimatorOverrideController> _avatarOverrideController;
    velk::AnimationClipPtr _defaultAnimation;
    float _defaultBlendTime = 0.2f;
    velk::Coroutine _animTask;
    bool _animatorState = false;
    velk::Ref<velk::TimelinePlayer> _timelinePlayer;
    velk::TimelineAssetPtr _timeline;
    velk::Coroutine _timelineStopTask;
};

/// Registers a content-bundle decoder for "clip" entries (the first animation of a glTF file)
/// unless a module has registered one; PlayLoadedAnimation loads clips through it.
void RegisterClipDecoder();

}  // namespace VelkSDK
