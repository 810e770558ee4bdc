#include <string>
#include <vector>

#include <chrono>
#include <thread>
#include "velk/core/Core.h"

#include "velk/frame/Dispatcher.h"
#include "velk/frame/FrameLoop.h"
#include "velk/frame/PendingWork.h"
#include "velk/frame/Task.h"
#include "velk/testing/EngineFixture.h"

namespace velk {
namespace {

using Fixture = testing::EngineFixture;

struct Recorder : Component {
    std::vector<std::string>* out = nullptr;
    void Update() override { out->push_back("update"); }
    void LateUpdate() override { out->push_back("late"); }
};

Task Steps(std::vector<std::string>& out) {
    out.push_back("start");
    co_await NextFrame{};
    out.push_back("next");
    co_await EndOfFrame{};
    out.push_back("end");
}

TEST_F(Fixture, RunsToFirstWaitAtOnceThenByPhase) {
    std::vector<std::string> out;
    auto* rec = GameObject::Create("r")->AddComponent<Recorder>();
    rec->out = &out;
    StartCoroutine(rec, Steps(out));
    EXPECT_EQ(out, (std::vector<std::string>{"start"}));
    loop().Step();
    // NextFrame resumes after Update; the end-of-frame wait then resumes in the same frame.
    EXPECT_EQ(out, (std::vector<std::string>{"start", "update", "next", "late", "end"}));
}

Task Sleeper(float s, int& hits) {
    co_await WaitSeconds{s};
    ++hits;
}

TEST_F(Fixture, WaitSecondsResumesInFirstFrameAtOrPastTheTime) {
    int hits = 0;
    StartCoroutine(nullptr, Sleeper(0.5f, hits));
    loop().RunFor(14.0 / 30.0);
    EXPECT_EQ(hits, 0);
    loop().Step();  // 15 frames = 0.5 s
    EXPECT_EQ(hits, 1);
}

TEST_F(Fixture, ZeroSecondsStillWaitsForALaterFrame) {
    int hits = 0;
    loop().Step();
    StartCoroutine(nullptr, Sleeper(0.0f, hits));
    EXPECT_EQ(hits, 0);
    loop().Step();
    EXPECT_EQ(hits, 1);
}

Task Forever(int& ticks) {
    while (true) {
        ++ticks;
        co_await NextFrame{};
    }
}

TEST_F(Fixture, StopsWhenOwnerIsDestroyedOrDeactivatedOrStopped) {
    int a = 0, b = 0, c = 0;
    auto* goA = GameObject::Create("a");
    auto* goB = GameObject::Create("b");
    auto* goC = GameObject::Create("c");
    StartCoroutine(goA->transform(), Forever(a));
    StartCoroutine(goB->transform(), Forever(b));
    auto handle = StartCoroutine(goC->transform(), Forever(c));
    loop().Step();
    EXPECT_EQ(a, 2);
    GameObject::DestroyImmediate(goA);
    goB->SetActive(false);
    handle.Stop();
    EXPECT_FALSE(handle.IsRunning());
    loop().RunFor(0.2);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, 2);
    EXPECT_EQ(TaskScheduler::RunningCount(), 0u);
}

Task Child(std::vector<int>& out) {
    out.push_back(1);
    co_await NextFrame{};
    out.push_back(2);
}
Task Parent(std::vector<int>& out) {
    out.push_back(0);
    co_await Child(out);
    out.push_back(3);
    co_await WaitUntil{[&out] { return out.size() >= 5; }};
    out.push_back(99);
}

TEST_F(Fixture, NestedTasksAndPredicates) {
    std::vector<int> out;
    auto co = StartCoroutine(nullptr, Parent(out));
    EXPECT_EQ(out, (std::vector<int>{0, 1}));
    loop().Step();
    EXPECT_EQ(out, (std::vector<int>{0, 1, 2, 3}));
    loop().Step();
    EXPECT_EQ(out.size(), 4u);
    out.push_back(4);
    EXPECT_TRUE(co.IsRunning());
    loop().Step();
    EXPECT_EQ(out.back(), 99);
    EXPECT_FALSE(co.IsRunning());
}

Task WaitOther(Coroutine other, bool& done) {
    co_await other;
    done = true;
}

TEST_F(Fixture, AwaitsAnotherStartedTask) {
    int hits = 0;
    bool done = false;
    auto first = StartCoroutine(nullptr, Sleeper(0.1f, hits));
    StartCoroutine(nullptr, WaitOther(first, done));
    loop().RunFor(0.1);
    EXPECT_EQ(hits, 1);
    EXPECT_TRUE(done);
}

TEST_F(Fixture, DestroyAtEndOfFrameAndRefsReadAsNone) {
    auto* go = GameObject::Create("x");
    Ref<GameObject> ref(go);
    GameObject::Destroy(go);
    EXPECT_TRUE(ref);
    loop().Step();
    EXPECT_FALSE(ref);
    EXPECT_EQ(GameObject::Find("x"), nullptr);
}

TEST_F(Fixture, DispatcherDrainsOncePerFrame) {
    int n = 0;
    Dispatcher::RunInBackground([] {}, [&n] { ++n; });
    Dispatcher::Reset();  // joins; the queued action is dropped by Reset
    Dispatcher::Post([&n] { n += 10; });
    EXPECT_EQ(n, 0);
    loop().Step();
    EXPECT_EQ(n, 10);
}

// Work the scene waits for holds the virtual clock: its completion lands in the next frame at
// the same frame time however long the worker takes; the hold ends with the token or with its
// budget; the real clock does not hold.
TEST_F(Fixture, PendingWorkHoldsTheVirtualClockUntilItsCompletionRan) {
    for (int workerMs : {0, 80}) {
        SCOPED_TRACE(workerMs);
        double completedAt = -1;
        const double before = Time::time();
        Dispatcher::RunInBackground(
            [workerMs] { std::this_thread::sleep_for(std::chrono::milliseconds(workerMs)); },
            [&completedAt, hold = PendingWork::Begin()] { completedAt = Time::time(); });
        loop().Step();
        EXPECT_NEAR(completedAt, before + loop().frameTime(), 1e-6);
        EXPECT_EQ(PendingWork::Count(), 0u);
    }

    // A token kept for good stops holding once its budget of wall time is spent.
    PendingWork::Token stuck = PendingWork::Begin(0.05);
    loop().Step();
    EXPECT_FALSE(PendingWork::Holding());
    EXPECT_EQ(PendingWork::Count(), 1u);
    stuck.reset();

    // The real clock steps on while work is pending (a hold would keep this step for a minute).
    FrameLoop real(FrameLoop::Clock::Real);
    PendingWork::Token held = PendingWork::Begin();
    real.Step();
    EXPECT_TRUE(PendingWork::Holding());
}

}  // namespace
}  // namespace velk
