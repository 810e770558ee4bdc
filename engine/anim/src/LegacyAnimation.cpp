/*
 * Plays named clips on one object, with hard switches, cross-fades and a speed and wrap mode per
 * clip. Play, CrossFade and Stop set flags, times and weights on the entries of _states; Evaluate
 * later advances those, hands the playing clips to a PoseMixer and writes the blended pose. Clip
 * events gathered on the way go out last, once the pose is applied. OnEnable and OnDisable control
 * whether AnimationSystem knows the player.
 */
#include "velk/anim/LegacyAnimation.h"

#include <algorithm>

#include "PlaybackUtil.h"
#include "PoseMixer.h"
#include "velk/anim/AnimationSystem.h"
#include "velk/log/Log.h"

namespace velk {

struct LegacyAnimation::Runtime {
    PoseMixer mixer;
};

// Copies the clips and their settings but no playback: time, weight and flags keep State's
// defaults, and the copy builds its own mixer when first evaluated.
LegacyAnimation::LegacyAnimation(const LegacyAnimation& other)
    : Cloneable<LegacyAnimation>(other),
      _defaultClip(other._defaultClip),
      _wrapMode(other._wrapMode),
      _playAutomatically(other._playAutomatically) {
    for (const auto& s : other._states) {
        State copy;
        copy.name = s.name;
        copy.clip = s.clip;
        copy.speed = s.speed;
        copy.wrap = s.wrap;
        _states.push_back(std::move(copy));
    }
}

LegacyAnimation::LegacyAnimation() = default;
LegacyAnimation::~LegacyAnimation() {
    AnimationSystem::Unregister(this);
}

void LegacyAnimation::Start() {
    if (_playAutomatically && _defaultClip) Play();
}
void LegacyAnimation::OnEnable() {
    AnimationSystem::Register(this);
}
void LegacyAnimation::OnDisable() {
    AnimationSystem::Unregister(this);
}
void LegacyAnimation::OnDestroy() {
    AnimationSystem::Unregister(this);
}

LegacyAnimation::State* LegacyAnimation::Find(std::string_view name) {
    for (auto& s : _states)
        if (s.name == name) return &s;
    return nullptr;
}
const LegacyAnimation::State* LegacyAnimation::Find(std::string_view name) const {
    for (const auto& s : _states)
        if (s.name == name) return &s;
    return nullptr;
}

void LegacyAnimation::AddClip(AnimationClipPtr clip, std::string name) {
    if (!clip) {
        log::Warning("LegacyAnimation.AddClip: no clip for " + name);
        return;
    }
    // A known name gets the new clip in place and keeps its speed and wrap mode; playback is reset
    // because the old time and weight belong to the old clip.
    if (State* s = Find(name)) {
        s->clip = std::move(clip);
        s->playing = false;
        s->weight = s->targetWeight = 0;
        s->time = s->prevTime = 0;
        return;
    }
    State s;
    s.name = std::move(name);
    s.clip = std::move(clip);
    _states.push_back(std::move(s));
}

bool LegacyAnimation::RemoveClip(std::string_view name) {
    auto it = std::find_if(_states.begin(), _states.end(),
                           [&](const State& s) { return s.name == name; });
    if (it == _states.end()) return false;
    _states.erase(it);
    return true;
}

AnimationClipPtr LegacyAnimation::GetClip(std::string_view name) const {
    const State* s = Find(name);
    return s ? s->clip : nullptr;
}

std::vector<std::string> LegacyAnimation::clipNames() const {
    std::vector<std::string> out;
    for (const auto& s : _states) out.push_back(s.name);
    return out;
}

// The state's own mode wins, then the component's, then the clip's looping flag. With both modes
// at Default, a looping clip gives Loop and a missing or non-looping one Once.
WrapMode LegacyAnimation::EffectiveWrap(const State& s) const {
    WrapMode m = s.wrap != WrapMode::Default ? s.wrap : _wrapMode;
    if (m == WrapMode::Default) m = s.clip && s.clip->isLooping() ? WrapMode::Loop : WrapMode::Once;
    return m;
}

bool LegacyAnimation::Play(std::string_view name) {
    State* target = Find(name);
    if (!target) {
        log::Warning("LegacyAnimation.Play: no clip named " + std::string(name) + " on " +
                     this->name());
        return false;
    }
    for (auto& s : _states) {
        if (&s == target) continue;
        s.playing = false;
        s.weight = s.targetWeight = 0;
    }
    target->playing = true;
    target->time = target->prevTime = 0;
    target->weight = target->targetWeight = 1;
    target->fadeRate = 0;
    // Makes the next Evaluate sample time 0 instead of stepping past it, and lets events placed at
    // exactly 0 fire.
    target->fresh = true;
    AnimationSystem::AttachToCurrentLoop();
    return true;
}

bool LegacyAnimation::Play() {
    if (!_defaultClip) return false;
    for (auto& s : _states)
        if (s.clip == _defaultClip) return Play(s.name);
    // The default clip has no state yet, so it gets one under its own name; a state already using
    // that name has its clip replaced.
    AddClip(_defaultClip, _defaultClip->name());
    return Play(_defaultClip->name());
}

bool LegacyAnimation::CrossFade(std::string_view name, float fadeLength) {
    State* target = Find(name);
    if (!target) {
        log::Warning("LegacyAnimation.CrossFade: no clip named " + std::string(name) + " on " +
                     this->name());
        return false;
    }
    // The negation sends NaN this way too, along with the zero and negative lengths that 1 /
    // fadeLength can't use.
    if (!(fadeLength > 0)) return Play(name);
    for (auto& s : _states) {
        if (&s == target || !s.playing) continue;
        s.targetWeight = 0;
        s.fadeRate = 1.0f / fadeLength;
    }
    // A target that is already playing, perhaps while fading out, keeps its time and weight and
    // just heads back to 1.
    if (!target->playing) {
        target->playing = true;
        target->time = target->prevTime = 0;
        target->weight = 0;
        target->fresh = true;
    }
    target->targetWeight = 1;
    target->fadeRate = 1.0f / fadeLength;
    AnimationSystem::AttachToCurrentLoop();
    return true;
}

// Leaves the object in its last applied pose: with nothing playing, Evaluate returns before it
// reaches the mixer.
void LegacyAnimation::Stop() {
    for (auto& s : _states) {
        s.playing = false;
        s.weight = s.targetWeight = 0;
        s.time = s.prevTime = 0;
    }
}

void LegacyAnimation::Stop(std::string_view name) {
    if (State* s = Find(name)) {
        s->playing = false;
        s->weight = s->targetWeight = 0;
        s->time = s->prevTime = 0;
    }
}

bool LegacyAnimation::IsPlaying(std::string_view name) const {
    const State* s = Find(name);
    return s && s->playing;
}

bool LegacyAnimation::isPlaying() const {
    return std::any_of(_states.begin(), _states.end(), [](const State& s) { return s.playing; });
}

float LegacyAnimation::GetTime(std::string_view name) const {
    const State* s = Find(name);
    return s ? s->time : 0.0f;
}

void LegacyAnimation::SetTime(std::string_view name, float seconds) {
    if (State* s = Find(name)) s->time = s->prevTime = std::max(0.0f, seconds);
}

float LegacyAnimation::GetLength(std::string_view name) const {
    const State* s = Find(name);
    return s && s->clip ? s->clip->length() : 0.0f;
}

void LegacyAnimation::SetWrapMode(std::string_view name, WrapMode mode) {
    if (State* s = Find(name)) s->wrap = mode;
}

void LegacyAnimation::SetSpeed(std::string_view name, float speed) {
    if (State* s = Find(name)) s->speed = speed;
}

void LegacyAnimation::Rebind() {
    if (_rt) _rt->mixer.Rebind();
}

void LegacyAnimation::Evaluate(float deltaTime) {
    if (!isPlaying()) return;
    if (!_rt) _rt = std::make_unique<Runtime>();
    PoseMixer& mixer = _rt->mixer;
    mixer.SetRoot(transform());
    mixer.BeginFrame();
    mixer.BeginLayer(true);
    std::vector<anim::PendingEvents> pending;
    for (auto& s : _states) {
        if (!s.playing || !s.clip) continue;
        const bool started = s.fresh;
        s.prevTime = s.time;
        if (s.fresh)
            s.fresh = false;
        else
            s.time += deltaTime * s.speed;
        // A fade of 0.5 s gives a rate of 2, so a 0.1 s frame moves the weight by 0.2. The min and
        // max stop it exactly on the target, which the zero test below relies on.
        if (s.fadeRate > 0 && s.weight != s.targetWeight) {
            float step = s.fadeRate * deltaTime;
            s.weight = s.weight < s.targetWeight ? std::min(s.targetWeight, s.weight + step)
                                                 : std::max(s.targetWeight, s.weight - step);
        }
        const WrapMode wrap = EffectiveWrap(s);
        const float length = s.clip->length();
        const bool loop = wrap == WrapMode::Loop;
        // Just the sampled time is wrapped: at s.time 5 a looping clip of length 2 is sampled at
        // 1, while s.time keeps counting so FireEvents can tell which cycles were crossed.
        mixer.Add(*s.clip, anim::WrapTime(s.time, length, loop), s.weight);
        if (!s.clip->events().empty())
            pending.push_back({s.clip, s.prevTime, s.time, loop, started});
        if (wrap == WrapMode::Once && s.time >= length) {
            // The end pose was just applied; the clip stops and rewinds.
            s.playing = false;
            // pending already holds copies of both times, so the rewind loses no events.
            s.time = s.prevTime = 0;
        }
        // A state fading in can have weight 0 as well, so the target has to be 0 too.
        if (s.targetWeight == 0 && s.weight <= 0) s.playing = false;
    }
    mixer.EndLayer(1);
    mixer.Apply();
    // Comes last because a receiver may call AddClip or RemoveClip, which would change _states
    // under the loop above.
    anim::FirePending(gameObject(), pending);
}

}  // namespace velk
