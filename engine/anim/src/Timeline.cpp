/*
 * Turns a time on the timeline into weighted clip samples and maintains the tree of tracks that
 * holds the clips. A track's Sample asks each of its clips for a weight and a local time. The
 * timeline owns the root tracks, tracks own their children, and lookups, removal and lengths
 * recurse through that tree. Child tracks are sampled on their own, through the flat list from
 * GetOutputTracks.
 */
#include "velk/anim/Timeline.h"

#include <algorithm>
#include <cmath>

#include "PlaybackUtil.h"

namespace velk {

// Both ends count as inside, so a clip without a mix-out still has full weight exactly at its end.
// For a clip from 2 to 6 with mix-in 1 and mix-out 2, t = 2.5 gives 0.5 and t = 5 gives (6 - 5) /
// 2 = 0.5. Where the ramps overlap the lower one wins.
float TimelineClip::WeightAt(double t) const {
    if (t < start || t > end() || duration <= 0) return 0;
    double w = 1;
    const double in = mixInDuration(), out = mixOutDuration();
    if (in > 0 && t < start + in) w = std::min(w, (t - start) / in);
    if (out > 0 && t > end() - out) w = std::min(w, (end() - t) / out);
    return static_cast<float>(std::clamp(w, 0.0, 1.0));
}

float TimelineClip::ClipTimeAt(double t) const {
    // With start 2, timeScale 2 and clipIn 0.5, t = 3 gives 1 * 2 + 0.5 = 2.5 seconds into the
    // clip.
    double local = (t - start) * timeScale + clipIn;
    if (!animationClip) return static_cast<float>(local);
    return anim::WrapTime(static_cast<float>(local), animationClip->length(),
                          animationClip->isLooping());
}

TimelineClip* TrackAsset::CreateClip(AnimationClipPtr clip) {
    auto c = std::make_unique<TimelineClip>();
    // Read before the new clip is added, so it begins where this track and its children end now. A
    // null clip gets duration 0, which WeightAt turns into weight 0.
    c->start = end();
    c->duration = clip ? clip->length() : 0;
    c->displayName = clip ? clip->name() : std::string();
    c->animationClip = std::move(clip);
    _clips.push_back(std::move(c));
    return _clips.back().get();
}

TimelineClip* TrackAsset::AddClip(const TimelineClip& clip) {
    // The track owns a copy behind its own pointer, so the returned address survives later
    // additions and lasts until that clip is deleted.
    _clips.push_back(std::make_unique<TimelineClip>(clip));
    return _clips.back().get();
}

bool TrackAsset::DeleteClip(const TimelineClip* clip) {
    auto it =
        std::find_if(_clips.begin(), _clips.end(), [&](const auto& c) { return c.get() == clip; });
    if (it == _clips.end()) return false;
    _clips.erase(it);
    return true;
}

std::vector<TimelineClip*> TrackAsset::GetClips() const {
    std::vector<TimelineClip*> out;
    for (const auto& c : _clips) out.push_back(c.get());
    return out;
}

double TrackAsset::end() const {
    // Starting from 0 makes an empty track end at 0.
    double e = 0;
    for (const auto& c : _clips) e = std::max(e, c->end());
    for (const auto& child : _children) e = std::max(e, child->end());
    return e;
}

void TrackAsset::Sample(double t, std::vector<TimelineClipSample>& out) const {
    // Muting covers this track's own clips only; children are separate outputs.
    if (_muted) return;
    for (const auto& c : _clips) {
        float w = c->WeightAt(t);
        if (w <= 0 || !c->animationClip) continue;
        out.push_back({c->animationClip, c->ClipTimeAt(t), w});
    }
}

TrackAssetPtr TimelineAsset::CreateTrack(TrackKind kind, std::string name, TrackAsset* parent) {
    auto track = std::make_shared<TrackAsset>(kind, std::move(name));
    // A parent that is not in this timeline is ignored and the track becomes a root.
    if (parent && Contains(parent)) {
        track->_parent = parent;
        parent->_children.push_back(track);
    } else {
        _roots.push_back(track);
    }
    return track;
}

struct TrackListOps {
    static bool RemoveFrom(std::vector<TrackAssetPtr>& list, const TrackAsset* track);
};

// Searches depth first. The parent link is cleared before the erase because others may still hold
// the track, and the function returns at once because the erase invalidates the iterator. A
// removed track keeps its own children.
bool TrackListOps::RemoveFrom(std::vector<TrackAssetPtr>& list, const TrackAsset* track) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->get() == track) {
            (*it)->_parent = nullptr;
            list.erase(it);
            return true;
        }
        if (RemoveFrom((*it)->_children, track)) return true;
    }
    return false;
}

namespace {
bool ContainsIn(const std::vector<TrackAssetPtr>& list, const TrackAsset* track) {
    for (const auto& t : list)
        if (t.get() == track || ContainsIn(t->children(), track)) return true;
    return false;
}
void Collect(const std::vector<TrackAssetPtr>& list, std::vector<TrackAssetPtr>& out) {
    for (const auto& t : list) {
        // Groups yield no output themselves, but their children are still visited. A parent comes
        // before its children.
        if (t->kind() != TrackKind::Group) out.push_back(t);
        Collect(t->children(), out);
    }
}
}  // namespace

bool TimelineAsset::DeleteTrack(const TrackAsset* track) {
    return track && TrackListOps::RemoveFrom(_roots, track);
}
bool TimelineAsset::DeleteTrack(const TrackAssetPtr& track) {
    return DeleteTrack(track.get());
}
bool TimelineAsset::Contains(const TrackAsset* track) const {
    return track && ContainsIn(_roots, track);
}

std::vector<TrackAssetPtr> TimelineAsset::GetOutputTracks() const {
    std::vector<TrackAssetPtr> out;
    Collect(_roots, out);
    return out;
}

double TimelineAsset::duration() const {
    double d = 0;
    for (const auto& t : _roots) d = std::max(d, t->end());
    return d;
}

TrackAssetPtr FindTrackWithName(const TimelineAsset* timeline, std::string_view name,
                                TrackKind kind) {
    if (!timeline) return nullptr;
    // Looks at root tracks only and returns the first match; nested tracks are not found.
    for (const auto& t : timeline->GetRootTracks())
        if (t->kind() == kind && t->name() == name) return t;
    return nullptr;
}

}  // namespace velk
