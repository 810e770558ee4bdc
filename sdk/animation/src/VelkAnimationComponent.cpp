/*
 * Plays body animation on an avatar in two ways: single clips and sections go through the
 * Animator's states, and named sequences go through a track on a timeline. Init has to run first,
 * because it finds the animator, the override table, the named clips and the timeline player that
 * the other calls use. A single clip is put into a free state through the override table, then a
 * coroutine fades it in, waits and fades back to idle. A sequence is laid out as overlapping clips
 * on one named track, which is bound to the same animator before the player starts. The two paths
 * meet in Stop, which ends the clip coroutine, fades out the timeline and sends the animator to
 * idle.
 */
#include "velk/sdk/animation/VelkAnimationComponent.h"

#include <algorithm>
#include <sstream>

#include "velk/anim/GltfAnimation.h"
#include "velk/base/VelkDebug.h"
#include "velk/bundles/BundleLoader.h"
#include "velk/core/Core.h"
#include "velk/sdk/avatar/VelkAvatar.h"

namespace VelkSDK {

using velk::DebugSource;
using velk::VelkDebug;

namespace {

// State_0 holds the idle clip. The other two take turns, so a new clip can fade in from one while
// the previous clip is still showing in the other.
constexpr const char* kIdleState = "State_0";
constexpr const char* kState1 = "State_1";
constexpr const char* kState2 = "State_2";

// Stream formatting keeps log text short: 1.5f gives "1.5", where std::to_string would give
// "1.500000".
std::string Number(float v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

}  // namespace

// May be called before each load, since a decoder that is already registered ends the call at
// once. Only the first clip of a file is decoded, and a failure is reported through the error text
// with the value left unset.
void RegisterClipDecoder() {
    using namespace velk::bundles;
    if (BundleLoader::HasDecoder<velk::AnimationClip>()) return;
    BundleLoader::RegisterDecoder<velk::AnimationClip>(
        {"clip"}, [](const uint8_t* data, size_t size, const AssetRecord& asset) {
            Decoded<velk::AnimationClip> out;
            velk::GltfAnimResult r = velk::LoadGltfAnimations(data, size);
            if (!r.ok()) {
                out.error = "clip " + asset.name + ": " + r.message;
            } else if (r.clips.empty() || !r.clips[0]) {
                out.error = "clip " + asset.name + ": no animation in the file";
            } else {
                out.value = r.clips[0];
            }
            return out;
        });
}

// ---------------------------------------------------------------------------------------------
// Set-up and the name map

void VelkAnimationComponent::Init() {
    // Without an owner the component stays unset, and later calls fail on their own null checks.
    VelkAvatar* owner = Owner();
    if (!owner) return;
    _avatarAnimator = owner->animator.get();
    _avatarOverrideController = owner->overrideController;
    velk::Animator* anim = _avatarAnimator.get();
    if (anim && !_avatarOverrideController) {
        // Clips are put into states through an override table; give the controller one when
        // the avatar came without it.
        const auto& current = anim->runtimeAnimatorController();
        // A controller that is already an override table is reused, so overrides made elsewhere
        // are kept instead of being wrapped a second time.
        _avatarOverrideController =
            std::dynamic_pointer_cast<velk::AnimatorOverrideController>(current);
        // With no controller at all there is nothing to wrap. The table then stays null, which is
        // why later uses test it.
        if (!_avatarOverrideController && current) {
            _avatarOverrideController = std::make_shared<velk::AnimatorOverrideController>(current);
            anim->set_runtimeAnimatorController(_avatarOverrideController);
        }
        // Written back so that the owner and this component work on the same table.
        owner->overrideController = _avatarOverrideController;
    }

    // The search starts at the avatar's parent, so clips on objects beside the avatar are found
    // too. An avatar without a parent searches its own object.
    velk::Transform* parent = owner->transform()->parent();
    velk::GameObject* stage = parent ? parent->gameObject() : owner->gameObject();
    std::vector<VelkAnimationInfo*> infos =
        stage->GetComponentsInChildren<VelkAnimationInfo>(false);
    // With no named clips the animator is switched off and Init ends here, before the timeline
    // player is looked up and before the states are filled.
    if (infos.empty()) {
        if (anim) anim->set_enabled(false);
        return;
    }
    // A fresh map replaces the one from an earlier Init, together with names added since then.
    _animMap.emplace();
    for (VelkAnimationInfo* info : infos)
        _animMap->TryAdd(info->animName, velk::Ref<VelkAnimationInfo>(info));
    if (anim) anim->set_enabled(true);
    // The first info found supplies the idle clip. It may be null, in which case ResetState leaves
    // the states alone.
    _defaultAnimation = infos.front()->animClip;

    // The player is looked for exactly two levels above the avatar. If it is missing, single clips
    // still work and the sequence calls return false.
    velk::Transform* grand = parent ? parent->parent() : nullptr;
    velk::TimelinePlayer* player =
        grand ? grand->gameObject()->GetComponent<velk::TimelinePlayer>() : nullptr;
    _timelinePlayer = player;
    if (player) {
        _timeline = player->playableAsset();
    } else {
        VelkDebug::LogError("No timeline player is attached to the grandparent object " +
                                (grand ? grand->gameObject()->name() : std::string("(none)")),
                            DebugSource::SDK);
    }
    // Comes last because it needs both the idle clip and the override table set above.
    ResetState();
}

// Puts the idle clip back into State_0 and empties the two playing states. Without an idle clip or
// a table it changes nothing.
void VelkAnimationComponent::ResetState() {
    if (!_defaultAnimation || !_avatarOverrideController) return;
    _avatarOverrideController->Set(kIdleState, _defaultAnimation);
    _avatarOverrideController->Set(kState1, nullptr);
    _avatarOverrideController->Set(kState2, nullptr);
}

// Creates the map on first use, so names can be added even when Init found none. Set overwrites an
// entry of the same name, so callers look the name up first.
VelkAnimationInfo* VelkAnimationComponent::NewInfo(const std::string& name) {
    if (!_animMap) _animMap.emplace();
    auto* info = gameObject()->AddComponent<VelkAnimationInfo>();
    info->animName = name;
    _animMap->Set(name, velk::Ref<VelkAnimationInfo>(info));
    return info;
}

// Registers a name without a clip. Play by that name then loads the clip from a bundle, using the
// name as the asset name. A known name keeps its entry and clip.
void VelkAnimationComponent::AddAnimation(const std::string& name) {
    if (GetAnimationInfoByName(name)) return;
    NewInfo(name);
}

// Replaces the clip of a known name or registers a new one. A coroutine already playing the old
// clip holds its own pointer and carries on with it.
void VelkAnimationComponent::AddAnimationClip(const std::string& name, velk::AnimationClipPtr ac) {
    VelkAnimationInfo* info = GetAnimationInfoByName(name);
    if (!info) info = NewInfo(name);
    info->animClip = std::move(ac);
}

// Names whose reference no longer resolves are left out, so this list agrees with
// GetAnimationInfos and with lookups by name.
std::vector<std::string> VelkAnimationComponent::GetAnimationNames() const {
    std::vector<std::string> out;
    if (!_animMap) return out;
    for (const auto& [name, ref] : *_animMap)
        if (ref) out.push_back(name);
    return out;
}

std::vector<VelkAnimationInfo*> VelkAnimationComponent::GetAnimationInfos() const {
    std::vector<VelkAnimationInfo*> out;
    if (!_animMap) return out;
    for (const auto& entry : *_animMap)
        if (VelkAnimationInfo* info = entry.second.get()) out.push_back(info);
    return out;
}

// Null covers three cases alike: no map yet, an unknown name, and an entry whose component can no
// longer be reached.
VelkAnimationInfo* VelkAnimationComponent::GetAnimationInfoByName(
    const std::string& animName) const {
    if (!_animMap) return nullptr;
    const velk::Ref<VelkAnimationInfo>* ref = _animMap->Find(animName);
    return ref ? ref->get() : nullptr;
}

// Returns 0 for an unknown name and for a name whose clip is not loaded yet, so 0 does not prove
// that the name exists.
float VelkAnimationComponent::GetAnimationDuration(const std::string& animName) const {
    VelkAnimationInfo* info = GetAnimationInfoByName(animName);
    return info && info->animClip ? info->animClip->length() : 0.0f;
}

void VelkAnimationComponent::SetAnimationEnable(bool enable) {
    if (velk::Animator* anim = _avatarAnimator.get()) anim->set_enabled(enable);
}

// Picks the state that is not on show on layer 0. From idle the first clip goes to State_1, a
// second one started during it goes to State_2, and a third goes to State_1 again. In a state
// outside these three the result is empty, and callers skip the fade-in.
std::optional<std::string> VelkAnimationComponent::GetAvailableState() const {
    velk::Animator* anim = _avatarAnimator.get();
    if (!anim) return std::nullopt;
    const velk::AnimatorStateInfo current = anim->GetCurrentAnimatorStateInfo(0);
    if (current.IsName(kIdleState) || current.IsName(kState2)) return std::string(kState1);
    if (current.IsName(kState1)) return std::string(kState2);
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Single clips and sections

bool VelkAnimationComponent::Play(const std::string& animName) {
    VelkAnimationInfo* info = GetAnimationInfoByName(animName);
    if (!info) return false;
    if (info->animClip) return Play(info->animClip);
    // True here means that a load was requested. The clip starts later, from the load callback,
    // and a failed load does not reach this caller.
    PlayLoadedAnimation(animName);
    return true;
}

// Loads the clip by name, stores it in the info so the next Play by name needs no load, and then
// plays it. The callback holds a reference object instead of a bare this, because the component
// may be gone when the load ends.
void VelkAnimationComponent::PlayLoadedAnimation(const std::string& animName) {
    RegisterClipDecoder();
    velk::Ref<VelkAnimationComponent> self(this);
    velk::bundles::BundleLoader::LoadAsset<velk::AnimationClip>(
        animName, [self, animName](const velk::bundles::LoadResult<velk::AnimationClip>& r) {
            VelkAnimationComponent* me = self.get();
            if (!me || !r.ok() || !r.asset) return;
            // The copy has to be made before the handle is released.
            auto clip = std::make_shared<velk::AnimationClip>(*r.asset);
            // The component keeps its own copy; the bundle need not stay loaded for it.
            velk::bundles::BundleLoader::Release(r.handle);
            // Looked up again by name because the info may have changed or gone during the load.
            // The clip is played either way.
            if (VelkAnimationInfo* info = me->GetAnimationInfoByName(animName))
                info->animClip = clip;
            me->Play(clip);
        });
}

// Prepares the animator for a new clip and ends the one in progress. Callers must have checked the
// animator, which is used here without a test. Example: the animator is off, clip A saves false
// and turns it on, and clip B interrupts A. Reading the flag again would give true, so the saved
// false is kept and B turns the animator off at its end.
void VelkAnimationComponent::BeginClip() {
    velk::Animator* anim = _avatarAnimator.get();
    if (_animTask.IsRunning()) {
        // The saved flag of the first clip is kept so the last clip restores it.
        _animTask.Stop();
        _animTask = {};
    } else {
        _animatorState = anim->isActiveAndEnabled();
        anim->set_enabled(true);
    }
}

// Starts a whole clip, replacing one that is still running. BeginClip must come before the new
// coroutine is stored, because it stops the one held in _animTask.
bool VelkAnimationComponent::Play(velk::AnimationClipPtr clip) {
    if (!_avatarAnimator) {
        VelkDebug::LogError("Animator is missing!", DebugSource::SDK);
        return false;
    }
    if (!clip) {
        VelkDebug::LogError("clip is null", DebugSource::SDK);
        return false;
    }
    BeginClip();
    if (VelkAvatar* owner = Owner()) {
        // The avatar goes back to its parent's origin, and the quaternion with w = 1 is no
        // rotation, so an offset left by earlier movement does not carry into this clip.
        owner->transform()->set_localPosition(glm::vec3(0.0f));
        owner->transform()->set_localRotation(glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    }
    _animTask = velk::StartCoroutine(this, PlayAnimTask(std::move(clip)));
    return true;
}

// Fades the clip in, waits, and fades back so that idle is reached as the clip ends. With a 3 s
// clip and a 0.25 s blend, the fade back starts after 2.75 s and the enabled flag is restored at
// about 3 s. The animator is fetched again after each wait because it may have been destroyed
// meanwhile.
velk::Task VelkAnimationComponent::PlayAnimTask(velk::AnimationClipPtr clip) {
    velk::Animator* anim = _avatarAnimator.get();
    if (!anim) co_return;
    const velk::AnimatorTransitionInfo transition = anim->GetAnimatorTransitionInfo(0);
    if (transition.valid && transition.anyState) {
        // Leave a transition of the controller's own any-state entry at the matching point of
        // the idle clip first.
        const float idleLength = _defaultAnimation ? _defaultAnimation->length() : 0.0f;
        // Turns progress through the transition into a position in the idle clip. Halfway through
        // a 0.2 s blend is 0.1 s, which in a 4 s idle clip is 0.025. The length test avoids a
        // division by zero.
        const float at =
            idleLength > 0 ? transition.normalizedTime * _defaultBlendTime / idleLength : 0.0f;
        anim->Play(kIdleState, 0, at);
        // Gives the jump to idle one frame, since GetAvailableState below chooses by the
        // animator's current state.
        co_await velk::NextFrame{};
        if (!(anim = _avatarAnimator.get())) co_return;
    }
    const float blend = _defaultBlendTime;
    if (std::optional<std::string> state = GetAvailableState()) {
        // The clip goes into the state before the fade begins, so the state never fades in with
        // its former clip.
        if (_avatarOverrideController) _avatarOverrideController->Set(*state, clip);
        anim->CrossFadeInFixedTime(*state, blend, 0);
    }
    // The blend is taken off so the fade back overlaps the clip's end. A clip shorter than the
    // blend gives a negative value, and the loop is skipped.
    float remaining = clip->length() - blend;
    while (remaining > 0) {
        co_await velk::NextFrame{};
        remaining -= velk::Time::deltaTime();
    }
    if (!(anim = _avatarAnimator.get())) co_return;
    anim->CrossFadeInFixedTime(kIdleState, blend, 0);
    // The animator must stay on until the fade is over, because switching it off now would freeze
    // the pose partway.
    co_await velk::WaitSeconds{blend};
    if ((anim = _avatarAnimator.get())) anim->set_enabled(_animatorState);
    _animTask = {};
}

// Unlike Play by name alone, this does not load anything: a name without a clip is refused as a
// null clip.
bool VelkAnimationComponent::Play(const std::string& animName, float startTime, float endTime) {
    VelkAnimationInfo* info = GetAnimationInfoByName(animName);
    if (!info) return false;
    return Play(info->animClip, startTime, endTime);
}

// Plays part of a clip. The times must satisfy 0 <= start <= end <= length, with a length above
// zero. The owner's position and rotation are left as they are, unlike in whole-clip play.
bool VelkAnimationComponent::Play(velk::AnimationClipPtr clip, float startTime, float endTime) {
    if (!_avatarAnimator) {
        VelkDebug::LogError("Animator is missing!", DebugSource::SDK);
        return false;
    }
    if (!clip) {
        VelkDebug::LogError("clip is null", DebugSource::SDK);
        return false;
    }
    const float length = clip->length();
    // An end of zero or less means the end of the clip. For a 4 s clip, 1 and 0 play from 1 s to 4
    // s, while 1 and 5 are refused.
    if (endTime <= 0) endTime = length;
    // The negated comparisons also refuse times that are not numbers.
    if (!(startTime >= 0) || !(endTime <= length) || !(length > 0) || !(startTime <= endTime)) {
        VelkDebug::LogError("Play anim error fromTime:" + Number(startTime) +
                                " endTime:" + Number(endTime) + " animLength:" + Number(length),
                            DebugSource::SDK);
        return false;
    }
    BeginClip();
    _animTask =
        velk::StartCoroutine(this, PlayAnimSectionTask(std::move(clip), startTime, endTime));
    return true;
}

// Works like PlayAnimTask, but the blend is not taken off the wait, so the section runs its full
// time before the fade back. A section from 1 s to 3 s with a 0.25 s blend waits 2 s and restores
// the enabled flag at about 2.25 s.
velk::Task VelkAnimationComponent::PlayAnimSectionTask(velk::AnimationClipPtr clip, float startTime,
                                                       float endTime) {
    velk::Animator* anim = _avatarAnimator.get();
    if (!anim) co_return;
    const float blend = _defaultBlendTime;
    if (std::optional<std::string> state = GetAvailableState()) {
        if (_avatarOverrideController) _avatarOverrideController->Set(*state, clip);
        // The state starts at the section's start, so the section is what is seen.
        anim->CrossFadeInFixedTime(*state, blend, 0, startTime, 0);
    }
    float remaining = endTime - startTime;
    while (remaining > 0) {
        co_await velk::NextFrame{};
        remaining -= velk::Time::deltaTime();
    }
    if (!(anim = _avatarAnimator.get())) co_return;
    anim->CrossFadeInFixedTime(kIdleState, blend, 0);
    co_await velk::WaitSeconds{blend};
    if ((anim = _avatarAnimator.get())) anim->set_enabled(_animatorState);
    _animTask = {};
}

// ---------------------------------------------------------------------------------------------
// Timeline sequences

velk::TrackAssetPtr VelkAnimationComponent::CopyTrack(velk::TimelineAsset& timeline,
                                                      const velk::TrackAsset& track,
                                                      const std::string& name) {
    // Timing is copied into new timeline clips, so changing the copy leaves the source track
    // alone. The animation clips themselves are shared.
    velk::TrackAssetPtr copy = timeline.CreateTrack(velk::TrackKind::Animation, name);
    for (const auto& clip : track.clips()) {
        if (!clip) continue;
        velk::TimelineClip c;
        c.animationClip = clip->animationClip;
        c.displayName = clip->displayName;
        c.start = clip->start;
        c.duration = clip->duration;
        c.clipIn = clip->clipIn;
        c.timeScale = clip->timeScale;
        c.easeInDuration = clip->easeInDuration;
        c.easeOutDuration = clip->easeOutDuration;
        c.blendInDuration = clip->blendInDuration;
        c.blendOutDuration = clip->blendOutDuration;
        copy->AddClip(c);
    }
    return copy;
}

// Rebuilds the component's own track from the names and binds it to the animator. Names that are
// unknown or have no clip are logged and take up no time. The result is null only without a
// timeline; a list with no usable names still gives an empty track.
velk::TrackAssetPtr VelkAnimationComponent::GetAnimationTrack(
    const std::vector<std::string>& animNames, float blendTime) {
    if (!_timeline) return nullptr;
    velk::TrackAssetPtr track;
    if (velk::TrackAssetPtr existing =
            velk::FindTrackWithName(_timeline.get(), ANIM_TRACK_NAME, velk::TrackKind::Animation)) {
        if (_timeline->DeleteTrack(existing)) {
            VelkDebug::Log(std::string("[AddAnimationTrack] AnimationTrack:") + ANIM_TRACK_NAME +
                               " is already exist, delete it",
                           DebugSource::SDK);
        } else {
            // The timeline kept the old track, so it is bound again with the clips it already has,
            // and animNames is not read.
            track = existing;
        }
    }
    if (!track) {
        track = _timeline->CreateTrack(velk::TrackKind::Animation, ANIM_TRACK_NAME);
        double start = 0;
        for (size_t i = 0; i < animNames.size(); ++i) {
            const std::string& name = animNames[i];
            VelkAnimationInfo* info = GetAnimationInfoByName(name);
            if (!info) {
                VelkDebug::LogError("[GetAnimationTrack] " + name + " don't exist.",
                                    DebugSource::SDK);
                continue;
            }
            if (!info->animClip) {
                // A name registered without a clip has nothing to place yet.
                VelkDebug::LogError("[GetAnimationTrack] " + name + " has no clip loaded.",
                                    DebugSource::SDK);
                continue;
            }
            const double length = info->animClip->length();
            velk::TimelineClip c;
            c.animationClip = info->animClip;
            c.displayName = name;
            c.start = start;
            c.duration = length;
            c.easeInDuration = i == 0 ? 0.0 : blendTime;
            c.easeOutDuration = blendTime;
            track->AddClip(c);
            // Each clip starts one blend before the previous one ends. Clips of 3 s and 2 s with a
            // 0.5 s blend start at 0 and 2.5, and a third would start at 4.
            start += length - blendTime;
        }
    }
    BindTrackToTimelinePlayer(track);
    return track;
}

// A newly created track has no target yet, so each rebuild must pass through here to connect it to
// the avatar's animator.
void VelkAnimationComponent::BindTrackToTimelinePlayer(const velk::TrackAssetPtr& trackAsset) {
    velk::TimelinePlayer* player = _timelinePlayer.get();
    if (!player || !trackAsset) return;
    player->SetGenericBinding(trackAsset, _avatarAnimator.get());
}

// Plays the named clips one after another on the timeline. The track is replaced and bound first,
// so that the graph is built from the new one.
bool VelkAnimationComponent::Play(const std::vector<std::string>& animNames, float blendTime) {
    velk::TimelinePlayer* player = _timelinePlayer.get();
    if (!player) {
        VelkDebug::LogError("[Play] The timeline player is missing.", DebugSource::SDK);
        return false;
    }
    velk::TrackAssetPtr track = GetAnimationTrack(animNames, blendTime);
    if (!track) return false;
    // A fade of an earlier sequence would stop the new one.
    _timelineStopTask.Stop();
    _timelineStopTask = {};
    // A running player still holds a graph made from the earlier track, so it is rebuilt before
    // playback goes on.
    if (player->isPlaying()) player->RebuildGraph();
    player->Play();
    return true;
}

// Plays a copy of the given track from startTime on the component's own timeline. The source may
// belong to another timeline and is not bound itself.
bool VelkAnimationComponent::Play(const velk::TrackAssetPtr& animTrack, float startTime,
                                  float endTime) {
    (void)endTime;  // playback runs to the end of the timeline
    velk::TimelinePlayer* player = _timelinePlayer.get();
    if (!player || !_timeline) {
        VelkDebug::LogError("[Play] The timeline player or the timeline is missing.",
                            DebugSource::SDK);
        return false;
    }
    if (!animTrack) {
        VelkDebug::LogError("[Play] animTrask is null.", DebugSource::SDK);
        return false;
    }
    // Keep the source alive in case it is the very track being replaced.
    velk::TrackAssetPtr source = animTrack;
    if (velk::TrackAssetPtr existing =
            velk::FindTrackWithName(_timeline.get(), ANIM_TRACK_NAME, velk::TrackKind::Animation))
        _timeline->DeleteTrack(existing);
    // Copied after the delete, so that the name, by which later calls find the track, is free
    // again.
    velk::TrackAssetPtr track = CopyTrack(*_timeline, *source, ANIM_TRACK_NAME);
    _timelineStopTask.Stop();
    _timelineStopTask = {};
    player->set_time(startTime);
    BindTrackToTimelinePlayer(track);
    if (player->isPlaying()) player->RebuildGraph();
    player->Play();
    return true;
}

// Puts a copy of the track on another player's timeline and binds it to this avatar's animator. It
// does not start playback. The director must already have a timeline.
void VelkAnimationComponent::AddAnimationTrackToDirector(velk::TimelinePlayer* director,
                                                         const velk::TrackAssetPtr& track,
                                                         const std::string& trackName) {
    if (!director) {
        VelkDebug::LogError("[AddAnimationTrack] director is null.", DebugSource::SDK);
        return;
    }
    const velk::TimelineAssetPtr timeline = director->playableAsset();
    if (!timeline) {
        VelkDebug::LogError("[AddAnimationTrack] the director plays no timeline.",
                            DebugSource::SDK);
        return;
    }
    if (!track) {
        VelkDebug::LogError("[AddAnimationTrack] track is null.", DebugSource::SDK);
        return;
    }
    // Holds the source while a track of the same name is deleted, since the two may be the same
    // track.
    velk::TrackAssetPtr source = track;
    if (velk::TrackAssetPtr existing =
            velk::FindTrackWithName(timeline.get(), trackName, velk::TrackKind::Animation)) {
        VelkDebug::Log(
            "[AddAnimationTrack] AnimationTrack:" + trackName + " is already exist, delete it",
            DebugSource::SDK);
        if (!timeline->DeleteTrack(existing)) {
            // The old track could not be removed, so it is only bound to this animator. Adding the
            // copy would leave two tracks with one name.
            director->SetGenericBinding(existing, _avatarAnimator.get());
            return;
        }
    }
    velk::TrackAssetPtr copy = CopyTrack(*timeline, *source, trackName);
    director->SetGenericBinding(copy, _avatarAnimator.get());
}

// ---------------------------------------------------------------------------------------------
// Stopping

bool VelkAnimationComponent::Stop(float fadeTime) {
    velk::Animator* anim = _avatarAnimator.get();
    if (!anim) {
        VelkDebug::LogError("Animator is missing!", DebugSource::SDK);
        return false;
    }
    // The clip coroutine is stopped first, or it would later start its own fade to idle over
    // whatever plays by then.
    if (_animTask.IsRunning()) {
        _animTask.Stop();
        _animTask = {};
    }
    velk::TimelinePlayer* player = _timelinePlayer.get();
    if (player && player->isPlaying()) {
        // A second Stop during a fade replaces the first fade, so two coroutines do not set the
        // weight at once.
        _timelineStopTask.Stop();
        _timelineStopTask = velk::StartCoroutine(this, StopTimelineTask(fadeTime));
    }
    // A negative time becomes an immediate change. StopTimelineTask gets the raw value, and with
    // zero or less it skips its loop and stops the player at once.
    anim->CrossFadeInFixedTime(kIdleState, fadeTime > 0 ? fadeTime : 0.0f, 0);
    return true;
}

// Fades the timeline's hold on the animator to nothing and then stops the player. The animator's
// output hands its source to a new output named "fadeout", whose weight can be lowered. If either
// output is missing, the player stops without a fade.
velk::Task VelkAnimationComponent::StopTimelineTask(float fadeTime) {
    velk::TimelinePlayer* player = _timelinePlayer.get();
    velk::Animator* anim = _avatarAnimator.get();
    if (!player) co_return;
    velk::AnimationOutput* found = nullptr;
    for (const auto& output : player->animationOutputs())
        if (output && anim && output->target() == anim) {
            found = output.get();
            break;
        }
    velk::AnimationOutput* fade = found ? player->CreateAnimationOutput("fadeout", anim) : nullptr;
    if (!fade) {
        player->Stop();
        co_return;
    }
    // The source is read before it is cleared. Clearing the old output keeps the same source from
    // driving the animator twice, once at full weight.
    fade->SetSource(found->source());
    found->SetSource(nullptr);
    fade->SetWeight(1.0f);
    float elapsed = 0;
    while (elapsed < fadeTime) {
        // Looked up again every frame: the graph may have been rebuilt or dropped meanwhile.
        if (!(player = _timelinePlayer.get())) co_return;
        fade = nullptr;
        for (const auto& output : player->animationOutputs())
            if (output && output->name() == "fadeout") fade = output.get();
        // Without the output there is nothing left to fade, but the player must still be stopped
        // below.
        if (!fade) break;
        // The weight falls in a straight line: with a 0.5 s fade it is 0.8 at 0.1 s.
        fade->SetWeight(1.0f - std::clamp(elapsed / fadeTime, 0.0f, 1.0f));
        co_await velk::NextFrame{};
        elapsed += velk::Time::fixedDeltaTime();
    }
    if ((player = _timelinePlayer.get())) player->Stop();
    _timelineStopTask = {};
}

}  // namespace VelkSDK
