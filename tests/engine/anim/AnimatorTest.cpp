/*
 * Drives an animator frame by frame and checks the pose it leaves on the scene objects. Clips
 * mostly hold or ramp one x position, so the x read back tells which state is playing, at what
 * time and with what blend weight. A state change is requested first and takes effect on the next
 * loop step, whose frame samples the new state at its start time; time advances from the frame
 * after that. The later fixture covers transitions that the controller starts itself from
 * parameters and exit times.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AnimTestUtil.h"
#include "velk/anim/AnimationSystem.h"
#include "velk/anim/Animator.h"
#include "velk/core/Core.h"
#include "velk/frame/Task.h"
#include "velk/testing/EngineFixture.h"

namespace velk {
namespace {

using testing::HoldClip;
using testing::RampClip;

// The frame length that the expected values below assume: 1.5 s is 45 frames.
constexpr float kDt = 1.0f / 30.0f;

// A root with one bone named Hips, played through an override controller. State_0 holds x = 0, so
// any other x comes from the clip a test puts into another state or layer.
class AnimatorTest : public testing::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        root = GameObject::Create("Avatar");
        bone = GameObject::Create("Hips", root->transform());
        animator = root->AddComponent<Animator>();
        controller = AnimatorController::CreateAvatarController(HoldClip("idle", "Hips", 0, 1));
        overrides = std::make_shared<AnimatorOverrideController>(controller);
        animator->set_runtimeAnimatorController(overrides);
    }
    float X() const { return bone->transform()->localPosition().x; }

    GameObject* root = nullptr;
    GameObject* bone = nullptr;
    Animator* animator = nullptr;
    std::shared_ptr<AnimatorController> controller;
    std::shared_ptr<AnimatorOverrideController> overrides;
};

// FindState gives the index of a state, or -1 when the controller lacks it.
TEST_F(AnimatorTest, ControllersHaveTheNamedStates) {
    auto avatar = AnimatorController::CreateAvatarController();
    auto camera = AnimatorController::CreateCameraController();
    EXPECT_EQ(avatar->stateCount(), 3);
    EXPECT_EQ(camera->stateCount(), 4);
    for (const char* s : {"State_0", "State_1", "State_2"}) EXPECT_GE(avatar->FindState(s), 0) << s;
    EXPECT_EQ(camera->FindState("State_3"), 3);
    EXPECT_EQ(avatar->FindState("State_3"), -1);
}

// A pose layer blends its clip over the states' pose by its weight (0: no effect), also while
// the controller plays another clip, and lets go when its weight returns to 0.
TEST_F(AnimatorTest, PoseLayersBlendOverTheStatesByTheirWeight) {
    // The states themselves are layer 0, so the first added layer gets index 1.
    const int heels = animator->AddLayer("Heels", HoldClip("heel_pose", "Hips", 10, 1));
    EXPECT_EQ(heels, 1);
    EXPECT_EQ(animator->layerCount(), 2);
    EXPECT_EQ(animator->GetLayerIndex("Heels"), 1);
    loop().Step();
    EXPECT_FLOAT_EQ(X(), 0.0f);
    animator->SetLayerWeight(heels, 0.72f);
    loop().Step();
    // 0 + (10 - 0) * 0.72 = 7.2.
    EXPECT_NEAR(X(), 7.2f, 1e-4f);
    overrides->Set("State_1", HoldClip("dance", "Hips", 5, 2));
    animator->Play("State_1");
    loop().Step();
    // The layer blends from whatever the states produce, now 5: 5 + 5 * 0.72 = 8.6.
    EXPECT_NEAR(X(), 5.0f + (10.0f - 5.0f) * 0.72f, 1e-4f);
    animator->SetLayerWeight(heels, 0.0f);
    loop().Step();
    EXPECT_NEAR(X(), 5.0f, 1e-4f);
    animator->SetLayerWeight(heels, 3.0f);  // clamped
    EXPECT_FLOAT_EQ(animator->GetLayerWeight(heels), 1.0f);
    animator->SetLayerWeight(7, 1.0f);  // no such layer: ignored
    EXPECT_FLOAT_EQ(animator->GetLayerWeight(7), 0.0f);
}

TEST_F(AnimatorTest, StartsInDefaultStateAndReportsNormalisedTime) {
    loop().Step();
    auto info = animator->GetCurrentAnimatorStateInfo(0);
    EXPECT_TRUE(info.IsName("State_0"));
    EXPECT_FLOAT_EQ(info.length, 1.0f);
    EXPECT_TRUE(info.loop);
    EXPECT_FALSE(animator->IsInTransition(0));
    loop().RunFor(1.5);  // 45 more frames: 1.5 s into a looping 1 s clip
    info = animator->GetCurrentAnimatorStateInfo(0);
    // Normalised time counts whole passes of a loop and does not wrap back to 0.5.
    EXPECT_NEAR(info.normalizedTime, 1.5f, 1e-4f);
}

TEST_F(AnimatorTest, PlayJumpsToStateTimeAndSamplesItThisFrame) {
    overrides->Set("State_1", RampClip("walk", "Hips", 0, 10, 2));
    // The start time 0.25 is a fraction of the 2 s clip, so 0.5 s in, where the ramp is at 2.5.
    // The next frame adds 1/30 s, or 10 / 60 in x.
    animator->Play("State_1", 0, 0.25f);
    loop().Step();
    EXPECT_FLOAT_EQ(X(), 2.5f);
    loop().Step();
    EXPECT_NEAR(X(), 2.5f + 10 * kDt / 2, 1e-4f);
    EXPECT_TRUE(animator->GetCurrentAnimatorStateInfo().IsName("State_1"));
}

TEST_F(AnimatorTest, CrossFadeWeightsFollowFixedDuration) {
    overrides->Set("State_1", HoldClip("dance", "Hips", 10, 3, false));
    loop().Step();
    EXPECT_FLOAT_EQ(X(), 0.0f);
    animator->CrossFadeInFixedTime("State_1", 0.2f);
    // Frame k after the request: weight (k-1)·dt / 0.2.
    for (int k = 1; k <= 6; ++k) {
        loop().Step();
        float w = std::min(1.0f, (k - 1) * kDt / 0.2f);
        EXPECT_NEAR(X(), 10 * w, 1e-4f) << "frame " << k;
        if (k < 7 && w < 1) {
            EXPECT_TRUE(animator->IsInTransition(0));
            auto tr = animator->GetAnimatorTransitionInfo(0);
            EXPECT_NEAR(tr.normalizedTime, w, 1e-5f);
            EXPECT_EQ(tr.from, "State_0");
            EXPECT_EQ(tr.to, "State_1");
            // While fading, the state being left still counts as the current one and the target is
            // the next one.
            EXPECT_TRUE(animator->GetCurrentAnimatorStateInfo().IsName("State_0"));
            EXPECT_TRUE(animator->GetNextAnimatorStateInfo().IsName("State_1"));
        }
    }
    // The seventh frame is 6 / 30 = 0.2 s into the fade, so the weight reaches 1 and State_1
    // becomes current.
    loop().Step();
    EXPECT_FLOAT_EQ(X(), 10.0f);
    EXPECT_FALSE(animator->IsInTransition(0));
    EXPECT_FALSE(animator->GetAnimatorTransitionInfo().valid);
    EXPECT_TRUE(animator->GetCurrentAnimatorStateInfo().IsName("State_1"));
}

TEST_F(AnimatorTest, CrossFadeOptionsOffsetAndTransitionStart) {
    overrides->Set("State_1", RampClip("walk", "Hips", 0, 10, 1));
    loop().Step();
    // After the duration and the layer come the offset into the new clip and how much of the fade
    // is already done. The clip is 1 s long, so 0.5 is also its normalised time.
    animator->CrossFadeInFixedTime("State_1", 0.4f, 0, 0.5f, 0.5f);
    loop().Step();
    // Entering state at 0.5 s (x=5) with half the transition done; idle holds 0.
    EXPECT_NEAR(X(), 2.5f, 1e-4f);
    EXPECT_NEAR(animator->GetNextAnimatorStateInfo().normalizedTime, 0.5f, 1e-5f);
}

TEST_F(AnimatorTest, InterruptedCrossFadeContinuesSmoothly) {
    overrides->Set("State_1", HoldClip("a", "Hips", 10, 5));
    overrides->Set("State_2", HoldClip("b", "Hips", -10, 5));
    loop().Step();
    animator->CrossFadeInFixedTime("State_1", 0.2f);
    // The four frames have weights 0, 1/6, 2/6 and 3/6.
    loop().RunFor(4 * kDt);  // weight 0.5: x = 5
    ASSERT_NEAR(X(), 5.0f, 1e-4f);
    animator->CrossFadeInFixedTime("State_2", 0.2f);
    // The new fade starts at weight 0 from the blended pose at the moment of interruption, not
    // from either clip alone. Six more frames then make up its full 0.2 s.
    loop().Step();
    EXPECT_NEAR(X(), 5.0f, 1e-4f);  // no jump
    loop().RunFor(6 * kDt);
    EXPECT_NEAR(X(), -10.0f, 1e-4f);
    EXPECT_TRUE(animator->GetCurrentAnimatorStateInfo().IsName("State_2"));
}

TEST_F(AnimatorTest, UnknownStateIsLoggedAndIgnored) {
    loop().Step();
    animator->CrossFadeInFixedTime("State_9", 0.2f);
    animator->Play("Nope");
    // Neither request leaves a trace: no fade has begun and the default state still plays.
    EXPECT_FALSE(animator->IsInTransition());
    EXPECT_TRUE(logs().Contains("State_9"));
    EXPECT_TRUE(logs().Contains("Nope"));
    EXPECT_TRUE(animator->GetCurrentAnimatorStateInfo().IsName("State_0"));
}

TEST_F(AnimatorTest, OverridesAreByStateAndCanBeCleared) {
    auto dance = HoldClip("dance", "Hips", 7, 2);
    EXPECT_TRUE(overrides->Set("State_1", dance));
    // The controller has no such state, so the override is refused.
    EXPECT_FALSE(overrides->Set("State_7", dance));
    EXPECT_EQ(overrides->Get("State_1"), dance);
    EXPECT_EQ(overrides->Get("State_0"), controller->clip(0));  // base clip shows through
    animator->Play("State_1");
    loop().Step();
    EXPECT_FLOAT_EQ(X(), 7.0f);
    EXPECT_FLOAT_EQ(animator->GetCurrentAnimatorStateInfo().length, 2.0f);
    // Replacing the clip of the playing state takes effect at once.
    overrides->Set("State_1", HoldClip("other", "Hips", 3, 4));
    loop().Step();
    EXPECT_FLOAT_EQ(X(), 3.0f);
    overrides->Set("State_1", nullptr);
    EXPECT_EQ(overrides->Get("State_1"), nullptr);
    // Clearing leaves State_1 without a clip, which reads as length 0 at once, without another
    // frame.
    EXPECT_FLOAT_EQ(animator->GetCurrentAnimatorStateInfo().length, 0.0f);
}

TEST_F(AnimatorTest, NonLoopingClipHoldsItsEndAndTimeGrowsPastOne) {
    overrides->Set("State_1", RampClip("once", "Hips", 0, 6, 1));
    animator->Play("State_1");
    loop().RunFor(2.0);
    EXPECT_FLOAT_EQ(X(), 6.0f);
    // 60 frames with the first at time 0 give 59 / 30 = 1.97, although the pose has stood still
    // since 1.
    EXPECT_GT(animator->GetCurrentAnimatorStateInfo().normalizedTime, 1.9f);
}

TEST_F(AnimatorTest, SpeedScalesTimeAndDisabledAnimatorFreezes) {
    overrides->Set("State_1", RampClip("walk", "Hips", 0, 30, 1));
    animator->Play("State_1");
    animator->set_speed(2);
    loop().Step();
    loop().Step();
    // The first frame samples time 0 and the second is 2 / 30 s on: 30 * 2 / 30 = 2.
    EXPECT_NEAR(X(), 30 * 2 * kDt, 1e-4f);
    animator->set_enabled(false);
    loop().RunFor(0.5);
    EXPECT_NEAR(X(), 30 * 2 * kDt, 1e-4f);
    float before = animator->GetCurrentAnimatorStateInfo().normalizedTime;
    animator->set_enabled(true);
    loop().Step();
    // Time spent disabled is not caught up; the clip resumes where it stopped and advances by one
    // frame at speed 2.
    EXPECT_NEAR(animator->GetCurrentAnimatorStateInfo().normalizedTime, before + 2 * kDt, 1e-4f);
}

// The dance turns the arm by 90 degrees about Z, while idle has no curve for it. Fading back must
// therefore restore the rotation the arm had before, and after that the animator must stop writing
// to it, or the 45 degrees set at the end would be lost.
TEST_F(AnimatorTest, BonesOnlyTheDanceMovesReturnToRestAndAreThenLeftAlone) {
    auto* arm = GameObject::Create("Arm", bone->transform());
    arm->transform()->set_localPosition({0, 1, 0});
    auto dance = std::make_shared<AnimationClip>("dance");
    dance->SetCurve("Hips", "localPosition", {0, 1}, {5, 0, 0, 5, 0, 0});
    dance->SetCurve("Hips/Arm", "localRotation", {0, 1},
                    {0, 0, 0.7071068f, 0.7071068f, 0, 0, 0.7071068f, 0.7071068f});
    overrides->Set("State_1", dance);
    loop().Step();
    animator->CrossFadeInFixedTime("State_1", 0.1f);
    loop().RunFor(0.5);
    EXPECT_NEAR(arm->transform()->localEulerAngles().z, 90.0f, 1e-3f);
    animator->CrossFadeInFixedTime("State_0", 0.1f);
    loop().RunFor(0.5);
    EXPECT_NEAR(glm::angle(arm->transform()->localRotation()), 0.0f, 1e-3f);
    EXPECT_FLOAT_EQ(X(), 0.0f);
    // Not animated any more: a script may move it.
    arm->transform()->set_localEulerAngles({0, 45, 0});
    loop().Step();
    EXPECT_NEAR(arm->transform()->localEulerAngles().y, 45.0f, 1e-3f);
}

TEST_F(AnimatorTest, BlendShapeCurvesDriveTargetsOnThePath) {
    auto* head = GameObject::Create("Head", root->transform());
    auto* shapes = head->AddComponent<testing::FakeShapes>();
    auto face = std::make_shared<AnimationClip>("face");
    face->SetCurve("Head", "blendShape.smile", {0, 1}, {0, 100});
    // This shape name and the object path on the next line do not exist; both curves must be
    // passed over without disturbing the valid one.
    face->SetCurve("Head", "blendShape.missing", {0, 1}, {0, 100});
    face->SetCurve("Nobody", "blendShape.smile", {0, 1}, {0, 100});
    overrides->Set("State_1", face);
    animator->Play("State_1", 0, 0.5f);
    loop().Step();
    EXPECT_FLOAT_EQ(shapes->weights[0], 50.0f);
    EXPECT_FLOAT_EQ(shapes->weights[1], 0.0f);
    // Unchanged values are not written again.
    animator->set_speed(0);
    // At speed 0 the sampled weight stays 50, so the count of writes must not grow over the
    // following frames.
    int sets = shapes->sets;
    loop().RunFor(0.2);
    EXPECT_EQ(shapes->sets, sets);
}

// Notes the watched x in every LateUpdate. The pointer has to be set before the first frame runs.
struct LateReader : Component {
    Transform* watched = nullptr;
    std::vector<float> seen;
    void LateUpdate() override { seen.push_back(watched->localPosition().x); }
};

TEST_F(AnimatorTest, PoseIsAppliedBeforeLateUpdate) {
    overrides->Set("State_1", RampClip("walk", "Hips", 0, 30, 1));
    auto* reader = GameObject::Create("reader")->AddComponent<LateReader>();
    reader->watched = bone->transform();
    animator->Play("State_1");
    loop().Step();
    loop().Step();
    ASSERT_EQ(reader->seen.size(), 2u);
    EXPECT_FLOAT_EQ(reader->seen[1], X());
    // The second frame is 1/30 s into a ramp of 30 per second. An equal value in LateUpdate and
    // after the step shows that the pose was written before and not changed later.
    EXPECT_NEAR(reader->seen[1], 1.0f, 1e-4f);
}

// Waits across frames and then requests the fade. The animator is held by a plain pointer, so it
// must still exist when the coroutine resumes.
Task FadeBackAfter(Animator* a, float seconds) {
    co_await WaitSeconds{seconds};
    a->CrossFadeInFixedTime("State_0", 0.2f);
}

TEST_F(AnimatorTest, CrossFadeFromAFrameTaskAndClipEndDetection) {
    overrides->Set("State_1", HoldClip("gesture", "Hips", 4, 0.5f, false));
    animator->CrossFadeInFixedTime("State_1", 0.2f);
    StartCoroutine(animator, FadeBackAfter(animator, 0.5f));
    // The clip ends at about 0.5 s, the moment the task asks for the fade back. The condition can
    // still be met because State_1 remains the current state until that 0.2 s fade is over.
    bool ended = loop().RunUntil(
        [&] {
            auto i = animator->GetCurrentAnimatorStateInfo();
            return i.IsName("State_1") && i.normalizedTime >= 1.0f;
        },
        2.0);
    EXPECT_TRUE(ended);
    loop().RunFor(0.5);
    EXPECT_TRUE(animator->GetCurrentAnimatorStateInfo().IsName("State_0"));
    EXPECT_FLOAT_EQ(X(), 0.0f);
}

// Keeps the names in the order the events fire.
struct EventLog : Component, AnimationEventReceiver {
    std::vector<std::string> got;
    void OnAnimationEvent(const AnimationEvent& e) override { got.push_back(e.functionName); }
};

TEST_F(AnimatorTest, EventsFireOncePerPassIncludingLoops) {
    auto clip = HoldClip("steps", "Hips", 0, 1, true);
    clip->AddEvent({0.0f, "start"});
    clip->AddEvent({0.5f, "mid"});
    overrides->Set("State_1", clip);
    auto* events = root->AddComponent<EventLog>();
    animator->Play("State_1");
    // The frames cover 0 to 47 / 30 = 1.57 s, so the events fall at 0, 0.5, 1.0 and 1.5 s. The one
    // at 0 must fire on the first frame, and none may fire twice when its time lies on a frame
    // boundary.
    loop().RunFor(1.6);  // 48 frames: start, mid, start, mid
    EXPECT_EQ(events->got, (std::vector<std::string>{"start", "mid", "start", "mid"}));
}

TEST_F(AnimatorTest, CopiesStartFreshAndDrivesTheirOwnTree) {
    overrides->Set("State_1", HoldClip("pose", "Hips", 9, 1));
    animator->Play("State_1");
    loop().Step();
    GameObject* copy = GameObject::Instantiate(root);
    auto* copyAnimator = copy->GetComponent<Animator>();
    ASSERT_NE(copyAnimator, nullptr);
    // A copy does not take over the playing state, so it has to be told to play.
    copyAnimator->Play("State_1");
    // Moves the copied bone away, so a later 9 can only have been written by the copy's animator.
    copy->transform()->Find("Hips")->set_localPosition({0, 0, 0});
    loop().Step();
    EXPECT_FLOAT_EQ(copy->transform()->Find("Hips")->localPosition().x, 9.0f);
    EXPECT_FLOAT_EQ(X(), 9.0f);
}

TEST_F(AnimatorTest, RebuiltPartsAreFoundAgain) {
    overrides->Set("State_1", HoldClip("pose", "Hips", 6, 1));
    animator->Play("State_1");
    loop().Step();
    for (int round = 0; round < 3; ++round) {
        // The animator's target vanishes and an object of the same name takes its place. One frame
        // is allowed for noticing this and the next must pose the new bone; repeating it three
        // times shows that recovery is not a one-off.
        GameObject::DestroyImmediate(bone);
        bone = GameObject::Create("Hips", root->transform());
        loop().Step();  // notices the loss
        loop().Step();
        EXPECT_FLOAT_EQ(X(), 6.0f) << round;
    }
}

TEST_F(AnimatorTest, NonFiniteArgumentsDoNotPoisonThePose) {
    overrides->Set("State_1", RampClip("walk", "Hips", 0, 10, 1));
    animator->CrossFadeInFixedTime("State_1", 0.2f, 0, NAN, NAN);
    animator->set_speed(NAN);
    loop().RunFor(0.5);
    EXPECT_TRUE(std::isfinite(X()));
    // The fade must still come to an end, so a NaN must not get stuck in its weight or in the
    // speed.
    EXPECT_FALSE(animator->IsInTransition());
    animator->PlayInFixedTime("State_1", 0, INFINITY);
    loop().Step();
    // An infinite start time falls back to the start of the clip, where x is 0.
    EXPECT_FLOAT_EQ(X(), 0.0f);
}

TEST_F(AnimatorTest, ManualEvaluationWithoutAFrameLoop) {
    overrides->Set("State_1", RampClip("walk", "Hips", 0, 10, 1));
    animator->Play("State_1");
    AnimationSystem::Evaluate(0.1f);
    AnimationSystem::Evaluate(0.1f);
    // The first call samples time 0 and the second advances by 0.1 s, so x is 1 and not 2.
    EXPECT_NEAR(X(), 1.0f, 1e-4f);
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

// No shared scene here, since each test builds its own controller with transitions.
class TransitionTest : public testing::EngineFixture {};

TEST_F(TransitionTest, ParametersTriggersExitTimesAndAnyState) {
    auto* panel = GameObject::Create("Panel");
    auto* slide = GameObject::Create("Body", panel->transform());
    auto c = std::make_shared<AnimatorController>("Panel");
    // The three states hold x at 0, 100 and 50, so the position shows which one is playing. The
    // one added first is where the controller starts.
    c->AddState("Collapsed", testing::HoldClip("c", "Body", 0, 1));
    c->AddState("Expanded", testing::HoldClip("e", "Body", 100, 1));
    c->AddState("Bounce", testing::HoldClip("b", "Body", 50, 0.5f, false));
    c->AddTransition(
        {"Collapsed", "Expanded", 0.1f, 0, false, 1, false, {{ConditionMode::If, "Expand"}}});
    // The opposite condition on the same parameter, so one bool drives the panel both ways.
    c->AddTransition(
        {"Expanded", "Collapsed", 0.1f, 0, false, 1, false, {{ConditionMode::IfNot, "Expand"}}});
    // An empty source name means any state, and a duration of 0 switches within a single frame.
    c->AddTransition({"", "Bounce", 0.0f, 0, false, 1, false, {{ConditionMode::If, "Poke"}}});
    // Has no condition; it starts once Bounce has been played through.
    c->AddTransition({"Bounce", "Collapsed", 0.1f, 0, true, 1.0f, false, {}});
    auto* a = panel->AddComponent<Animator>();
    a->set_runtimeAnimatorController(c);
    auto x = [&] { return slide->transform()->localPosition().x; };

    loop().RunFor(0.2);
    EXPECT_FLOAT_EQ(x(), 0.0f);
    a->SetBool("Expand", true);
    loop().Step();
    EXPECT_TRUE(a->IsInTransition());
    EXPECT_FALSE(a->GetAnimatorTransitionInfo().anyState);
    // 0.2 s is longer than the 0.1 s fade, so the target state has taken over by then.
    loop().RunFor(0.2);
    EXPECT_TRUE(a->GetCurrentAnimatorStateInfo().IsName("Expanded"));
    EXPECT_FLOAT_EQ(x(), 100.0f);
    a->SetBool("Expand", false);
    loop().RunFor(0.2);
    EXPECT_FLOAT_EQ(x(), 0.0f);

    a->SetTrigger("Poke");  // any state, at once; the trigger is used up
    loop().Step();
    EXPECT_TRUE(a->GetCurrentAnimatorStateInfo().IsName("Bounce"));
    EXPECT_FLOAT_EQ(x(), 50.0f);
    // Exit time: back to Collapsed once Bounce has played through (0.5 s).
    loop().RunFor(0.4);
    // 0.4 s after entry is still short of the 0.5 s clip.
    EXPECT_TRUE(a->GetCurrentAnimatorStateInfo().IsName("Bounce"));
    // 0.7 s in total is past the clip end plus the 0.1 s fade, which is 0.6 s.
    loop().RunFor(0.3);
    EXPECT_TRUE(a->GetCurrentAnimatorStateInfo().IsName("Collapsed"));
    EXPECT_FLOAT_EQ(x(), 0.0f);
}

TEST_F(TransitionTest, AnyStateTransitionIsReportedAsSuch) {
    auto* o = GameObject::Create("o");
    // The empty path animates the object that carries the animator.
    auto c = AnimatorController::CreateAvatarController(testing::HoldClip("idle", "", 0, 1));
    c->SetStateClip("State_1", testing::HoldClip("wave", "", 1, 1));
    c->AddTransition(
        {"", "State_1", 0.5f, 0, false, 1, false, {{ConditionMode::Greater, "Mood", 0.5f}}});
    auto* a = o->AddComponent<Animator>();
    // The transitions belong to the wrapped controller and must work through the override as well.
    a->set_runtimeAnimatorController(std::make_shared<AnimatorOverrideController>(c));
    // 0.7 exceeds the threshold of 0.5 and stays there for the rest of the test.
    a->SetFloat("Mood", 0.7f);
    loop().Step();
    auto info = a->GetAnimatorTransitionInfo();
    ASSERT_TRUE(info.valid);
    EXPECT_TRUE(info.anyState);
    EXPECT_EQ(info.to, "State_1");
    // No self-transition: staying in State_1 with the condition still true starts nothing new.
    loop().RunFor(1.0);
    EXPECT_FALSE(a->IsInTransition());
    a->CrossFadeInFixedTime("State_0", 0.2f);
    loop().Step();
    // A fade requested by code is not reported as an any-state one, even though the Mood condition
    // still holds.
    EXPECT_FALSE(a->GetAnimatorTransitionInfo().anyState);
}

}  // namespace
}  // namespace velk
