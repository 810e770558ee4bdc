#pragma once
// The legacy clip player: clips by name on one object, played one at a time (or cross-faded),
// with play, stop, is-playing and per-clip time. Evaluated with the animators every frame.
#include <string>
#include <string_view>
#include <vector>

#include "velk/anim/AnimationClip.h"
#include "velk/core/Component.h"

namespace velk {

enum class WrapMode {
    Default,  // the clip's looping flag: Loop or Once
    Once,     // stops at the end (the last pose stays)
    Loop,
    ClampForever,  // holds the last pose and keeps playing
};

class LegacyAnimation final : public Cloneable<LegacyAnimation> {
public:
    LegacyAnimation();
    LegacyAnimation(const LegacyAnimation& other);
    ~LegacyAnimation() override;

    /// Adds a clip under `name`, replacing a clip of that name (which stops).
    void AddClip(AnimationClipPtr clip, std::string name);
    /// Removes the clip of that name; returns whether there was one.
    bool RemoveClip(std::string_view name);
    AnimationClipPtr GetClip(std::string_view name) const;
    int GetClipCount() const { return static_cast<int>(_states.size()); }
    std::vector<std::string> clipNames() const;

    /// Default clip for Play() without a name.
    const AnimationClipPtr& clip() const { return _defaultClip; }
    void set_clip(AnimationClipPtr clip) { _defaultClip = std::move(clip); }
    WrapMode wrapMode() const { return _wrapMode; }
    void set_wrapMode(WrapMode mode) { _wrapMode = mode; }
    bool playAutomatically() const { return _playAutomatically; }
    void set_playAutomatically(bool v) { _playAutomatically = v; }

    /// Plays the named clip from its start and stops the others; false when unknown.
    bool Play(std::string_view name);
    /// Plays the default clip (added under its own name when needed).
    bool Play();
    /// Fades the named clip in over `fadeLength` seconds while the others fade out.
    bool CrossFade(std::string_view name, float fadeLength = 0.3f);
    void Stop();
    void Stop(std::string_view name);
    bool IsPlaying(std::string_view name) const;
    bool isPlaying() const;

    /// Play time of the named clip in seconds (0 when unknown); setting it seeks.
    float GetTime(std::string_view name) const;
    void SetTime(std::string_view name, float seconds);
    float GetLength(std::string_view name) const;
    void SetWrapMode(std::string_view name, WrapMode mode);
    void SetSpeed(std::string_view name, float speed);

    void Rebind();
    /// Advances playing clips by `deltaTime` seconds and applies their pose.
    void Evaluate(float deltaTime);
    /// Applies the pose at the current times without advancing.
    void Sample() { Evaluate(0); }

    void Start() override;
    void OnEnable() override;
    void OnDisable() override;
    void OnDestroy() override;

    struct Runtime;

private:
    struct State {
        std::string name;
        AnimationClipPtr clip;
        float time = 0;
        float prevTime = 0;
        float speed = 1;
        float weight = 0;
        float targetWeight = 0;
        float fadeRate = 0;  // weight per second
        bool playing = false;
        bool fresh = false;
        WrapMode wrap = WrapMode::Default;
    };
    State* Find(std::string_view name);
    const State* Find(std::string_view name) const;
    WrapMode EffectiveWrap(const State& s) const;

    std::vector<State> _states;
    AnimationClipPtr _defaultClip;
    WrapMode _wrapMode = WrapMode::Default;
    bool _playAutomatically = false;
    std::unique_ptr<Runtime> _rt;
};

}  // namespace velk
