/*
 * Checks the timing and the end state of the tween tasks by stepping the engine loop, mostly with
 * expected numbers worked out from frames of 1/30 s. A tween is started on a runner component,
 * advances as the loop steps and reports its end through a callback. Some movements stop only
 * after passing the target and stay there, while others land on it exactly. Dot also leaves its
 * task in the static handle TweenUtil::cor, through which a test can query or stop it.
 */
#include "velk/app/motion/TweenUtil.h"

#include <cmath>
#include <vector>

#include "velk/frame/FrameLoop.h"

#include "velk/core/Core.h"
#include "velk/testing/EngineFixture.h"

namespace Util {
namespace {

using velk::GameObject;
using Fixture = velk::testing::EngineFixture;

// Carries no behaviour; tasks need a component to run on, and they end when it is destroyed.
struct Runner : velk::Component {};

Runner* MakeRunner() {
    return GameObject::Create("runner")->AddComponent<Runner>();
}

TEST_F(Fixture, DelayActionFiresInFirstFrameWithMoreThanTheDurationSummed) {
    auto* mono = MakeRunner();
    int firedAtFrame = -1;
    TweenUtil::DelayAction(mono, 0.1f,
                           [&] { firedAtFrame = static_cast<int>(velk::Time::frameCount()); });
    // Steps sum 1/30 s each: 0.0333, 0.0667, 0.1 (not more than 0.1), 0.1333.
    for (int i = 0; i < 6 && firedAtFrame < 0; ++i) loop().Step();
    // The stepping gives up after six frames, so a delay that never fires shows up here as -1
    // instead of hanging the test.
    EXPECT_EQ(firedAtFrame, 4);
}

TEST_F(Fixture, DotCallsOncePerIntervalAndInTheEndingStep) {
    auto* mono = MakeRunner();
    int dots = 0, ends = 0;
    TweenUtil::Dot(
        mono, 1.0f, 3.0f, [&] { ++dots; }, [&] { ++ends; });
    EXPECT_EQ(dots, 0);
    loop().RunFor(3.5);
    // After 3.5 s the duration of 3 s is over, yet the end is not reported. It comes together with
    // the fourth interval, so by 4.5 s there are four dots and one end.
    EXPECT_EQ(dots, 3);
    EXPECT_EQ(ends, 0);
    loop().RunFor(1.0);
    EXPECT_EQ(dots, 4);
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(TweenUtil::cor.IsRunning());
}

TEST_F(Fixture, MoveStopsPastTheTargetWithoutSnapping) {
    auto* mono = MakeRunner();
    auto* obj = GameObject::Create("obj");
    int over = 0;
    TweenUtil::MoveToByLocal(mono, obj->transform(), {1.0f, 0, 0}, 0.7f, true, [&] { ++over; });
    loop().RunFor(3.0);
    EXPECT_EQ(over, 1);
    const float x = obj->transform()->localPosition().x;
    // A frame moves the object 0.7 / 30 = 0.0233, so an overshoot of up to two steps leaves x at
    // about 1.047 at most.
    EXPECT_GT(x, 1.0f);  // left where it was, past the target
    // It can cross the target in one step and is only found farther away in the next.
    EXPECT_LT(x, 1.0f + 2.0f * 0.7f / 30.0f + 1e-4f);
}

TEST_F(Fixture, MoveToFollowsFixedStepsAndEndsPastTarget) {
    auto* mono = MakeRunner();
    auto* obj = GameObject::Create("obj");
    int over = 0;
    // The position seen at the start of every fixed step, before the task moves the object.
    std::vector<glm::vec3> seen;
    // Registered before the tween starts, so each sample is taken ahead of that step's move and
    // the first one is still the origin.
    loop().AddSystem(velk::FrameLoop::Phase::Fixed,
                     [&] { seen.push_back(obj->transform()->position()); });
    TweenUtil::MoveTo(mono, obj->transform(), {0, 0, 1.9f}, 4.0f, [&] { ++over; });
    loop().RunFor(2.0);
    EXPECT_EQ(over, 1);
    // Two seconds hold about 100 fixed steps and the way takes about 25, so more than 30 samples
    // cover the whole movement and the rest after it.
    ASSERT_GT(seen.size(), 30u);
    EXPECT_EQ(seen.front(), glm::vec3(0.0f));
    // Each fixed step moves it by speed x fixed step (4 x 0.02) along the line to the target,
    // until the step that finds it farther from the target than before; then it stays there.
    const float step = 4.0f * velk::Time::fixedDeltaTime();
    size_t moves = 0;
    for (size_t i = 1; i < seen.size(); ++i) {
        const glm::vec3 d = seen[i] - seen[i - 1];
        EXPECT_EQ(d.x, 0.0f) << i;
        EXPECT_EQ(d.y, 0.0f) << i;
        if (d.z == 0.0f) continue;
        EXPECT_NEAR(d.z, step, 1e-5f) << i;
        // Moves must fill the samples without a gap. A pause at i = 5 would leave four moves
        // counted at i = 6, and 4 + 1 is not 6.
        EXPECT_EQ(moves + 1, i) << "a fixed step without a move before the end";
        ++moves;
    }
    const float z = obj->transform()->position().z;
    EXPECT_EQ(z, seen.back().z);
    EXPECT_GT(z, 1.9f);  // no snap to the target
    // With steps of 0.08 the object is at 1.84, 1.92 and 2.00 after 23, 24 and 25 moves. The
    // distances 0.06, 0.02 and 0.10 grow only at the last of these, which is why up to two steps
    // past 1.9 are allowed.
    EXPECT_LE(z, 1.9f + 2 * step + 1e-5f);
    EXPECT_NEAR(z, static_cast<float>(moves) * step, 1e-4f);
}

TEST_F(Fixture, RotateToWithinTenDegreesEndsAtOnce) {
    auto* mono = MakeRunner();
    auto* obj = GameObject::Create("obj");
    bool done = false;
    TweenUtil::RotateTo(mono, obj->transform(), {0, 5, 0}, 90.0f, [&] { done = true; });
    // The loop has not been stepped, so the callback ran inside the call itself. The turn still
    // ends on the full 5 degrees.
    EXPECT_TRUE(done);
    auto e = obj->transform()->localEulerAngles();
    EXPECT_NEAR(e.y, 5.0f, 1e-3f);
    EXPECT_NEAR(e.x, 0.0f, 1e-3f);
}

TEST_F(Fixture, RotateToTurnsTowardsTarget) {
    auto* mono = MakeRunner();
    auto* obj = GameObject::Create("obj");
    bool done = false;
    TweenUtil::RotateTo(mono, obj->transform(), {0, 90, 0}, 90.0f, [&] { done = true; });
    loop().RunFor(0.5);
    EXPECT_FALSE(done);
    // Half a second at 90 degrees per second is 45, and the tolerance of 4 leaves room for one
    // frame's turn of 3 degrees.
    EXPECT_NEAR(obj->transform()->localEulerAngles().y, 45.0f, 4.0f);
    loop().RunFor(1.0);
    EXPECT_TRUE(done);
    EXPECT_NEAR(obj->transform()->localEulerAngles().y, 90.0f, 1e-3f);
}

TEST_F(Fixture, AlphaToFadesToExactlyTheTarget) {
    auto* mono = MakeRunner();
    auto* obj = GameObject::Create("panel");
    auto* group = obj->AddComponent<velk::CanvasGroup>();
    bool done = false;
    TweenUtil::AlphaTo(mono, -1, obj->transform(), 0.0f, 2.0f, [&] { done = true; });
    // Fading from 1 to 0 at 2 per second takes 0.5 s, so the checks at 0.4 s and 0.6 s lie on
    // either side of the end.
    loop().RunFor(0.4);
    EXPECT_FALSE(done);
    loop().RunFor(0.2);
    EXPECT_TRUE(done);
    // Compared exactly, so the last step must set the target and not run past it.
    EXPECT_EQ(group->alpha, 0.0f);
}

TEST_F(Fixture, ScaleToCallsUpdateEachStepAndSetsUniformScale) {
    auto* mono = MakeRunner();
    auto* obj = GameObject::Create("obj");
    int updates = 0;
    bool done = false;
    TweenUtil::ScaleTo(
        mono, 1, obj->transform(), 2.0f, 3.0f, [&] { done = true; }, [&] { ++updates; });
    loop().RunFor(1.0);
    EXPECT_TRUE(done);
    EXPECT_EQ(obj->transform()->localScale(), glm::vec3(2.0f));
    // Growing from 1 to 2 at 3 per second takes a third of a second, which is 10 frames of 1/30 s.
    EXPECT_GE(updates, 10);
}

TEST_F(Fixture, MoveToScopeArrivesExactlyEvenWhenAStepWouldSkipIt) {
    auto* mono = MakeRunner();
    auto* obj = GameObject::Create("obj");
    bool done = false;
    // The distance is about 1.414 and a 1/30 s step covers 0.243, so the way takes about 5.8
    // steps. Whole steps alone would jump over the target.
    TweenUtil::MoveToScope(mono, obj->transform(), {1.0f, 1.0f, 0}, 7.3f, [&] { done = true; });
    loop().RunFor(1.0);
    EXPECT_TRUE(done);
    EXPECT_EQ(obj->transform()->position(), glm::vec3(1.0f, 1.0f, 0));
}

TEST_F(Fixture, StoppingThroughTheHandleSkipsEndCallbacksAndRunnerLossEndsTasks) {
    auto* mono = MakeRunner();
    int ends = 0;
    TweenUtil::Dot(mono, 0.1f, 1.0f, nullptr, [&] { ++ends; });
    // Stopped before any frame has run; the end callback must stay silent although the 2 s below
    // exceed the task's duration.
    TweenUtil::cor.Stop();
    auto* other = MakeRunner();
    bool fired = false;
    TweenUtil::DelayAction(other, 0.2f, [&] { fired = true; });
    // Losing the runner ends the delay without firing it, which keeps the callback from running on
    // behalf of a destroyed object.
    GameObject::DestroyImmediate(other->gameObject());
    loop().RunFor(2.0);
    EXPECT_EQ(ends, 0);
    EXPECT_FALSE(fired);
}

TEST_F(Fixture, WaitNotNullEndsWhenTheConditionFailsOrTimeRunsOut) {
    auto* mono = MakeRunner();
    int checks = 0;
    // The wait goes on while the condition returns true. It does so for checks 1 and 2, and the
    // false from check 3 ends the task, so the count stays at 3 for the rest of the second.
    TweenUtil::WaitNotNull(mono, 0.2f, [&] { return ++checks < 3; });
    loop().RunFor(1.0);
    EXPECT_EQ(checks, 3);
    checks = 0;
    TweenUtil::WaitNotNull(mono, 0.2f, [&] {
        ++checks;
        return true;
    });
    loop().RunFor(1.0);
    EXPECT_EQ(checks, 8);  // 0.2 s summed after 7 steps of 1/30 s, the 8th ends
}

TEST_F(Fixture, MoveToByPerLetsTheCallerMoveAndStopsOnPassing) {
    auto* mono = MakeRunner();
    auto* obj = GameObject::Create("obj");
    bool done = false;
    int per = 0;
    TweenUtil::MoveToByPer(
        mono, obj->transform(), {0, 1.0f, 0}, 1.0f, true, 0.1f, [&] { done = true; },
        [&] {
            ++per;
            auto p = obj->transform()->localPosition();
            obj->transform()->set_localPosition(p + glm::vec3(0, 0.3f, 0));
        });
    // The position changes only through the second callback, 0.3 at a time. Three seconds would
    // hold far more than four calls at 0.1 s apart, so a count of 4 shows that passing the target
    // ended the task.
    loop().RunFor(3.0);
    EXPECT_TRUE(done);
    EXPECT_EQ(per, 4);  // 0.3, 0.6, 0.9, 1.2 (past), then the test ends it
}

}  // namespace
}  // namespace Util
