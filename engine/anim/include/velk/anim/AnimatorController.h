#pragma once
// Animation controllers: named states on layer 0, each playing one clip, and override tables
// that put other clips into states by state name. Shared by every animator that uses them.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velk/anim/AnimationClip.h"

namespace velk {

struct AnimatorState {
    std::string name;
    AnimationClipPtr clip;  // may be empty: the state then holds the rest pose
    float speed = 1.0f;
    std::optional<bool> loop;  // unset: the clip's own looping flag
};

enum class ConditionMode { If, IfNot, Greater, Less, Equals, NotEqual };

/// A test of one animator parameter: If / IfNot read a bool or trigger; the others compare
/// a float or integer with `threshold`.
struct AnimatorCondition {
    ConditionMode mode = ConditionMode::If;
    std::string parameter;
    float threshold = 0;
};

/// A transition the animator takes by itself when its conditions hold (and, with an exit
/// time, once the source state has played that far). `from` empty means any state.
struct AnimatorTransition {
    std::string from;
    std::string to;
    float duration = 0.25f;  // seconds
    float offset = 0;        // normalised start time in the destination
    bool hasExitTime = false;
    float exitTime = 1;                // normalised time of the source state
    bool canTransitionToSelf = false;  // any-state transitions only
    std::vector<AnimatorCondition> conditions;
};

/// What animators read: states by index with their effective clips.
class RuntimeAnimatorController {
public:
    virtual ~RuntimeAnimatorController() = default;
    virtual const std::string& name() const = 0;
    virtual int stateCount() const = 0;
    virtual const AnimatorState& state(int index) const = 0;
    /// The clip a state plays after overrides.
    virtual AnimationClipPtr clip(int index) const = 0;
    virtual int defaultState() const = 0;
    virtual const std::vector<AnimatorTransition>& transitions() const = 0;
    /// Index of the state with that name on layer 0, or -1.
    int FindState(std::string_view name) const;
    /// Bumped whenever a state's effective clip changes (animators rebind on change).
    virtual uint64_t version() const { return _version; }

protected:
    uint64_t _version = 1;
};

class AnimatorController final : public RuntimeAnimatorController {
public:
    explicit AnimatorController(std::string name = "Controller") : _name(std::move(name)) {}

    /// Avatar controller: "State_0" (idle, looping, holding `idle`), "State_1", "State_2".
    static std::shared_ptr<AnimatorController> CreateAvatarController(
        AnimationClipPtr idle = nullptr);
    /// Camera controller: "State_0" to "State_3"; "State_0" loops.
    static std::shared_ptr<AnimatorController> CreateCameraController();

    /// Adds a state (the first one added is the default); returns its index, or the index of
    /// the existing state of that name.
    int AddState(std::string name, AnimationClipPtr clip = nullptr, float speed = 1.0f,
                 std::optional<bool> loop = std::nullopt);
    void SetStateClip(std::string_view state, AnimationClipPtr clip);
    void SetDefaultState(std::string_view state);
    /// Adds a transition between named states (`from` empty: from any state).
    void AddTransition(AnimatorTransition transition);

    const std::string& name() const override { return _name; }
    int stateCount() const override { return static_cast<int>(_states.size()); }
    const AnimatorState& state(int index) const override {
        return _states.at(static_cast<size_t>(index));
    }
    AnimationClipPtr clip(int index) const override { return state(index).clip; }
    int defaultState() const override { return _default; }
    const std::vector<AnimatorTransition>& transitions() const override { return _transitions; }

private:
    std::string _name;
    std::vector<AnimatorState> _states;
    std::vector<AnimatorTransition> _transitions;
    int _default = 0;
};

/// Clip overrides of a controller, keyed by state name. A state without an override plays
/// the base controller's clip.
class AnimatorOverrideController final : public RuntimeAnimatorController {
public:
    explicit AnimatorOverrideController(std::shared_ptr<RuntimeAnimatorController> base)
        : _base(std::move(base)) {}

    const std::shared_ptr<RuntimeAnimatorController>& runtimeAnimatorController() const {
        return _base;
    }

    /// Puts `clip` into `state` (null clears the state: it then holds no clip). Unknown state
    /// names are logged and ignored; returns whether the state exists.
    bool Set(std::string_view state, AnimationClipPtr clip);
    /// Removes the override: the state plays its base clip again.
    void ClearOverride(std::string_view state);
    /// The effective clip of a state (override or base), or null.
    AnimationClipPtr Get(std::string_view state) const;
    bool HasOverride(std::string_view state) const;
    int overridesCount() const { return static_cast<int>(_overrides.size()); }

    const std::string& name() const override;
    int stateCount() const override;
    const AnimatorState& state(int index) const override;
    AnimationClipPtr clip(int index) const override;
    int defaultState() const override;
    const std::vector<AnimatorTransition>& transitions() const override;
    uint64_t version() const override { return _version + (_base ? _base->version() : 0); }

private:
    std::shared_ptr<RuntimeAnimatorController> _base;
    std::map<std::string, AnimationClipPtr, std::less<>> _overrides;
};

}  // namespace velk
