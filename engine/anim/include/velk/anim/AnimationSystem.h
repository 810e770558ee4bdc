#pragma once
// Drives every enabled timeline player, animator and legacy clip player once per frame, in
// that order, from FrameLoop::Phase::Animation of the current frame loop. Components register
// themselves when enabled; the system attaches itself to each frame loop on first use.
namespace velk {

class Animator;
class LegacyAnimation;
class TimelinePlayer;

class AnimationSystem {
public:
    /// Evaluates everything registered by `deltaTime` seconds (the frame loop passes the
    /// frame's delta time; benchmarks and tools may call it directly).
    static void Evaluate(float deltaTime);
    /// Makes sure the current frame loop runs the system (called on registration).
    static void AttachToCurrentLoop();

    static void Register(Animator* a);
    static void Unregister(Animator* a);
    static void Register(LegacyAnimation* a);
    static void Unregister(LegacyAnimation* a);
    static void Register(TimelinePlayer* p);
    static void Unregister(TimelinePlayer* p);
};

}  // namespace velk
