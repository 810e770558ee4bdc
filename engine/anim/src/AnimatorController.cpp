/*
 * Holds the state and transition data that an animator plays, either as its own lists or as a view
 * over a base controller with some clips replaced. States are found by name and then addressed by
 * index; an override controller keeps the base's indices and swaps clips by state name. Changes to
 * states, clips, overrides and transitions raise a version counter.
 */
#include "velk/anim/AnimatorController.h"

#include "velk/log/Log.h"

namespace velk {

// A linear search in index order; -1 means there is no such state, and callers test for it before
// using the index.
int RuntimeAnimatorController::FindState(std::string_view name) const {
    for (int i = 0; i < stateCount(); ++i)
        if (state(i).name == name) return i;
    return -1;
}

std::shared_ptr<AnimatorController> AnimatorController::CreateAvatarController(
    AnimationClipPtr idle) {
    auto c = std::make_shared<AnimatorController>("AvatarController");
    c->AddState("State_0", std::move(idle), 1.0f, true);
    c->AddState("State_1");
    c->AddState("State_2");
    return c;
}

std::shared_ptr<AnimatorController> AnimatorController::CreateCameraController() {
    auto c = std::make_shared<AnimatorController>("CameraController");
    c->AddState("State_0", nullptr, 1.0f, true);
    c->AddState("State_1");
    c->AddState("State_2");
    c->AddState("State_3");
    return c;
}

// State names stay unique: adding a known name returns its index and ignores the new clip, speed
// and loop setting. New states go at the end, so existing indices don't move.
int AnimatorController::AddState(std::string name, AnimationClipPtr clip, float speed,
                                 std::optional<bool> loop) {
    int existing = FindState(name);
    if (existing >= 0) return existing;
    _states.push_back({std::move(name), std::move(clip), speed, loop});
    ++_version;
    return static_cast<int>(_states.size()) - 1;
}

// Swaps the clip in place, so the state keeps its index and a playhead in it goes on with the new
// clip.
void AnimatorController::SetStateClip(std::string_view state, AnimationClipPtr clip) {
    int i = FindState(state);
    if (i < 0) {
        log::Warning("AnimatorController " + _name + ": no state " + std::string(state));
        return;
    }
    _states[static_cast<size_t>(i)].clip = std::move(clip);
    ++_version;
}

void AnimatorController::SetDefaultState(std::string_view state) {
    int i = FindState(state);
    if (i >= 0) _default = i;
}

// State names are not checked here. Animator::CheckTransitions skips a transition whose target
// can't be found, so the states may be added afterwards.
void AnimatorController::AddTransition(AnimatorTransition transition) {
    _transitions.push_back(std::move(transition));
    ++_version;
}

// The return type is a reference, so the case without a base needs a list that outlives the call.
const std::vector<AnimatorTransition>& AnimatorOverrideController::transitions() const {
    static const std::vector<AnimatorTransition> kNone;
    return _base ? _base->transitions() : kNone;
}

// Accepts only names the base knows. A null clip is stored too and silences the state;
// ClearOverride brings the base clip back.
bool AnimatorOverrideController::Set(std::string_view state, AnimationClipPtr clip) {
    if (!_base || _base->FindState(state) < 0) {
        log::Warning("AnimatorOverrideController: no state " + std::string(state));
        return false;
    }
    auto it = _overrides.find(state);
    if (it == _overrides.end())
        _overrides.emplace(std::string(state), std::move(clip));
    else
        it->second = std::move(clip);
    ++_version;
    return true;
}

void AnimatorOverrideController::ClearOverride(std::string_view state) {
    auto it = _overrides.find(state);
    if (it == _overrides.end()) return;
    _overrides.erase(it);
    ++_version;
}

// A stored override wins even when it is null, so presence in the map is tested and not the
// pointer.
AnimationClipPtr AnimatorOverrideController::Get(std::string_view state) const {
    auto it = _overrides.find(state);
    if (it != _overrides.end()) return it->second;
    if (!_base) return nullptr;
    int i = _base->FindState(state);
    return i < 0 ? nullptr : _base->clip(i);
}

bool AnimatorOverrideController::HasOverride(std::string_view state) const {
    return _overrides.find(state) != _overrides.end();
}

const std::string& AnimatorOverrideController::name() const {
    static const std::string kEmpty;
    return _base ? _base->name() : kEmpty;
}
int AnimatorOverrideController::stateCount() const {
    return _base ? _base->stateCount() : 0;
}
// Needs a base. Without one stateCount is 0, so no index is valid.
const AnimatorState& AnimatorOverrideController::state(int index) const {
    return _base->state(index);
}
// Overrides are keyed by name, so the index is first turned into the base state's name.
AnimationClipPtr AnimatorOverrideController::clip(int index) const {
    const auto& s = _base->state(index);
    auto it = _overrides.find(s.name);
    return it != _overrides.end() ? it->second : _base->clip(index);
}
int AnimatorOverrideController::defaultState() const {
    return _base ? _base->defaultState() : 0;
}

}  // namespace velk
