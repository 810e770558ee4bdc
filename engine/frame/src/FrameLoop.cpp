#include "velk/frame/FrameLoop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "velk/core/SceneManager.h"
#include "velk/core/Time.h"
#include "velk/frame/Dispatcher.h"
#include "velk/frame/PendingWork.h"
#include "velk/frame/Task.h"

namespace velk {
namespace {
FrameLoop* g_current = nullptr;
constexpr int kMaxFixedStepsPerFrame = 8;
// Rounds of queued actions a held frame runs once the work is done (actions that queue actions
// for ever end in later frames).
constexpr int kMaxSettleRounds = 1000;
}  // namespace

FrameLoop::FrameLoop(Clock clock, float frameTime)
    : _clock(clock), _frameTime(frameTime > 0 ? frameTime : 1.0f / 30.0f), _previous(g_current) {
    g_current = this;
}

FrameLoop::~FrameLoop() {
    if (g_current == this) g_current = _previous;
}

FrameLoop* FrameLoop::Current() {
    return g_current;
}

int FrameLoop::AddSystem(Phase phase, std::function<void()> fn) {
    int id = _nextId++;
    _systems.push_back({id, phase, std::move(fn)});
    return id;
}

void FrameLoop::RemoveSystem(int id) {
    std::erase_if(_systems, [id](const System& s) { return s.id == id; });
}

void FrameLoop::RunSystems(Phase phase) {
    // Index loop: a system may add systems while it runs.
    for (size_t i = 0; i < _systems.size(); ++i)
        if (_systems[i].phase == phase) {
            // Called through a copy, since fn may add or remove systems and so move or destroy the
            // stored function while it runs.
            auto fn = _systems[i].fn;
            fn();
        }
}

void FrameLoop::Step() {
    float dt = _frameTime;
    if (_clock == Clock::Real) {
        double now = Time::realtimeSinceStartup();
        if (_lastReal >= 0) {
            double target = _lastReal + _frameTime;
            if (now < target) {
                std::this_thread::sleep_for(std::chrono::duration<double>(target - now));
                now = Time::realtimeSinceStartup();
            }
            dt = static_cast<float>(std::min(now - _lastReal, 0.25));
        }
        _lastReal = now;
    }
    Time::BeginFrame(dt);
    ++_frames;
    SceneManager::SetInFrame(true);

    TaskScheduler::SetPhase(TaskScheduler::Phase::Update);
    Dispatcher::Drain();
    RunSystems(Phase::Early);
    if (_clock == Clock::Virtual && PendingWork::Holding()) {
        // Frame time stands still until the pending work has completed here, and what its
        // completions queue runs here too (however fast the work was), so the frame ends in
        // the same state on every run.
        // The hold systems run once before the first wait: one that waits on its own work
        // (the network pump sleeps on its sockets) starts at once instead of a wait later.
        bool waited = false;
        for (int settle = 0; settle < kMaxSettleRounds;) {
            const bool holding = PendingWork::Holding();
            if (!holding && Dispatcher::PendingCount() == 0) break;
            if (holding && waited)
                PendingWork::WaitForChange(1);
            else if (!holding)
                ++settle;
            waited = true;
            Dispatcher::Drain();
            RunSystems(Phase::Hold);
        }
    }

    TaskScheduler::SetPhase(TaskScheduler::Phase::Fixed);
    _fixedAccumulator += Time::deltaTime();
    const double step = Time::fixedDeltaTime();
    int fixedSteps = 0;
    while (_fixedAccumulator + 1e-9 >= step && fixedSteps < kMaxFixedStepsPerFrame) {
        Time::SetInFixedStep(true);
        SceneManager::RunFixedUpdate();
        RunSystems(Phase::Fixed);
        TaskScheduler::ResumeFixed();
        Time::SetInFixedStep(false);
        _fixedAccumulator -= step;
        ++fixedSteps;
    }
    if (fixedSteps == kMaxFixedStepsPerFrame) _fixedAccumulator = 0;

    TaskScheduler::SetPhase(TaskScheduler::Phase::Update);
    SceneManager::RunUpdate();
    RunSystems(Phase::Update);
    TaskScheduler::ResumeUpdate();

    RunSystems(Phase::Animation);
    TaskScheduler::SetPhase(TaskScheduler::Phase::Late);
    SceneManager::RunLateUpdate();
    RunSystems(Phase::LateUpdate);
    RunSystems(Phase::Render);

    TaskScheduler::SetPhase(TaskScheduler::Phase::EndOfFrame);
    TaskScheduler::ResumeEndOfFrame();
    RunSystems(Phase::EndOfFrame);
    SceneManager::RunEndOfFrame();
    TaskScheduler::Collect();

    SceneManager::SetInFrame(false);
    TaskScheduler::SetPhase(TaskScheduler::Phase::Idle);
}

void FrameLoop::RunFor(double seconds) {
    if (_clock == Clock::Virtual) {
        // Whole frames; a small tolerance keeps 1.0 s at 30 frames.
        auto n = static_cast<int64_t>(std::ceil(seconds / _frameTime - 1e-6));
        for (int64_t i = 0; i < n; ++i) Step();
        return;
    }
    double start = Time::realtimeSinceStartup();
    while (Time::realtimeSinceStartup() - start < seconds) Step();
}

bool FrameLoop::RunUntil(const std::function<bool()>& done, double timeoutSeconds) {
    if (done()) return true;
    double passed = 0;
    double startReal = Time::realtimeSinceStartup();
    while (true) {
        Step();
        // Checked before the timeout, so success in the last allowed frame still returns true. On
        // the virtual clock a 0.1 s timeout at 30 frames per second allows three frames, and time
        // spent holding does not count.
        if (done()) return true;
        if (_clock == Clock::Virtual) {
            passed += _frameTime;
            if (passed + 1e-9 >= timeoutSeconds) return false;
        } else if (Time::realtimeSinceStartup() - startReal >= timeoutSeconds) {
            return false;
        }
    }
}

}  // namespace velk
