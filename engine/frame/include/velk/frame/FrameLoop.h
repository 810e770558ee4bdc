#pragma once
// The frame loop. Each Step is one frame:
//   early (dispatcher queue, network pumps) → fixed steps (FixedUpdate, fixed-step tasks) →
//   Update → tasks waiting on frames, seconds and predicates → animation → LateUpdate →
//   render → end-of-frame tasks → end-of-frame destruction and scene loads.
// The virtual clock advances a fixed frame time per step, as fast as the machine allows (tests
// and scripts), and holds while work the scene waits for is pending (PendingWork): after the
// early phase the frame drains the dispatcher and runs the Hold systems (network pumps) until
// that work has completed and what its completions queued has run, so completions land at the
// same frame time on every run. The real
// clock measures wall time and paces frames.
#include <cstdint>
#include <functional>
#include <vector>

namespace velk {

class FrameLoop {
public:
    enum class Clock { Virtual, Real };
    enum class Phase { Early, Fixed, Update, Animation, LateUpdate, Render, EndOfFrame, Hold };

    explicit FrameLoop(Clock clock = Clock::Virtual, float frameTime = 1.0f / 30.0f);
    ~FrameLoop();
    FrameLoop(const FrameLoop&) = delete;
    FrameLoop& operator=(const FrameLoop&) = delete;

    /// The loop most recently made and still alive (modules register their systems on it).
    static FrameLoop* Current();

    Clock clock() const { return _clock; }
    float frameTime() const { return _frameTime; }

    /// One frame.
    void Step();
    /// Frames until `seconds` of frame time have passed.
    void RunFor(double seconds);
    /// Frames until `done()` is true (checked after each frame) or `timeoutSeconds` of frame
    /// time pass. Returns whether `done()` became true.
    bool RunUntil(const std::function<bool()>& done, double timeoutSeconds);

    /// A function called every frame in `phase`; returns an id for RemoveSystem.
    int AddSystem(Phase phase, std::function<void()> fn);
    void RemoveSystem(int id);

    int64_t frames() const { return _frames; }

private:
    void RunSystems(Phase phase);
    struct System {
        int id;
        Phase phase;
        std::function<void()> fn;
    };
    Clock _clock;
    float _frameTime;
    double _fixedAccumulator = 0;
    int64_t _frames = 0;
    double _lastReal = -1;
    std::vector<System> _systems;
    int _nextId = 1;
    FrameLoop* _previous = nullptr;
};

}  // namespace velk
