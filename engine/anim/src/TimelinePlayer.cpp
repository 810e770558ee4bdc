/*
 * Moves a time position along a timeline asset and hands the clips active there to the bound
 * animators. Play builds one output per bound animation track, and each Evaluate advances the time
 * and then feeds every usable output. Evaluation depends on a valid graph, which Play creates,
 * Pause keeps and Stop discards. A freshly set time is shown once before it starts to advance.
 */
#include "velk/anim/TimelinePlayer.h"

#include <algorithm>
#include <cmath>

#include "velk/anim/AnimationSystem.h"
#include "velk/anim/Animator.h"

namespace velk {

AnimationOutput::AnimationOutput(std::string name, Animator* target)
    : _name(std::move(name)), _target(target) {}
Animator* AnimationOutput::target() const {
    return _target.get();
}
void AnimationOutput::set_target(Animator* target) {
    _target = target;
}

// The copy takes settings and bindings but starts at time 0; outputs and playing state are not
// taken over, so it needs its own Play.
TimelinePlayer::TimelinePlayer(const TimelinePlayer& other)
    : Cloneable<TimelinePlayer>(other),
      _asset(other._asset),
      _time(0),
      _wrap(other._wrap),
      _playOnAwake(other._playOnAwake),
      _bindings(other._bindings) {}

TimelinePlayer::~TimelinePlayer() {
    AnimationSystem::Unregister(this);
}

void TimelinePlayer::Start() {
    if (_playOnAwake && _asset) Play();
}
void TimelinePlayer::OnEnable() {
    AnimationSystem::Register(this);
}
void TimelinePlayer::OnDisable() {
    AnimationSystem::Unregister(this);
}
void TimelinePlayer::OnDestroy() {
    AnimationSystem::Unregister(this);
}

void TimelinePlayer::set_playableAsset(TimelineAssetPtr asset) {
    if (asset == _asset) return;
    // Stops before the swap, because the outputs refer to tracks of the old asset. Bindings stay
    // until the next BuildGraph prunes them.
    Stop();
    _asset = std::move(asset);
}

void TimelinePlayer::set_time(double t) {
    // There is no upper limit here; Evaluate applies the wrap mode. NaN becomes 0, because the
    // comparison inside max fails and its first argument is returned.
    _time = std::max(0.0, t);
    _fresh = true;
}

void TimelinePlayer::Play() {
    if (!_asset) return;
    // After Pause the graph is still valid, so playback resumes at the kept time with the same
    // outputs.
    if (!_graphValid) BuildGraph();
    _playing = true;
    _fresh = true;
    AnimationSystem::AttachToCurrentLoop();
}

void TimelinePlayer::Pause() {
    _playing = false;
}

void TimelinePlayer::Stop() {
    _playing = false;
    _graphValid = false;
    _outputs.clear();
    _time = 0;
}

void TimelinePlayer::RebuildGraph() {
    if (!_graphValid) return;
    BuildGraph();
}

void TimelinePlayer::BuildGraph() {
    // Every build drops all outputs, including those from CreateAnimationOutput, so pointers to
    // them must not be kept across a rebuild.
    _outputs.clear();
    _graphValid = true;
    if (!_asset) return;
    // Drops bindings whose track is gone or belongs to another asset. Going back to an earlier
    // asset after such a build needs its bindings set again.
    std::erase_if(_bindings, [this](const Binding& b) {
        auto t = b.track.lock();
        return !t || !_asset->Contains(t.get());
    });
    for (const auto& track : _asset->GetOutputTracks()) {
        if (track->kind() != TrackKind::Animation) continue;
        Animator* target = GetGenericBinding(track.get());
        if (!target) continue;
        auto out = std::make_unique<AnimationOutput>(track->name(), target);
        out->SetSource(track);
        _outputs.push_back(std::move(out));
    }
}

void TimelinePlayer::SetGenericBinding(const TrackAssetPtr& track, Animator* animator) {
    if (!track) return;
    // Clearing first keeps at most one binding per track. A null animator may be stored; the track
    // then gets no output.
    ClearGenericBinding(track.get());
    _bindings.push_back({track, track.get(), Ref<Animator>(animator)});
    if (_graphValid) BuildGraph();
}

Animator* TimelinePlayer::GetGenericBinding(const TrackAsset* track) const {
    for (const auto& b : _bindings)
        if (b.key == track && !b.track.expired()) return b.animator.get();
    return nullptr;
}

void TimelinePlayer::ClearGenericBinding(const TrackAsset* track) {
    std::erase_if(_bindings,
                  [track](const Binding& b) { return b.key == track || b.track.expired(); });
}

AnimationOutput* TimelinePlayer::CreateAnimationOutput(std::string name, Animator* target) {
    // Works only while a graph exists. The new output has no source yet, and Feed skips it until
    // one is set.
    if (!_graphValid) return nullptr;
    _outputs.push_back(std::make_unique<AnimationOutput>(std::move(name), target));
    return _outputs.back().get();
}

void TimelinePlayer::Feed() {
    std::vector<TimelineClipSample> samples;
    for (const auto& out : _outputs) {
        Animator* target = out->target();
        if (!target || !out->source() || out->weight() <= 0) continue;
        if (!_asset || !_asset->Contains(out->source().get()))
            continue;  // deleted from the timeline
        samples.clear();
        out->source()->Sample(_time, samples);
        // Pushed even when no clip is active, so a muted track or a gap sends an empty list.
        target->PushTimelineInput(out->weight(), samples);
    }
}

void TimelinePlayer::Evaluate(float deltaTime) {
    if (!_graphValid) return;
    // When paused, the time stands still but the same pose is fed on each evaluation.
    if (_playing && !_fresh) {
        _time += deltaTime;
        const double d = duration();
        if (_time >= d) {
            switch (_wrap) {
                case DirectorWrapMode::Hold:
                    // Playback stays on, pinned to the end, where clips without a mix-out still
                    // have full weight.
                    _time = d;
                    break;
                case DirectorWrapMode::Loop:
                    // With duration 4, a time of 4.2 wraps to 0.2. The zero check avoids fmod by
                    // 0, which gives NaN.
                    _time = d > 0 ? std::fmod(_time, d) : 0;
                    break;
                case DirectorWrapMode::None:
                    Stop();
                    // Leaves before Feed, so nothing is pushed in the evaluation that reaches the
                    // end.
                    return;
            }
        }
    }
    _fresh = false;
    Feed();
}

}  // namespace velk
