/*
 * Delivers a clip's events to the receivers on an object for the stretch of play time just
 * covered. FireEvents first collects the due events, splitting a looping stretch at the clip's
 * end, then calls the receivers; FirePending runs it over a list gathered during an evaluation.
 * Both check between calls that the object still exists, since a receiver may destroy it.
 */
#include "PlaybackUtil.h"

#include <vector>

#include "velk/anim/Animator.h"
#include "velk/core/GameObject.h"

namespace velk::anim {

void FireEvents(GameObject* object, const AnimationClip& clip, float from, float to, bool loop,
                bool includeFrom) {
    const auto& events = clip.events();
    if (events.empty() || !object || to < from) return;
    std::vector<const AnimationEvent*> due;
    const float length = clip.length();
    auto collect = [&](float a, float b, bool inclusiveA) {
        for (const auto& e : events)
            if ((e.time > a || (inclusiveA && e.time == a)) && e.time <= b) due.push_back(&e);
    };
    if (!loop || length <= 0) {
        float a = WrapTime(from, length, false), b = WrapTime(to, length, false);
        // Past the end both times clamp to length, so a held clip doesn't fire its last event
        // again.
        if (b > a || includeFrom) collect(a, b, includeFrom);
    } else {
        // Walk the loop cycles crossed in this step (a few at most).
        float cycle = std::floor(from / length);
        // With length 2, a step from 1.5 to 2.5 collects (1.5, 2] and then [0, 0.5].
        float a = from - cycle * length;
        float remaining = to - from;
        bool inclusive = includeFrom;
        for (int guard = 0; guard < 4 && (remaining > 0 || inclusive); ++guard) {
            float b = std::min(length, a + remaining);
            collect(a, b, inclusive);
            remaining -= (b - a);
            a = 0;
            inclusive = remaining > 0;  // the start of the next cycle counts
            if (b < length) break;
        }
    }
    if (due.empty()) return;
    Ref<GameObject> alive(object);
    for (const AnimationEvent* e : due) {
        if (!alive) return;
        for (auto* r : object->GetComponents<AnimationEventReceiver>()) r->OnAnimationEvent(*e);
    }
}

void FirePending(GameObject* object, const std::vector<PendingEvents>& pending) {
    if (pending.empty() || !object) return;
    Ref<GameObject> alive(object);
    for (const auto& p : pending) {
        if (!alive) return;
        FireEvents(object, *p.clip, p.from, p.to, p.loop, p.includeFrom);
    }
}

}  // namespace velk::anim
