#pragma once
// Timelines: named tracks holding clips placed in time. Animation-track clips carry an
// animation clip, a start, a duration, a clip-in offset, and ease-in/out (or blend-in/out)
// durations over which they mix in and out.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velk/anim/AnimationClip.h"

namespace velk {

enum class TrackKind { Animation, Audio, Activation, Group, Control };

/// One clip of a timeline track at one time, with its mix weight.
struct TimelineClipSample {
    AnimationClipPtr clip;
    float time = 0;
    float weight = 0;
};

struct TimelineClip {
    AnimationClipPtr animationClip;
    std::string displayName;
    double start = 0;
    double duration = 0;
    double clipIn = 0;  // seconds into the animation clip at the clip's start
    double timeScale = 1;
    double easeInDuration = 0;
    double easeOutDuration = 0;
    double blendInDuration = 0;  // overlap blends; when set they take the place of the eases
    double blendOutDuration = 0;

    double end() const { return start + duration; }
    double mixInDuration() const { return blendInDuration > 0 ? blendInDuration : easeInDuration; }
    double mixOutDuration() const {
        return blendOutDuration > 0 ? blendOutDuration : easeOutDuration;
    }
    /// Mix weight at timeline time `t` (0 outside the clip): linear ramps over the mix-in and
    /// mix-out durations.
    float WeightAt(double t) const;
    /// Time in the animation clip at timeline time `t`: looping clips wrap, others hold.
    float ClipTimeAt(double t) const;
};

class TimelineAsset;

class TrackAsset : public std::enable_shared_from_this<TrackAsset> {
public:
    TrackAsset(TrackKind kind, std::string name) : _kind(kind), _name(std::move(name)) {}

    TrackKind kind() const { return _kind; }
    const std::string& name() const { return _name; }
    void set_name(std::string name) { _name = std::move(name); }
    bool muted() const { return _muted; }
    void set_muted(bool muted) { _muted = muted; }

    /// A new clip after the last one, as long as the animation clip.
    TimelineClip* CreateClip(AnimationClipPtr clip);
    /// A copy of `clip` added as it is.
    TimelineClip* AddClip(const TimelineClip& clip);
    bool DeleteClip(const TimelineClip* clip);
    const std::vector<std::unique_ptr<TimelineClip>>& clips() const { return _clips; }
    std::vector<TimelineClip*> GetClips() const;
    /// End of the last clip.
    double end() const;

    TrackAsset* parent() const { return _parent; }
    const std::vector<std::shared_ptr<TrackAsset>>& children() const { return _children; }

    /// The clips of this track sampled at `t` with their mix weights (non-zero only).
    void Sample(double t, std::vector<TimelineClipSample>& out) const;

private:
    friend class TimelineAsset;
    friend struct TrackListOps;
    TrackKind _kind;
    std::string _name;
    bool _muted = false;
    std::vector<std::unique_ptr<TimelineClip>> _clips;
    TrackAsset* _parent = nullptr;
    std::vector<std::shared_ptr<TrackAsset>> _children;
};

using TrackAssetPtr = std::shared_ptr<TrackAsset>;

class TimelineAsset {
public:
    explicit TimelineAsset(std::string name = "Timeline") : _name(std::move(name)) {}

    const std::string& name() const { return _name; }
    /// A new track at the root (or under a group track).
    TrackAssetPtr CreateTrack(TrackKind kind, std::string name, TrackAsset* parent = nullptr);
    /// Removes a track (and its children); false when it is not part of this timeline.
    bool DeleteTrack(const TrackAssetPtr& track);
    bool DeleteTrack(const TrackAsset* track);
    const std::vector<TrackAssetPtr>& GetRootTracks() const { return _roots; }
    /// Every track that is not a group, depth first.
    std::vector<TrackAssetPtr> GetOutputTracks() const;
    bool Contains(const TrackAsset* track) const;
    /// End of the latest clip on any track.
    double duration() const;

private:
    std::string _name;
    std::vector<TrackAssetPtr> _roots;
};

using TimelineAssetPtr = std::shared_ptr<TimelineAsset>;

/// The first root track of `timeline` with that name and kind, or null.
TrackAssetPtr FindTrackWithName(const TimelineAsset* timeline, std::string_view name,
                                TrackKind kind);

}  // namespace velk
