/*
 * Blends the states of a controller, queued timeline inputs and extra clip layers into one pose
 * per evaluation. Play and cross-fade calls set up playheads in a Runtime that is created on first
 * need; Evaluate then advances them, checks the controller's transitions, feeds the mixer and
 * finally fires clip events. Enabling registers the animator with AnimationSystem, whose frame
 * loop callback drives Evaluate. States and transitions exist on layer 0 alone, while higher layer
 * numbers each address a single clip added by AddLayer.
 */
#include "velk/anim/Animator.h"

#include <algorithm>
#include <cmath>

#include "PlaybackUtil.h"
#include "PoseMixer.h"
#include "velk/anim/AnimationSystem.h"
#include "velk/core/GameObject.h"
#include "velk/log/Log.h"

namespace velk {

namespace {
constexpr size_t kMaxSources = 4;  // blended states kept under an interrupting cross-fade
}

// Playback state, kept apart from the settings that the copy constructor takes over. Outside a
// transition the sources hold one playhead; after an interrupted cross-fade they can hold several,
// with weights that add up to 1.
struct Animator::Runtime {
    struct Playhead {
        int state = -1;
        float time = 0;        // seconds in state, not wrapped
        float prevTime = 0;    // for events
        bool fresh = true;     // started since the last evaluation: sampled before advancing
        bool started = false;  // this evaluation is its first
    };
    struct Source {
        Playhead head;
        float weight = 1;  // share of the source blend
    };
    // The blend being left (one entry outside transitions) and the state being entered.
    std::vector<Source> sources;
    bool inTransition = false;
    Playhead next;
    float duration = 0;
    float elapsed = 0;
    bool freshTransition = false;
    bool anyState = false;  // the running transition came from an any-state transition

    struct TimelineInput {
        float weight;
        std::vector<TimelineClipSample> clips;
    };
    // Filled by PushTimelineInput and emptied by the next Evaluate, so an input lasts for one
    // evaluation and must be pushed again to stay visible.
    std::vector<TimelineInput> timeline;

