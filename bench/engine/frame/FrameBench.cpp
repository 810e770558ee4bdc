// Per-frame cost of the frame loop with many live frame tasks and many updated scene objects.
#include <benchmark/benchmark.h>

#include "velk/core/Core.h"
#include "velk/frame/Engine.h"
#include "velk/frame/FrameLoop.h"
#include "velk/frame/Task.h"

namespace {

using namespace velk;

// Measures FrameLoop::Step under load, once with coroutines and once with components that have an
// Update. Setup fills the scene, takes one untimed step so first-frame work is left out, and then
// times further steps. The live counts are read before the engine is reset, since they report what
// was running.
struct Spinner : Component {
    float angle = 0;
    void Update() override { angle += Time::deltaTime(); }
};

// Resumes on each frame and never finishes. The counter is borrowed, so it must outlive the task.
Task Ticker(int* counter) {
    while (true) {
        ++*counter;
        co_await NextFrame{};
    }
}

// Stays suspended for 1000 s at a time, which shows the cost of tasks that merely wait.
Task Sleeper() {
    while (true) co_await WaitSeconds{1000.0f};
}

void BM_FrameWithLiveTasks(benchmark::State& state) {
    ResetEngineState();
    FrameLoop loop;
    auto* owner = GameObject::Create("owner")->AddComponent<Spinner>();
    int counter = 0;
    const int n = static_cast<int>(state.range(0));
    const bool ticking = state.range(1) != 0;
    for (int i = 0; i < n; ++i) StartCoroutine(owner, ticking ? Ticker(&counter) : Sleeper());
    loop.Step();
    for (auto _ : state) loop.Step();
    state.counters["tasks"] = static_cast<double>(TaskScheduler::RunningCount());
    ResetEngineState();
}
// The second argument picks the task: 1 for Ticker, 0 for Sleeper.
BENCHMARK(BM_FrameWithLiveTasks)->Args({10000, 1})->Args({10000, 0})->Unit(benchmark::kMicrosecond);

void BM_FrameWithUpdatedObjects(benchmark::State& state) {
    ResetEngineState();
    FrameLoop loop;
    const int n = static_cast<int>(state.range(0));
    auto* root = GameObject::Create("root");
    for (int i = 0; i < n; ++i) GameObject::Create("o", root->transform())->AddComponent<Spinner>();
    loop.Step();
    for (auto _ : state) loop.Step();
    state.counters["components"] = static_cast<double>(SceneManager::LiveComponentCount());
    ResetEngineState();
}
BENCHMARK(BM_FrameWithUpdatedObjects)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
