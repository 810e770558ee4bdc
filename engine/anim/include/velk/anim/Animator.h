#pragma once
// The animator: plays the states of an animation controller on its object's tree, with
// cross-fades of a fixed duration, clip overrides through the controller, speed and enabling,
// and queries of the current state and transition. Timeline players feed it extra poses that
// blend over the controller's. Evaluated once per frame in FrameLoop::Phase::Animation (after
// Update and frame tasks, before LateUpdate).
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velk/anim/AnimationClip.h"
#include "velk/anim/AnimatorController.h"
#include "velk/anim/Timeline.h"
#include "velk/core/Component.h"

namespace velk {

/// Implemented by components that want the events of clips played on their object.
class AnimationEventReceiver {
public:
    virtual ~AnimationEventReceiver() = default;
    virtual void OnAnimationEvent(const AnimationEvent& e) = 0;
};

struct AnimatorStateInfo {
    bool valid = false;  // false: no controller or no such state
    std::string name;
    int index = -1;
    /// Time in state ÷ clip length; grows past 1 (whole part = completed loops).
    float normalizedTime = 0;
    float length = 0;  // seconds of the state's clip, 0 without a clip
    float speed = 1;
    bool loop = false;
    bool IsName(std::string_view n) const { return valid && name == n; }
};

struct AnimatorTransitionInfo {
    bool valid = false;        // false when no transition runs
    float normalizedTime = 0;  // elapsed ÷ duration, 0..1
    float duration = 0;        // seconds
    bool anyState = false;     // the transition started from the any-state entry
    std::string from, to;
};

class Animator final : public Cloneable<Animator> {
public:
    Animator();
    Animator(const Animator& other);
    ~Animator() override;

    const std::shared_ptr<RuntimeAnimatorController>& runtimeAnimatorController() const {
        return _controller;
    }
    /// Sets the controller and puts layer 0 into its default state.
    void set_runtimeAnimatorController(std::shared_ptr<RuntimeAnimatorController> controller);

    float speed() const { return _speed; }
    void set_speed(float speed) { _speed = speed == speed ? speed : _speed; }  // NaN ignored
    /// The controller's base layer plus the pose layers.
    int layerCount() const { return (_controller ? 1 : 0) + static_cast<int>(_layers.size()); }

    /// Pose layers above the base layer (indices 1, 2, ...): each holds one clip (looping by
    /// its own flag) blended over everything below it, timeline poses included, with the
    /// layer's weight; a layer of weight 0 has no effect. Returns the new layer's index.
    int AddLayer(std::string name, AnimationClipPtr clip, float weight = 0);
    /// Index of the layer of that name (0 for "Base Layer"), or -1.
    int GetLayerIndex(std::string_view name) const;
    /// Weight of a pose layer, clamped to 0..1; the base layer's weight is always 1. Unknown
    /// layers are ignored (and read as 0).
    void SetLayerWeight(int layer, float weight);
    float GetLayerWeight(int layer) const;
    bool HasState(int layer, std::string_view state) const;

    /// Jumps to a state at `normalizedTime` (of its clip length), ending any transition.
    void Play(std::string_view state, int layer = 0, float normalizedTime = 0);
    void PlayInFixedTime(std::string_view state, int layer = 0, float fixedTime = 0);
    /// Cross-fades into `state` over `fixedDuration` seconds. The state starts at
    /// `fixedTimeOffset` seconds; the transition starts at `normalizedTransitionTime` (0..1) of
    /// its duration. A running transition is interrupted smoothly: what was blending keeps
    /// playing under the new state's growing weight.
    void CrossFadeInFixedTime(std::string_view state, float fixedDuration, int layer = 0,
                              float fixedTimeOffset = 0, float normalizedTransitionTime = 0);
    /// Same as CrossFadeInFixedTime: the duration is in seconds.
    void CrossFade(std::string_view state, float fixedDuration, int layer = 0,
                   float fixedTimeOffset = 0, float normalizedTransitionTime = 0) {
        CrossFadeInFixedTime(state, fixedDuration, layer, fixedTimeOffset,
                             normalizedTransitionTime);
    }

    /// During a transition the current state is the one being left.
    AnimatorStateInfo GetCurrentAnimatorStateInfo(int layer = 0) const;
    /// The state being entered, or an invalid info when no transition runs.
    AnimatorStateInfo GetNextAnimatorStateInfo(int layer = 0) const;
    AnimatorTransitionInfo GetAnimatorTransitionInfo(int layer = 0) const;
    bool IsInTransition(int layer = 0) const;

    // Parameters, read by the controller's transitions. A trigger stays set until a
    // transition uses it (or ResetTrigger).
    void SetTrigger(std::string_view name) { _triggers[std::string(name)] = true; }
    void ResetTrigger(std::string_view name) { _triggers.erase(std::string(name)); }
    void SetBool(std::string_view name, bool value) {
        _params[std::string(name)] = value ? 1.0f : 0.0f;
    }
    bool GetBool(std::string_view name) const { return Param(name) != 0; }
    void SetFloat(std::string_view name, float value) { _params[std::string(name)] = value; }
    float GetFloat(std::string_view name) const { return Param(name); }
    void SetInteger(std::string_view name, int value) {
        _params[std::string(name)] = static_cast<float>(value);
    }
    int GetInteger(std::string_view name) const { return static_cast<int>(Param(name)); }

    /// Looks clip paths up again (after the object tree changed).
    void Rebind();
    /// Advances by `deltaTime` seconds (times the speed) and applies the pose. The animation
    /// system calls this every frame for enabled animators; tools may call it directly.
    void Evaluate(float deltaTime);
    /// Applies the pose at the current times without advancing.
    void Apply() { Evaluate(0); }

    /// Called by timeline players before the animator is evaluated in a frame: a track's clips
    /// blended over the controller's pose with `weight`.
    void PushTimelineInput(float weight, std::vector<TimelineClipSample> clips);

    void OnEnable() override;
    void OnDisable() override;
    void OnDestroy() override;

    struct Runtime;

private:
    bool CheckTransitions();
    bool Holds(const AnimatorCondition& c) const;
    float Param(std::string_view name) const {
        auto it = _params.find(std::string(name));
        return it == _params.end() ? 0.0f : it->second;
    }
    std::shared_ptr<RuntimeAnimatorController> _controller;
    float _speed = 1.0f;
    std::map<std::string, float> _params;
    std::map<std::string, bool> _triggers;
    struct PoseLayer {
        std::string name;
        AnimationClipPtr clip;
        float weight = 0;
        float time = 0;
    };
    std::vector<PoseLayer> _layers;
    std::unique_ptr<Runtime> _rt;
};

}  // namespace velk
