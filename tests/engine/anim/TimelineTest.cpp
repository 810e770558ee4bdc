/*
 * Tests a timeline asset on its own first, then a player that drives an animator from one. The
 * plain tests build tracks and clips by hand and ask for weights and sample times without running
 * a loop. The fixture tests bind a track to an animator, call Play, step the engine loop and read
 * the blended pose back as the avatar's local x. A track needs a binding before it gets an output,
 * and the outputs are gone once the player has stopped.
 */
#include <gtest/gtest.h>

#include "AnimTestUtil.h"
#include "velk/anim/Animator.h"
#include "velk/anim/TimelinePlayer.h"
#include "velk/core/Core.h"
#include "velk/testing/EngineFixture.h"

namespace velk {
namespace {

using testing::HoldClip;
using testing::RampClip;
// One step of the loop at 30 frames per second, so run lengths can be written as whole numbers of
// steps.
constexpr float kDt = 1.0f / 30.0f;

// The nested animation track and the root audio track share the searched name, so the first lookup
// proves that neither a child of a group nor a track of another kind counts as a match.
TEST(Timeline, FindTrackWithNameLooksAtRootTracksOfThatKind) {
    TimelineAsset tl;
    auto group = tl.CreateTrack(TrackKind::Group, "Group");
    auto nested = tl.CreateTrack(TrackKind::Animation, "AnimTrackSDK", group.get());
    auto audio = tl.CreateTrack(TrackKind::Audio, "AnimTrackSDK");
    EXPECT_EQ(FindTrackWithName(&tl, "AnimTrackSDK", TrackKind::Animation), nullptr);
    EXPECT_EQ(FindTrackWithName(&tl, "AnimTrackSDK", TrackKind::Audio), audio);
    auto anim = tl.CreateTrack(TrackKind::Animation, "AnimTrackSDK");
    // Of two root tracks with equal name and kind the one created first is found; the second takes
    // over once the first is deleted.
    auto second = tl.CreateTrack(TrackKind::Animation, "AnimTrackSDK");
    EXPECT_EQ(FindTrackWithName(&tl, "AnimTrackSDK", TrackKind::Animation), anim);
    EXPECT_EQ(FindTrackWithName(nullptr, "AnimTrackSDK", TrackKind::Animation), nullptr);
    EXPECT_EQ(tl.GetOutputTracks().size(), 4u);  // the group itself is not an output

    EXPECT_TRUE(tl.DeleteTrack(anim));
    // The handle still points to a track here, but it is no longer part of the timeline, so a
    // second delete reports false.
    EXPECT_FALSE(tl.DeleteTrack(anim));
    EXPECT_EQ(FindTrackWithName(&tl, "AnimTrackSDK", TrackKind::Animation), second);
    EXPECT_TRUE(tl.DeleteTrack(nested));
    EXPECT_TRUE(group->children().empty());
}

TEST(Timeline, OverlappingClipsMixOverTheirEases) {
    TimelineAsset tl;
    auto track = tl.CreateTrack(TrackKind::Animation, "AnimTrackSDK");
    TimelineClip* a = track->CreateClip(HoldClip("A", "", 0, 2, false));
    a->easeOutDuration = 0.5;
    TimelineClip* b = track->CreateClip(HoldClip("B", "", 0, 3, false));
    EXPECT_DOUBLE_EQ(b->start, 2.0);  // placed after the last clip by default
    // Pulling B back from 2.0 to 1.5 makes it overlap the last half second of A, which is exactly
    // the length of A's ease-out and of B's ease-in.
    b->start = 1.5;
    b->easeInDuration = b->easeOutDuration = 0.5;
    b->clipIn = 0.1;
    struct Case {
        double t;
        float wa, wb;
    };
    // The eases are linear. At 1.75 A has 0.25 s of its 0.5 s ease-out left and B is 0.25 s into
    // its ease-in, so both weigh 0.5. B ends at 1.5 + 3 = 4.5; at 4.25 it is halfway through its
    // ease-out, and at the end itself its weight is already 0.
    const Case cases[] = {{0.0, 1, 0}, {1.5, 1, 0},     {1.75, 0.5f, 0.5f}, {2.0, 0, 1},
                          {3.0, 0, 1}, {4.25, 0, 0.5f}, {4.5, 0, 0},        {5.0, 0, 0}};
    for (const auto& k : cases) {
        EXPECT_NEAR(a->WeightAt(k.t), k.wa, 1e-6) << k.t;
        EXPECT_NEAR(b->WeightAt(k.t), k.wb, 1e-6) << k.t;
    }
    std::vector<TimelineClipSample> s;
    track->Sample(1.75, s);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_FLOAT_EQ(s[0].time, 1.75f);
    // B's own time is 1.75 - 1.5 plus its clipIn of 0.1, so 0.35.
    EXPECT_NEAR(s[1].time, 0.35f, 1e-6);
    EXPECT_DOUBLE_EQ(tl.duration(), 4.5);
    EXPECT_FLOAT_EQ(b->ClipTimeAt(10), 3.0f);  // a non-looping clip holds its end
}

// Idle holds x at 0 and the timeline's clip holds it at 10, so x divided by 10 is the weight with
// which the timeline covers the controller.
class PlayerTest : public testing::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        auto* stage = GameObject::Create("Stage");
        player = stage->AddComponent<TimelinePlayer>();
        root = GameObject::Create("Avatar", stage->transform());
        animator = root->AddComponent<Animator>();
        animator->set_runtimeAnimatorController(
            AnimatorController::CreateAvatarController(HoldClip("idle", "", 0, 1)));
        timeline = std::make_shared<TimelineAsset>();
        // The player shares this asset, so the track and clip added to it below are seen when Play
        // is called.
        player->set_playableAsset(timeline);
        track = timeline->CreateTrack(TrackKind::Animation, "AnimTrackSDK");
        TimelineClip* c = track->CreateClip(HoldClip("pose", "", 10, 1, false));
        c->easeInDuration = 0.5;
    }
    float X() const { return root->transform()->localPosition().x; }
    TimelinePlayer* player = nullptr;
    GameObject* root = nullptr;
    Animator* animator = nullptr;
    TimelineAssetPtr timeline;
    TrackAssetPtr track;
};

