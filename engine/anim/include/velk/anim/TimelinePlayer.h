#pragma once
// The timeline player: plays a timeline asset, with tracks bound to animators. While playing it
// holds a graph of animation outputs, one per bound animation track: each output feeds its
// source track's pose to its target animator with a weight (1 by default). Outputs can be
// added and sources moved between them (used to fade a timeline's contribution out).
#include <memory>
#include <string>
#include <vector>

#include "velk/anim/Timeline.h"
#include "velk/core/Component.h"

namespace velk {

class Animator;

enum class DirectorWrapMode {
    Hold,  // stays on the last frame and keeps playing
    Loop,
    None,  // stops at the end
};

class AnimationOutput {
public:
    AnimationOutput(std::string name, Animator* target);
    const std::string& name() const { return _name; }
    Animator* target() const;
    void set_target(Animator* target);
    const TrackAssetPtr& source() const { return _source; }
    void SetSource(TrackAssetPtr source) { _source = std::move(source); }
    float weight() const { return _weight; }
    void SetWeight(float w) { _weight = w < 0 ? 0 : (w > 1 ? 1 : w); }

private:
    std::string _name;
    Ref<Animator> _target;
    TrackAssetPtr _source;
    float _weight = 1;
};

class TimelinePlayer final : public Cloneable<TimelinePlayer> {
public:
    TimelinePlayer() = default;
    TimelinePlayer(const TimelinePlayer& other);
    ~TimelinePlayer() override;

    const TimelineAssetPtr& playableAsset() const { return _asset; }
    /// Sets the timeline (stops playback when it changes).
    void set_playableAsset(TimelineAssetPtr asset);

    double time() const { return _time; }
    /// Seeks; while playing or paused the next evaluation shows the new time.
    void set_time(double t);
    double duration() const { return _asset ? _asset->duration() : 0; }
    DirectorWrapMode extrapolationMode() const { return _wrap; }
    void set_extrapolationMode(DirectorWrapMode m) { _wrap = m; }
    bool playOnAwake() const { return _playOnAwake; }
    void set_playOnAwake(bool v) { _playOnAwake = v; }

    /// Starts (or resumes) from the current time; builds the output graph from the bindings
    /// when none exists.
    void Play();
    void Pause();
    void Resume() { Play(); }
    /// Stops, drops the graph and rewinds to 0.
    void Stop();
    bool isPlaying() const { return _playing; }
    bool graphValid() const { return _graphValid; }
    /// Builds the graph again from the current bindings (keeps playing state and time).
    void RebuildGraph();

    void SetGenericBinding(const TrackAssetPtr& track, Animator* animator);
    Animator* GetGenericBinding(const TrackAsset* track) const;
    void ClearGenericBinding(const TrackAsset* track);

    /// The graph's animation outputs (empty while stopped).
    const std::vector<std::unique_ptr<AnimationOutput>>& animationOutputs() const {
        return _outputs;
    }
    /// A new output on the running graph (null when there is no graph).
    AnimationOutput* CreateAnimationOutput(std::string name, Animator* target);

    /// Advances by `deltaTime` while playing and feeds the bound animators.
    void Evaluate(float deltaTime);

    void Start() override;
    void OnEnable() override;
    void OnDisable() override;
    void OnDestroy() override;

private:
    struct Binding {
        std::weak_ptr<TrackAsset> track;
        const TrackAsset* key = nullptr;
        Ref<Animator> animator;
    };
    void BuildGraph();
    void Feed();

    TimelineAssetPtr _asset;
    double _time = 0;
    DirectorWrapMode _wrap = DirectorWrapMode::None;
    bool _playOnAwake = false;
    bool _playing = false;
    bool _graphValid = false;
    bool _fresh = false;
    std::vector<Binding> _bindings;
    std::vector<std::unique_ptr<AnimationOutput>> _outputs;
};

}  // namespace velk