    PoseMixer mixer;
    uint64_t controllerVersion = 0;
    bool initialised = false;
};

// A clone shares the controller and clips but starts without a Runtime and without pending
// triggers. Its first Evaluate therefore enters the controller's default state, and its layers
// start again from time 0.
Animator::Animator(const Animator& other)
    : Cloneable<Animator>(other),
      _controller(other._controller),
      _speed(other._speed),
      _params(other._params),
      _layers(other._layers) {
    for (auto& layer : _layers) layer.time = 0;
}

// Returns the public layer number, which is the vector index plus one because 0 is the base layer:
// the first added layer is 1. A weight that is not finite becomes 0, since clamp alone would let
// NaN through.
int Animator::AddLayer(std::string name, AnimationClipPtr clip, float weight) {
    _layers.push_back({std::move(name), std::move(clip),
                       std::clamp(std::isfinite(weight) ? weight : 0.0f, 0.0f, 1.0f), 0});
    return static_cast<int>(_layers.size());
}

// The name "Base Layer" is reserved for layer 0, so an added layer of that name can't be found
// here. Among added layers with equal names the first one wins.
int Animator::GetLayerIndex(std::string_view name) const {
    if (name == "Base Layer") return 0;
    for (size_t i = 0; i < _layers.size(); ++i)
        if (_layers[i].name == name) return static_cast<int>(i) + 1;
    return -1;
}

// The base layer's weight is fixed, so 0 is rejected together with unknown layers and values that
// are not finite; the old weight then stays.
void Animator::SetLayerWeight(int layer, float weight) {
    if (layer < 1 || static_cast<size_t>(layer) > _layers.size() || !std::isfinite(weight)) return;
    _layers[static_cast<size_t>(layer) - 1].weight = std::clamp(weight, 0.0f, 1.0f);
}

float Animator::GetLayerWeight(int layer) const {
    if (layer == 0) return 1.0f;
    if (layer < 1 || static_cast<size_t>(layer) > _layers.size()) return 0.0f;
    return _layers[static_cast<size_t>(layer) - 1].weight;
}

Animator::Animator() = default;
// AnimationSystem holds plain pointers, so the entry has to go before the object does. Removing an
// animator that OnDisable or OnDestroy already took out changes nothing.
Animator::~Animator() {
    AnimationSystem::Unregister(this);
}

void Animator::OnEnable() {
    AnimationSystem::Register(this);
}
// Leaves the Runtime alone, so playheads and a running transition continue from the same point
// when the animator is enabled again.
void Animator::OnDisable() {
    AnimationSystem::Unregister(this);
}
void Animator::OnDestroy() {
    AnimationSystem::Unregister(this);
}

// Restarts playback in the controller's default state and drops a running transition. Queued
// timeline inputs, parameters and triggers are kept. It also runs from Evaluate and
// CrossFadeInFixedTime with the same controller when playback has not been initialised yet.
void Animator::set_runtimeAnimatorController(
    std::shared_ptr<RuntimeAnimatorController> controller) {
    _controller = std::move(controller);
    if (!_rt) _rt = std::make_unique<Runtime>();
    _rt->sources.clear();
    _rt->inTransition = false;
    _rt->initialised = false;
    // A null controller, or one without states, leaves the Runtime uninitialised. Evaluate calls
    // this method again while that lasts, so states added later are picked up.
    if (_controller && _controller->stateCount() > 0) {
        Runtime::Source s;
        // The default index is forced into range: index 5 in a controller with 3 states becomes 2.
        s.head.state = std::clamp(_controller->defaultState(), 0, _controller->stateCount() - 1);
        _rt->sources.push_back(s);
        _rt->initialised = true;
    }
    // Registration attaches to the loop that is current at that time. Attaching again covers an
    // animator that was registered before this loop became current.
    AnimationSystem::AttachToCurrentLoop();
}

bool Animator::HasState(int layer, std::string_view state) const {
    return layer == 0 && _controller && _controller->FindState(state) >= 0;
}

namespace {
float StateLength(const RuntimeAnimatorController& c, int state) {
    auto clip = c.clip(state);
    return clip ? clip->length() : 0.0f;
}
// A loop setting on the state wins over the clip's own flag. Without either, as for a state with
// no clip, the state does not loop.
bool StateLoops(const RuntimeAnimatorController& c, int state) {
    const AnimatorState& s = c.state(state);
    if (s.loop) return *s.loop;
    auto clip = c.clip(state);
    return clip && clip->isLooping();
}
}  // namespace

// Cuts straight to the state: every source and any running transition is dropped, and a single
// playhead at full weight takes over. An unknown layer or state logs a warning and leaves playback
// as it was.
void Animator::PlayInFixedTime(std::string_view state, int layer, float fixedTime) {
    if (!std::isfinite(fixedTime)) fixedTime = 0;
    if (layer != 0 || !_controller) {
        log::Warning("Animator.Play: no layer " + std::to_string(layer) + " on " + name());
        return;
    }
    int index = _controller->FindState(state);
    if (index < 0) {
        log::Warning("Animator.Play: state " + std::string(state) + " could not be found on " +
                     name());
        return;
    }
    if (!_rt) _rt = std::make_unique<Runtime>();
    _rt->sources.clear();
    Runtime::Source s;
    s.head.state = index;
    // Both times start equal so that no span of the clip counts as already played when events are
    // collected.
    s.head.time = s.head.prevTime = fixedTime;
    _rt->sources.push_back(s);
    _rt->inTransition = false;
    _rt->initialised = true;
    AnimationSystem::AttachToCurrentLoop();
}

// Turns a fraction of the state's length into seconds: 0.25 in a 2 s clip starts at 0.5 s. An
// unknown state or layer keeps t at 0 and is reported by PlayInFixedTime.
void Animator::Play(std::string_view state, int layer, float normalizedTime) {
    float t = 0;
    if (_controller && layer == 0) {
        int index = _controller->FindState(state);
        if (index >= 0) t = normalizedTime * StateLength(*_controller, index);
    }
    PlayInFixedTime(state, layer, t);
}

// Starts a blend from whatever is showing now towards the given state. The start offset is in
// seconds, while the transition time is a fraction of the duration.
void Animator::CrossFadeInFixedTime(std::string_view state, float fixedDuration, int layer,
                                    float fixedTimeOffset, float normalizedTransitionTime) {
    if (!std::isfinite(fixedTimeOffset)) fixedTimeOffset = 0;
    if (!std::isfinite(normalizedTransitionTime)) normalizedTransitionTime = 0;
    // Written as a negation so that NaN also ends up as a direct cut. Past this point the duration
    // is above 0, which the divisions by rt.duration here and in Evaluate rely on.
    if (!(fixedDuration > 0)) {
        PlayInFixedTime(state, layer, fixedTimeOffset);
        return;
    }
    if (layer != 0 || !_controller) {
        log::Warning("Animator.CrossFade: no layer " + std::to_string(layer) + " on " + name());
        return;
    }
    int index = _controller->FindState(state);
    if (index < 0) {
        log::Warning("Animator.CrossFade: state " + std::string(state) + " could not be found on " +
                     name());
        return;
    }
    if (!_rt) _rt = std::make_unique<Runtime>();
    Runtime& rt = *_rt;
    // Gives the cross-fade a default state to leave. The call reuses the existing Runtime, so the
    // reference rt stays valid.
    if (!rt.initialised) set_runtimeAnimatorController(_controller);
    // The visible mix is frozen into source weights. At 0.1 s of a 0.4 s fade w is 0.25, so a lone
    // source drops to 0.75 and the entering state joins with 0.25.
    if (rt.inTransition) {
        // Interrupt: the current blend (sources and entering state) becomes the new source.
        float w = std::clamp(rt.elapsed / rt.duration, 0.0f, 1.0f);
        for (auto& s : rt.sources) s.weight *= (1 - w);
        rt.sources.push_back({rt.next, w});
        std::erase_if(rt.sources, [](const Runtime::Source& s) { return s.weight <= 1e-6f; });
        // Repeated interruptions would otherwise pile up sources. The lightest goes first because
        // its loss changes the pose least.
        while (rt.sources.size() > kMaxSources) {
            auto smallest =
                std::min_element(rt.sources.begin(), rt.sources.end(),
                                 [](const auto& a, const auto& b) { return a.weight < b.weight; });
            rt.sources.erase(smallest);
        }
        // Dropped entries leave the sum below 1, so the remaining weights are scaled back up to
        // it.
        float total = 0;
        for (auto& s : rt.sources) total += s.weight;
        if (total > 0)
            for (auto& s : rt.sources) s.weight /= total;
    }
    // Resetting the playhead also sets its fresh flag, so its first advance keeps the start offset
    // instead of adding a time step.
    rt.next = {};
    rt.next.state = index;
    rt.next.time = rt.next.prevTime = fixedTimeOffset;
    rt.duration = fixedDuration;
    // Lets a fade begin part of the way through: 0.5 with a duration of 0.4 s starts at 0.2 s
    // elapsed.
    rt.elapsed = std::clamp(normalizedTransitionTime, 0.0f, 1.0f) * fixedDuration;
    rt.inTransition = true;
    rt.freshTransition = true;
    // Assumes a call from outside; CheckTransitions sets the flag afterwards for an any-state
    // transition.
    rt.anyState = false;
    AnimationSystem::AttachToCurrentLoop();
}

namespace {
AnimatorStateInfo MakeInfo(const RuntimeAnimatorController& c, int state, float time) {
    AnimatorStateInfo info;
    if (state < 0 || state >= c.stateCount()) return info;
    info.valid = true;
    info.index = state;
    info.name = c.state(state).name;
    info.length = StateLength(c, state);
    info.speed = c.state(state).speed;
    info.loop = StateLoops(c, state);
    // Not wrapped, so the whole part counts finished loops: 3 s in a 2 s clip gives 1.5. A state
    // without length reports 0.
    info.normalizedTime = info.length > 0 ? time / info.length : 0.0f;
    return info;
}
}  // namespace

AnimatorStateInfo Animator::GetCurrentAnimatorStateInfo(int layer) const {
    if (layer != 0 || !_controller || !_rt || _rt->sources.empty()) return {};
    // The dominant state of the blend being left.
    const auto& best =
        *std::max_element(_rt->sources.begin(), _rt->sources.end(),
                          [](const auto& a, const auto& b) { return a.weight < b.weight; });
    return MakeInfo(*_controller, best.head.state, best.head.time);
}

AnimatorStateInfo Animator::GetNextAnimatorStateInfo(int layer) const {
    if (layer != 0 || !_controller || !_rt || !_rt->inTransition) return {};
    return MakeInfo(*_controller, _rt->next.state, _rt->next.time);
}

// During an interrupted blend the "from" name is that of the heaviest source, even though several
// states may be fading out.
AnimatorTransitionInfo Animator::GetAnimatorTransitionInfo(int layer) const {
    AnimatorTransitionInfo info;
    if (layer != 0 || !_controller || !_rt || !_rt->inTransition) return info;
    info.valid = true;
    info.duration = _rt->duration;
    info.anyState = _rt->anyState;
    info.normalizedTime = std::clamp(_rt->elapsed / _rt->duration, 0.0f, 1.0f);
    info.from = GetCurrentAnimatorStateInfo(0).name;
    info.to = GetNextAnimatorStateInfo(0).name;
    return info;
}

bool Animator::IsInTransition(int layer) const {
    return layer == 0 && _rt && _rt->inTransition;
}

void Animator::Rebind() {
    if (_rt) _rt->mixer.Rebind();
}

// Each call adds one separate layer, blended in the order of the calls. AnimationSystem evaluates
// players before animators, so input pushed while players run is used in the same pass.
void Animator::PushTimelineInput(float weight, std::vector<TimelineClipSample> clips) {
    if (!_rt) _rt = std::make_unique<Runtime>();
    _rt->timeline.push_back({weight, std::move(clips)});
}

// A pending trigger counts as true for If and blocks IfNot, whatever the numeric value is. The
// comparison modes look at the number alone.
bool Animator::Holds(const AnimatorCondition& c) const {
    auto trig = _triggers.find(c.parameter);
    const bool triggered = trig != _triggers.end() && trig->second;
    const float v = Param(c.parameter);
    switch (c.mode) {
        case ConditionMode::If:
            return triggered || v != 0;
        case ConditionMode::IfNot:
            return !triggered && v == 0;
        case ConditionMode::Greater:
            return v > c.threshold;
        case ConditionMode::Less:
            return v < c.threshold;
        case ConditionMode::Equals:
            return v == c.threshold;
        case ConditionMode::NotEqual:
            return v != c.threshold;
    }
    return false;
}

// Starts at most one transition per call, the first in list order that qualifies. While one is
// running nothing is tested, so controller transitions don't interrupt each other; an explicit
// cross-fade still can.
bool Animator::CheckTransitions() {
    Runtime& rt = *_rt;
    const auto& list = _controller->transitions();
    if (list.empty() || rt.inTransition) return false;
    const AnimatorStateInfo current = GetCurrentAnimatorStateInfo(0);
    if (!current.valid) return false;
    // Uses up the triggers named by If conditions, so one trigger starts one transition. The
    // offset is a fraction of the target's length: 0.5 of a 2 s clip enters at 1 s.
    auto take = [&](const AnimatorTransition& t, bool any) {
        for (const auto& c : t.conditions)
            if (c.mode == ConditionMode::If) _triggers.erase(c.parameter);
        const int to = _controller->FindState(t.to);
        const float length = to >= 0 ? StateLength(*_controller, to) : 0.0f;
        CrossFadeInFixedTime(t.to, t.duration, 0, t.offset * length);
        // A duration of 0 ends in a direct cut, which leaves no transition to mark.
        if (_rt->inTransition) _rt->anyState = any;
        return true;
    };
    auto conditionsHold = [&](const AnimatorTransition& t) {
        for (const auto& c : t.conditions)
            if (!Holds(c)) return false;
        return true;
    };
    // Any-state transitions come first, then those leaving the current state.
    for (const auto& t : list) {
        // An empty source name marks an any-state transition. Those with a missing target are
        // passed over before their triggers could be used up.
        if (!t.from.empty() || _controller->FindState(t.to) < 0) continue;
        if (t.to == current.name && !t.canTransitionToSelf) continue;
        // The empty list is tested separately because conditionsHold is true for it, and the
        // transition would then fire again and again.
        if (t.conditions.empty() || !conditionsHold(t)) continue;
        return take(t, true);
    }
    for (const auto& t : list) {
        if (t.from != current.name || _controller->FindState(t.to) < 0) continue;
        // Exit time is compared with the unwrapped time, so 0.9 on a 2 s state is reached at 1.8 s
        // and, when playing forwards, still holds in later loops.
        if (t.hasExitTime && current.normalizedTime < t.exitTime) continue;
        if (!t.hasExitTime && t.conditions.empty()) continue;  // would fire at once, every time
        if (!conditionsHold(t)) continue;
        return take(t, false);
    }
    return false;
}

void Animator::Evaluate(float deltaTime) {
    if (!_rt) _rt = std::make_unique<Runtime>();
    Runtime& rt = *_rt;
    // Taken out first, so input pushed during this evaluation, for example by an event handler,
    // waits for the next one.
    auto timeline = std::move(rt.timeline);
    rt.timeline.clear();
    if (!_controller && timeline.empty()) return;

    const float dt = std::isfinite(deltaTime * _speed) ? deltaTime * _speed : 0.0f;
    if (_controller) {
        if (!rt.initialised) set_runtimeAnimatorController(_controller);
        const int count = _controller->stateCount();
        auto valid = [count](int s) { return s >= 0 && s < count; };
        // The controller may have fewer states than when the playheads were set; an index past the
        // end would reach state() below.
        std::erase_if(rt.sources, [&](const Runtime::Source& s) { return !valid(s.head.state); });
        if (rt.inTransition && !valid(rt.next.state)) rt.inTransition = false;

        // A fresh playhead is sampled at its start time before it moves, so the first frame of a
        // state is not skipped. State speed multiplies the animator's speed, already contained in
        // dt.
        auto advance = [&](Runtime::Playhead& h) {
            h.prevTime = h.time;
            h.started = h.fresh;
            if (h.fresh) {
                h.fresh = false;
                return;
            }
            h.time += dt * _controller->state(h.state).speed;
        };
        for (auto& s : rt.sources) advance(s.head);
        if (rt.inTransition) {
            advance(rt.next);
            if (rt.freshTransition)
                rt.freshTransition = false;
            else
                rt.elapsed += dt;
        }
    }

    // Runs after the advance, so exit times are compared with this frame's time.
    if (_controller && CheckTransitions()) {
        // A transition started by the controller is sampled from its start this frame.
    }

    rt.mixer.SetRoot(transform());
    rt.mixer.BeginFrame();
    rt.mixer.BeginLayer(true);
    std::vector<anim::PendingEvents> pending;
    if (_controller) {
        // The entering state gets w and the sources share the rest: at 0.1 s of 0.4 s that is 0.25
        // against 0.75.
        const float w = rt.inTransition ? std::clamp(rt.elapsed / rt.duration, 0.0f, 1.0f) : 0.0f;
        // A playhead with no weight adds neither pose nor events. Events get the unwrapped times,
        // because in a looping 2 s clip a step from 1.9 to 2.1 would look like a jump back once
        // wrapped.
        auto contribute = [&](Runtime::Playhead& h, float weight) {
            auto clip = _controller->clip(h.state);
            if (!clip || weight <= 0) return;
            const bool loop = StateLoops(*_controller, h.state);
            rt.mixer.Add(*clip, anim::WrapTime(h.time, clip->length(), loop), weight);
            if (!clip->events().empty())
                pending.push_back({clip, h.prevTime, h.time, loop, h.started});
        };
        for (auto& s : rt.sources) contribute(s.head, s.weight * (1 - w));
        if (rt.inTransition) contribute(rt.next, w);
        // Done after sampling, so the last frame of the fade still uses the full weight. The
        // entering playhead moves over with its time and becomes the lone source.
        if (rt.inTransition && w >= 1) {
            rt.sources.clear();
            rt.sources.push_back({rt.next, 1});
            rt.inTransition = false;
        }
    }
    rt.mixer.EndLayer(1);
    for (auto& input : timeline) {
        rt.mixer.BeginLayer(false);
        for (auto& c : input.clips)
            if (c.clip) rt.mixer.Add(*c.clip, c.time, c.weight);
        rt.mixer.EndLayer(input.weight);
    }
    for (auto& layer : _layers) {
        if (!layer.clip) continue;
        // Time runs on even at weight 0, so a layer that is faded in later joins a clip already in
        // progress.
        layer.time += dt;
        if (layer.weight <= 0) continue;
        rt.mixer.BeginLayer(false);
        rt.mixer.Add(*layer.clip,
                     anim::WrapTime(layer.time, layer.clip->length(), layer.clip->isLooping()), 1);
        rt.mixer.EndLayer(layer.weight);
    }
    rt.mixer.Apply();
    // Comes last because a handler may call Play or otherwise change this animator. By now the
    // pose is applied and the playheads are no longer being walked.
    anim::FirePending(gameObject(), pending);
}

}  // namespace velk
