#pragma once
// Shared helpers of the players: wrapping play time into a clip and delivering clip events.
#include <cmath>
#include <vector>

#include "velk/anim/AnimationClip.h"

namespace velk {
class GameObject;
namespace anim {

/// Time inside the clip: wrapped for looping clips, held at the ends otherwise.
inline float WrapTime(float time, float length, bool loop) {
    if (length <= 0) return 0;
    if (loop) {
        float t = std::fmod(time, length);
        return t < 0 ? t + length : t;
    }
    return time < 0 ? 0 : (time > length ? length : time);
}

/// Sends the clip's events passed in (from, to] of play time (or exactly at `from` when
/// `includeFrom`) to the AnimationEventReceiver components on `object`.
void FireEvents(GameObject* object, const AnimationClip& clip, float from, float to, bool loop,
                bool includeFrom);

/// Events found during an evaluation, delivered after the pose is applied (receivers may then
/// change the player freely).
struct PendingEvents {
    AnimationClipPtr clip;
    float from, to;
    bool loop, includeFrom;
};
void FirePending(GameObject* object, const std::vector<PendingEvents>& pending);

}  // namespace anim
}  // namespace velk