TEST_F(PlayerTest, BoundTrackBlendsOverTheControllerAndStopsAtTheEnd) {
    player->SetGenericBinding(track, animator);
    EXPECT_EQ(player->GetGenericBinding(track.get()), animator);
    player->Play();
    EXPECT_TRUE(player->isPlaying());
    ASSERT_EQ(player->animationOutputs().size(), 1u);
    // The first step after Play evaluates time 0 without advancing. The ease-in weight is 0 there,
    // so x is still the controller's.
    loop().Step();
    EXPECT_FLOAT_EQ(X(), 0.0f);
    loop().RunFor(7 * kDt);  // t = 7/30: ease-in weight 0.4667
    EXPECT_NEAR(player->time(), 7 * kDt, 1e-6);
    // Weight 0.2333 / 0.5 = 0.4667 over a controller pose of 0 gives x = 4.667.
    EXPECT_NEAR(X(), 10 * (7 * kDt) / 0.5f, 1e-3f);
    loop().RunFor(0.5);
    EXPECT_FLOAT_EQ(X(), 10.0f);
    // The timeline is one second long and no wrap mode was set, so the player stops by itself,
    // rewinds its time and drops its outputs.
    bool stopped = loop().RunUntil([&] { return !player->isPlaying(); }, 1.0);
    EXPECT_TRUE(stopped);
    EXPECT_DOUBLE_EQ(player->time(), 0.0);
    EXPECT_TRUE(player->animationOutputs().empty());
    loop().Step();
    EXPECT_FLOAT_EQ(X(), 0.0f);  // back to the controller's pose
}

TEST_F(PlayerTest, UnboundTracksDoNothingAndTimeCanBeSetBeforePlay) {
    player->Play();
    loop().Step();
    EXPECT_TRUE(player->animationOutputs().empty());
    EXPECT_FLOAT_EQ(X(), 0.0f);
    player->Stop();
    player->SetGenericBinding(track, animator);
    // 0.75 lies past the 0.5 s ease-in, so full weight is expected on the first step, which leaves
    // the time where it was set.
    player->set_time(0.75);
    player->Play();
    loop().Step();
    EXPECT_FLOAT_EQ(X(), 10.0f);
    EXPECT_DOUBLE_EQ(player->time(), 0.75);
}

TEST_F(PlayerTest, FadingOutThroughAMovedOutputSource) {
    player->SetGenericBinding(track, animator);
    player->set_extrapolationMode(DirectorWrapMode::Hold);
    player->set_time(0.6);
    player->Play();
    loop().Step();
    ASSERT_FLOAT_EQ(X(), 10.0f);
    AnimationOutput* found = nullptr;
    for (const auto& o : player->animationOutputs())
        if (o->target() == animator) found = o.get();
    ASSERT_NE(found, nullptr);
    AnimationOutput* fade = player->CreateAnimationOutput("fadeout", found->target());
    ASSERT_NE(fade, nullptr);
    // The source moves to the new output and the old one is emptied, so that only the new output's
    // weight decides how much of the clip reaches the animator.
    fade->SetSource(found->source());
    found->SetSource(nullptr);
    fade->SetWeight(1);
    loop().Step();
    EXPECT_FLOAT_EQ(X(), 10.0f);
    fade->SetWeight(0.25f);
    loop().Step();
    // 0.25 of the clip's 10 plus 0.75 of the controller's 0.
    EXPECT_FLOAT_EQ(X(), 2.5f);
    player->Stop();
    EXPECT_EQ(player->CreateAnimationOutput("late", animator), nullptr);
}

TEST_F(PlayerTest, ADeletedTrackStopsDrivingAtOnce) {
    player->SetGenericBinding(track, animator);
    player->set_time(0.6);
    player->Play();
    loop().Step();
    ASSERT_FLOAT_EQ(X(), 10.0f);
    // No RebuildGraph follows: the running player must drop the track's influence by the next
    // step.
    timeline->DeleteTrack(track);
    loop().Step();
    EXPECT_FLOAT_EQ(X(), 0.0f);
}

TEST_F(PlayerTest, LoopWrapAndDeletedTrackBindingsFallAway) {
    player->SetGenericBinding(track, animator);
    player->set_extrapolationMode(DirectorWrapMode::Loop);
    player->Play();
    loop().RunFor(1.5);
    EXPECT_TRUE(player->isPlaying());
    // After 1.5 s on a one-second timeline the time has wrapped.
    EXPECT_LT(player->time(), 1.0);
    timeline->DeleteTrack(track);
    player->RebuildGraph();
    EXPECT_TRUE(player->animationOutputs().empty());
    // The fixture still holds the track, so its pointer is valid as a lookup key although the
    // binding has gone.
    EXPECT_EQ(player->GetGenericBinding(track.get()), nullptr);
}

TEST_F(PlayerTest, ADestroyedAnimatorIsSkipped) {
    player->SetGenericBinding(track, animator);
    player->Play();
    loop().Step();
    GameObject::DestroyImmediate(root);
    // X() must not be called from here on, since root is destroyed. The 0.2 s stay well short of
    // the timeline's end, so the player has no other reason to stop.
    loop().RunFor(0.2);
    EXPECT_TRUE(player->isPlaying());
}

}  // namespace
}  // namespace velk
